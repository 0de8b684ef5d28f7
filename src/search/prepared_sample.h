// The sample as the passes of one search read it: the exact number of values
// at or below a grid point, asked many times.  It is prepared once per search
// in one of two layouts, whichever is smaller:
//  - grid layout, when the grid points of all the degrees the search may
//    visit are no more than the values: every point j/k is listed first, and
//    one pass over the sample tallies each value at the first point at or
//    above it, so a count is a prefix sum.  Nothing of the size of the sample
//    is stored.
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

namespace tarvel {

class PreparedSample {
 public:
  // The number of grid points j/k, j = 0..k, k = k_lo..k_hi, duplicates
  // included (0 when k_hi < k_lo).
  static std::uint64_t point_count(int k_lo, int k_hi);

  enum class Layout { smaller, values, grid };

  // Prepares n >= 1 values of `sample` for the degrees k_lo..k_hi, in the
  // smaller layout or the one asked for (the grid layout needs
  // 1 <= k_lo <= k_hi).  Records a fault and returns false when memory is
  // refused; the object is then not to be read.
  bool prepare(const double *sample, int n, int k_lo, int k_hi, Fault &fault, Layout layout = Layout::smaller);

  // The number of values v <= x; x not NaN, and in the grid layout a grid
  // point j/k of one of the prepared degrees.
  std::uint32_t count_le(double x) const { return grid_ ? count_at_point(x) : count_in_buckets(x); }

 private:
  // The bucket of v: 0 for v <= 0, inner_ for v >= 1, floor(v * inner_)
  // (at most inner_ - 1) in between.  v <= w implies key(v) <= key(w).
  std::uint32_t key(double v) const {
    if (!(v > 0.0)) return 0;
    if (v >= 1.0) return inner_;
    // 0 < v < 1, so 0 <= v * inner_ <= inner_ and the conversion is in range.
    const std::uint32_t b = static_cast<std::uint32_t>(v * scale_);
    return b < inner_ ? b : inner_ - 1;
  }
  std::uint32_t keys() const { return inner_ + 1; }
  void set_keys(std::uint32_t inner) {
    inner_ = inner;
    scale_ = static_cast<double>(inner);
  }

  bool prepare_values(const double *sample, int n, Fault &fault);
  bool prepare_grid(const double *sample, int n, int k_lo, int k_hi, Fault &fault);
  std::uint32_t count_in_buckets(double x) const;
  std::uint32_t count_at_point(double x) const;
  std::size_t first_point_at_or_above(double v) const;

  bool grid_ = false;
  std::uint32_t inner_ = 1;
  double scale_ = 1.0;
  // Value layout: values_ holds the non-NaN values bucket after bucket, and
  // start_[b] the number of values in the buckets below b (start_[keys()] is
  // the total).  Grid layout: values_ holds the distinct points ascending,
  // then +infinity; start_[b] is the first point whose key is >= b; below_[q]
  // the number of values <= point q.
  WorkArray<double> values_;
  WorkArray<std::uint32_t> start_;
  WorkArray<std::uint32_t> below_;
  std::size_t points_ = 0;  // grid layout: distinct points
  std::size_t steps_ = 0;   // grid layout: most points sharing one key
};

}  // namespace tarvel

#endif
