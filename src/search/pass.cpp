#include "search/pass.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

#include "bernstein/basis_store.h"
#include "bernstein/criterion.h"
#include "bernstein/row.h"
#include "tarvel.h"

namespace tarvel {

namespace {
constexpr int kViews = 13;
// The per-pass store for degree k: thirteen arrays of k + 2 doubles (the
// log-gamma table among them).  A degree within two of the largest int
// would need about 200 GB and index past the int range; it is refused like
// any store that cannot be had.
WorkArray<double> make_store(int k) {
  if (k > INT_MAX - 2) return WorkArray<double>();
  return WorkArray<double>(kViews * (static_cast<std::uint64_t>(k) + 2));
}
// S = sum_l coef[l] B(l; d; x) from the basis values row[0 .. d], summed as
// bernstein_sum sums it (the first term, the middle terms in increasing l,
// the last one added to that sum at the end).
double sum_over_row(const double *coef, int d, const double *row) {
  double s = coef[0] * row[0];
  for (int l = 1; l < d; ++l) s = s + row[l] * coef[l];
  return row[d] * coef[d] + s;
}

// Row i of degree d at x: read from `from` when it holds it, otherwise
// evaluated into `into`.
const double *basis_row(int d, double x, IntLogGamma lg, Fault &fault, const RowSet *from, RowSet *into, int i) {
  if (from != nullptr) return from->row(i);
  double *row = into->row(i);
  for_each_basis(d, x, lg, fault, [&](int l, double b) { row[l] = b; });
  return row;
}

}  // namespace

bool RowSet::make(int d) {
  degree_ = -1;
  const auto size = [](int room) { return (static_cast<std::uint64_t>(room) + 2) * (static_cast<std::uint64_t>(room) + 1); };
  if (d < 0 || size(d) > kMaxValues) return false;
  if (room_ < d) {
    // Room for a few degrees more, so that the upward phase, which asks
    // for one degree more each pass, seldom allocates.
    const int room = size(d + 8) <= kMaxValues ? d + 8 : d;
    values_ = WorkArray<double>(size(room));
    room_ = values_.get() != nullptr ? room : -1;
  }
  return room_ >= d;
}

const RowSet *RowCache::find(int d) const {
  for (const RowSet &s : sets_)
    if (s.degree() == d) return &s;
  return nullptr;
}

RowSet *RowCache::spare(int d, int keep, int keep2, const RowSet *taken) {
  for (RowSet &s : sets_)
    if (&s != taken && s.degree() != keep && s.degree() != keep2) return s.make(d) ? &s : nullptr;
  return nullptr;
}

Pass::Pass(const PreparedSample &sample, double n, int k, bool approx, bool smooth, bool with_density,
           RowCache *cache, BasisStore *store)
    : n_(n), k_(k), approx_(approx), fault_(Fault::none), store_(make_store(k)), top_(0.0), abs_slope_rev0_(0.0),
      rows_(0) {
  double *base = store_.get();
  double **views[kViews] = {&lg_,       &grid_,     &cdf_,         &cdf_smooth_, &heights_, &density_, &increment_,
                            &abs_slope_, &distance_, &abs_slope_t_, &diffs_,      &wsum_,    &err_};
  if (!store_.held(fault_, Fault::dvector)) {
    for (double **v : views) *v = nullptr;
    return;
  }
  const std::size_t stride = static_cast<std::size_t>(k) + 2;
  for (double **v : views) {
    *v = base;
    base += stride;
  }
  basis_ = store;
  const double dk = k;
  const double *stored_lg = store != nullptr ? store->log_gamma(k + 1) : nullptr;
  for (int m = 1; m <= k + 1; ++m) lg_[m] = stored_lg != nullptr ? stored_lg[m] : gammln(static_cast<double>(m));
  const IntLogGamma lg(lg_);

  // Stage 1: grid, distribution function, its smoothing, heights, density.
  for (int j = 0; j <= k; ++j) grid_[j] = static_cast<double>(j) / dk;
  const double dn = n;
  for (int j = 0; j <= k; ++j) cdf_[j] = static_cast<double>(sample.count_le(grid_[j])) / dn;
  const bool need_density = approx || with_density;
  if (!approx || smooth) {
    const double *at_grid = store != nullptr ? store->grid(k) : nullptr;
    if (at_grid != nullptr)
      basis_sums(at_grid, k, k + 1, cdf_, cdf_smooth_);
    else
      for (int i = 0; i <= k; ++i) cdf_smooth_[i] = bernstein_sum(cdf_, k + 1, grid_[i], lg, fault_);
  }
  // The basis of degree k - 1 at i / k for the density and of degree k - 2
  // at i / (k - 1) for the slopes, from the store when it has them.
  const double *density_values = need_density && store != nullptr ? store->shifted(k - 1) : nullptr;
  const double *slope_values = approx && store != nullptr ? store->shifted(k - 2) : nullptr;
  // The rows a cache holds or takes, for what the store does not give:
  // degree k - 1 at i / k for the density, degree k - 2 at i / (k - 1) for
  // the slopes.  Both degrees are looked up before either is filled, and a
  // set filled here is kept only when no fault was met while it was formed.
  const bool cached_density = need_density && density_values == nullptr;
  const bool cached_slopes = approx && slope_values == nullptr;
  const RowSet *density_from = nullptr, *slopes_from = nullptr;
  RowSet *density_into = nullptr, *slopes_into = nullptr;
  if (cache != nullptr) {
    density_from = cached_density ? cache->find(k - 1) : nullptr;
    slopes_from = cached_slopes ? cache->find(k - 2) : nullptr;
    if (cached_density && density_from == nullptr) density_into = cache->spare(k - 1, k - 1, k - 2, nullptr);
    if (cached_slopes && slopes_from == nullptr) slopes_into = cache->spare(k - 2, k - 1, k - 2, density_into);
  }
  if (need_density) {
    const double *s = smooth ? cdf_smooth_ : cdf_;
    for (int j = 0; j < k; ++j) heights_[j] = (s[j + 1] - s[j]) * dk;
    if (density_values != nullptr) {
      basis_sums(density_values, k - 1, k + 1, heights_, density_);
    } else {
      for (int i = 0; i <= k; ++i) {
        if (density_from == nullptr && density_into == nullptr) {
          density_[i] = bernstein_sum(heights_, k, grid_[i], lg, fault_);
          continue;
        }
        density_[i] =
            sum_over_row(heights_, k - 1, basis_row(k - 1, grid_[i], lg, fault_, density_from, density_into, i));
      }
      if (density_into != nullptr && fault_ == Fault::none) density_into->complete(k - 1);
      if (fault_ == Fault::none) density_rows_ = density_from != nullptr ? density_from : density_into;
    }
  }

  if (!approx) {
    top_ = (cdf_smooth_[k] - cdf_smooth_[k - 1]) * dk;
    for (int i = 0; i <= k - 2; ++i) increment_[i] = cdf_smooth_[i + 2] - cdf_smooth_[i + 1];
  } else {
    // Stage 2: the slopes of the density polynomial of degree k - 1, as
    // (k - 1) times a sum from 0 over the basis of degree k - 2 weighting the
    // differences d_l of the density.
    double *d = diffs_;
    for (int l = 0; l <= k - 2; ++l) d[l] = density_[l + 1] - density_[l];
    const double km1 = dk - 1.0;
    auto slope_at = [&](double point) {
      double sum = 0.0;
      for_each_basis(k - 2, point, lg, fault_, [&](int l, double b) { sum = sum + b * d[l]; });
      return km1 * sum;
    };
    // With the store, slope_at's sums for every point at once (in
    // increment_, which the approximate criterion does not use).
    if (slope_values != nullptr) basis_sums_from_zero(slope_values, k - 2, k, d, increment_);
    for (int i = 0; i < k; ++i) {
      double slope;
      if (slope_values != nullptr) {
        slope = km1 * increment_[i];
      } else if (slopes_from == nullptr && slopes_into == nullptr) {
        slope = slope_at(static_cast<double>(i) / km1);
      } else {
        // slope_at's sum, from the row of basis values.
        const double *row = basis_row(k - 2, static_cast<double>(i) / km1, lg, fault_, slopes_from, slopes_into, i);
        double sum = 0.0;
        for (int l = 0; l <= k - 2; ++l) sum = sum + row[l] * d[l];
        slope = km1 * sum;
      }
      const SlopeTerm term = slope_term(slope, i, k);
      abs_slope_[i] = term.abs_slope;
      distance_[i] = term.distance;
      abs_slope_t_[i] = term.abs_slope_t;
    }
    if (slopes_into != nullptr && fault_ == Fault::none) slopes_into->complete(k - 2);
    // The criterion reads the reversed slopes only at their first point.
    const double *reverse = store != nullptr ? store->reverse(k - 2) : nullptr;
    if (reverse != nullptr) {
      double sum = 0.0;
      for (int l = 0; l <= k - 2; ++l) sum = sum + reverse[l] * d[l];
      abs_slope_rev0_ = std::fabs(km1 * sum);
    } else {
      abs_slope_rev0_ = std::fabs(slope_at(1.0 - 1.0 / dk));
    }
  }
  for (int i = 0; i < k; ++i) wsum_[i] = 0.0;
}

// The row of an upper point z_j = 1 - j/k is the density's row at the grid
// point (k - j)/k when the two are the same double (for about 60% of the
// pairs (j, k), all of them when k is a power of 2): the same basis values,
// added to the sums in the same order.
void Pass::add_row() {
  const int j = ++rows_;
  const double *stored = basis_ != nullptr ? basis_->upper(k_ - 1, j) : nullptr;
  if (stored != nullptr) {
    for (int i = 0; i < k_; ++i) wsum_[i] = wsum_[i] + stored[i];
  } else if (density_rows_ != nullptr && upper_point(j, k_) == grid_[k_ - j]) {
    const double *row = density_rows_->row(k_ - j);
    for (int i = 0; i < k_; ++i) wsum_[i] = wsum_[i] + row[i];
  } else {
    add_upper_row(wsum_, j, k_, IntLogGamma(lg_), fault_);
  }
  err_[j] = criterion_for_current_r();
}

double Pass::criterion_for_current_r() const {
  const int k = k_;
  const double dr = rows_;
  const auto weight = [&](int i) { return wsum_[i] / dr; };
  const double h = squared_weights(k, weight);
  if (!approx_) return direct_criterion(n_, k, top_, h, weight, [&](int i) { return increment_[i]; });
  const double p = upper_mean(density_, rows_, k);
  return approx_criterion(n_, k, p, abs_slope_rev0_, h, weight, [&](int i) {
    return SlopeTerm{abs_slope_[i], distance_[i], abs_slope_t_[i]};
  });
}

double Pass::criterion(int r) {
  if (fault_ != Fault::none) return std::numeric_limits<double>::quiet_NaN();
  while (rows_ < r) add_row();
  return err_[r];
}

}  // namespace tarvel
