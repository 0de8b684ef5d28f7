// The default pi0 of q-values: Benjamini-Hochberg below 1000 values, else
// the estimate raised by three standard errors and capped at 1; and the fit's
// use of it at the boundary in the number of values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fdr_support.h"
#include "safe_pi0.h"
#include "tarvel_fdr.h"

namespace {

using tarvel_fdr::safe_pi0;
using tarvel_fdr::SafePi0;
using tarvel_fdr_test::bits;
using tarvel_fdr_test::FitPtr;
using tarvel_fdr_test::SplitMix;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each case: the inputs, the pi0 expected, and a word its reason must
// contain (null: no reason, the value is the estimate itself).
struct Case {
  const char *name;
  double pi0;
  double se;
  std::size_t n;
  double want;
  const char *reason_has;
};

TEST(SafePi0, TheRuleAtItsBoundaries) {
  const Case cases[] = {
      {"999 values", 0.5, 0.01, 999, 1.0, "fewer than 1000"},
      {"1 value", 0.0, 0.0, 1, 1.0, "fewer than 1000"},
      {"999 values, estimate 1", 1.0, 0.01, 999, 1.0, nullptr},
      {"1000 values", 0.5, 0.01, 1000, 0.5 + 3.0 * 0.01, "three times"},
      {"many values", 0.7, 0.05, 100000000, 0.7 + 3.0 * 0.05, "three times"},
      {"raised to just below 1", 0.9, 0.0333, 5000, 0.9 + 3.0 * 0.0333, "three times"},
      {"raised to exactly 1", 0.25, 0.25, 5000, 1.0, "reaches 1"},
      {"raised past 1", 0.95, 0.1, 5000, 1.0, "reaches 1"},
      {"estimate 1", 1.0, 0.1, 5000, 1.0, nullptr},
      {"standard error 0", 0.6, 0.0, 5000, 0.6, nullptr},
      {"estimate and standard error 0", 0.0, 0.0, 5000, 1.0, "is 0"},
      {"estimate 0, standard error positive", 0.0, 0.01, 5000, 3.0 * 0.01, "three times"},
      {"standard error NaN", 0.6, kNaN, 5000, 1.0, "not a finite number"},
      {"standard error infinite", 0.6, kInf, 5000, 1.0, "not a finite number"},
      {"standard error negative", 0.6, -0.01, 5000, 1.0, "not a finite number"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const SafePi0 got = safe_pi0(c.pi0, c.se, c.n);
    EXPECT_EQ(bits(got.pi0), bits(c.want)) << got.pi0;
    EXPECT_GT(got.pi0, 0.0);
    EXPECT_LE(got.pi0, 1.0);
    if (c.reason_has == nullptr) {
      EXPECT_EQ(got.reason, nullptr) << got.reason;
    } else {
      ASSERT_NE(got.reason, nullptr);
      EXPECT_NE(std::strstr(got.reason, c.reason_has), nullptr) << got.reason;
    }
  }
}

// The fit hands its clamped pi0, its standard error and the number of values
// it used (NaN left out) to the rule: 999 values give Benjamini-Hochberg, the
// same 999 and one more give the raised estimate.
TEST(SafePi0, FitUsesTheRuleOnTheValuesItKept) {
  SplitMix rng(20240612);
  std::vector<double> p;
  for (int i = 0; i < 1000; ++i) {
    const double u = rng.unit();
    p.push_back(rng.chance(0.6) ? u : u * u * u * u);  // pi0 about 0.6
  }
  std::vector<double> short_by_one(p.begin(), p.end() - 1);
  short_by_one.push_back(kNaN);  // 1000 entries, 999 values

  for (const auto *sample : {&short_by_one, &p}) {
    tarvel_fit *raw = nullptr;
    ASSERT_EQ(tarvel_fit_create(sample->data(), sample->size(), nullptr, &raw, nullptr), TARVEL_OK);
    const FitPtr fit(raw);
    const std::size_t n = tarvel_fit_n(raw);
    SCOPED_TRACE(testing::Message() << "n = " << n);
    const double pi0 = tarvel_fit_pi0(raw);
    const double se = tarvel_fit_pi0_se(raw);
    ASSERT_GT(pi0, 0.3);
    ASSERT_LT(pi0 + 3.0 * se, 1.0);  // so that the two cases differ
    EXPECT_EQ(bits(tarvel_fit_rmse(raw)), bits(std::sqrt(tarvel_fit_mse(raw))));
    const double want = n < 1000 ? 1.0 : pi0 + 3.0 * se;
    EXPECT_EQ(bits(tarvel_fit_pi0_q(raw)), bits(want));
    const char *reason = tarvel_fit_pi0_q_reason(raw);
    ASSERT_NE(reason, nullptr);
    EXPECT_NE(std::strstr(reason, n < 1000 ? "fewer than 1000" : "three times"), nullptr) << reason;
  }
}

}  // namespace
