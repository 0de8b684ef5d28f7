// The fit against two independent paths to the same numbers: the pair of
// est_rk (libtarvel) on the sample without its NaN values, and pi0 at that
// pair formed the plain way from libtarvel's exports (ecdf on the grid j/k,
// Bf of it, cell heights, Bf of the heights, the mean of the r upper grid
// points).  On a few thousand seeded samples -- mixtures of uniform values
// and Beta(a, 1) values with a < 1, of 1 to 20000 values, some with NaN,
// ties, values on the grid, exact 0s and 1s -- and random valid settings,
// the fit's (r, k) must be est_rk's, its raw pi0 the plain value bit for
// bit, and its pi0 that value clamped to [0, 1], or 1 where the sample is
// degenerate (fewer than 3 distinct values, or n r < k).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fdr_support.h"

namespace {

using tarvel_fdr_test::bits;
using tarvel_fdr_test::est_rk_pair;
using tarvel_fdr_test::FitPtr;
using tarvel_fdr_test::SplitMix;
using tarvel_fdr_test::without_nan;

constexpr int kSamples = 3000;

// The mean of the Bernstein density of degree k - 1 over the grid points
// (k - r)/k .. (k - 1)/k, built as one pass of the search builds it: the grid
// j/k, the distribution function there (ecdf), its Bernstein smoothing (Bf),
// cell heights from the smoothed (smooth) or raw distribution function, Bf
// of the heights; summed in increasing index.  values holds no NaN.
double plain_upper_mean(const std::vector<double> &values, int r, int k, bool smooth) {
  const int points = k + 1;
  const double kd = static_cast<double>(k);
  std::vector<double> grid(static_cast<std::size_t>(points));
  for (int j = 0; j <= k; ++j) grid[static_cast<std::size_t>(j)] = static_cast<double>(j) / kd;
  std::vector<double> cdf(grid.size()), cdf_smooth(grid.size()), density(grid.size());
  ecdf(values.data(), grid.data(), static_cast<int>(values.size()), points, cdf.data());
  Bf(cdf.data(), points, grid.data(), points, cdf_smooth.data());
  const std::vector<double> &c = smooth ? cdf_smooth : cdf;
  std::vector<double> heights(static_cast<std::size_t>(k));
  for (std::size_t j = 0; j < heights.size(); ++j) heights[j] = (c[j + 1] - c[j]) * kd;
  Bf(heights.data(), k, grid.data(), points, density.data());
  double sum = 0.0;
  for (int i = k - r; i <= k - 1; ++i) sum += density[static_cast<std::size_t>(i)];
  return sum / static_cast<double>(r);
}

struct Case {
  std::vector<double> p;
  tarvel_settings settings;
  std::string recipe;  // how the sample was made, for the failure message
};

// Sizes from 1 to 20000, log-uniform, so that most samples are small.
std::size_t draw_size(SplitMix &g) {
  const double u = g.unit();
  return std::min<std::size_t>(20000, static_cast<std::size_t>(std::exp(u * u * std::log(20000.0))));
}

std::vector<double> draw_sample(SplitMix &g, std::size_t n, std::ostringstream &recipe) {
  const double pi0 = g.chance(0.2) ? 1.0 : 0.3 + 0.7 * g.unit();
  const double a = 0.05 + 0.9 * g.unit();
  recipe << "n " << n << ", pi0 " << pi0 << ", a " << a;
  std::vector<double> p(n);
  for (double &x : p) {
    const double u = g.unit();
    x = g.unit() < pi0 ? u : std::pow(u, 1.0 / a);
  }
  if (g.chance(0.2)) {  // ties: values rounded to a coarse grid
    const double step = std::vector<double>{10.0, 100.0, 1000.0}[g.next() % 3];
    recipe << ", rounded to 1/" << step;
    for (double &x : p) x = std::round(x * step) / step;
  }
  if (g.chance(0.15)) {  // values exactly on the grid j/k of some k
    const double k = static_cast<double>(g.between(4, 60));
    recipe << ", on the grid 1/" << k;
    for (double &x : p)
      if (g.chance(0.5)) x = std::floor(x * k) / k;
  }
  if (g.chance(0.1)) {  // truncated below 0.9
    recipe << ", truncated";
    for (double &x : p) x *= 0.9;
  }
  if (g.chance(0.15)) {
    const double share = 0.3 * g.unit();
    recipe << ", exact 0s " << share;
    for (double &x : p)
      if (g.chance(share)) x = g.chance(0.5) ? 0.0 : -0.0;
  }
  if (g.chance(0.15)) {
    const double share = 0.3 * g.unit();
    recipe << ", exact 1s " << share;
    for (double &x : p)
      if (g.chance(share)) x = 1.0;
  }
  if (g.chance(0.15)) {
    const double share = g.chance(0.1) ? 0.95 : 0.3 * g.unit();
    recipe << ", NaN " << share;
    for (double &x : p)
      if (g.chance(share)) x = std::nan("");
    p[g.next() % n] = 0.5 * g.unit() + 0.25;  // at least one value remains
  }
  return p;
}

// A setting drawn from want_lo ... want_hi within the library's range.
int draw_setting(SplitMix &g, tarvel_settings &s, const char *name, long long want_lo, long long want_hi) {
  long long lo = 0, hi = 0;
  EXPECT_EQ(tarvel_settings_range(&s, name, &lo, &hi, nullptr), TARVEL_OK) << name;
  lo = std::max(lo, want_lo);
  hi = std::min(hi, want_hi);
  const long long v = lo <= hi ? g.between(lo, hi) : lo;
  EXPECT_EQ(tarvel_settings_set(&s, name, v, nullptr), TARVEL_OK) << name << " = " << v;
  return static_cast<int>(v);
}

tarvel_settings draw_settings(SplitMix &g) {
  tarvel_settings s = tarvel_settings_default();
  if (g.chance(0.25)) return s;
  // k_start first: the range of r_start depends on it.
  // Small samples walk up to k_limit, and a pass costs on the order of k^2:
  // large degrees are drawn rarely.
  draw_setting(g, s, "k_start", 3, g.chance(0.9) ? 40 : 120);
  draw_setting(g, s, "r_start", 2, g.chance(0.7) ? 8 : 1000);
  const long long k = s.k_start;
  draw_setting(g, s, "k_limit", g.chance(0.1) ? -5 : k - 3, g.chance(0.85) ? k + 50 : k + 120);
  draw_setting(g, s, "rise_tolerance", 0, 4);
  draw_setting(g, s, "patience", -3, 4);
  draw_setting(g, s, "criterion", 0, 1);
  draw_setting(g, s, "heights", 0, 1);
  return s;
}

std::string describe(const Case &c, int index) {
  const tarvel_settings &s = c.settings;
  std::ostringstream o;
  o << "sample " << index << " (" << c.recipe << "), settings r_start " << s.r_start << ", k_start " << s.k_start
    << ", k_limit " << s.k_limit << ", rise_tolerance " << s.rise_tolerance << ", patience " << s.patience
    << ", criterion " << s.criterion << ", heights " << s.heights;
  return o.str();
}

TEST(FdrFitDifferential, PairAndPi0AgreeWithEstRkAndThePlainEstimate) {
  SplitMix g(20240917);
  int failures = 0;
  int with_nan = 0, clamped_above = 0, searched = 0, degenerate_samples = 0;
  for (int i = 0; i < kSamples && failures < 10; ++i) {
    Case c;
    std::ostringstream recipe;
    c.p = draw_sample(g, draw_size(g), recipe);
    c.recipe = recipe.str();
    c.settings = draw_settings(g);
    const std::vector<double> values = without_nan(c.p);
    if (values.size() != c.p.size()) ++with_nan;
    if (c.settings.patience >= 0) ++searched;

    tarvel_fit *raw_fit = nullptr;
    tarvel_error err;
    const tarvel_status status = tarvel_fit_create(c.p.data(), c.p.size(), &c.settings, &raw_fit, &err);
    const FitPtr fit(raw_fit);
    if (status != TARVEL_OK) {
      ADD_FAILURE() << describe(c, i) << ": status " << status << ", " << err.message;
      ++failures;
      continue;
    }
    const tarvel_fit *f = fit.get();
    const std::pair<int, int> rk = est_rk_pair(values, c.settings);
    const int r = tarvel_fit_r(f);
    const int k = tarvel_fit_k(f);
    const double raw = tarvel_fit_pi0_raw(f);
    const double want_raw = plain_upper_mean(values, rk.first, rk.second, c.settings.heights != 0);
    const std::set<double> distinct(values.begin(), values.end());  // -0.0 and 0.0 are one value
    const bool degenerate = distinct.size() < 3 || static_cast<double>(values.size()) * rk.first < rk.second;
    const double want_pi0 = degenerate ? 1.0 : std::min(std::max(want_raw, 0.0), 1.0);
    if (raw > 1.0) ++clamped_above;
    if (degenerate) ++degenerate_samples;

    std::ostringstream wrong;
    if (r != rk.first || k != rk.second)
      wrong << " (r, k) = (" << r << ", " << k << "), est_rk (" << rk.first << ", " << rk.second << ");";
    if (bits(raw) != bits(want_raw))
      wrong << " raw pi0 " << std::hexfloat << raw << ", plain " << want_raw << std::defaultfloat << ";";
    if (bits(tarvel_fit_pi0(f)) != bits(want_pi0)) wrong << " pi0 " << tarvel_fit_pi0(f) << ", want " << want_pi0 << ";";
    if (((tarvel_fit_warnings(f) & TARVEL_WARN_DEGENERATE) != 0) != degenerate)
      wrong << " degenerate " << !degenerate << ", want " << degenerate << ";";
    if (tarvel_fit_n(f) != values.size() || tarvel_fit_n_missing(f) != c.p.size() - values.size())
      wrong << " n " << tarvel_fit_n(f) << " / missing " << tarvel_fit_n_missing(f) << ";";
    const tarvel_settings used = tarvel_fit_settings(f);
    if (used.r_start != c.settings.r_start || used.k_start != c.settings.k_start ||
        used.k_limit != c.settings.k_limit || used.rise_tolerance != c.settings.rise_tolerance ||
        used.patience != c.settings.patience || used.criterion != c.settings.criterion ||
        used.heights != c.settings.heights)
      wrong << " tarvel_fit_settings differ;";
    if (!wrong.str().empty()) {
      ADD_FAILURE() << describe(c, i) << ":" << wrong.str();
      ++failures;
    }
  }
  EXPECT_EQ(failures, 0);
  // The draw reaches the cases it is meant to reach.
  EXPECT_GT(with_nan, kSamples / 20);
  EXPECT_GT(clamped_above, kSamples / 50);
  EXPECT_GT(searched, kSamples / 2);
  EXPECT_GT(degenerate_samples, kSamples / 100);  // most samples are small
}

}  // namespace
