// What a fit reports: its accessors against one another, the Bernstein
// density against the raw pi0 it averages to, the local FDR's shape (at the
// fit's pi0 and at a given one), the warnings at and around their
// thresholds, degenerate samples, the pi0 each q-value mode uses, and the
// search's path against a plain search written from est_rk's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fdr_support.h"

namespace {

using tarvel_fdr_test::bits;
using tarvel_fdr_test::est_rk_pair;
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

std::vector<double> mixture(std::size_t n, double pi0, double a, std::uint64_t seed) {
  return tarvel_fdr_test::beta_mixture(n, pi0, a, seed);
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
      {"direct_raw", mixture(4000, 0.7, 0.4, 6), {3, 25, 60, 1, 3, TARVEL_CRITERION_DIRECT, TARVEL_HEIGHTS_RAW, TARVEL_NULL_THEORETICAL}},
      {"no_search_large_k", mixture(4000, 0.9, 0.4, 7), {17, 300, 301, 0, -1, TARVEL_CRITERION_APPROX, TARVEL_HEIGHTS_SMOOTHED, TARVEL_NULL_THEORETICAL}},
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
  EXPECT_EQ(bits(tarvel_fit_rmse(f)), bits(std::sqrt(tarvel_fit_mse(f))));
  EXPECT_GE(tarvel_fit_pi0_se(f), 0.0);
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

// The local FDR at a given pi0: at the fit's own pi0 it is tarvel_lfdr, bit
// for bit; at others min(1, pi0 / f(p)) with the same density, so it grows
// with pi0; NaN stays NaN.
TEST_P(FdrFit, LocalFdrAtAGivenPi0) {
  const Sample &s = GetParam();
  const FitPtr fit = fit_of(s.p, &s.settings);
  ASSERT_NE(fit, nullptr);
  const tarvel_fit *f = fit.get();
  const std::size_t m = s.p.size();
  std::vector<double> own(m), at(m), dens(m);
  ASSERT_EQ(tarvel_lfdr(f, s.p.data(), m, own.data(), nullptr), TARVEL_OK);
  if (tarvel_fit_pi0(f) > 0.0) {
    ASSERT_EQ(tarvel_lfdr_at_pi0(f, tarvel_fit_pi0(f), s.p.data(), m, at.data(), nullptr), TARVEL_OK);
    for (std::size_t i = 0; i < m; ++i) ASSERT_EQ(bits(at[i]), bits(own[i])) << i;
  }
  ASSERT_EQ(tarvel_fit_density(f, TARVEL_DENSITY_LFDR, s.p.data(), m, dens.data(), nullptr), TARVEL_OK);
  std::vector<double> before(m, 0.0);
  for (double pi0 : {1e-3, 0.2, 0.5, 0.9, 1.0}) {
    SCOPED_TRACE(testing::Message() << "pi0 " << pi0);
    ASSERT_EQ(tarvel_lfdr_at_pi0(f, pi0, s.p.data(), m, at.data(), nullptr), TARVEL_OK);
    for (std::size_t i = 0; i < m; ++i) {
      if (std::isnan(s.p[i])) {
        ASSERT_TRUE(std::isnan(at[i])) << i;
        continue;
      }
      const double want = std::min(1.0, pi0 / dens[i]);
      ASSERT_LE(std::fabs(at[i] - want), 1e-14 * want) << "p " << s.p[i] << ": " << at[i] << ", want " << want;
      ASSERT_GE(at[i], before[i]) << "p " << s.p[i];
      before[i] = at[i];
    }
  }
}

// Each mode of tarvel_fit_qvalues is tarvel_qvalues at the pi0 that
// tarvel_fit_pi0_of_mode reports for it, bit for bit, and that pi0 is the
// one the mode documents, with a fixed reason; the decision counts what it
// should.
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
    const char *reason;
  } modes[] = {{TARVEL_Q_SAFE, pi0_q, reason != nullptr ? reason : "the estimate of pi0"},
               {TARVEL_Q_ADAPTIVE, tarvel_fit_pi0(f), "the estimate of pi0 (adaptive q-values)"},
               {TARVEL_Q_BH, 1.0, "pi0 = 1: Benjamini-Hochberg q-values, as asked"}};
  for (const auto &mode : modes) {
    SCOPED_TRACE(testing::Message() << "mode " << mode.mode);
    const double of_mode = tarvel_fit_pi0_of_mode(f, mode.mode);
    EXPECT_EQ(bits(of_mode), bits(mode.pi0));
    EXPECT_STREQ(tarvel_fit_pi0_of_mode_reason(f, mode.mode), mode.reason);
    if (!(of_mode > 0.0)) continue;
    std::vector<double> q(m), want(m);
    ASSERT_EQ(tarvel_fit_qvalues(f, mode.mode, s.p.data(), m, q.data(), nullptr), TARVEL_OK);
    ASSERT_EQ(tarvel_qvalues(s.p.data(), m, of_mode, want.data(), nullptr), TARVEL_OK);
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

// The chosen pair is on the path with the fit's MSE as its criterion, bit
// for bit; each (r, k) appears once; with a negative patience the path is
// the starting pair alone.
TEST_P(FdrFit, PathHoldsTheChosenPair) {
  const Sample &s = GetParam();
  const FitPtr fit = fit_of(s.p, &s.settings);
  ASSERT_NE(fit, nullptr);
  const tarvel_fit *f = fit.get();
  const std::size_t length = tarvel_fit_path_length(f);
  ASSERT_GE(length, 1u);
  std::vector<int> r(length), k(length);
  std::vector<double> c(length);
  ASSERT_EQ(tarvel_fit_path(f, length, r.data(), k.data(), c.data(), nullptr), TARVEL_OK);
  std::set<std::pair<int, int>> seen;
  int chosen = 0;
  for (std::size_t i = 0; i < length; ++i) {
    EXPECT_TRUE(seen.insert({r[i], k[i]}).second) << "(" << r[i] << ", " << k[i] << ") twice";
    if (r[i] == tarvel_fit_r(f) && k[i] == tarvel_fit_k(f)) {
      ++chosen;
      EXPECT_EQ(bits(c[i]), bits(tarvel_fit_mse(f)));
    }
  }
  EXPECT_EQ(chosen, 1);
  if (s.settings.patience < 0) {
    EXPECT_EQ(length, 1u);
  }
  // Arrays not wanted may be NULL, and a larger size is fine.
  std::vector<int> k_only(length + 3, -7);
  ASSERT_EQ(tarvel_fit_path(f, k_only.size(), nullptr, k_only.data(), nullptr, nullptr), TARVEL_OK);
  for (std::size_t i = 0; i < length; ++i) EXPECT_EQ(k_only[i], k[i]);
  for (std::size_t i = length; i < k_only.size(); ++i) EXPECT_EQ(k_only[i], -7);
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
                               TARVEL_WARN_NO_UPPER | TARVEL_WARN_PI0_NEGATIVE | TARVEL_WARN_PI0_ABOVE_ONE |
                               TARVEL_WARN_DEGENERATE;

// n values that pile up near 1: p = U^(1/3), density 3 p^2 (raw pi0 about 2.7).
std::vector<double> piled_up(std::size_t n, std::uint64_t seed) {
  std::vector<double> p = mixture(n, 1.0, 1.0, seed);
  for (double &x : p) x = std::cbrt(x);
  return p;
}

std::vector<WarningCase> warning_cases() {
  const std::vector<double> nan10(10, kNaN);
  // The share of ones is over the values, NaN left out: 100 of 2000 is 5%
  // (of 2500 entries it would be 4%).
  std::vector<double> ones_beside_nan = plus(with_ones(2000, 100), std::vector<double>(500, kNaN));
  std::vector<double> truncated = scaled(mixture(5000, 0.8, 0.3, 12), 0.9);
  std::vector<double> fifty_with_a_tie = mixture(50, 0.8, 0.3, 17);
  fifty_with_a_tie[10] = fifty_with_a_tie[20];
  return {
      {"clean", mixture(5000, 0.8, 0.3, 10), 0, kDataBits},
      {"ones_30_percent", with_ones(5000, 1500), TARVEL_WARN_MANY_ONES, TARVEL_WARN_FEW_VALUES},
      {"ones_5_percent", with_ones(2000, 100), TARVEL_WARN_MANY_ONES, 0},
      {"ones_below_5_percent", with_ones(2000, 99), 0, TARVEL_WARN_MANY_ONES},
      {"ones_5_percent_beside_nan", ones_beside_nan, TARVEL_WARN_MANY_ONES, 0},
      {"distinct_50", repeat_distinct(5000, 50), TARVEL_WARN_FEW_DISTINCT, TARVEL_WARN_FEW_VALUES},
      {"distinct_100", repeat_distinct(5000, 100), TARVEL_WARN_FEW_DISTINCT, 0},
      {"distinct_101", repeat_distinct(5000, 101), 0, TARVEL_WARN_FEW_DISTINCT},
      // Few values, all distinct, are no sign of discrete p-values; one tie is.
      {"fifty_distinct_values", mixture(50, 0.8, 0.3, 17), TARVEL_WARN_FEW_VALUES, TARVEL_WARN_FEW_DISTINCT},
      {"fifty_values_with_a_tie", fifty_with_a_tie, TARVEL_WARN_FEW_DISTINCT, 0},
      {"hundred_distinct_values", mixture(100, 1.0, 1.0, 18), 0, TARVEL_WARN_FEW_DISTINCT},
      {"piled_up_near_one", piled_up(3000, 19), TARVEL_WARN_PI0_ABOVE_ONE, TARVEL_WARN_DEGENERATE},
      {"uniform_above_one_unwarned", mixture(20000, 1.0, 1.0, 3), 0, TARVEL_WARN_PI0_ABOVE_ONE},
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
      {"all_zero", std::vector<double>(2000, 0.0), TARVEL_WARN_DEGENERATE, TARVEL_WARN_PI0_NEGATIVE},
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
  // PI0_NEGATIVE is exactly a negative raw estimate of a sample that is not
  // degenerate; PI0_ABOVE_ONE needs one above 1.05.
  const bool degenerate = (w & TARVEL_WARN_DEGENERATE) != 0;
  const double raw = tarvel_fit_pi0_raw(fit.get());
  EXPECT_EQ((w & TARVEL_WARN_PI0_NEGATIVE) != 0, raw < 0.0 && !degenerate);
  if ((w & TARVEL_WARN_PI0_ABOVE_ONE) != 0) {
    EXPECT_GT(raw, 1.05);
    EXPECT_FALSE(degenerate);
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, FdrWarnings, ::testing::ValuesIn(warning_cases()),
                         [](const ::testing::TestParamInfo<WarningCase> &info) {
                           return std::string(info.param.label);
                         });

// Raw pi0 far above 1: almost never on null samples, nearly always on values
// that pile up near 1.  Over 200 uniform samples of 1000 values (where a
// false alarm was measured at about 1 in 10^4) none warns; every one of 20
// samples of U^(1/3) does.
TEST(FdrWarnings, PileUpNearOne) {
  int false_alarms = 0, detected = 0;
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    const FitPtr fit = fit_of(mixture(1000, 1.0, 1.0, 500 + seed));
    ASSERT_NE(fit, nullptr);
    false_alarms += (tarvel_fit_warnings(fit.get()) & TARVEL_WARN_PI0_ABOVE_ONE) != 0;
  }
  for (std::uint64_t seed = 0; seed < 20; ++seed) {
    const FitPtr fit = fit_of(piled_up(1000, 900 + seed));
    ASSERT_NE(fit, nullptr);
    EXPECT_EQ(bits(tarvel_fit_pi0(fit.get())), bits(1.0));
    detected += (tarvel_fit_warnings(fit.get()) & TARVEL_WARN_PI0_ABOVE_ONE) != 0;
  }
  EXPECT_EQ(false_alarms, 0);
  EXPECT_EQ(detected, 20);
}

// K_AT_BOUND: with k_start 4 and k_limit 5 no other k can be chosen; on
// wider searches the bit is set exactly when k is 4 or the highest k the
// settings reach.
TEST(FdrWarnings, KAtTheBoundOfTheSearch) {
  const std::vector<double> p = mixture(3000, 0.8, 0.3, 20);
  const tarvel_settings narrow = {2, 4, 5, 2, 2, TARVEL_CRITERION_APPROX, TARVEL_HEIGHTS_SMOOTHED, TARVEL_NULL_THEORETICAL};
  const FitPtr fit = fit_of(p, &narrow);
  ASSERT_NE(fit, nullptr);
  EXPECT_EQ(tarvel_fit_k(fit.get()), 4);
  EXPECT_NE(tarvel_fit_warnings(fit.get()) & TARVEL_WARN_K_AT_BOUND, 0u);

  int at_bound = 0, inside = 0;
  for (std::uint64_t seed = 0; seed < 30; ++seed) {
    const std::vector<double> q = mixture(200 + 300 * seed, 0.5 + 0.5 * (seed % 5) / 4.0, 0.2, 100 + seed);
    // The last: no upward phase (k_limit <= k_start + 1), so the highest
    // degree is k_start.
    for (const tarvel_settings &s : {tarvel_settings_default(),
                                     tarvel_settings{2, 10, 13, 2, 2, TARVEL_CRITERION_APPROX, TARVEL_HEIGHTS_RAW, TARVEL_NULL_THEORETICAL},
                                     tarvel_settings{2, 6, 7, 1, 1, TARVEL_CRITERION_DIRECT, TARVEL_HEIGHTS_SMOOTHED, TARVEL_NULL_THEORETICAL},
                                     tarvel_settings{2, 10, 5, 2, 2, TARVEL_CRITERION_APPROX, TARVEL_HEIGHTS_SMOOTHED, TARVEL_NULL_THEORETICAL}}) {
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

// ---- degenerate samples --------------------------------------------------------

struct DegenerateCase {
  const char *label;
  std::vector<double> p;
  tarvel_settings settings;
};

void PrintTo(const DegenerateCase &c, std::ostream *os) { *os << c.label; }

std::vector<double> alternating(std::size_t n, double a, double b) {
  std::vector<double> p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = i % 2 == 0 ? a : b;
  return p;
}

// Samples that cannot carry an estimate: fewer than 3 distinct values, or
// a pair whose r upper cells would hold fewer than one value were all null
// (10 values at r = 2, k = 60).
std::vector<DegenerateCase> degenerate_cases() {
  const tarvel_settings d = tarvel_settings_default();
  return {
      {"all_ones", std::vector<double>(5000, 1.0), d},
      {"half_zero_half_one", alternating(5000, 0.0, 1.0), d},
      {"one_value", {0.3}, d},
      {"two_values", {0.2, 0.7}, d},
      {"all_zero", std::vector<double>(2000, 0.0), d},
      {"two_distinct_among_many", alternating(1000, 0.2, 0.7), d},
      {"one_value_beside_nan", {kNaN, 0.3, kNaN}, d},
      {"ten_values_at_a_large_k", mixture(10, 1.0, 1.0, 30),
       {2, 60, 61, 2, -1, TARVEL_CRITERION_APPROX, TARVEL_HEIGHTS_SMOOTHED, TARVEL_NULL_THEORETICAL}},
  };
}

class FdrDegenerate : public ::testing::TestWithParam<DegenerateCase> {};

// The conservative answer: pi0 1 (for q-values too, with a reason), a NaN
// standard error, every local FDR 1 at any pi0 (NaN stays NaN), the uniform
// density; r and k as est_rk chooses them, the raw pi0 and the MSE as the
// search's path has them at that pair.
TEST_P(FdrDegenerate, ConservativeAnswer) {
  const DegenerateCase &c = GetParam();
  const FitPtr fit = fit_of(c.p, &c.settings);
  ASSERT_NE(fit, nullptr);
  const tarvel_fit *f = fit.get();
  const unsigned w = tarvel_fit_warnings(f);
  EXPECT_NE(w & TARVEL_WARN_DEGENERATE, 0u);
  EXPECT_EQ(w & (TARVEL_WARN_PI0_NEGATIVE | TARVEL_WARN_PI0_ABOVE_ONE), 0u) << std::hex << w;
  const std::pair<int, int> rk = est_rk_pair(without_nan(c.p), c.settings);
  EXPECT_EQ(tarvel_fit_r(f), rk.first);
  EXPECT_EQ(tarvel_fit_k(f), rk.second);
  EXPECT_TRUE(std::isfinite(tarvel_fit_pi0_raw(f)));
  EXPECT_EQ(bits(tarvel_fit_pi0(f)), bits(1.0));
  EXPECT_TRUE(std::isnan(tarvel_fit_pi0_se(f)));
  EXPECT_TRUE(std::isfinite(tarvel_fit_mse(f)));

  EXPECT_EQ(bits(tarvel_fit_pi0_q(f)), bits(1.0));
  ASSERT_NE(tarvel_fit_pi0_q_reason(f), nullptr);
  for (int mode : {TARVEL_Q_SAFE, TARVEL_Q_ADAPTIVE}) {
    EXPECT_EQ(bits(tarvel_fit_pi0_of_mode(f, mode)), bits(1.0)) << mode;
    const char *reason = tarvel_fit_pi0_of_mode_reason(f, mode);
    ASSERT_NE(reason, nullptr);
    EXPECT_NE(std::strstr(reason, "cannot carry an estimate"), nullptr) << reason;
  }

  std::vector<double> x = {0.0, 1e-300, 1e-8, 0.01, 0.3, 0.5, 0.99, 1.0, kNaN};
  x.insert(x.end(), c.p.begin(), c.p.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(c.p.size(), 50)));
  std::vector<double> out(x.size());
  const auto all_one = [&](const char *what) {
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (std::isnan(x[i])) {
        EXPECT_TRUE(std::isnan(out[i])) << what << " at " << i;
      } else {
        EXPECT_EQ(bits(out[i]), bits(1.0)) << what << " at p " << x[i];
      }
    }
  };
  ASSERT_EQ(tarvel_lfdr(f, x.data(), x.size(), out.data(), nullptr), TARVEL_OK);
  all_one("lfdr");
  for (double pi0 : {1e-6, 0.3, 1.0}) {
    ASSERT_EQ(tarvel_lfdr_at_pi0(f, pi0, x.data(), x.size(), out.data(), nullptr), TARVEL_OK);
    all_one("lfdr at pi0");
  }
  ASSERT_EQ(tarvel_fit_density(f, TARVEL_DENSITY_LFDR, x.data(), x.size(), out.data(), nullptr), TARVEL_OK);
  all_one("density");

  // The pair and its criterion on the path; the raw pi0 is the Bernstein
  // density's mean there, as for any fit.
  const std::size_t length = tarvel_fit_path_length(f);
  std::vector<int> r(length), k(length);
  std::vector<double> crit(length);
  ASSERT_EQ(tarvel_fit_path(f, length, r.data(), k.data(), crit.data(), nullptr), TARVEL_OK);
  bool on_path = false;
  for (std::size_t i = 0; i < length; ++i)
    on_path = on_path || (r[i] == rk.first && k[i] == rk.second && bits(crit[i]) == bits(tarvel_fit_mse(f)));
  EXPECT_TRUE(on_path);
}

INSTANTIATE_TEST_SUITE_P(Samples, FdrDegenerate, ::testing::ValuesIn(degenerate_cases()),
                         [](const ::testing::TestParamInfo<DegenerateCase> &info) {
                           return std::string(info.param.label);
                         });

// Ordinary samples are never degenerate: three distinct values among many,
// five spread values, and 200 samples each of 50 uniform values and of a
// mixture (where the second condition met none of 20000 samples).
TEST(FdrDegenerate, OrdinarySamplesAreNot) {
  std::vector<std::vector<double>> samples = {repeat_distinct(3000, 3), {0.1, 0.3, 0.5, 0.7, 0.9},
                                              {0.01, 0.2, 0.45, 0.8, 0.95, 0.99}};
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    samples.push_back(mixture(50, 1.0, 1.0, 2000 + seed));
    samples.push_back(mixture(50, 0.8, 0.3, 3000 + seed));
  }
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const FitPtr fit = fit_of(samples[i]);
    ASSERT_NE(fit, nullptr);
    EXPECT_EQ(tarvel_fit_warnings(fit.get()) & TARVEL_WARN_DEGENERATE, 0u)
        << "sample " << i << ": r " << tarvel_fit_r(fit.get()) << ", k " << tarvel_fit_k(fit.get());
  }
}

// ---- the search's path against a plain search ---------------------------------

struct PathPoint {
  int r;
  int k;
  double criterion;
};

// The direct criterion at (r, k) from libtarvel's exports: the distribution
// function on the grid j/k, its Bernstein smoothing, mse_pi0_est.
double plain_direct_criterion(const std::vector<double> &values, int r, int k) {
  std::vector<double> grid(static_cast<std::size_t>(k) + 1), cdf(grid.size()), smooth(grid.size());
  for (int j = 0; j <= k; ++j) grid[static_cast<std::size_t>(j)] = static_cast<double>(j) / static_cast<double>(k);
  const int n = static_cast<int>(values.size());
  ecdf(values.data(), grid.data(), n, k + 1, cdf.data());
  Bf(cdf.data(), k + 1, grid.data(), k + 1, smooth.data());
  return mse_pi0_est(n, r, k, smooth.data(), smooth.data());
}

// est_rk's search as its documentation states it, with the direct
// criterion, recording every criterion it evaluates: k from k_start down to
// 4, then from k_start + 1 up to k_limit - 1, each phase ending after
// patience + 1 passes without improvement; in a pass, r from min(best r,
// k - 1) down to 2, then from best r + 1 up to k - 1, each scan ending after
// rise_tolerance + 1 rises (the first two candidates count none); the first
// smallest of all but the last candidate replaces the best pair when it is
// at most the best error (initially 100).
std::vector<PathPoint> plain_search(const std::vector<double> &values, const tarvel_settings &s, int &best_r,
                                    int &best_k) {
  std::vector<PathPoint> path;
  double best_err = 100.0;
  best_r = s.r_start;
  best_k = s.k_start;
  int stale = 0;
  const auto pass = [&](int k) {
    std::vector<double> e;
    std::vector<int> rs;
    const auto visit = [&](int r) {
      e.push_back(plain_direct_criterion(values, r, k));
      rs.push_back(r);
      path.push_back({r, k, e.back()});
    };
    int rises = 0;
    for (int r = std::min(best_r, k - 1); r >= 2 && rises <= s.rise_tolerance; --r) {
      visit(r);
      if (e.size() >= 3 && e.back() > e[e.size() - 2]) ++rises;
    }
    rises = 0;
    for (int r = best_r + 1; r <= k - 1 && rises <= s.rise_tolerance; ++r) {
      visit(r);
      if (e.size() >= 2 && e.back() > e[e.size() - 2]) ++rises;
    }
    std::size_t p = 0;
    for (std::size_t i = 1; i + 1 < e.size(); ++i)
      if (e[i] < e[p]) p = i;
    if (e.size() >= 2 && best_err >= e[p]) {
      best_err = e[p];
      best_r = rs[p];
      best_k = k;
      stale = 0;
    } else {
      ++stale;
    }
  };
  if (s.patience >= 0) {
    for (int k = s.k_start; k >= 4 && stale <= s.patience; --k) pass(k);
    stale = 0;
    for (int k = s.k_start + 1; k < s.k_limit && stale <= s.patience; ++k) pass(k);
  }
  return path;
}

// The fit's path is the plain search's, point for point and bit for bit,
// followed by the chosen pair when the search never evaluated it (with a
// negative patience, the starting pair alone).
TEST(FdrPath, IsThePlainSearchsPath) {
  const std::vector<std::vector<double>> samples = {mixture(2000, 0.8, 0.3, 40), mixture(500, 1.0, 1.0, 41),
                                                    mixture(40, 0.9, 0.5, 42)};
  const tarvel_settings settings[] = {
      {2, 10, 100, 2, 2, TARVEL_CRITERION_DIRECT, TARVEL_HEIGHTS_SMOOTHED, TARVEL_NULL_THEORETICAL},
      {3, 25, 60, 1, 3, TARVEL_CRITERION_DIRECT, TARVEL_HEIGHTS_RAW, TARVEL_NULL_THEORETICAL},
      {2, 6, 7, 1, 1, TARVEL_CRITERION_DIRECT, TARVEL_HEIGHTS_SMOOTHED, TARVEL_NULL_THEORETICAL},
      {5, 8, 20, 0, 0, TARVEL_CRITERION_DIRECT, TARVEL_HEIGHTS_SMOOTHED, TARVEL_NULL_THEORETICAL},
      {2, 10, 5, 2, 2, TARVEL_CRITERION_DIRECT, TARVEL_HEIGHTS_SMOOTHED, TARVEL_NULL_THEORETICAL},
      {12, 12, 30, 4, 1, TARVEL_CRITERION_DIRECT, TARVEL_HEIGHTS_SMOOTHED, TARVEL_NULL_THEORETICAL},
      {7, 15, 40, 1, -1, TARVEL_CRITERION_DIRECT, TARVEL_HEIGHTS_SMOOTHED, TARVEL_NULL_THEORETICAL},
  };
  for (std::size_t i = 0; i < samples.size(); ++i) {
    for (const tarvel_settings &s : settings) {
      SCOPED_TRACE(testing::Message() << "sample " << i << ", r_start " << s.r_start << ", k_start " << s.k_start
                                      << ", k_limit " << s.k_limit << ", patience " << s.patience);
      const FitPtr fit = fit_of(samples[i], &s);
      ASSERT_NE(fit, nullptr);
      int best_r = 0, best_k = 0;
      std::vector<PathPoint> want = plain_search(samples[i], s, best_r, best_k);
      ASSERT_EQ(tarvel_fit_r(fit.get()), best_r);
      ASSERT_EQ(tarvel_fit_k(fit.get()), best_k);
      bool on_path = false;
      for (const PathPoint &p : want) on_path = on_path || (p.r == best_r && p.k == best_k);
      if (!on_path) want.push_back({best_r, best_k, plain_direct_criterion(samples[i], best_r, best_k)});

      const std::size_t length = tarvel_fit_path_length(fit.get());
      ASSERT_EQ(length, want.size());
      std::vector<int> r(length), k(length);
      std::vector<double> c(length);
      ASSERT_EQ(tarvel_fit_path(fit.get(), length, r.data(), k.data(), c.data(), nullptr), TARVEL_OK);
      for (std::size_t j = 0; j < length; ++j) {
        ASSERT_EQ(r[j], want[j].r) << "point " << j;
        ASSERT_EQ(k[j], want[j].k) << "point " << j;
        ASSERT_EQ(bits(c[j]), bits(want[j].criterion)) << "point " << j << ": " << c[j] << ", plain " << want[j].criterion;
      }
      if (s.patience < 0) {
        EXPECT_EQ(length, 1u);
      }
    }
  }
}

}  // namespace

// The empirical null is used where the sample departs from the theoretical
// one towards wider (or shifted) nulls, and the theoretical null kept
// otherwise: then the fit is that of null = theoretical bit for bit (its
// q-values included), and only the recorded setting differs.
namespace {

// Two-sided p-values of z = s * N(0, 1) for nulls (share pi0) and
// N(3, 1) for the rest.
std::vector<double> two_sided(std::size_t n, double pi0, double s, std::uint64_t seed) {
  SplitMix g(seed);
  std::vector<double> p(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double u1 = g.unit(), u2 = g.unit();
    const double z = std::sqrt(-2.0 * std::log(1.0 - u1)) * std::cos(6.283185307179586 * u2);
    const double t = g.unit() < pi0 ? s * z : z + 3.0;
    p[i] = std::erfc(std::fabs(t) / std::sqrt(2.0));
  }
  return p;
}

}  // namespace

TEST(FdrFit, TheEmpiricalNullIsUsedWhereTheSampleDepartsFromTheTheoretical) {
  tarvel_settings empirical = tarvel_settings_default();
  empirical.null = TARVEL_NULL_EMPIRICAL;
  struct Case {
    const char *label;
    std::vector<double> p;
    bool departs;
  };
  const Case cases[] = {
      {"uniform nulls", two_sided(20000, 0.9, 1.0, 41), false},
      {"null spread 1.2", two_sided(20000, 0.9, 1.2, 42), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const FitPtr theory = fit_of(c.p);
    const FitPtr fit = fit_of(c.p, &empirical);
    ASSERT_NE(theory, nullptr);
    ASSERT_NE(fit, nullptr);
    const unsigned null_bits = TARVEL_WARN_NULL_WIDE | TARVEL_WARN_NULL_NARROW | TARVEL_WARN_NULL_SHIFTED;
    EXPECT_EQ((tarvel_fit_warnings(theory.get()) & null_bits) != 0, c.departs);
    EXPECT_EQ(tarvel_fit_null_used(fit.get()), c.departs ? TARVEL_NULL_EMPIRICAL : TARVEL_NULL_THEORETICAL);
    EXPECT_EQ(tarvel_fit_null_used(theory.get()), TARVEL_NULL_THEORETICAL);
    EXPECT_EQ(tarvel_fit_settings(fit.get()).null, TARVEL_NULL_EMPIRICAL);
    std::vector<double> q_theory(c.p.size()), q(c.p.size()), mapped(c.p.size());
    ASSERT_EQ(tarvel_fit_qvalues(theory.get(), TARVEL_Q_SAFE, c.p.data(), c.p.size(), q_theory.data(), nullptr),
              TARVEL_OK);
    ASSERT_EQ(tarvel_fit_qvalues(fit.get(), TARVEL_Q_SAFE, c.p.data(), c.p.size(), q.data(), nullptr), TARVEL_OK);
    ASSERT_EQ(tarvel_fit_null_p(fit.get(), c.p.data(), c.p.size(), mapped.data(), nullptr), TARVEL_OK);
    std::size_t same_q = 0, same_p = 0;
    for (std::size_t i = 0; i < c.p.size(); ++i) {
      same_q += bits(q[i]) == bits(q_theory[i]) ? 1 : 0;
      same_p += bits(mapped[i]) == bits(c.p[i]) ? 1 : 0;
    }
    if (c.departs) {
      EXPECT_LT(same_p, c.p.size() / 2);
    } else {
      EXPECT_EQ(same_q, c.p.size());
      EXPECT_EQ(same_p, c.p.size());
      EXPECT_EQ(bits(tarvel_fit_pi0(fit.get())), bits(tarvel_fit_pi0(theory.get())));
      EXPECT_EQ(bits(tarvel_fit_pi0_se(fit.get())), bits(tarvel_fit_pi0_se(theory.get())));
    }
  }
}
