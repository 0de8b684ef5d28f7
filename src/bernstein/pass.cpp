#include "bernstein/pass.h"

#include <climits>
#include <cmath>
#include <cstdint>

#include "bernstein/row.h"
#include "frame/messages.h"
#include "tarvel.h"

namespace tarvel {

namespace {
// Number of doubles of the per-pass store for degree k: eleven arrays of
// k + 2 each, and the log-gamma table.  A degree within two of the largest
// int would need about 200 GB and index past the int range; it is refused
// like any store that cannot be had.
std::uint64_t store_size(int k) {
  if (k > INT_MAX - 2) ErrorMessage(msg::kDvector);
  return 12 * (static_cast<std::uint64_t>(k) + 2);
}
}  // namespace

Pass::Pass(const SampleCounts &counts, int n, int k, bool approx, bool smooth)
    : n_(n), k_(k), approx_(approx), store_(store_size(k), msg::kDvector), top_(0.0), abs_slope_rev0_(0.0), rows_(0) {
  const std::size_t stride = static_cast<std::size_t>(k) + 2;
  double *base = store_.get();
  double **views[] = {&lg_,  &grid_, &cdf_, &cdf_smooth_, &heights_, &density_,
                      &delta_, &dist_, &slope_t_, &diffs_, &wsum_,   &err_};
  for (double **v : views) {
    *v = base;
    base += stride;
  }
  const double dk = k;
  const IntLogGamma lg(lg_);
  for (int m = 1; m <= k + 1; ++m) lg_[m] = gammln(static_cast<double>(m));

  // Stage 1: grid, distribution function, its smoothing, heights, density.
  for (int j = 0; j <= k; ++j) grid_[j] = static_cast<double>(j) / dk;
  const double dn = n;
  for (int j = 0; j <= k; ++j) cdf_[j] = static_cast<double>(counts.count_le(grid_[j])) / dn;
  const bool need_smooth = !approx || smooth;
  if (need_smooth)
    for (int i = 0; i <= k; ++i) cdf_smooth_[i] = bernstein_sum(cdf_, k + 1, grid_[i], lg);

  if (!approx) {
    top_ = (cdf_smooth_[k] - cdf_smooth_[k - 1]) * dk;
    for (int i = 0; i <= k - 2; ++i) delta_[i] = cdf_smooth_[i + 2] - cdf_smooth_[i + 1];
  } else {
    const double *s = smooth ? cdf_smooth_ : cdf_;
    for (int j = 0; j < k; ++j) heights_[j] = (s[j + 1] - s[j]) * dk;
    for (int i = 0; i <= k; ++i) density_[i] = bernstein_sum(heights_, k, grid_[i], lg);

    // Stage 2: the slopes of the density polynomial of degree k - 1, as
    // (k - 1) times a sum from 0 over the basis of degree k - 2 weighting the
    // differences d_l of the density.
    double *d = diffs_;
    for (int l = 0; l <= k - 2; ++l) d[l] = density_[l + 1] - density_[l];
    const double km1 = dk - 1.0;
    auto slope_at = [&](double point) {
      double sum = 0.0;
      for_each_basis(k - 2, point, lg, [&](int l, double b) { sum = sum + b * d[l]; });
      return km1 * sum;
    };
    const double u = 1.0 - 1.0 / dk;
    for (int i = 0; i < k; ++i) {
      const double slope = slope_at(static_cast<double>(i) / km1);
      const double t_i = static_cast<double>(i) / (dk - 1.0);
      delta_[i] = std::fabs(slope);
      dist_[i] = std::fabs(u - t_i);
      slope_t_[i] = std::fabs(slope * t_i);
    }
    // The criterion reads the reversed slopes only at their first point.
    abs_slope_rev0_ = std::fabs(slope_at(1.0 - 1.0 / dk));
  }
  for (int i = 0; i < k; ++i) wsum_[i] = 0.0;
}

void Pass::add_row() {
  const int j = ++rows_;
  const double z = 1.0 - static_cast<double>(j) / static_cast<double>(k_);
  for_each_basis(k_ - 1, z, IntLogGamma(lg_), [&](int i, double b) { wsum_[i] = wsum_[i] + b; });
  err_[j] = criterion_for_current_r();
}

double Pass::criterion_for_current_r() const {
  const int k = k_;
  const int r = rows_;
  const double dk = k;
  const double dr = r;
  double h = 0.0;  // hk(r, k)
  for (int i = 0; i < k; ++i) {
    const double w = wsum_[i] / dr;
    h = h + w * w;
  }
  if (!approx_) {
    double t = 0.0;
    for (int i = 0; i <= k - 2; ++i) t = t + delta_[i] * (wsum_[i] / dr);
    const double d = t * dk;
    const double v = ((dk * top_) * h) / static_cast<double>(n_);
    return (d - top_) * (d - top_) + v;
  }
  double upper_sum = 0.0;
  for (int i = k - r; i <= k - 1; ++i) upper_sum = upper_sum + density_[i];
  const double p = upper_sum / dr;
  double s_h = 0.0;
  double s_t = 0.0;
  double s_d = 0.0;
  for (int i = 0; i < k; ++i) {
    const double w = wsum_[i] / dr;
    const double a = delta_[i] * w;
    s_h = s_h + a;
    s_d = s_d + dist_[i] * a;
    s_t = s_t + slope_t_[i] * w;
  }
  const double beta = ((0.5 * s_h + s_t) / dk + abs_slope_rev0_) / dk + s_d;
  const double v = ((dk * p) * h) / static_cast<double>(n_);
  return beta * beta + v;
}

double Pass::error(int r) {
  while (rows_ < r) add_row();
  return err_[r];
}

}  // namespace tarvel
