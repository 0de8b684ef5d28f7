// What a fit reports: its accessors against one another, the Bernstein
// density against the raw pi0 it averages to, the local FDR's shape, the
// warnings at and around their thresholds, and the pi0 each q-value mode
// uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fdr_support.h"

namespace {

using tarvel_fdr_test::bits;
using tarvel_fdr_test::FitPtr;
using tarvel_fdr_test::SplitMix;
using tarvel_fdr_test::without_nan;

const double kNaN = std::nan("");

FitPtr fit_of(const std::vector<double> &p, const tarvel_settings *s = nullptr) {
  tarvel_fit *fit = nullptr;
  tarvel_error e;
  const tarvel_status status = tarvel_fit_create(p.data(), p.size(), s, &fit, &e);
  EXPECT_EQ(status, TARVEL_OK) << e.message;
  return FitPtr(fit);
}

// n values: a share pi0 uniform, the rest Beta(a, 1).
std::vector<double> mixture(std::size_t n, double pi0, double a, std::uint64_t seed) {
  SplitMix g(seed);
  std::vector<double> p(n);
  for (double &x : p) {
    const double u = g.unit();
    x = g.unit() < pi0 ? u : std::pow(u, 1.0 / a);
  }
  return p;
}

std::vector<double> with_nan_every(std::vector<double> p, std::size_t step) {
  for (std::size_t i = 0; i < p.size(); i += step) p[i] = kNaN;
  return p;
}

struct Sample {
  const char *label;
  std::vector<double> p;
  tarvel_settings settings;
};

void PrintTo(const Sample &s, std::ostream *os) { *os << s.label; }

std::vector<Sample> samples() {
  const tarvel_settings d = tarvel_settings_default();
  std::vector<double> ties = mixture(3000, 0.7, 0.3, 5);
  for (double &x : ties) x = std::round(x * 50.0) / 50.0;
  return {
      {"mixture_5000", mixture(5000, 0.8, 0.3, 1), d},
      {"mixture_with_nan", with_nan_every(mixture(3000, 0.6, 0.2, 2), 9), d},
      {"uniform_20000", mixture(20000, 1.0, 1.0, 3), d},
      {"small_40", mixture(40, 0.9, 0.5, 4), d},
      {"ties_on_the_grid", ties, d},
      {"direct_raw", mixture(4000, 0.7, 0.4, 6), {3, 25, 60, 1, 3, TARVEL_CRITERION_DIRECT, TARVEL_HEIGHTS_RAW}},
      {"no_search_large_k", mixture(4000, 0.9, 0.4, 7), {17, 300, 301, 0, -1, TARVEL_CRITERION_APPROX, TARVEL_HEIGHTS_SMOOTHED}},
  };
}

class FdrFit : public ::testing::TestWithParam<Sample> {};

TEST_P(FdrFit, AccessorsAgree) {
  const Sample &s = GetParam();
  const FitPtr fit = fit_of(s.p, &s.settings);
  ASSERT_NE(fit, nullptr);
  const tarvel_fit *f = fit.get();
  const double raw = tarvel_fit_pi0_raw(f);
  ASSERT_TRUE(std::isfinite(raw));
  EXPECT_EQ(bits(tarvel_fit_pi0(f)), bits(std::min(std::max(raw, 0.0), 1.0)));
  EXPECT_EQ(bits(tarvel_fit_pi0_se(f)), bits(std::sqrt(tarvel_fit_mse(f))));
  EXPECT_GE(tarvel_fit_mse(f), 0.0);
  const std::vector<double> v = without_nan(s.p);
  EXPECT_EQ(tarvel_fit_n(f), v.size());
  EXPECT_EQ(tarvel_fit_n_missing(f), s.p.size() - v.size());
  const tarvel_settings used = tarvel_fit_settings(f);
  EXPECT_EQ(std::memcmp(&used, &s.settings, sizeof used), 0);
  EXPECT_GE(tarvel_fit_r(f), 2);
  EXPECT_LE(tarvel_fit_r(f), tarvel_fit_k(f));
  if (s.settings.patience < 0) {
    EXPECT_EQ(tarvel_fit_r(f), s.settings.r_start);
    EXPECT_EQ(tarvel_fit_k(f), s.settings.k_start);
  }
}

// The raw pi0 is the mean of the Bernstein density at the r grid points
// (k - r)/k ... (k - 1)/k.
TEST_P(FdrFit, BernsteinDensityAveragesToTheRawPi0) {
  const Sample &s = GetParam();
  const FitPtr fit = fit_of(s.p, &s.settings);
  ASSERT_NE(fit, nullptr);
  const int r = tarvel_fit_r(fit.get());
  const int k = tarvel_fit_k(fit.get());
  std::vector<double> x;
  for (int j = k - r; j <= k - 1; ++j) x.push_back(static_cast<double>(j) / static_cast<double>(k));
  std::vector<double> f(x.size());
  ASSERT_EQ(tarvel_fit_density(fit.get(), TARVEL_DENSITY_BERNSTEIN, x.data(), x.size(), f.data(), nullptr), TARVEL_OK);
  double sum = 0.0;
  for (double v : f) sum += v;
  const double mean = sum / static_cast<double>(r);
  const double raw = tarvel_fit_pi0_raw(fit.get());
  EXPECT_NEAR(mean, raw, 1e-12 * std::fabs(raw) + 1e-300) << "r " << r << ", k " << k;
}

// Both densities: NaN gives NaN at its own position and leaves the other
// positions as they are without it; -0.0 is 0.0.  The Bernstein density is a
// polynomial, finite everywhere; the lfdr density is not negative (it may be
// infinite at 0).
TEST_P(FdrFit, DensitiesOverTheUnitInterval) {
  const Sample &s = GetParam();
  const FitPtr fit = fit_of(s.p, &s.settings);
  ASSERT_NE(fit, nullptr);
  std::vector<double> x;
  for (int i = 0; i <= 200; ++i) x.push_back(i / 200.0);
  std::vector<double> with_nan = x;
  with_nan.insert(with_nan.begin() + 50, kNaN);
  with_nan.push_back(kNaN);
  for (int which : {TARVEL_DENSITY_BERNSTEIN, TARVEL_DENSITY_LFDR}) {
    SCOPED_TRACE(which == TARVEL_DENSITY_BERNSTEIN ? "Bernstein" : "lfdr");
    std::vector<double> f(x.size()), g(with_nan.size());
    ASSERT_EQ(tarvel_fit_density(fit.get(), which, x.data(), x.size(), f.data(), nullptr), TARVEL_OK);
    ASSERT_EQ(tarvel_fit_density(fit.get(), which, with_nan.data(), with_nan.size(), g.data(), nullptr), TARVEL_OK);
    EXPECT_TRUE(std::isnan(g[50]));
    EXPECT_TRUE(std::isnan(g.back()));
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (which == TARVEL_DENSITY_BERNSTEIN) {
        EXPECT_TRUE(std::isfinite(f[i])) << "x " << x[i];
      } else {
        EXPECT_GE(f[i], 0.0) << "x " << x[i];
      }
      EXPECT_EQ(bits(g[i < 50 ? i : i + 1]), bits(f[i])) << "x " << x[i];
    }
    const double zeros[2] = {0.0, -0.0};
    double at_zero[2];
    ASSERT_EQ(tarvel_fit_density(fit.get(), which, zeros, 2, at_zero, nullptr), TARVEL_OK);
    EXPECT_EQ(bits(at_zero[0]), bits(at_zero[1]));
  }
}

// The local FDR is min(1, pi0 / f(p)) with f the lfdr density, non-decreasing
// in p and within [0, 1]; NaN stays NaN at its position; in place gives the
// same values.
TEST_P(FdrFit, LocalFdr) {
  const Sample &s = GetParam();
  const FitPtr fit = fit_of(s.p, &s.settings);
  ASSERT_NE(fit, nullptr);
  const tarvel_fit *f = fit.get();
  std::vector<double> p;
  for (int i = 0; i <= 1000; ++i) p.push_back(i / 1000.0);
  std::vector<double> sorted = without_nan(s.p);
  std::sort(sorted.begin(), sorted.end());
  p.insert(p.end(), sorted.begin(), sorted.end());
  std::sort(p.begin(), p.end());

  std::vector<double> l(p.size()), dens(p.size());
  ASSERT_EQ(tarvel_lfdr(f, p.data(), p.size(), l.data(), nullptr), TARVEL_OK);
  ASSERT_EQ(tarvel_fit_density(f, TARVEL_DENSITY_LFDR, p.data(), p.size(), dens.data(), nullptr), TARVEL_OK);
  const double pi0 = tarvel_fit_pi0(f);
  int reported = 0;
  for (std::size_t i = 0; i < p.size() && reported < 5; ++i) {
    const bool in_range = l[i] >= 0.0 && l[i] <= 1.0;
    const bool ordered = i == 0 || l[i - 1] <= l[i];
    const double want = std::min(1.0, pi0 / dens[i]);
    const bool formula = std::fabs(l[i] - want) <= 1e-14 * want;
    if (!in_range || !ordered || !formula) {
      ADD_FAILURE() << "p " << p[i] << ": lfdr " << l[i] << (i > 0 ? ", before " : "") << (i > 0 ? l[i - 1] : 0.0)
                    << ", min(1, pi0 / f) " << want;
      ++reported;
    }
  }

  // NaN among the values, and the same call in place.
  std::vector<double> q = s.p;
  std::vector<double> out(q.size());
  ASSERT_EQ(tarvel_lfdr(f, q.data(), q.size(), out.data(), nullptr), TARVEL_OK);
  const std::vector<double> v = without_nan(q);
  std::vector<double> out_v(v.size());
  ASSERT_EQ(tarvel_lfdr(f, v.data(), v.size(), out_v.data(), nullptr), TARVEL_OK);
  std::size_t j = 0;
  for (std::size_t i = 0; i < q.size(); ++i) {
    if (std::isnan(q[i])) {
      EXPECT_TRUE(std::isnan(out[i])) << i;
    } else {
      EXPECT_EQ(bits(out[i]), bits(out_v[j++])) << i;
    }
  }
  ASSERT_EQ(tarvel_lfdr(f, q.data(), q.size(), q.data(), nullptr), TARVEL_OK);
  for (std::size_t i = 0; i < q.size(); ++i) EXPECT_EQ(bits(q[i]), bits(out[i])) << i;
}

// Each mode of tarvel_fit_qvalues is tarvel_qvalues with its pi0, and the
// decision counts what it should.
TEST_P(FdrFit, QValueModesAndDiscoveries) {
  const Sample &s = GetParam();
  const FitPtr fit = fit_of(s.p, &s.settings);
  ASSERT_NE(fit, nullptr);
  const tarvel_fit *f = fit.get();
  const double pi0_q = tarvel_fit_pi0_q(f);
  EXPECT_GT(pi0_q, 0.0);
  EXPECT_LE(pi0_q, 1.0);
  const char *reason = tarvel_fit_pi0_q_reason(f);
  EXPECT_EQ(reason == nullptr, bits(pi0_q) == bits(tarvel_fit_pi0(f))) << (reason ? reason : "no reason");
  if (reason != nullptr) {
    EXPECT_GT(std::strlen(reason), 0u);
  }

  const std::size_t m = s.p.size();
  const struct {
    int mode;
    double pi0;
  } modes[] = {{TARVEL_Q_SAFE, pi0_q}, {TARVEL_Q_ADAPTIVE, tarvel_fit_pi0(f)}, {TARVEL_Q_BH, 1.0}};
  for (const auto &mode : modes) {
    SCOPED_TRACE(testing::Message() << "mode " << mode.mode);
    if (!(mode.pi0 > 0.0)) continue;
    std::vector<double> q(m), want(m);
    ASSERT_EQ(tarvel_fit_qvalues(f, mode.mode, s.p.data(), m, q.data(), nullptr), TARVEL_OK);
    ASSERT_EQ(tarvel_qvalues(s.p.data(), m, mode.pi0, want.data(), nullptr), TARVEL_OK);
    for (std::size_t i = 0; i < m; ++i) ASSERT_EQ(bits(q[i]), bits(want[i])) << i;

    for (double alpha : {0.01, 0.05, 0.2, 1.0}) {
      std::size_t count = 0;
      double largest = 0.0;
      ASSERT_EQ(tarvel_discoveries(s.p.data(), q.data(), m, alpha, &count, &largest, nullptr), TARVEL_OK);
      std::size_t want_count = 0;
      double want_largest = kNaN;
      for (std::size_t i = 0; i < m; ++i) {
        if (std::isnan(q[i]) || !(q[i] <= alpha)) continue;
        ++want_count;
        if (std::isnan(want_largest) || s.p[i] > want_largest) want_largest = s.p[i];
      }
      EXPECT_EQ(count, want_count) << "alpha " << alpha;
      EXPECT_EQ(bits(largest), bits(want_largest)) << "alpha " << alpha;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, FdrFit, ::testing::ValuesIn(samples()),
                         [](const ::testing::TestParamInfo<Sample> &info) { return std::string(info.param.label); });

// ---- warnings -----------------------------------------------------------------

std::vector<double> repeat_distinct(std::size_t n, std::size_t distinct) {
  std::vector<double> p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<double>(i % distinct) / static_cast<double>(distinct);
  return p;
}

std::vector<double> with_ones(std::size_t n, std::size_t ones) {
  std::vector<double> p = mixture(n, 0.8, 0.3, 11);
  for (std::size_t i = 0; i < ones; ++i) p[(i * 7919) % n] = 1.0;
  return p;
}

std::vector<double> scaled(std::vector<double> p, double factor) {
  for (double &x : p) x *= factor;
  return p;
}

std::vector<double> plus(std::vector<double> p, std::vector<double> more) {
  p.insert(p.end(), more.begin(), more.end());
  return p;
}

struct WarningCase {
  const char *label;
  std::vector<double> p;
  unsigned set;    // bits that must be set
  unsigned clear;  // bits that must not be
};

void PrintTo(const WarningCase &c, std::ostream *os) { *os << c.label; }

constexpr unsigned kDataBits = TARVEL_WARN_FEW_VALUES | TARVEL_WARN_MANY_ONES | TARVEL_WARN_FEW_DISTINCT |
                               TARVEL_WARN_NO_UPPER | TARVEL_WARN_PI0_NEGATIVE;

std::vector<WarningCase> warning_cases() {
  const std::vector<double> nan10(10, kNaN);
  // The share of ones is over the values, NaN left out: 100 of 2000 is 5%
  // (of 2500 entries it would be 4%).
  std::vector<double> ones_beside_nan = plus(with_ones(2000, 100), std::vector<double>(500, kNaN));
  std::vector<double> truncated = scaled(mixture(5000, 0.8, 0.3, 12), 0.9);
  return {
      {"clean", mixture(5000, 0.8, 0.3, 10), 0, kDataBits},
      {"ones_30_percent", with_ones(5000, 1500), TARVEL_WARN_MANY_ONES, TARVEL_WARN_FEW_VALUES},
      {"ones_5_percent", with_ones(2000, 100), TARVEL_WARN_MANY_ONES, 0},
      {"ones_below_5_percent", with_ones(2000, 99), 0, TARVEL_WARN_MANY_ONES},
      {"ones_5_percent_beside_nan", ones_beside_nan, TARVEL_WARN_MANY_ONES, 0},
      {"distinct_50", repeat_distinct(5000, 50), TARVEL_WARN_FEW_DISTINCT, TARVEL_WARN_FEW_VALUES},
      {"distinct_100", repeat_distinct(5000, 100), TARVEL_WARN_FEW_DISTINCT, 0},
      {"distinct_101", repeat_distinct(5000, 101), 0, TARVEL_WARN_FEW_DISTINCT},
      {"values_500", mixture(500, 0.8, 0.3, 13), TARVEL_WARN_FEW_VALUES, TARVEL_WARN_FEW_DISTINCT},
      {"values_999", mixture(999, 0.8, 0.3, 14), TARVEL_WARN_FEW_VALUES, 0},
      {"values_999_beside_nan", plus(mixture(999, 0.8, 0.3, 14), nan10), TARVEL_WARN_FEW_VALUES, 0},
      {"values_1000", mixture(1000, 0.8, 0.3, 15), 0, TARVEL_WARN_FEW_VALUES},
      {"truncated_below_0_9", truncated, TARVEL_WARN_NO_UPPER, 0},
      {"truncated_with_0_9", plus(truncated, {0.9}), 0, TARVEL_WARN_NO_UPPER},
      {"truncated_with_1", plus(truncated, {1.0}), 0, TARVEL_WARN_NO_UPPER},
      {"twenty_below_0_9", scaled(mixture(20, 1.0, 1.0, 16), 0.89), TARVEL_WARN_NO_UPPER, 0},
      {"nineteen_below_0_9", scaled(mixture(19, 1.0, 1.0, 16), 0.89), 0, TARVEL_WARN_NO_UPPER},
      {"nineteen_below_0_9_beside_nan", plus(scaled(mixture(19, 1.0, 1.0, 16), 0.89), nan10), 0,
       TARVEL_WARN_NO_UPPER},
      {"all_zero", std::vector<double>(2000, 0.0), TARVEL_WARN_PI0_NEGATIVE, 0},
  };
}

class FdrWarnings : public ::testing::TestWithParam<WarningCase> {};

TEST_P(FdrWarnings, AtAndAroundTheThresholds) {
  const WarningCase &c = GetParam();
  const FitPtr fit = fit_of(c.p);
  ASSERT_NE(fit, nullptr);
  const unsigned w = tarvel_fit_warnings(fit.get());
  EXPECT_EQ(w & ~TARVEL_WARN_ALL, 0u) << std::hex << w;
  EXPECT_EQ(w & c.set, c.set) << std::hex << "warnings 0x" << w;
  EXPECT_EQ(w & c.clear, 0u) << std::hex << "warnings 0x" << w;
  // PI0_NEGATIVE is exactly a negative raw estimate.
  EXPECT_EQ((w & TARVEL_WARN_PI0_NEGATIVE) != 0, tarvel_fit_pi0_raw(fit.get()) < 0.0);
}

INSTANTIATE_TEST_SUITE_P(Samples, FdrWarnings, ::testing::ValuesIn(warning_cases()),
                         [](const ::testing::TestParamInfo<WarningCase> &info) {
                           return std::string(info.param.label);
                         });

// With no value near 1 the density's upper mean is a rounding error below
// zero: pi0 is 0 and the warning says why.
TEST(FdrWarnings, AllZeroSample) {
  const FitPtr fit = fit_of(std::vector<double>(2000, 0.0));
  ASSERT_NE(fit, nullptr);
  const double raw = tarvel_fit_pi0_raw(fit.get());
  EXPECT_LT(raw, 0.0);
  EXPECT_GT(raw, -1e-10);
  EXPECT_EQ(bits(tarvel_fit_pi0(fit.get())), bits(0.0));
  EXPECT_NE(tarvel_fit_warnings(fit.get()) & TARVEL_WARN_PI0_NEGATIVE, 0u);
}

// K_AT_BOUND: with k_start 4 and k_limit 5 no other k can be chosen; on
// wider searches the bit is set exactly when k is 4 or the highest k the
// settings reach.
TEST(FdrWarnings, KAtTheBoundOfTheSearch) {
  const std::vector<double> p = mixture(3000, 0.8, 0.3, 20);
  const tarvel_settings narrow = {2, 4, 5, 2, 2, TARVEL_CRITERION_APPROX, TARVEL_HEIGHTS_SMOOTHED};
  const FitPtr fit = fit_of(p, &narrow);
  ASSERT_NE(fit, nullptr);
  EXPECT_EQ(tarvel_fit_k(fit.get()), 4);
  EXPECT_NE(tarvel_fit_warnings(fit.get()) & TARVEL_WARN_K_AT_BOUND, 0u);

  int at_bound = 0, inside = 0;
  for (std::uint64_t seed = 0; seed < 30; ++seed) {
    const std::vector<double> q = mixture(200 + 300 * seed, 0.5 + 0.5 * (seed % 5) / 4.0, 0.2, 100 + seed);
    for (const tarvel_settings &s : {tarvel_settings_default(),
                                     tarvel_settings{2, 10, 13, 2, 2, TARVEL_CRITERION_APPROX, TARVEL_HEIGHTS_RAW},
                                     tarvel_settings{2, 6, 7, 1, 1, TARVEL_CRITERION_DIRECT, TARVEL_HEIGHTS_SMOOTHED}}) {
      const FitPtr g = fit_of(q, &s);
      ASSERT_NE(g, nullptr);
      const int k = tarvel_fit_k(g.get());
      const int highest = std::max(s.k_start, s.k_limit - 1);
      const bool bound = k == 4 || k == highest;
      (bound ? at_bound : inside) += 1;
      EXPECT_EQ((tarvel_fit_warnings(g.get()) & TARVEL_WARN_K_AT_BOUND) != 0, bound)
          << "seed " << seed << ", k " << k << ", k_start " << s.k_start << ", k_limit " << s.k_limit;
    }
  }
  EXPECT_GT(at_bound, 0);
  EXPECT_GT(inside, 0);
}

}  // namespace
