#include "search/grid_points.h"

#include <algorithm>
#include <limits>

namespace tarvel {

std::uint64_t GridPoints::point_count(int k_lo, int k_hi) {
  if (k_hi < k_lo) return 0;
  // The sum of k + 1 over k_lo..k_hi.
  const std::uint64_t terms = static_cast<std::uint64_t>(static_cast<std::int64_t>(k_hi) - k_lo + 1);
  const std::uint64_t ends = static_cast<std::uint64_t>(static_cast<std::int64_t>(k_lo) + k_hi + 2);
  return terms * ends / 2;
}

bool GridPoints::make(int k_lo, int k_hi, std::uint32_t keys_per_point, Fault &fault) {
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
  // The list was made room for with duplicates (about 1.6 times the distinct
  // points for many degrees); it is kept at its own size.
  if (points_ + 1 < point_count(k_lo, k_hi) + 1) {
    WorkArray<double> exact(static_cast<std::uint64_t>(points_) + 1);
    if (!exact.held(fault, Fault::dvector)) return false;
    std::copy(point, point + points_ + 1, exact.get());
    values_ = std::move(exact);
    point = values_.get();
  }

  inner_ = static_cast<std::uint32_t>(keys_per_point * points_);
  scale_ = static_cast<double>(inner_);
  start_ = WorkArray<std::uint32_t>(static_cast<std::uint64_t>(keys()) + 1);
  if (!start_.held(fault, Fault::ivector)) return false;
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
  return true;
}

}  // namespace tarvel
