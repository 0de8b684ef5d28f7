#include "search/prepared_sample.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarvel {

namespace {
// Buckets with more values than this are sorted and bisected; smaller ones
// are compared value by value.
constexpr std::uint32_t kScanLimit = 16;
}  // namespace

bool PreparedSample::prepare(const double *sample, int n, int k_lo, int k_hi, Fault &fault, Layout layout) {
  if (layout == Layout::smaller) {
    const std::uint64_t points = point_count(k_lo, k_hi);
    layout = points >= 1 && points <= static_cast<std::uint64_t>(n) ? Layout::grid : Layout::values;
  }
  if (layout == Layout::grid) return prepare_grid(sample, n, k_lo, k_hi, fault);
  grid_ = nullptr;
  return prepare_values(sample, n, fault);
}

// ---- value layout ---------------------------------------------------------------

// About four values per bucket for values spread over [0, 1].  Two passes:
// the bucket sizes, then the values scattered into their buckets.  The key
// is recomputed in the second pass rather than stored: the arithmetic is
// cheaper than the fresh memory a stored key would touch.
bool PreparedSample::prepare_values(const double *sample, int n, Fault &fault) {
  set_keys(static_cast<std::uint32_t>(n / 4 + 1));
  values_ = WorkArray<double>(static_cast<std::uint64_t>(n));
  if (!values_.held(fault, Fault::dvector)) return false;
  start_ = WorkArray<std::uint32_t>(static_cast<std::uint64_t>(keys()) + 1);
  if (!start_.held(fault, Fault::ivector)) return false;
  const std::uint32_t buckets = keys();
  std::uint32_t *start = start_.get();
  std::fill(start, start + buckets + 1, 0u);
  for (int i = 0; i < n; ++i)
    if (!std::isnan(sample[i])) ++start[key(sample[i]) + 1];
  for (std::uint32_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
  // start[b] runs as a cursor up to the old start[b + 1]; afterwards the
  // cursors are shifted back into bucket starts.
  for (int i = 0; i < n; ++i) {
    const double v = sample[i];
    if (!std::isnan(v)) values_[start[key(v)]++] = v;
  }
  for (std::uint32_t b = buckets; b > 0; --b) start[b] = start[b - 1];
  start[0] = 0;
  for (std::uint32_t b = 0; b < buckets; ++b)
    if (start[b + 1] - start[b] > kScanLimit) std::sort(values_.get() + start[b], values_.get() + start[b + 1]);
  return true;
}

std::uint64_t PreparedSample::count_in_buckets(double x) const {
  const std::uint32_t b = key(x);
  const double *first = values_.get() + start_[b];
  const double *last = values_.get() + start_[b + 1];
  if (last - first > static_cast<std::ptrdiff_t>(kScanLimit))
    return start_[b] + static_cast<std::uint32_t>(std::upper_bound(first, last, x) - first);
  std::uint32_t count = start_[b];
  for (const double *p = first; p != last; ++p) count += *p <= x ? 1u : 0u;
  return count;
}

// ---- grid layout ---------------------------------------------------------------

// Eight keys per point keep the points of one key's range few.  The
// counting pass then reads the sample once, with no branch that depends on
// the values: each value is tallied at the first point at or above it (or
// past the last point), and the running total at a point is then the count
// of values at or below it.
bool PreparedSample::prepare_grid(const double *sample, int n, int k_lo, int k_hi, Fault &fault) {
  grid_ = nullptr;
  if (!own_grid_.make(k_lo, k_hi, 8, fault)) return false;
  const std::size_t points = own_grid_.size();
  below32_ = WorkArray<std::uint32_t>(static_cast<std::uint64_t>(points) + 1);
  if (!below32_.held(fault, Fault::ivector)) return false;
  std::uint32_t *tally = below32_.get();
  std::fill(tally, tally + points + 1, 0u);
  for (int i = 0; i < n; ++i) {
    const double v = sample[i];
    if (!std::isnan(v)) ++tally[own_grid_.first_at_or_above(v)];
  }
  for (std::size_t p = 1; p < points; ++p) tally[p] += tally[p - 1];
  grid_ = &own_grid_;
  return true;
}

bool PreparedSample::prepare_counts(const GridPoints &points, const std::uint64_t *per, Fault &fault) {
  grid_ = nullptr;
  const std::size_t size = points.size();
  below64_ = WorkArray<std::uint64_t>(static_cast<std::uint64_t>(size) + 1);
  if (!below64_.held(fault, Fault::ivector)) return false;
  std::uint64_t total = 0;
  for (std::size_t q = 0; q < size; ++q) below64_[q] = total += per[q];
  below64_[size] = total;
  grid_ = &points;
  return true;
}

}  // namespace tarvel
