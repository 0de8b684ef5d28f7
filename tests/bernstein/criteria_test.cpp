// hk, mse_pi0_est and mse_pi0_approx: the worked values, which entries each
// criterion reads, and the variance factor against an independent route.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tarvel.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The weights are sums of basis values carrying the accuracy of betai (a
// relative change below 3e-7 ends its fraction); their squares sum to at
// most 1, so hk stays well inside this.
constexpr long double kBetaiAccuracy = 1e-6L;

TEST(Hk, ExactForTheEndBasisFunctionsOnly) {
  // For k <= 2 only pow-computed end functions occur.
  EXPECT_EQ(hk(1, 1), 1.0);
  EXPECT_EQ(hk(1, 2), 0.5);
  EXPECT_EQ(hk(2, 2), 0.625);
}

// The sum of the squared averaging weights, from the closed form of the
// basis in long double.
long double closed_form_hk(int r, int k) {
  const int n = k - 1;
  long double h = 0.0L;
  for (int i = 0; i <= n; ++i) {
    long double c = 1.0L;
    for (int j = 1; j <= i; ++j) c = c * (n - i + j) / j;
    long double w = 0.0L;
    for (int j = 1; j <= r; ++j) {
      const long double z = 1.0L - static_cast<long double>(j) / k;
      w += c * std::pow(z, i) * std::pow(1.0L - z, n - i);
    }
    w /= r;
    h += w * w;
  }
  return h;
}

TEST(Hk, MatchesTheClosedFormOfTheWeights) {
  const struct {
    int r;
    int k;
  } pairs[] = {{1, 3}, {2, 3}, {3, 3}, {2, 5}, {4, 10}, {9, 10}, {10, 10}, {1, 25}, {7, 25}, {24, 25}, {13, 40}};
  for (const auto &p : pairs)
    EXPECT_NEAR(static_cast<long double>(hk(p.r, p.k)), closed_form_hk(p.r, p.k), kBetaiAccuracy)
        << "hk(" << p.r << ", " << p.k << ")";
}

TEST(MsePi0Est, WorkedValues) {
  // k = 2, r = 1: b = 1, w_0 = 0.5, D = 0.5, (D - b)^2 = 0.25 and V = 0.1.
  // Pairing w_i with the increment of its own cell would give 0.1.
  // density is never read: a null pointer stands for it.
  const std::vector<double> cdf_smooth = {0.0, 0.5, 1.0};
  EXPECT_EQ(mse_pi0_est(10, 1, 2, nullptr, cdf_smooth.data()), 0.35);

  // For k >= 2 cdf_smooth[0] takes no part.
  const std::vector<double> nan_first = {kNaN, 0.5, 1.0};
  EXPECT_EQ(mse_pi0_est(10, 1, 2, nullptr, nan_first.data()), 0.35);

  // k = 1: no weighted increment, so b^2 + b/n with b = 1.
  const std::vector<double> one_cell = {0.0, 1.0};
  EXPECT_EQ(mse_pi0_est(10, 1, 1, nullptr, one_cell.data()), 1.1);
}

TEST(MsePi0Est, EmptySampleMakesTheVarianceInfiniteOrNaN) {
  const std::vector<double> rising = {0.0, 0.5, 1.0};
  EXPECT_EQ(mse_pi0_est(0, 1, 2, nullptr, rising.data()), kInf);
  // A flat top cell: b = 0, so the variance term is 0/0.
  const std::vector<double> flat_top = {0.0, 1.0, 1.0};
  EXPECT_TRUE(std::isnan(mse_pi0_est(0, 1, 2, nullptr, flat_top.data())));
}

TEST(MsePi0Est, AllUpperPointsDownToZero) {
  // r = k reaches the point 0; the value stays finite and positive.
  const std::vector<double> cdf_smooth = {0.0, 0.2, 0.45, 0.7, 1.0};
  const double e = mse_pi0_est(50, 4, 4, nullptr, cdf_smooth.data());
  EXPECT_TRUE(std::isfinite(e));
  EXPECT_GT(e, 0.0);
}

TEST(MsePi0Approx, WorkedValue) {
  // P = 1, S_h = 1, S_t = 1/2, S_d = 1/2, beta = 5/4, beta^2 = 25/16 and
  // V = 1/10.  Only density[k - r .. k - 1] and slope_rev[0] are read: the
  // NaN entries take no part, and slope_rev has a single entry.
  const std::vector<double> density = {kNaN, 1.0, kNaN};
  const std::vector<double> slope = {1.0, 1.0};
  const std::vector<double> slope_rev = {1.0};
  EXPECT_EQ(mse_pi0_approx(10, 1, 2, density.data(), slope.data(), slope_rev.data()), 133.0 / 80.0);
}

TEST(MsePi0Approx, OneCellIsNaN) {
  // t_0 = 0 / (k - 1) = 0/0.
  const std::vector<double> density = {1.0};
  const std::vector<double> slope = {1.0};
  const std::vector<double> slope_rev = {1.0};
  EXPECT_TRUE(std::isnan(mse_pi0_approx(10, 1, 1, density.data(), slope.data(), slope_rev.data())));
}

TEST(MsePi0Approx, EmptySampleMakesTheVarianceInfiniteOrNaN) {
  const std::vector<double> slope = {1.0, 1.0};
  const std::vector<double> slope_rev = {1.0};
  const std::vector<double> density = {0.0, 1.0, 0.0};
  EXPECT_EQ(mse_pi0_approx(0, 1, 2, density.data(), slope.data(), slope_rev.data()), kInf);
  const std::vector<double> zero_density = {0.0, 0.0, 0.0};
  EXPECT_TRUE(std::isnan(mse_pi0_approx(0, 1, 2, zero_density.data(), slope.data(), slope_rev.data())));
}

TEST(MsePi0Approx, AllUpperPointsAverageTheWholeDensity) {
  // r = k averages density[0 .. k - 1] (P = 2); with no slope the bias is 0
  // and the value is the variance term (k P) hk(k, k) / n.
  const std::vector<double> density = {1.0, 2.0, 3.0, kNaN};
  const std::vector<double> slope = {0.0, 0.0, 0.0};
  const std::vector<double> slope_rev = {0.0};
  EXPECT_EQ(mse_pi0_approx(4, 3, 3, density.data(), slope.data(), slope_rev.data()), (6.0 * hk(3, 3)) / 4.0);
}

}  // namespace
