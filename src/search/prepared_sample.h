// The sample as the passes of one search read it: the exact number of values
// at or below a grid point, asked many times.  It is prepared once per search
// in one of two layouts, whichever is smaller:
//  - grid layout, when the grid points of all the degrees the search may
//    visit are no more than the values: every point j/k is listed first, and
//    one pass over the sample tallies each value at the first point at or
//    above it, so a count is a prefix sum.  Nothing of the size of the sample
//    is stored.  Counts gathered elsewhere (a tally) take this layout too.
//  - value layout otherwise: the values are grouped into buckets by a
//    monotone key, and a count is the values of the lower buckets plus those
//    of the point's own bucket that are at or below it.
// Either way the count is the one a comparison of every value with the point
// gives, NaN values never counting, so the distribution function built from it
// is bit-identical to ecdf.
#ifndef TARVEL_SEARCH_PREPARED_SAMPLE_H
#define TARVEL_SEARCH_PREPARED_SAMPLE_H

#include <cstddef>
#include <cstdint>

#include "frame/fault.h"
#include "frame/memory.h"
#include "search/grid_points.h"

namespace tarvel {

class PreparedSample {
 public:
  // The number of grid points j/k, j = 0..k, k = k_lo..k_hi, duplicates
  // included (0 when k_hi < k_lo).
  static std::uint64_t point_count(int k_lo, int k_hi) { return GridPoints::point_count(k_lo, k_hi); }

  enum class Layout { smaller, values, grid };

  // Prepares n >= 1 values of `sample` for the degrees k_lo..k_hi, in the
  // smaller layout or the one asked for (the grid layout needs
  // 1 <= k_lo <= k_hi).  Records a fault and returns false when memory is
  // refused; the object is then not to be read.
  bool prepare(const double *sample, int n, int k_lo, int k_hi, Fault &fault, Layout layout = Layout::smaller);

  // Prepares counts gathered elsewhere (a tally): per[q] values lie in
  // (points[q - 1], points[q]] for every point q of `points`, which must
  // outlive this object.  The grid layout, with 64-bit counts.
  bool prepare_counts(const GridPoints &points, const std::uint64_t *per, Fault &fault);

  // The number of values v <= x; x not NaN, and in the grid layout a grid
  // point j/k of one of the prepared degrees.
  std::uint64_t count_le(double x) const { return grid_ != nullptr ? count_at_point(x) : count_in_buckets(x); }

 private:
  // The bucket of v (unit_key): v <= w implies key(v) <= key(w).
  std::uint32_t key(double v) const { return unit_key(v, inner_, scale_); }
  std::uint32_t keys() const { return inner_ + 1; }
  void set_keys(std::uint32_t inner) {
    inner_ = inner;
    scale_ = static_cast<double>(inner);
  }

  bool prepare_values(const double *sample, int n, Fault &fault);
  bool prepare_grid(const double *sample, int n, int k_lo, int k_hi, Fault &fault);
  std::uint64_t count_in_buckets(double x) const;
  std::uint64_t count_at_point(double x) const {
    const std::size_t q = grid_->first_at_or_above(x);
    return below32_.get() != nullptr ? below32_[q] : below64_[q];
  }

  // Value layout: values_ holds the non-NaN values bucket after bucket, and
  // start_[b] the number of values in the buckets below b (start_[keys()] is
  // the total).  Grid layout: grid_ lists the points (own_grid_, or those of
  // prepare_counts), and below32_ (from a sample) or below64_ (from counts)
  // holds at q the number of values <= point q.
  std::uint32_t inner_ = 1;
  double scale_ = 1.0;
  WorkArray<double> values_;
  WorkArray<std::uint32_t> start_;
  GridPoints own_grid_;
  const GridPoints *grid_ = nullptr;
  WorkArray<std::uint32_t> below32_;
  WorkArray<std::uint64_t> below64_;
};

}  // namespace tarvel

#endif
