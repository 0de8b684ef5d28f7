// The estimate: est_rk chooses (r, k), and pi0 is the mean of the Bernstein
// density estimate at the r grid points just below 1 for that pair.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "tarvel.h"

namespace tarvel_cli {

void grid_cdf(const std::vector<double> &values, const std::vector<double> &grid, std::vector<double> &cdf) {
  const std::size_t points = grid.size();
  if (points == 0) return;
  // counts[j]: the values whose first grid point at or above them is
  // grid[j].  A value above the last point, or NaN, has none and is counted
  // nowhere, as ecdf never counts it.  The cell is first guessed as if the
  // grid were j / (points - 1), then settled by comparisons with the grid
  // itself, so the count is exact for any increasing grid and takes one or
  // two comparisons on the grid j/k.
  std::vector<double> counts(points, 0.0);
  const double top = grid.back();
  const double last = static_cast<double>(points - 1);
  for (const double x : values) {
    if (!(x <= top)) continue;
    const double guess = std::ceil(x * last);
    std::size_t j = guess <= 0.0 ? 0 : guess >= last ? points - 1 : static_cast<std::size_t>(guess);
    while (j > 0 && x <= grid[j - 1]) --j;
    while (x > grid[j]) ++j;
    counts[j] += 1.0;
  }
  // Whole numbers below 2^53 add exactly, so each running count is the
  // count ecdf forms, and the quotient by n is the same double.
  const double n = static_cast<double>(values.size());
  double below = 0.0;
  for (std::size_t j = 0; j < points; ++j) {
    below += counts[j];
    cdf[j] = below / n;
  }
}

double upper_mean(const std::vector<double> &values, int r, int k, bool smooth) {
  if (values.empty() || values.size() > static_cast<std::size_t>(kMaxValues) || k < 1 || k > kMaxK || r < 1 ||
      r > k) {
    return std::nan("");
  }
  const int points = k + 1;
  const double kd = static_cast<double>(k);

  // The same arrays, in the same order, as the pass of the search for this
  // k, so the density is the one the search judged.
  std::vector<double> grid(points);
  for (int j = 0; j <= k; ++j) grid[j] = static_cast<double>(j) / kd;
  std::vector<double> cdf(points);
  grid_cdf(values, grid, cdf);
  std::vector<double> cdf_smooth(points);
  Bf(cdf.data(), points, grid.data(), points, cdf_smooth.data());
  const std::vector<double> &s = smooth ? cdf_smooth : cdf;
  std::vector<double> heights(k);
  for (int j = 0; j < k; ++j) heights[j] = (s[j + 1] - s[j]) * kd;
  std::vector<double> density(points);
  Bf(heights.data(), k, grid.data(), points, density.data());

  // Summed from 0 in increasing index, as the approximate criterion forms
  // its own value of pi0.
  double sum = 0.0;
  for (int i = k - r; i <= k - 1; ++i) sum += density[i];
  return sum / static_cast<double>(r);
}

Estimate estimate(const Sample &s, const Options &o) {
  const int n = static_cast<int>(s.values.size());
  const int approx = o.approx ? 1 : 0;
  const int smooth = o.smooth ? 1 : 0;
  int rk[2] = {o.r_start, o.k_start};
  est_rk(s.values.data(), &n, &o.r_start, &o.k_start, &o.k_limit, rk, &o.rise_tolerance, &o.patience, &approx,
         &smooth);
  Estimate e;
  e.r = rk[0];
  e.k = rk[1];
  e.pi0_raw = upper_mean(s.values, e.r, e.k, o.smooth);
  // A NaN stays NaN rather than becoming 1.
  e.pi0 = e.pi0_raw > 1.0 ? 1.0 : e.pi0_raw;
  return e;
}

namespace {

std::string number(double v) {
  if (!std::isfinite(v)) return "null";  // JSON has no NaN or infinity
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

}  // namespace

std::string format_json(const Options &o, const Sample &s, const Estimate &e) {
  std::string out = "{\"n\": " + std::to_string(s.values.size());
  out += ", \"n_missing\": " + std::to_string(s.n_missing);
  out += ", \"r\": " + std::to_string(e.r);
  out += ", \"k\": " + std::to_string(e.k);
  out += ", \"pi0\": " + number(e.pi0);
  out += ", \"pi0_raw\": " + number(e.pi0_raw);
  out += ", \"settings\": {\"r_start\": " + std::to_string(o.r_start);
  out += ", \"k_start\": " + std::to_string(o.k_start);
  out += ", \"k_limit\": " + std::to_string(o.k_limit);
  out += ", \"rise_tolerance\": " + std::to_string(o.rise_tolerance);
  out += ", \"patience\": " + std::to_string(o.patience);
  out += std::string(", \"criterion\": \"") + (o.approx ? "approx" : "direct") + "\"";
  out += std::string(", \"heights\": \"") + (o.smooth ? "smoothed" : "raw") + "\"}}\n";
  return out;
}

}  // namespace tarvel_cli
