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

std::uint64_t PreparedSample::point_count(int k_lo, int k_hi) {
  if (k_hi < k_lo) return 0;
  // The sum of k + 1 over k_lo..k_hi.
  const std::uint64_t terms = static_cast<std::uint64_t>(static_cast<std::int64_t>(k_hi) - k_lo + 1);
  const std::uint64_t ends = static_cast<std::uint64_t>(static_cast<std::int64_t>(k_lo) + k_hi + 2);
  return terms * ends / 2;
}

bool PreparedSample::prepare(const double *sample, int n, int k_lo, int k_hi, Fault &fault, Layout layout) {
  if (layout == Layout::smaller) {
    const std::uint64_t points = point_count(k_lo, k_hi);
    layout = points >= 1 && points <= static_cast<std::uint64_t>(n) ? Layout::grid : Layout::values;
  }
  if (layout == Layout::grid) return prepare_grid(sample, n, k_lo, k_hi, fault);
  return prepare_values(sample, n, fault);
}

// ---- value layout ---------------------------------------------------------------

// About four values per bucket for values spread over [0, 1].  Two passes:
// the bucket sizes, then the values scattered into their buckets.  The key
// is recomputed in the second pass rather than stored: the arithmetic is
// cheaper than the fresh memory a stored key would touch.
bool PreparedSample::prepare_values(const double *sample, int n, Fault &fault) {
  grid_ = false;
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

std::uint32_t PreparedSample::count_in_buckets(double x) const {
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

// The distinct points are the fractions a/b in lowest terms with a multiple
// of b among the degrees k_lo..k_hi.  They are listed in ascending order by
// walking the Farey sequence of order k_hi (each term from the two before
// it), keeping those whose denominator qualifies.  The double of a/b is the
// double of every j/k equal to it, since division is correctly rounded, and
// distinct fractions with denominators below 2^26 give distinct doubles in
// the same order.  Eight keys per point keep the points of one key's range
// few.  The counting pass then reads the sample once, with no branch that
// depends on the values.
bool PreparedSample::prepare_grid(const double *sample, int n, int k_lo, int k_hi, Fault &fault) {
  grid_ = true;
  values_ = WorkArray<double>(point_count(k_lo, k_hi) + 1);
  if (!values_.held(fault, Fault::dvector)) return false;
  double *point = values_.get();
  const std::int64_t order = k_hi;
  // A denominator up to the number of degrees divides one of them (any run
  // of that many integers holds a multiple of it); a larger one when the
  // largest multiple up to k_hi reaches k_lo.
  const std::int64_t span = static_cast<std::int64_t>(k_hi) - k_lo + 1;
  auto qualifies = [&](std::int64_t den) { return den <= span || (order / den) * den >= k_lo; };
  // Two consecutive terms p0/q0 < p1/q1 of the sequence.
  std::int64_t p0 = 0, q0 = 1, p1 = 1, q1 = order;
  points_ = 0;
  if (qualifies(q0)) point[points_++] = 0.0;
  while (p1 <= q1) {  // up to and including 1/1
    if (qualifies(q1)) point[points_++] = static_cast<double>(p1) / static_cast<double>(q1);
    const std::int64_t m = (order + q0) / q1;
    const std::int64_t p2 = m * p1 - p0;
    const std::int64_t q2 = m * q1 - q0;
    p0 = p1;
    q0 = q1;
    p1 = p2;
    q1 = q2;
  }
  // A sentinel above every value ends each walk at points_.
  point[points_] = std::numeric_limits<double>::infinity();

  set_keys(static_cast<std::uint32_t>(8 * points_));
  start_ = WorkArray<std::uint32_t>(static_cast<std::uint64_t>(keys()) + 1);
  if (!start_.held(fault, Fault::ivector)) return false;
  below_ = WorkArray<std::uint32_t>(static_cast<std::uint64_t>(points_) + 1);
  if (!below_.held(fault, Fault::ivector)) return false;
  // start_[b], the first point whose key is >= b: each point q is the
  // start of the keys after the previous point's key up to its own (keys
  // grow with the points), and points_ that of the keys past the last one.
  // From start_[b], the first point at or above a value of key b is at
  // most the points of key b further on, start_[b + 1] - start_[b].
  std::uint32_t *start = start_.get();
  std::uint32_t b = 0;
  for (std::size_t q = 0; q <= points_; ++q) {
    const std::uint32_t upto = q < points_ ? key(point[q]) : keys();
    for (; b <= upto; ++b) start[b] = static_cast<std::uint32_t>(q);
  }
  steps_ = 0;
  for (std::uint32_t k = 1; k <= keys(); ++k) steps_ = std::max<std::size_t>(steps_, start[k] - start[k - 1]);
  // Each value is tallied at the first point at or above it (or past the
  // last point); the running total at a point is then the count of values at
  // or below it.
  std::uint32_t *tally = below_.get();
  std::fill(tally, tally + points_ + 1, 0u);
  for (int i = 0; i < n; ++i) {
    const double v = sample[i];
    if (!std::isnan(v)) ++tally[first_point_at_or_above(v)];
  }
  for (std::size_t p = 1; p < points_; ++p) tally[p] += tally[p - 1];
  return true;
}

// Points before start_[key(v)] have a smaller key than v and so lie below v;
// from there at most steps_ points of v's own key lie below v.  Once a point
// at or above v is reached the walk stays there, so a fixed number of steps
// with no data-dependent branch finds it.
std::size_t PreparedSample::first_point_at_or_above(double v) const {
  std::size_t q = start_[key(v)];
  for (std::size_t s = 0; s < steps_; ++s) q += values_[q] < v ? 1 : 0;
  return q;
}

std::uint32_t PreparedSample::count_at_point(double x) const { return below_[first_point_at_or_above(x)]; }

}  // namespace tarvel
