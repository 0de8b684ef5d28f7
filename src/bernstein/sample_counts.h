// Exact counts of sample values at or below a point, read many times during
// one search.  Two ways of preparing a sample:
//  - GridCounts, when the search's grid points are few compared with the
//    sample: every point j/k of every degree k the search may visit is listed
//    first, and one pass over the sample tallies each value at the first point
//    at or above it, so a count is a prefix sum.  Nothing of the size of the
//    sample is stored.
//  - SampleIndex otherwise: the values are grouped into buckets by a monotone
//    key, and a count is the values of the lower buckets plus those of the
//    point's own bucket that are at or below it.
// Either way the count is the one a comparison of every value with the point
// gives, NaN values never counting, so the distribution function built from it
// is bit-identical.
#ifndef TARVEL_BERNSTEIN_SAMPLE_COUNTS_H
#define TARVEL_BERNSTEIN_SAMPLE_COUNTS_H

#include <cstddef>
#include <cstdint>
#include <optional>

#include "frame/memory.h"

namespace tarvel {

// A monotone key over all doubles (NaN excepted): 0 for v <= 0, `inner` for
// v >= 1, and floor(v * inner) (at most inner - 1) in between.  Monotone means
// v <= w implies key(v) <= key(w), so key(v) < key(w) implies v < w.
class MonotoneKey {
 public:
  explicit MonotoneKey(std::uint32_t inner) : inner_(inner), scale_(static_cast<double>(inner)) {}
  std::uint32_t operator()(double v) const {
    if (!(v > 0.0)) return 0;
    if (v >= 1.0) return inner_;
    // 0 < v < 1, so 0 <= v * inner <= inner and the conversion is in range.
    const std::uint32_t b = static_cast<std::uint32_t>(v * scale_);
    return b < inner_ ? b : inner_ - 1;
  }
  std::uint32_t keys() const { return inner_ + 1; }

 private:
  std::uint32_t inner_;
  double scale_;
};

class SampleIndex {
 public:
  // n >= 1 values of `sample`.
  SampleIndex(const double *sample, int n);
  // The number of sample values v with v <= x (x not NaN; for GridCounts a
  // grid point j/k of one of the degrees it was made for).
  std::uint32_t count_le(double x) const;

 private:
  MonotoneKey key_;
  WorkArray<double> values_;        // non-NaN values, bucket after bucket
  WorkArray<std::uint32_t> start_;  // start_[b]: values in buckets below b; start_[keys] = total
};

class GridCounts {
 public:
  // The number of grid points j/k, j = 0..k, k = k_lo..k_hi, duplicates
  // included (0 when k_hi < k_lo).
  static std::uint64_t point_count(int k_lo, int k_hi);
  // n >= 1 values of `sample`; 1 <= k_lo <= k_hi.
  GridCounts(const double *sample, int n, int k_lo, int k_hi);
  // The number of sample values v with v <= x (x not NaN; for GridCounts a
  // grid point j/k of one of the degrees it was made for).
  std::uint32_t count_le(double x) const;

 private:
  std::size_t first_at_or_above(double v) const;

  std::size_t points_;              // distinct grid points
  std::size_t steps_;               // most points sharing one key
  MonotoneKey key_;
  WorkArray<double> point_;         // the distinct points, ascending, then +infinity
  WorkArray<std::uint32_t> first_;  // first_[b]: first point whose key is >= b
  WorkArray<std::uint32_t> below_;  // below_[q]: values <= point_[q]
};

// Either kind of prepared counts, as the passes read them.
class SampleCounts {
 public:
  SampleCounts(const SampleIndex &index) : index_(&index), grid_(nullptr) {}  // NOLINT: implicit by design
  SampleCounts(const GridCounts &grid) : index_(nullptr), grid_(&grid) {}     // NOLINT: implicit by design
  std::uint32_t count_le(double x) const { return grid_ != nullptr ? grid_->count_le(x) : index_->count_le(x); }

 private:
  const SampleIndex *index_;
  const GridCounts *grid_;
};

// The counts of one search over the degrees k_lo..k_hi: GridCounts when the
// search's grid points are no more than the sample's values, SampleIndex
// otherwise (also when k_hi < k_lo).
class SearchSample {
 public:
  SearchSample(const double *sample, int n, int k_lo, int k_hi) {
    const std::uint64_t points = GridCounts::point_count(k_lo, k_hi);
    if (points >= 1 && points <= static_cast<std::uint64_t>(n))
      grid_.emplace(sample, n, k_lo, k_hi);
    else
      index_.emplace(sample, n);
  }
  SampleCounts counts() const {
    if (grid_) return SampleCounts(*grid_);
    return SampleCounts(*index_);
  }

 private:
  std::optional<GridCounts> grid_;
  std::optional<SampleIndex> index_;
};

}  // namespace tarvel

#endif
