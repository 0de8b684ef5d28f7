// The distinct grid points j/k (j = 0 .. k) of the degrees k = k_lo .. k_hi,
// ascending, with a locator that finds the first point at or above a value
// in O(1): what the search reads the distribution function at, and where a
// tally counts values.
//
// The points are the fractions a/b in lowest terms with a multiple of b
// among the degrees.  They are listed in ascending order by walking the
// Farey sequence of order k_hi (each term from the two before it), keeping
// those whose denominator qualifies.  The double of a/b is the double of
// every j/k equal to it, since division is correctly rounded, and distinct
// fractions with denominators below 2^26 give distinct doubles in the same
// order, so a point found for j/k is j/k's own.
#ifndef TARVEL_SEARCH_GRID_POINTS_H
#define TARVEL_SEARCH_GRID_POINTS_H

#include <cstddef>
#include <cstdint>

#include "frame/fault.h"
#include "frame/memory.h"

namespace tarvel {

// The key of v among `inner` equal cells of (0, 1), scale the double of
// inner: 0 for v <= 0, inner for v >= 1, floor(v * inner) (at most inner -
// 1) in between.  v <= w implies key(v) <= key(w).
inline std::uint32_t unit_key(double v, std::uint32_t inner, double scale) {
  if (!(v > 0.0)) return 0;
  if (v >= 1.0) return inner;
  // 0 < v < 1, so 0 <= v * inner <= inner and the conversion is in range.
  const std::uint32_t b = static_cast<std::uint32_t>(v * scale);
  return b < inner ? b : inner - 1;
}

class GridPoints {
 public:
  // The number of grid points j/k, j = 0..k, k = k_lo..k_hi, duplicates
  // included (0 when k_hi < k_lo): an upper bound of size().
  static std::uint64_t point_count(int k_lo, int k_hi);

  // Lists the points of the degrees k_lo .. k_hi (1 <= k_lo <= k_hi) with
  // keys_per_point keys of the locator per point (more keys: shorter
  // walks, more memory).  Records a fault and returns false when memory is
  // refused; the object is then not to be read.
  bool make(int k_lo, int k_hi, std::uint32_t keys_per_point, Fault &fault);

  // The distinct points.
  std::size_t size() const { return points_; }
  double operator[](std::size_t q) const { return values_[q]; }

  // The index of the first point at or above v, for v in [0, 1] or any
  // value not NaN: size() when v lies above every point.  A fixed number of
  // steps with no branch that depends on v.
  std::size_t first_at_or_above(double v) const {
    std::size_t q = start_[key(v)];
    for (std::size_t s = 0; s < steps_; ++s) q += values_[q] < v ? 1 : 0;
    return q;
  }

 private:
  std::uint32_t key(double v) const { return unit_key(v, inner_, scale_); }
  std::uint32_t keys() const { return inner_ + 1; }

  std::uint32_t inner_ = 1;
  double scale_ = 1.0;
  // values_ holds the points ascending, then +infinity; start_[b] is the
  // first point whose key is >= b.
  WorkArray<double> values_;
  WorkArray<std::uint32_t> start_;
  std::size_t points_ = 0;
  std::size_t steps_ = 0;  // the most points sharing one key
};

}  // namespace tarvel

#endif
