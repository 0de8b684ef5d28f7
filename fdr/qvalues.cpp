// q-values of a sample of p-values for a given pi0, and the decision at an
// FDR level.
//
// With M the number of non-NaN values and p_(1) <= ... <= p_(M) their order,
//   q(p_(i)) = min over j >= i of min(1, pi0 * M * p_(j) / j),
// every product evaluated in doubles as ((pi0 * M) * p_(j)) / j, in that
// order, so that the result is reproducible to the bit.  The values are
// ordered by a bucket pass and a radix sort of their bit patterns
// (radix_sort.h; up to 2^14 values in one array of words); the running
// minimum is kept from the largest value down.
//
// Equal values get equal q-values: their products (pi0 * M) * p are equal,
// and correctly rounded division by a larger j never gives a larger result,
// so the minimum over j >= i is the same for every member of a group of
// equal values, the one reached at its last member (the largest rank), as
// R's qvalue and p.adjust have it too.  The running minimum ends at j = M with
// ((pi0 * M) * p_(M)) / M, which is at most 1 (pi0 * M rounds to at most
// M), so the min with 1 never changes a result; it is kept as the formula
// states it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>

#include "error.h"
#include "radix_sort.h"
#include "tarvel_fdr.h"

namespace {

using tarvel_fdr::fail;
using tarvel_fdr::Shown;
using tarvel_fdr::succeed;

bool is_nan(double x) { return x != x; }

// A p-value or q-value: in [0, 1], or NaN for a missing value.
bool in_unit_or_nan(double x) { return (x >= 0.0 && x <= 1.0) || is_nan(x); }

tarvel_status bad_level(tarvel_error *err, const char *name, double x) {
  return fail(err, TARVEL_EINVAL, "%s = %s: must be in (0, 1]", name, Shown(x).text);
}

tarvel_status bad_value(tarvel_error *err, const char *name, std::size_t i, double x) {
  return fail(err, TARVEL_EINVAL, "%s[%zu] = %s: must be in [0, 1] (NaN marks a missing value)", name, i,
              Shown(x).text);
}

tarvel_status null_array(tarvel_error *err, const char *name, std::size_t m) {
  return fail(err, TARVEL_EINVAL, "%s = NULL: must point to m = %zu values", name, m);
}

// Up to this many values the q-values come from the order of a small array
// (small_write_at_positions), above it from ValueOrder's buckets: side by
// side on seeded p-values (80% uniform, 20% one-sided z-tests), with and
// without ties, the small order took 0.6 to 0.8 of the time from 10^3 to
// 16384 values and up to 1.2 times it from 24000 on.
constexpr std::size_t kSmallQValues = std::size_t{1} << 14;
static_assert(kSmallQValues <= tarvel_fdr::kSmallOrder, "positions must fit the small order's words");

// The q-values from the order of the non-NaN values, written at their
// positions (q may be the p that was sorted).
template <class Index>
void write_qvalues(tarvel_fdr::ValueOrder<Index> &order, double pi0, double *q) {
  const double scale = pi0 * static_cast<double>(order.size());  // pi0 * M, formed first
  // Called from the largest value down: j + 1 is the rank of the value.
  // The running minimum lives in the function object, so that it can stay
  // in a register (and the minima compile to branch-free instructions).
  // The terms of a group of equal values grow as j falls, so none but the
  // first one met (the group's last member) can lower the minimum: the
  // others take its q-value without a division of their own.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  order.write_at_positions(q, [scale, running = std::numeric_limits<double>::infinity(), last = nan, result = nan](
                                  std::size_t j, double value) mutable {
    if (value == last) return result;
    last = value;
    const double t = (scale * value) / static_cast<double>(j + 1);
    running = t < running ? t : running;
    result = running < 1.0 ? running : 1.0;
    return result;
  });
}

// Checks the values (the first one outside [0, 1] fails) while the order
// sends them to its buckets, then writes.  NaN values reach q at their
// positions with their bits (when q is p they are already there).
template <class Index>
tarvel_status qvalues(const double *p, std::size_t m, double pi0, double *q, tarvel_error *err) {
  if (m <= kSmallQValues) {
    // The same terms in the same order as write_qvalues, from the order of
    // a small array (the tie shortcut of write_qvalues only saves
    // divisions: a tie's later terms never lower the minimum).
    std::size_t count = 0;
    for (std::size_t i = 0; i < m; ++i) count += is_nan(p[i]) ? 0 : 1;
    const double scale = pi0 * static_cast<double>(count);  // pi0 * M, formed first
    double running = std::numeric_limits<double>::infinity();
    const std::size_t bad = tarvel_fdr::small_write_at_positions(p, m, 0.0, 1.0, q, [&](std::size_t j, double value) {
      const double t = (scale * value) / static_cast<double>(j + 1);
      running = t < running ? t : running;
      return running < 1.0 ? running : 1.0;
    });
    if (bad < m) return bad_value(err, "p", bad, p[bad]);
    return succeed(err);
  }
  tarvel_fdr::ValueOrder<Index> order;
  const std::size_t bad = order.prepare(p, m, 0.0, 1.0);
  if (bad < m) return bad_value(err, "p", bad, p[bad]);
  // Nothing has been written yet; from here on nothing fails.
  write_qvalues(order, pi0, q);
  return succeed(err);
}

}  // namespace

extern "C" tarvel_status tarvel_qvalues(const double *p, size_t m, double pi0, double *q, tarvel_error *err) {
  if (m > 0 && p == nullptr) return null_array(err, "p", m);
  if (m > 0 && q == nullptr) return null_array(err, "q", m);
  if (!(pi0 > 0.0 && pi0 <= 1.0)) return bad_level(err, "pi0", pi0);
  if (m == 0) return succeed(err);
  try {
    if (m <= std::numeric_limits<std::uint32_t>::max()) return qvalues<std::uint32_t>(p, m, pi0, q, err);
    return qvalues<std::size_t>(p, m, pi0, q, err);
  } catch (const std::bad_alloc &) {
    return fail(err, TARVEL_ENOMEM, "tarvel_qvalues: memory to order m = %zu values was refused", m);
  } catch (...) {
    return fail(err, TARVEL_EINTERNAL, "tarvel_qvalues: unexpected failure");
  }
}

extern "C" tarvel_status tarvel_discoveries(const double *p, const double *q, size_t m, double alpha, size_t *count,
                                            double *largest_p, tarvel_error *err) {
  if (m > 0 && p == nullptr) return null_array(err, "p", m);
  if (m > 0 && q == nullptr) return null_array(err, "q", m);
  if (count == nullptr) return fail(err, TARVEL_EINVAL, "count = NULL: must point to a size_t for the result");
  if (largest_p == nullptr) return fail(err, TARVEL_EINVAL, "largest_p = NULL: must point to a double for the result");
  if (!(alpha > 0.0 && alpha <= 1.0)) return bad_level(err, "alpha", alpha);
  for (std::size_t i = 0; i < m; ++i) {
    if (!in_unit_or_nan(p[i])) return bad_value(err, "p", i, p[i]);
    if (!in_unit_or_nan(q[i])) return bad_value(err, "q", i, q[i]);
    if (is_nan(p[i]) != is_nan(q[i]))
      return fail(err, TARVEL_EINVAL, "q[%zu] = %s with p[%zu] = %s: p and q must be NaN at the same positions", i,
                  Shown(q[i]).text, i, Shown(p[i]).text);
  }
  std::size_t found = 0;
  double largest = 0.0;
  for (std::size_t i = 0; i < m; ++i) {
    if (!(q[i] <= alpha)) continue;  // NaN is never a discovery
    if (found == 0 || p[i] > largest) largest = p[i];
    ++found;
  }
  *count = found;
  // -0.0 is reported as 0.
  *largest_p = found == 0 ? std::numeric_limits<double>::quiet_NaN() : largest + 0.0;
  return succeed(err);
}

namespace {

// The q-values of one range of the sample.  The terms are those of the whole
// sample: scale = pi0 * M with M = total, and rank j = below + the rank inside
// the range; the running minimum starts at the carry, the smallest q-value
// of the ranges above.  Starting it at carry rather than at infinity changes
// nothing: carry is min(1, the running minimum of the ranges above), and
// every result is min(running, 1), so min(1, min(carry, t)) is the result
// the running minimum of the whole sample would give at this value.
template <class Index>
tarvel_status qvalues_range(const double *p, std::size_t m, std::uint64_t below, std::uint64_t total, double pi0,
                            double carry, double *q, double *range_min, tarvel_error *err) {
  tarvel_fdr::ValueOrder<Index> order;
  const std::size_t bad = order.prepare(p, m, 0.0, 1.0);
  if (bad < m) return bad_value(err, "p", bad, p[bad]);
  const std::uint64_t count = order.size();
  if (below > total || count > total - below)
    return fail(err, TARVEL_EINVAL,
                "below = %llu with %llu non-NaN values in p: more than total = %llu values (below + values "
                "must be at most total)",
                static_cast<unsigned long long>(below), static_cast<unsigned long long>(count),
                static_cast<unsigned long long>(total));
  // Nothing has been written yet; from here on nothing fails.
  const double scale = pi0 * static_cast<double>(total);  // pi0 * M, formed first
  double running = carry;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  double last = nan, result = nan;
  order.write_at_positions(q, [&](std::size_t j, double value) {
    if (value == last) return result;
    last = value;
    // The rank below + j + 1 is at most total, so it is exact in a double
    // up to 2^53 values; it is formed in integers before the conversion.
    const double rank = static_cast<double>(below + static_cast<std::uint64_t>(j) + 1);
    const double t = (scale * value) / rank;
    running = t < running ? t : running;
    result = running < 1.0 ? running : 1.0;
    return result;
  });
  *range_min = running < 1.0 ? running : 1.0;
  return succeed(err);
}

}  // namespace

extern "C" tarvel_status tarvel_qvalues_range(const double *p, size_t m, uint64_t below, uint64_t total, double pi0,
                                              double carry, double *q, double *range_min, tarvel_error *err) {
  if (m > 0 && p == nullptr) return null_array(err, "p", m);
  if (m > 0 && q == nullptr) return null_array(err, "q", m);
  if (range_min == nullptr)
    return fail(err, TARVEL_EINVAL, "range_min = NULL: must point to a double for the carry of the next range");
  if (!(pi0 > 0.0 && pi0 <= 1.0)) return bad_level(err, "pi0", pi0);
  if (!(carry >= 0.0 && carry <= 1.0))
    return fail(err, TARVEL_EINVAL, "carry = %s: must be in [0, 1] (1 for the range of the largest values)",
                Shown(carry).text);
  try {
    if (m <= std::numeric_limits<std::uint32_t>::max())
      return qvalues_range<std::uint32_t>(p, m, below, total, pi0, carry, q, range_min, err);
    return qvalues_range<std::size_t>(p, m, below, total, pi0, carry, q, range_min, err);
  } catch (const std::bad_alloc &) {
    return fail(err, TARVEL_ENOMEM, "tarvel_qvalues_range: memory to order m = %zu values was refused", m);
  } catch (...) {
    return fail(err, TARVEL_EINTERNAL, "tarvel_qvalues_range: unexpected failure");
  }
}
