// est_rk when memory is refused, produced for real: the call runs in a child
// whose address space leaves only a small headroom above what it already
// maps.  The search must end through the fatal path with the message of the
// allocator whose request failed, before it writes its result: status 1,
// exactly the three lines on standard error and nothing on standard output
// (the result line is printed only after the last pass, so an empty standard
// output also shows that rk was never reached).
//
// Two kinds of request are too large for the headroom: the per-call
// preparation of a large sample (about ten bytes per value), and the
// per-pass arrays of a large k (about a hundred bytes per unit of k).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/expect.h"
#include "tarvel.h"

namespace {

using tarvel_test::address_space_with_headroom;
using tarvel_test::ChildResult;
using tarvel_test::fatal_text;
using tarvel_test::run_child;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// A sample of p-values spread over [0, 1] with a few repeated values.
std::vector<double> spread_sample(int n) {
  std::vector<double> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = static_cast<double>((i * 7919LL) % n) / n;
  return v;
}

struct Search {
  int r_start;
  int k_start;
  int k_limit;
  int rise_tolerance;
  int patience;
  int approx;
  int smooth;
};

// Runs est_rk in a child limited to its current mappings plus `headroom`.
// The sample is made before the fork, so it is part of those mappings.
ChildResult search_in_child(const std::vector<double> &sample, const Search &s, std::size_t headroom) {
  const int n = static_cast<int>(sample.size());
  return run_child(
      [&] {
        int rk[2] = {-1, -1};
        est_rk(sample.data(), &n, &s.r_start, &s.k_start, &s.k_limit, rk, &s.rise_tolerance, &s.patience, &s.approx,
               &s.smooth);
      },
      address_space_with_headroom(headroom));
}

// How a search must end when one of its arrays is refused.
::testing::AssertionResult refused(const ChildResult &r) {
  if (!r.exited) return ::testing::AssertionFailure() << "ended by signal " << r.signal << "; stderr:\n" << r.err;
  if (r.status != 1)
    return ::testing::AssertionFailure() << "exit status " << r.status << " (want 1); stdout \"" << r.out
                                         << "\"; stderr:\n"
                                         << r.err;
  if (r.err != fatal_text("allocation failure in dvector()") && r.err != fatal_text("allocation failure in ivector()"))
    return ::testing::AssertionFailure() << "stderr was\n\"" << r.err << "\"";
  if (!r.out.empty()) return ::testing::AssertionFailure() << "stdout not empty: \"" << r.out << "\"";
  return ::testing::AssertionSuccess();
}

// ---- a large sample ---------------------------------------------------------------
// 2,000,000 values: about 20 MB of per-call arrays.  The limit of k makes the
// search's grid points outnumber the values, so whatever way the call
// prepares the sample, it needs more than the headroom; patience 0 keeps the
// passes few when the memory is there.

constexpr int kLargeN = 2000000;
constexpr Search kLargeSampleSearch = {2, 10, 3000, 1, 0, 1, 1};

class LargeSample : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sample_ = new std::vector<double>(spread_sample(kLargeN)); }
  static void TearDownTestSuite() {
    delete sample_;
    sample_ = nullptr;
  }
  static std::vector<double> *sample_;
};
std::vector<double> *LargeSample::sample_ = nullptr;

// Headrooms from almost nothing to just over the sample's own size: each is
// refused at some request of the call, never by a crash.
TEST_F(LargeSample, RefusedArraysEndTheProcessBeforeTheResult) {
  TARVEL_SKIP_WITHOUT_ADDRESS_LIMIT();
  for (std::size_t headroom : {kMiB / 2, 4 * kMiB, 12 * kMiB, 17 * kMiB}) {
    SCOPED_TRACE(testing::Message() << "headroom " << headroom / 1024 << " KiB");
    EXPECT_TRUE(refused(search_in_child(*sample_, kLargeSampleSearch, headroom)));
  }
}

// The same call with room to spare completes and prints its line: the
// refusals above come from the limit, not from the call.
TEST_F(LargeSample, CompletesWhenTheMemoryIsThere) {
  TARVEL_SKIP_WITHOUT_ADDRESS_LIMIT();
  const ChildResult r = search_in_child(*sample_, kLargeSampleSearch, 512 * kMiB);
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  int r_chosen = 0;
  int k_chosen = 0;
  ASSERT_EQ(std::sscanf(r.out.c_str(), "r = %d, k=%d", &r_chosen, &k_chosen), 2) << r.out;
  char line[64];
  std::snprintf(line, sizeof line, "r = %d, k=%d\n", r_chosen, k_chosen);
  EXPECT_EQ(r.out, line);
  EXPECT_GE(r_chosen, 2);
  EXPECT_GE(k_chosen, 4);
}

// ---- a large k --------------------------------------------------------------------
// k_start = 20,000,000: the arrays of the first pass take about 2 GB.  The
// limit of k leaves no upward phase.

struct LargeK {
  const char *name;
  Search search;
  std::size_t headroom;
};

void PrintTo(const LargeK &c, std::ostream *os) { *os << c.name; }

constexpr int kBigK = 20000000;

const LargeK kLargeK[] = {
    {"approx_smoothed_64MiB", {2, kBigK, kBigK + 1, 2, 2, 1, 1}, 64 * kMiB},
    {"approx_raw_64MiB", {2, kBigK, kBigK + 1, 2, 2, 1, 0}, 64 * kMiB},
    {"direct_64MiB", {2, kBigK, kBigK + 1, 2, 2, 0, 0}, 64 * kMiB},
    {"direct_1GiB", {5, kBigK, kBigK + 1, 0, 0, 0, 1}, 1024 * kMiB},
    {"approx_1GiB_large_r", {kBigK, kBigK, 0, 0, 0, 1, 1}, 1024 * kMiB},
};

class LargeKRefused : public ::testing::TestWithParam<LargeK> {};

TEST_P(LargeKRefused, FirstPassEndsTheProcessBeforeTheResult) {
  TARVEL_SKIP_WITHOUT_ADDRESS_LIMIT();
  const LargeK &c = GetParam();
  const std::vector<double> sample = spread_sample(1000);
  EXPECT_TRUE(refused(search_in_child(sample, c.search, c.headroom)));
}

INSTANTIATE_TEST_SUITE_P(EstRk, LargeKRefused, ::testing::ValuesIn(kLargeK),
                         [](const ::testing::TestParamInfo<LargeK> &info) { return std::string(info.param.name); });

}  // namespace
