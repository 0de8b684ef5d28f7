// tarvel_tally_merge when memory is refused, for real: the merge runs in a
// child whose address space (its soft limit) leaves a small headroom above
// what it maps, the limit lifted again once the merge has returned.  A
// refused merge reports TARVEL_ENOMEM and leaves the receiving tally as it
// was, byte for byte in its written form; a merge with room enough gives
// the merge made without a limit.  The receiver holds its values; what the
// merge takes is room for more held values, or the grid and counts of the
// change to counting (at k_limit 1000, the largest grid, about 6 MB).
//
// Large requests go to their own mappings (M_MMAP_THRESHOLD fixed low), so
// that blocks freed earlier in the process leave no room under the limit.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/expect.h"
#include "tarvel_fdr.h"

namespace {

struct TallyDeleter {
  void operator()(tarvel_tally *t) const { tarvel_tally_free(t); }
};
using TallyPtr = std::unique_ptr<tarvel_tally, TallyDeleter>;

TallyPtr tally_of(const std::vector<double> &p, const tarvel_settings &s) {
  tarvel_tally *t = nullptr;
  EXPECT_EQ(tarvel_tally_create(&s, &t, nullptr), TARVEL_OK);
  EXPECT_EQ(tarvel_tally_add(t, p.data(), p.size(), nullptr), TARVEL_OK);
  return TallyPtr(t);
}

std::vector<unsigned char> written(const tarvel_tally *t) {
  std::size_t size = 0;
  EXPECT_EQ(tarvel_tally_write(t, nullptr, &size, nullptr), TARVEL_OK);
  std::vector<unsigned char> out(size);
  EXPECT_EQ(tarvel_tally_write(t, out.data(), &size, nullptr), TARVEL_OK);
  return out;
}

// Whether a tally counts its values: byte 56 of its written form
// (docs/tally-format.md).
bool counts(const tarvel_tally *t) { return written(t)[56] == 1; }

// The most values a tally of these settings holds, by bisection.
std::size_t hold_limit_of(const tarvel_settings &s) {
  auto counted = [&](std::size_t n) { return counts(tally_of(std::vector<double>(n, 0.5), s).get()); };
  std::size_t lo = 0, hi = 1;  // lo holds, hi counts
  while (!counted(hi)) {
    lo = hi;
    hi *= 2;
  }
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    (counted(mid) ? hi : lo) = mid;
  }
  return lo;
}

// Seeded values in [0, 1]: 70% uniform, the rest piled towards 0.
std::vector<double> values(std::size_t n, unsigned long long seed) {
  std::vector<double> v(n);
  for (double &x : v) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    const double u = static_cast<double>(seed >> 11) / 9007199254740992.0;
    const double w = static_cast<double>((seed >> 3) & 0xff) / 256.0;
    x = w < 0.7 ? u : std::pow(u, 4.0);
  }
  return v;
}

TEST(TallyMergeRefused, ARefusedMergeLeavesTheTallyAsItWas) {
  TARVEL_SKIP_WITHOUT_ADDRESS_LIMIT();
  ASSERT_EQ(mallopt(M_MMAP_THRESHOLD, 64 * 1024), 1);
  tarvel_settings s = tarvel_settings_default();
  s.k_limit = 1000;
  const std::size_t limit = hold_limit_of(s);
  struct Case {
    const char *label;
    std::size_t into, from;
    bool from_counts, merged_counts;
  };
  const Case cases[] = {
      {"held into held, still held", 2000, limit / 2, false, false},
      {"held into held, past the hold limit", limit / 2 + 10, limit / 2 + 10, false, true},
      {"counted into held", 3000, limit + 5000, true, true},
  };
  unsigned long long seed = 1;
  for (const Case &c : cases) {
    const TallyPtr into = tally_of(values(c.into, ++seed), s), from = tally_of(values(c.from, ++seed), s);
    const std::vector<unsigned char> before = written(into.get());
    const TallyPtr unlimited = tally_of({}, s);
    ASSERT_EQ(tarvel_tally_merge(unlimited.get(), into.get(), nullptr), TARVEL_OK);
    ASSERT_EQ(tarvel_tally_merge(unlimited.get(), from.get(), nullptr), TARVEL_OK);
    const std::vector<unsigned char> merged = written(unlimited.get());
    ASSERT_FALSE(counts(into.get())) << c.label;
    ASSERT_EQ(counts(from.get()), c.from_counts) << c.label;
    ASSERT_EQ(counts(unlimited.get()), c.merged_counts) << c.label;
    bool refused = false;
    for (std::size_t headroom : {std::size_t{64} << 10, std::size_t{1} << 20, std::size_t{1} << 30}) {
      SCOPED_TRACE(testing::Message() << c.label << ", headroom " << (headroom >> 10) << " KiB");
      const tarvel_test::ChildResult r = tarvel_test::run_child([&] {
        struct rlimit was;
        getrlimit(RLIMIT_AS, &was);
        struct rlimit tight = was;
        tight.rlim_cur = tarvel_test::address_space_with_headroom(headroom);
        if (setrlimit(RLIMIT_AS, &tight) != 0) return;
        tarvel_error e;
        const tarvel_status st = tarvel_tally_merge(into.get(), from.get(), &e);
        setrlimit(RLIMIT_AS, &was);
        const bool same = written(into.get()) == (st == TARVEL_OK ? merged : before);
        std::printf("%d %d %s", static_cast<int>(st), same ? 1 : 0, e.message);
      });
      ASSERT_TRUE(r.exited) << "signal " << r.signal << ": " << r.err;
      int status = -1, same = 0;
      ASSERT_EQ(std::sscanf(r.out.c_str(), "%d %d", &status, &same), 2) << r.out;
      EXPECT_TRUE(status == TARVEL_OK || status == TARVEL_ENOMEM) << r.out;
      EXPECT_EQ(same, 1) << r.out;
      if (status == TARVEL_ENOMEM) {
        refused = true;
        EXPECT_NE(r.out.find("out of memory while merging tallies"), std::string::npos) << r.out;
      }
      if (headroom == std::size_t{1} << 30) {
        EXPECT_EQ(status, TARVEL_OK) << r.out;
      }
    }
    EXPECT_TRUE(refused) << c.label << ": no headroom refused the merge";
  }
}

}  // namespace
