// The q-values and local FDRs of one sample on several threads against the
// host library's single calls on the same values: the same bits, the same
// failures and messages.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fit_threads.h"
#include "tarvel_fdr.h"

namespace {

using tarvel_cli::kThreadedFrom;
using tarvel_cli::lfdr_on_threads;
using tarvel_cli::qvalues_on_threads;

// Just past the size where the threads start, so that each case is quick.
const std::size_t kN = kThreadedFrom + 12345;

// Samples whose ranges meet in awkward places: runs of equal values across
// the cuts, zeros and ones, a single value, a sorted sample.
std::vector<double> sample(const std::string &kind, std::size_t n) {
  // The seed is fixed, so the same kind and size give the same values on every call, and a failure
  // can be repeated.
  std::mt19937_64 rng(20261226);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> p(n);
  for (std::size_t i = 0; i < n; ++i) {
    // One number is drawn per index whatever the kind, so the kinds that use x reshape the same
    // stream.
    const double x = u(rng);
    if (kind == "uniform") {
      p[i] = x;
    } else if (kind == "mixture") {
      // Every fifth value is pushed towards 0, for example 0.5 to 0.015625, which adds an excess
      // of small values to an otherwise uniform sample.
      p[i] = i % 5 == 0 ? std::pow(x, 6.0) : x;
    } else if (kind == "three decimals") {
      // At most 1001 distinct values remain, fewer than the sample has entries, so ties are
      // certain.
      p[i] = std::round(x * 1000.0) / 1000.0;
    } else if (kind == "zeros and ones") {
      p[i] = x < 0.3 ? 0.0 : x > 0.8 ? 1.0 : x;
    } else if (kind == "one value") {
      p[i] = 0.25;
    } else if (kind == "two values") {
      p[i] = x < 0.5 ? 0.01 : 0.9;
    } else if (kind == "sorted") {
      // Ascending from 0 to (n - 1) / n, so 1 itself does not occur.
      p[i] = static_cast<double>(i) / static_cast<double>(n);
    } else if (kind == "tiny") {
      p[i] = x * 1e-300;
    }
  }
  return p;
}

// The sizes are compared first, so memcmp stays within both arrays. Comparing bytes tells 0.0 from
// -0.0 and lets identical NaNs match, neither of which == would do.
bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(FitThreads, QValuesAreTheSingleCallsBits) {
  const char *kinds[] = {"uniform", "mixture", "three decimals", "zeros and ones", "one value",
                         "two values", "sorted", "tiny"};
  for (const char *kind : kinds) {
    const std::vector<double> p = sample(kind, kN);
    for (double pi0 : {1.0, 0.7316}) {
      // The single call is the reference, computed once for each sample and pi0 and then held
      // against every number of threads.
      std::vector<double> want(p.size());
      tarvel_error e{};
      ASSERT_EQ(tarvel_qvalues(p.data(), p.size(), pi0, want.data(), &e), TARVEL_OK) << e.message;
      for (unsigned threads : {2u, 3u, 8u, 15u}) {
        // No q-value is negative, so a stretch that no thread filled keeps its -1.0 and fails the
        // comparison.
        std::vector<double> got(p.size(), -1.0);
        ASSERT_EQ(qvalues_on_threads(p.data(), p.size(), pi0, got.data(), threads, &e), TARVEL_OK) << e.message;
        EXPECT_TRUE(same_bits(got, want)) << kind << ", pi0 " << pi0 << ", " << threads << " threads";
      }
    }
  }
}

TEST(FitThreads, QValuesOfBadOrMissingValuesAreTheSingleCalls) {
  struct Case {
    const char *what;
    std::size_t at;
    double value;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"above 1 late", kN - 7, 1.5},
      {"below 0 early", 3, -0.25},
      {"NaN (a missing value)", kN / 2, nan},
      {"infinity", 12, std::numeric_limits<double>::infinity()},
  };
  for (const Case &c : cases) {
    // The sample is built afresh for each case, so it holds just the one unusual value placed
    // below.
    std::vector<double> p = sample("mixture", kN);
    p[c.at] = c.value;
    std::vector<double> want(p.size(), -1.0), got(p.size(), -1.0);
    tarvel_error we{}, ge{};
    // The single call decides what counts as right: the test does not state whether a given value
    // is refused or accepted, it asks for the same status and message from eight threads.
    const tarvel_status ws = tarvel_qvalues(p.data(), p.size(), 0.9, want.data(), &we);
    const tarvel_status gs = qvalues_on_threads(p.data(), p.size(), 0.9, got.data(), 8, &ge);
    EXPECT_EQ(gs, ws) << c.what;
    EXPECT_STREQ(ge.message, we.message) << c.what;
    // The results are compared only when the call succeeded; after a failure the status and
    // message are what must agree.
    if (ws == TARVEL_OK) {
      EXPECT_TRUE(same_bits(got, want)) << c.what;
    }
  }
}

TEST(FitThreads, LocalFdrsAreTheSingleCallsBits) {
  for (const char *kind : {"mixture", "three decimals", "zeros and ones"}) {
    std::vector<double> p = sample(kind, kN);
    tarvel_error e{};
    tarvel_fit *fit = nullptr;
    // One fit of the whole sample serves all the evaluations below, both the single calls and the
    // threaded ones.
    ASSERT_EQ(tarvel_fit_create(p.data(), p.size(), nullptr, &fit, &e), TARVEL_OK) << e.message;
    for (bool at_pi0 : {false, true}) {
      std::vector<double> want(p.size());
      // The two single calls match the two settings of at_pi0. With false the reference is
      // tarvel_lfdr, which takes no pi0, so the 0.8 handed to the threaded call must then have no
      // effect.
      ASSERT_EQ(at_pi0 ? tarvel_lfdr_at_pi0(fit, 0.8, p.data(), p.size(), want.data(), &e)
                       : tarvel_lfdr(fit, p.data(), p.size(), want.data(), &e),
                TARVEL_OK)
          << e.message;
      for (unsigned threads : {2u, 7u, 15u}) {
        std::vector<double> got(p.size(), -1.0);
        ASSERT_EQ(lfdr_on_threads(fit, at_pi0, 0.8, p.data(), p.size(), got.data(), threads, &e), TARVEL_OK)
            << e.message;
        EXPECT_TRUE(same_bits(got, want)) << kind << (at_pi0 ? ", at pi0" : "") << ", " << threads << " threads";
      }
    }
    // A value outside [0, 1] late in the sample: the single call's status
    // and message, which count its position from the start.
    p[kN - 3] = 1.25;
    // The two calls get their own output arrays and error records, so neither can overwrite what
    // the other reported.
    std::vector<double> want(p.size()), got(p.size());
    tarvel_error we{}, ge{};
    EXPECT_EQ(lfdr_on_threads(fit, false, 0.0, p.data(), p.size(), got.data(), 8, &ge),
              tarvel_lfdr(fit, p.data(), p.size(), want.data(), &we));
    EXPECT_STREQ(ge.message, we.message);
    // Equal messages alone could both lack the position, so the index itself is looked for. A
    // thread counting from the start of its own later range would report a smaller number.
    EXPECT_NE(std::string(we.message).find(std::to_string(kN - 3)), std::string::npos) << we.message;
    tarvel_fit_free(fit);
  }
}

}  // namespace
