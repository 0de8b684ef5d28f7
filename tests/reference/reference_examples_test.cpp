// Known values for the reference itself, so that a fault shared by the
// reference and the library does not pass unseen in the differential
// tests, and the benchmarks can trust what they compare against.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "reference.h"
#include "support/child.h"

namespace {

namespace ref = tarvel_ref;

TEST(ReferenceExamples, SpecialFunctions) {
  EXPECT_EQ(ref::gammln(0.0), std::numeric_limits<double>::infinity());
  // ln Gamma(n) = ln((n-1)!) to the accuracy of the series.
  for (int n = 1; n <= 20; ++n) EXPECT_NEAR(ref::gammln(n), std::lgamma(static_cast<double>(n)), 1e-9) << n;
  EXPECT_EQ(ref::betacf(2.0, 3.0, 0.0), 1.0);
  EXPECT_EQ(ref::betai(2.5, 7.0, 0.0), 0.0);
  EXPECT_EQ(ref::betai(2.5, 7.0, 1.0), 1.0);
  // At the turning point the exchanged fraction lands slightly above 1/2.
  const double half = ref::betai(0.5, 0.5, 0.5);
  EXPECT_GT(half, 0.5);
  EXPECT_LT(half, 0.5 + 1e-7);
  EXPECT_EQ(ref::choose_value(7, 0, 1), 1.0);
  EXPECT_EQ(ref::choose_value(6, 7, 0), 0.0);
  EXPECT_NEAR(ref::choose_value(10, 3, 0), 120.0, 1e-6);
  EXPECT_NEAR(ref::choose_value(10, 3, 1), 720.0, 1e-6);
}

TEST(ReferenceExamples, OrderingAndRank) {
  struct Case {
    std::vector<double> x;
    std::vector<int> pos;
  };
  const Case cases[] = {{{3, 1, 2, 1, 3}, {2, 4, 3, 1, 5}}, {{5, 2, 5, 2}, {2, 4, 1, 3}}, {{7}, {1}}};
  for (const Case &c : cases) {
    const int n = static_cast<int>(c.x.size());
    std::vector<int> pos(n, 0);
    ref::forder(c.x.data(), n, pos.data());
    EXPECT_EQ(pos, c.pos);
    std::vector<int> xi(c.x.begin(), c.x.end());
    ref::iorder(xi.data(), n, pos.data());
    EXPECT_EQ(pos, c.pos);
  }
  const double v[] = {3, 1, 2, 1, 3};
  EXPECT_EQ(ref::Rank(1.0, v, 5), 1.5);
  EXPECT_EQ(ref::Rank(3.0, v, 5), 4.5);
  EXPECT_EQ(ref::Rank(2.0, v, 5), 3.0);
  EXPECT_EQ(ref::Rank(7.0, v, 5), 1.5);
  const double fours[] = {4, 4, 4};
  EXPECT_EQ(ref::Rank(4.0, fours, 3), 2.0);
}

TEST(ReferenceExamples, BernsteinBuildingBlocks) {
  const double sample[] = {0.2, 0.5, 0.5, 0.9};
  const double points[] = {0.0, 0.5, 1.0};
  double out[3];
  ref::ecdf(sample, points, 4, 3, out);
  EXPECT_EQ(out[0], 0.0);
  EXPECT_EQ(out[1], 0.75);
  EXPECT_EQ(out[2], 1.0);
  const double with_nan[] = {std::numeric_limits<double>::quiet_NaN(), 0.1};
  ref::ecdf(with_nan, points, 2, 3, out);
  EXPECT_EQ(out[1], 0.5);
  EXPECT_EQ(out[2], 0.5);

  EXPECT_EQ(ref::Bernstein_polynom(0, 3, 2.0), -1.0);
  EXPECT_EQ(ref::Bernstein_polynom(3, 3, 2.0), 8.0);
  for (int n = 1; n <= 12; ++n) {
    EXPECT_EQ(ref::Bernstein_polynom(0, n, 0.0), 1.0);
    EXPECT_EQ(ref::Bernstein_polynom(n, n, 1.0), 1.0);
    for (int i = 1; i <= n; ++i) EXPECT_EQ(ref::Bernstein_polynom(i, n, 0.0), 0.0) << i << " " << n;
    for (int i = 0; i < n; ++i) EXPECT_EQ(ref::Bernstein_polynom(i, n, 1.0), 0.0) << i << " " << n;
    // Against the closed form, to the accuracy of the continued fraction.
    for (int i = 0; i <= n; ++i) {
      const double x = 0.37;
      const double closed = std::exp(std::lgamma(n + 1.0) - std::lgamma(i + 1.0) - std::lgamma(n - i + 1.0)) *
                            std::pow(x, i) * std::pow(1.0 - x, n - i);
      EXPECT_NEAR(ref::Bernstein_polynom(i, n, x), closed, 1e-6) << i << " " << n;
    }
  }
  const double coef[] = {2.0, -1.0, 4.0, 0.5};
  double smoothed[2];
  const double ends[] = {0.0, 1.0};
  ref::Bf(coef, 4, ends, 2, smoothed);
  EXPECT_EQ(smoothed[0], 2.0);
  EXPECT_EQ(smoothed[1], 0.5);
}

TEST(ReferenceExamples, Criteria) {
  EXPECT_EQ(ref::hk(1, 1), 1.0);
  EXPECT_EQ(ref::hk(1, 2), 0.5);
  EXPECT_EQ(ref::hk(2, 2), 0.625);
  const double cdf_smooth[] = {0.0, 0.5, 1.0};
  EXPECT_DOUBLE_EQ(ref::mse_pi0_est(10, 1, 2, nullptr, cdf_smooth), 0.35);
  const double cdf_one[] = {0.0, 1.0};
  EXPECT_DOUBLE_EQ(ref::mse_pi0_est(10, 1, 1, nullptr, cdf_one), 1.1);
  const double density[] = {0.0, 1.0, 0.0};
  const double slope[] = {1.0, 1.0};
  const double slope_rev[] = {1.0};
  EXPECT_DOUBLE_EQ(ref::mse_pi0_approx(10, 1, 2, density, slope, slope_rev), 133.0 / 80.0);
  EXPECT_TRUE(std::isnan(ref::mse_pi0_approx(10, 1, 1, density, slope, slope_rev)));
}

TEST(ReferenceExamples, FatalChecksOfHk) {
  struct Case {
    int r, k;
    const char *message;
  };
  const Case cases[] = {{5, 0, "r is greater than k in hk"},
                        {-1, -3, "r is greater than k in hk"},
                        {0, 5, "Zero r or k value in hk"},
                        {0, 0, "Zero r or k value in hk"}};
  for (const Case &c : cases) {
    const tarvel_test::ChildResult res = tarvel_test::run_child([&] { ref::hk(c.r, c.k); });
    EXPECT_TRUE(res.exited);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, tarvel_test::fatal_text(c.message));
    EXPECT_EQ(res.out, "");
  }
}

TEST(ReferenceExamples, SearchEdges) {
  const double sample[] = {0.1, 0.4, 0.45, 0.8, 0.95, 0.01, 0.02};
  // No pass: the starting pair.
  ref::RkResult res = ref::est_rk(sample, 7, 5, 12, 30, 2, -1, 0, 0);
  EXPECT_EQ(res.r, 5);
  EXPECT_EQ(res.k, 12);
  EXPECT_EQ(res.line, "r = 5, k=12\n");
  // k = 4 is the only pass; the chosen pair lies in 2..3 x {4}.
  res = ref::est_rk(sample, 7, 2, 4, 5, 3, 0, 1, 1);
  EXPECT_EQ(res.k, 4);
  EXPECT_EQ(res.r, 2);  // with best_r = 2 the pass stores 2 and 3 and ranks only 2
  res = ref::est_rk(sample, 7, 9, 4, 5, 3, 0, 1, 1);
  EXPECT_EQ(res.r, 3);  // stores 3 and 2 and ranks only 3
  // With the direct criterion the heights do not matter.
  for (int r_start : {2, 6, 30}) {
    const ref::RkResult raw = ref::est_rk(sample, 7, r_start, 15, 20, 2, 2, 0, 0);
    const ref::RkResult smooth = ref::est_rk(sample, 7, r_start, 15, 20, 2, 2, 0, 1);
    EXPECT_EQ(raw.line, smooth.line);
  }
}

}  // namespace
