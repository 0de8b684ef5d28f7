// The standard error of pi0 against a plain reference: the estimate's
// weights c_j on F(j/k) found by applying the estimate, written out as
// matrices of Bernstein values from lgamma and pow, to each unit vector,
// and the variance as the covariance form sum_ab c_a c_b (F(min) - F_a F_b)
// / n of the empirical distribution function, not the cell form the library
// uses.  The same weights applied to the sample's F must give the fit's raw
// pi0, which checks that they are the estimate's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fdr_support.h"
#include "tarvel_fdr.h"

namespace {

using tarvel_fdr_test::SplitMix;

double basis(int j, int n, double x) {
  if (x == 0.0) return j == 0 ? 1.0 : 0.0;
  if (x == 1.0) return j == n ? 1.0 : 0.0;
  return std::exp(std::lgamma(n + 1.0) - std::lgamma(j + 1.0) - std::lgamma(n - j + 1.0) + j * std::log(x) +
                  (n - j) * std::log1p(-x));
}

// pi0 as a function of F[0 .. k]: smoothing (or not), heights, the density
// at the grid points, the mean over the r upper points.
double estimate(const std::vector<double> &F, int r, int k, bool smooth) {
  std::vector<double> S(F);
  if (smooth)
    for (int i = 0; i <= k; ++i) {
      S[i] = 0.0;
      for (int j = 0; j <= k; ++j) S[i] += F[j] * basis(j, k, static_cast<double>(i) / k);
    }
  std::vector<double> h(k);
  for (int j = 0; j < k; ++j) h[j] = k * (S[j + 1] - S[j]);
  double sum = 0.0;
  for (int i = k - r; i <= k - 1; ++i)
    for (int l = 0; l < k; ++l) sum += h[l] * basis(l, k - 1, static_cast<double>(i) / k);
  return sum / r;
}

struct Case {
  const char *label;
  std::vector<double> p;
  tarvel_settings settings;
};

std::vector<double> mixture(std::size_t n, double pi0, double a, std::uint64_t seed) {
  return tarvel_fdr_test::beta_mixture(n, pi0, a, seed);
}

TEST(Pi0StandardError, AgreesWithTheCovarianceOfThePlainEstimate) {
  const tarvel_settings d = tarvel_settings_default();
  tarvel_settings raw = d;
  raw.heights = TARVEL_HEIGHTS_RAW;
  raw.criterion = TARVEL_CRITERION_DIRECT;
  tarvel_settings fixed = d;
  fixed.r_start = 7;
  fixed.k_start = 60;
  fixed.patience = -1;
  std::vector<double> rounded = mixture(3000, 0.7, 0.3, 5);
  for (double &x : rounded) x = std::round(x * 40.0) / 40.0;  // ties on the grid points themselves
  std::vector<double> zeros = mixture(2000, 0.8, 0.2, 6);
  for (std::size_t i = 0; i < zeros.size(); i += 13) zeros[i] = 0.0;
  const Case cases[] = {
      {"mixture", mixture(5000, 0.8, 0.3, 1), d},
      {"uniform", mixture(4000, 1.0, 1.0, 2), d},
      {"raw heights, direct", mixture(4000, 0.6, 0.4, 3), raw},
      {"fixed pair (7, 60)", mixture(1500, 0.9, 0.3, 4), fixed},
      {"rounded to 1/40", rounded, d},
      {"exact zeros", zeros, d},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    tarvel_fit *fit = nullptr;
    ASSERT_EQ(tarvel_fit_create(c.p.data(), c.p.size(), &c.settings, &fit, nullptr), TARVEL_OK);
    const int r = tarvel_fit_r(fit), k = tarvel_fit_k(fit);
    const bool smooth = c.settings.heights == TARVEL_HEIGHTS_SMOOTHED;
    const double n = static_cast<double>(c.p.size());
    std::vector<double> F(k + 1, 0.0);
    for (int j = 0; j <= k; ++j) {
      const double x = static_cast<double>(j) / k;
      F[j] = static_cast<double>(std::count_if(c.p.begin(), c.p.end(), [&](double v) { return v <= x; })) / n;
    }
    std::vector<double> w(k + 1);
    for (int j = 0; j <= k; ++j) {
      std::vector<double> unit(k + 1, 0.0);
      unit[j] = 1.0;
      w[j] = estimate(unit, r, k, smooth);
    }
    double pi0 = 0.0, second = 0.0;
    for (int a = 0; a <= k; ++a) {
      pi0 += w[a] * F[a];
      for (int b = 0; b <= k; ++b) second += w[a] * w[b] * (F[std::min(a, b)] - F[a] * F[b]);
    }
    // The library's Bernstein values come from incomplete beta functions
    // accurate to about 1e-9, the reference's from lgamma and pow.
    EXPECT_NEAR(pi0, tarvel_fit_pi0_raw(fit), 1e-8);
    const double want = std::sqrt(second / n);
    EXPECT_NEAR(tarvel_fit_pi0_se(fit), want, 1e-7 * want) << "r " << r << " k " << k;
    tarvel_fit_free(fit);
  }
}

// Over independent samples the standard error is the spread of the raw
// estimate at a fixed pair: the mean reported error within 10% of the
// standard deviation of 400 estimates (whose own Monte-Carlo error is
// about 3.5%).
TEST(Pi0StandardError, IsTheSpreadOverIndependentSamples) {
  tarvel_settings fixed = tarvel_settings_default();
  fixed.r_start = 4;
  fixed.k_start = 20;
  fixed.patience = -1;
  const int reps = 400;
  double sum = 0.0, sum2 = 0.0, se = 0.0;
  for (int rep = 0; rep < reps; ++rep) {
    const std::vector<double> p = mixture(2000, 0.8, 0.25, 1000 + rep);
    tarvel_fit *fit = nullptr;
    ASSERT_EQ(tarvel_fit_create(p.data(), p.size(), &fixed, &fit, nullptr), TARVEL_OK);
    const double v = tarvel_fit_pi0_raw(fit);
    sum += v;
    sum2 += v * v;
    se += tarvel_fit_pi0_se(fit);
    tarvel_fit_free(fit);
  }
  const double mean = sum / reps;
  const double sd = std::sqrt((sum2 - reps * mean * mean) / (reps - 1));
  EXPECT_NEAR(se / reps / sd, 1.0, 0.10);
}

}  // namespace
