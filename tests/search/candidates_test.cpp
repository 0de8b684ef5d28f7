// Within the contract every candidate handed to a criterion is an r of
// 2 .. k - 1 with k >= 4, asked at most once per pass, and every pass stores
// at least two candidates (so the choice ranks at least one).  Checked over
// many settings with errors drawn at random (ties, NaN and values above
// 100.0 included), and with the real pass arithmetic on fixed samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "search/pass.h"
#include "search/prepared_sample.h"
#include "search/samples.h"
#include "search/rules.h"

namespace {

using tarvel_test::golden_sample;

using tarvel::search::State;

struct Settings {
  int r_start;
  int k_start;
  int k_limit;
  int rise_tolerance;
  int patience;
};

// Runs the search as est_rk does, with `criterion(k, r)` for the errors,
// and checks every question and every pass.  Returns the number of passes.
template <class Criterion>
int checked_search(const Settings &s, Criterion &&criterion) {
  State state;
  state.best_r = s.r_start;
  state.best_k = s.k_start;
  int passes = 0;
  tarvel::search::run_phases(s.k_start, s.k_limit, s.patience, state, [&](int k, State &st) {
    ++passes;
    EXPECT_GE(k, 4);
    std::vector<double> cand_err(static_cast<std::size_t>(k) + 2);
    std::vector<int> cand_r(static_cast<std::size_t>(k) + 2);
    std::set<int> asked;
    const int t = tarvel::search::scan(
        k, st.best_r, s.rise_tolerance,
        [&](int r) {
          EXPECT_GE(r, 2) << "k = " << k;
          EXPECT_LE(r, k - 1) << "k = " << k;
          EXPECT_TRUE(asked.insert(r).second) << "r = " << r << " asked twice at k = " << k;
          if (r < 2 || r > k - 1) return std::numeric_limits<double>::quiet_NaN();
          return criterion(k, r);
        },
        cand_err.data(), cand_r.data());
    EXPECT_GE(t, 2) << "k = " << k;
    EXPECT_LE(t, k - 2) << "k = " << k;
    tarvel::search::settle_pass(k, t, cand_err.data(), cand_r.data(), st);
    return true;
  });
  return passes;
}

bool inside(const Settings &s) {
  return tarvel::search::runs_any_pass(s.k_start, s.k_limit, s.patience) &&
         tarvel::search::within_contract(1, s.r_start, s.k_start, s.k_limit, s.rise_tolerance);
}

TEST(Candidates, StayWithinTwoToKMinusOneUnderRandomErrors) {
  std::mt19937 gen(0x7a9e1);
  // A few distinct levels make ties common; NaN and errors above 100.0 make
  // stale passes.
  const double levels[] = {0.1, 0.2, 0.2, 0.3, 0.5, 0.5, 1.0, 150.0, std::numeric_limits<double>::quiet_NaN()};
  std::uniform_int_distribution<int> pick(0, 8);
  int searches = 0;
  for (int k_start = 0; k_start <= 14; ++k_start)
    for (int k_limit : {k_start - 1, k_start + 1, k_start + 2, k_start + 6, 20})
      for (int r_start : {2, 3, 5, k_start - 1, k_start, k_start + 1, 30})
        for (int rise_tolerance : {0, 1, 3, 30})
          for (int patience : {0, 1, 3}) {
            const Settings s{r_start, k_start, k_limit, rise_tolerance, patience};
            if (!inside(s)) continue;
            SCOPED_TRACE(::testing::Message() << "r_start = " << r_start << ", k_start = " << k_start
                                              << ", k_limit = " << k_limit << ", rise_tolerance = " << rise_tolerance
                                              << ", patience = " << patience);
            checked_search(s, [&](int, int) { return levels[pick(gen)]; });
            ++searches;
            if (::testing::Test::HasFailure()) return;
          }
  EXPECT_GT(searches, 1000);
}

TEST(Candidates, StayWithinTwoToKMinusOneWithThePassArithmetic) {
  const std::vector<std::vector<double>> samples = {golden_sample(80, 1.0), golden_sample(150, 3.0), {1.0}};
  const Settings settings[] = {
      {2, 12, 20, 0, 1}, {6, 10, 16, 3, 2}, {40, 8, 14, 1, 0}, {3, 3, 12, 2, 1}, {9, 24, 30, 10, 10}, {5, 4, 9, 0, 0},
  };
  for (const std::vector<double> &sample : samples) {
    const int n = static_cast<int>(sample.size());
    for (bool approx : {false, true}) {
      for (const Settings &s : settings) {
        SCOPED_TRACE(::testing::Message() << "n = " << n << ", approx = " << approx << ", r_start = " << s.r_start
                                          << ", k_start = " << s.k_start);
        ASSERT_TRUE(inside(s));
        tarvel::Fault fault = tarvel::Fault::none;
        tarvel::PreparedSample prepared;
        ASSERT_TRUE(prepared.prepare(sample.data(), n, 4, 40, fault));
        // One pass object per k, rebuilt as each pass rebuilds its estimate.
        int pass_k = 0;
        std::unique_ptr<tarvel::Pass> pass;
        const int passes = checked_search(s, [&](int k, int r) {
          if (k != pass_k) {
            pass.reset(new tarvel::Pass(prepared, n, k, approx, true));
            pass_k = k;
          }
          return pass->criterion(r);
        });
        EXPECT_GE(passes, 1);
      }
    }
  }
}

TEST(Candidates, PassValuesDoNotDependOnTheOrderOfTheQuestions) {
  // The scans ask down from the centre first, then up; the values must be
  // those of questions asked in increasing r.
  const std::vector<double> sample = golden_sample(60, 1.7);
  tarvel::Fault fault = tarvel::Fault::none;
  tarvel::PreparedSample prepared;
  ASSERT_TRUE(prepared.prepare(sample.data(), 60, 12, 12, fault));
  const int k = 12;
  for (bool approx : {false, true}) {
    tarvel::Pass ascending(prepared, 60, k, approx, true);
    std::vector<double> in_order;
    for (int r = 1; r <= k - 1; ++r) in_order.push_back(ascending.criterion(r));
    tarvel::Pass scanned(prepared, 60, k, approx, true);
    for (int r : {5, 4, 3, 2, 6, 7, 8, 9, 10, 11, 1, 5, 11}) {
      const double got = scanned.criterion(r);
      EXPECT_EQ(std::memcmp(&got, &in_order[static_cast<std::size_t>(r - 1)], sizeof got), 0)
          << "approx = " << approx << ", r = " << r;
    }
  }
}

}  // namespace
