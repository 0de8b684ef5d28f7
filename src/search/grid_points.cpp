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
  // Whether each denominator 1 .. order qualifies, formed once (one
  // division each) rather than for every term of the walk.
  WorkArray<unsigned char> qualified(static_cast<std::uint64_t>(order) + 1);
  if (!qualified.held(fault, Fault::cvector)) return false;
  for (std::int64_t den = 1; den <= order; ++den)
    qualified[static_cast<std::size_t>(den)] = den <= span || (order / den) * den >= k_lo ? 1 : 0;
  auto qualifies = [&](std::int64_t den) { return qualified[static_cast<std::size_t>(den)] != 0; };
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
  // The longest walk, max over b of start_[b + 1] - start_[b], is the
  // largest number of points that share one key (the keys of the points
  // rise with them, so those of one key are consecutive).
  std::uint32_t *start = start_.get();
  std::uint32_t b = 0;
  std::uint32_t previous = 0;  // the key of point q - 1
  std::size_t run = 0;         // the points up to q - 1 that share its key
  steps_ = 0;
  for (std::size_t q = 0; q <= points_; ++q) {
    const std::uint32_t upto = q < points_ ? key(point[q]) : keys();
    if (q < points_) {
      run = q > 0 && upto == previous ? run + 1 : 1;
      previous = upto;
      steps_ = std::max(steps_, run);
    }
    for (; b <= upto; ++b) start[b] = static_cast<std::uint32_t>(q);
  }
  return true;
}

}  // namespace tarvel
