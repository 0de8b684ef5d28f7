// Adjusted p-values: the methods of R's p.adjust and the two two-stage
// step-up procedures of statsmodels' multipletests.
//
// With n the number of non-NaN values, p_(1) <= ... <= p_(n) their order and
// i the rank, each method evaluates the terms R's p.adjust evaluates, in the
// same order of operations, so that the results are R's to the last bits:
//   bonferroni  min(1, n * p)
//   holm        min(1, max over j <= i of (n + 1 - j) * p_(j))
//   hochberg    min(1, min over j >= i of (n + 1 - j) * p_(j))
//   BH          min(1, min over j >= i of (n / j) * p_(j))
//   BY          min(1, min over j >= i of ((H * n) / j) * p_(j)),
//               H = 1 + 1/2 + ... + 1/n
//   hommel      see hommel() below
// and, as statsmodels' fdrcorrection_twostage computes them without
// iteration (multipletests' "fdr_tsbh" and "fdr_tsbky"), with BH'(i) =
// min(1, min over j >= i of p_(j) / (j / n)), statsmodels' form of BH, and
// r the number of rejections of the first stage, the step-up procedure at
// a level a (the largest j with p_(j) <= (j / n) * a):
//   TSBH        a = alpha: min(1, BH'(i) * ((n - r) / n)); when r is 0 or n,
//               BH'(i) (statsmodels' BH'(i) * 1).
//   TSBKY       a = alpha / (1 + alpha):
//               min(1, (BH'(i) * ((n - r) / n)) * (1 + alpha)); when r is 0
//               or n, min(1, BH'(i) * (1 + alpha)).
// The second stage's own rejections do not enter the adjusted values
// (BH'(i) does not depend on the level), so one stage's order is enough.
// As in R, one value (n = 1) is its own adjusted p-value for every method of
// p.adjust, and Hommel's method on two values is Hochberg's.  Equal values
// get equal adjusted p-values.  -0.0 is read as 0 and written as 0.
//
// The values are ordered by the bucket and radix sort of radix_sort.h; the
// step-up methods need one pass from the largest value down while the
// results are written.  Holm, Hommel and the two-stage procedures need the
// whole order before the first result: the order is found once to compute
// the results by rank and once more to write them at their positions.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "error.h"
#include "radix_sort.h"
#include "tarvel_fdr.h"

using namespace tarvel_fdr;

namespace {

const char *const kAdjustNames[TARVEL_ADJUST_COUNT] = {"holm", "hochberg", "hommel", "bonferroni",
                                                       "BH",   "BY",       "TSBH",   "TSBKY"};

const double kInf = std::numeric_limits<double>::infinity();

double min1(double x) { return x < 1.0 ? x : 1.0; }

// 1 + 1/2 + ... + 1/n, the terms 1/k rounded as R's 1/(1L:n) has them and
// summed with a compensation (Neumaier's), so that the sum is the one R's
// extended-precision sum() rounds to on common hardware, and the same on
// every platform.
double harmonic(std::size_t n) {
  double sum = 0.0, compensation = 0.0;
  for (std::size_t k = 1; k <= n; ++k) {
    const double term = 1.0 / static_cast<double>(k);
    const double t = sum + term;
    compensation += std::fabs(sum) >= term ? (sum - t) + term : (term - t) + sum;
    sum = t;
  }
  return sum + compensation;
}

// ---- Hommel's method ----------------------------------------------------------
//
// R's p.adjust(p, "hommel") forms, for each m = n, n - 1, ..., 2, with
// s = n - m and
//   c_m = min over k = 2 .. m of (m * p_(s+k)) / k,
// the values q_m(i) = min(m * p_(i), c_m) for i <= s + 1 and q_m(i) =
// q_m(s + 1) above, and takes for each i the maximum of p_(i) and every
// q_m(i).  That is O(n^2).  The same maximum in O(n log n):
//
//  - c_m = m * g(s), with g(s) = min over j >= s + 2 of p_(j) / (j - s), the
//    smallest slope from the point (s, 0) to a point (j, p_(j)).  g is
//    non-decreasing in s, and the j where the minimum is reached can be
//    taken non-decreasing in s too: for j < j', j is at least as good as j'
//    exactly when s * (p_(j') - p_(j)) <= j * p_(j') - j' * p_(j), and the
//    left side grows with s.  So all the minima are found by divide and
//    conquer over s (the middle s's minimum bounds the halves' ranges of j),
//    O(n log n) comparisons of slopes.
//  - For i, the m with s + 1 < i give q_m(s + 1), a prefix maximum over s.
//    The others (s >= i - 1) give min(m * p_(i), c_m).  Let s*(i) be the
//    smallest s >= i - 1 with c_m >= m * p_(i) (as doubles; s = n - 1, where
//    m = 1 and c_1 is infinite, always is one).  Below s*(i) the term is c_m;
//    at s*(i) it is m * p_(i), and above it at most m * p_(i), which only
//    falls as s rises.  So the maximum over s >= i - 1 is the larger of
//    m * p_(i) at s*(i) and the maximum of c_m over s in [i - 1, s*(i) - 1].
//    Every s below s*(i) has c_m < m * p_(i) <= m * p_(i+1), so s*(i) does
//    not fall as i rises: one pointer finds every s*(i), and the windows'
//    two ends only move up, so a monotone queue gives each window's maximum
//    in O(1) amortised.
//
// The slopes are compared exactly (products with their rounding errors,
// std::fma), so each minimum is the true one.  Each c_m and each product
// is then evaluated as R evaluates it, ((m * p) / k) and m * p, and the
// maxima above are R's maxima of those same doubles.  The one difference: R
// takes c_m as the minimum of the rounded terms, this as the rounded term of
// the true minimum, and the two differ (by a rounding of the last bit) only
// when two terms lie within a rounding of each other.  The results are
// non-decreasing in p whatever the c_m, as R's are.

// x * d as an unevaluated sum hi + lo, exactly (d a small whole number, x a
// p-value: no overflow, and the error of the product is a double).
struct Product {
  double hi, lo;
};
Product exact_product(double x, double d) {
  const double hi = x * d;
  return {hi, std::fma(x, d, -hi)};
}
// a < b for exact products: rounding is monotone, so the rounded parts
// decide unless they are equal.
bool less(const Product &a, const Product &b) { return a.hi < b.hi || (a.hi == b.hi && a.lo < b.lo); }

// The ranks are 0-based from here: v[0 .. n-1] the sorted values, s in
// [0, n - 1], j in [s + 1, n - 1] for the points right of (s - 1, 0) in
// 1-based terms.  In 0-based ranks the slope from s to the value at rank j
// (j >= s + 1) is v[j] / (j - s + 1).
class Hommel {
 public:
  Hommel(const double *v, std::size_t n) : v_(v), n_(n) {}

  // The adjusted p-values by rank into out[0 .. n-1]; n >= 3.
  void run(double *out) {
    const std::size_t n = n_;
    best_.assign(n, 0);
    // best_[s] for s = 0 .. n-2 (0-based s: the points at ranks >= s + 1).
    minima(0, n - 2, 1, n - 1);
    std::vector<double> c(n), whole(n);
    for (std::size_t s = 0; s < n; ++s) {
      const double m = static_cast<double>(n - s);
      c[s] = s + 1 < n ? (m * v_[best_[s]]) / static_cast<double>(best_[s] - s + 1) : kInf;
      const double first = m * v_[s];
      whole[s] = first < c[s] ? first : c[s];  // q_m at rank s and above
    }
    std::vector<std::size_t> queue(n);  // indices s with decreasing c[s]
    std::size_t head = 0, tail = 0, pushed = 0;
    std::size_t star = 0;
    double prefix = -kInf;  // max of whole[s] over s < i
    for (std::size_t i = 0; i < n; ++i) {
      if (star < i) star = i;
      while (star + 1 < n && !(c[star] >= static_cast<double>(n - star) * v_[i])) ++star;
      // The window s in [i, star - 1]: push up to star - 1, drop below i.
      for (; pushed < star; ++pushed) {
        while (tail > head && c[queue[tail - 1]] <= c[pushed]) --tail;
        queue[tail++] = pushed;
      }
      while (tail > head && queue[head] < i) ++head;
      double result = prefix;
      if (tail > head && c[queue[head]] > result) result = c[queue[head]];
      const double at_star = static_cast<double>(n - star) * v_[i];
      const double term = at_star < c[star] ? at_star : c[star];
      if (term > result) result = term;
      out[i] = result;
      if (whole[i] > prefix) prefix = whole[i];
    }
  }

 private:
  // v[j] / (j - s + 1) < v[k] / (k - s + 1), exactly.
  bool smaller_slope(std::size_t s, std::size_t j, std::size_t k) const {
    return less(exact_product(v_[j], static_cast<double>(k - s + 1)),
                exact_product(v_[k], static_cast<double>(j - s + 1)));
  }

  // best_[s] for s in [slo, shi], knowing that it lies in [jlo, jhi].  The
  // recursion halves the range of s: its depth is below 64.
  void minima(std::size_t slo, std::size_t shi, std::size_t jlo, std::size_t jhi) {
    if (slo > shi) return;
    const std::size_t mid = slo + (shi - slo) / 2;
    std::size_t best = std::max(jlo, mid + 1);
    for (std::size_t j = best + 1; j <= jhi; ++j)
      if (smaller_slope(mid, j, best)) best = j;
    best_[mid] = best;
    if (mid > slo) minima(slo, mid - 1, jlo, best);
    minima(mid + 1, shi, best, jhi);
  }

  const double *v_;
  std::size_t n_;
  std::vector<std::size_t> best_;
};

// ---- by rank ---------------------------------------------------------------

// The adjusted p-values by rank of the sorted values v[0 .. n-1] for the
// methods that need the whole order first (n >= 3 for Hommel's).
void by_rank(int method, const double *v, std::size_t n, double alpha, double *out) {
  const double count = static_cast<double>(n);
  switch (method) {
    case TARVEL_ADJUST_HOLM: {
      double running = -kInf;
      for (std::size_t j = 0; j < n; ++j) {
        const double t = static_cast<double>(n - j) * v[j];  // (n + 1 - i) * p_(i), i = j + 1
        running = t > running ? t : running;
        out[j] = min1(running);
      }
      return;
    }
    case TARVEL_ADJUST_HOMMEL:
      Hommel(v, n).run(out);
      return;
    case TARVEL_ADJUST_TSBH:
    case TARVEL_ADJUST_TSBKY: {
      // TSBH's factor is 1, and multiplying by it changes no bits: it is
      // left out.
      const bool bky = method == TARVEL_ADJUST_TSBKY;
      const double fact = 1.0 + alpha;
      const double first = bky ? alpha / fact : alpha;
      std::size_t rejected = 0;
      for (std::size_t j = n; j-- > 0;)
        if (v[j] <= (static_cast<double>(j + 1) / count) * first) {
          rejected = j + 1;
          break;
        }
      double running = kInf;
      for (std::size_t j = n; j-- > 0;) {
        const double t = v[j] / (static_cast<double>(j + 1) / count);
        running = t < running ? t : running;
        out[j] = min1(running);
      }
      if (rejected == 0 || rejected == n) {
        if (bky)
          for (std::size_t j = 0; j < n; ++j) out[j] = min1(out[j] * fact);
      } else {
        const double share = static_cast<double>(n - rejected) / count;
        for (std::size_t j = 0; j < n; ++j) out[j] = bky ? min1((out[j] * share) * fact) : min1(out[j] * share);
      }
      return;
    }
  }
  throw std::logic_error("by_rank: not a method by rank");
}

// Writes the results of a step-up method (a running minimum from the largest
// value down) at the positions of their values.
template <class Index>
void write_step_up(ValueOrder<Index> &order, int method, double *out) {
  const std::size_t n = order.size();
  const double count = static_cast<double>(n);
  const double scale = method == TARVEL_ADJUST_BY ? harmonic(n) * count : count;
  order.write_at_positions(out, [method, scale, count, running = kInf](std::size_t j, double v) mutable {
    const double rank = static_cast<double>(j + 1);
    double t;
    if (method == TARVEL_ADJUST_HOCHBERG)
      t = (count + 1.0 - rank) * v;  // a whole number, exact
    else
      t = (scale / rank) * v;  // BH: (n / i) * p; BY: ((H * n) / i) * p
    running = t < running ? t : running;
    return min1(running);
  });
}

template <class Index>
void adjust_sorted(const double *p, std::size_t m, int method, double alpha, double *out) {
  ValueOrder<Index> order;
  order.prepare(p, m, 0.0, 1.0);
  const std::size_t n = order.size();
  if (method == TARVEL_ADJUST_HOMMEL && n == 2) method = TARVEL_ADJUST_HOCHBERG;
  if (method == TARVEL_ADJUST_HOCHBERG || method == TARVEL_ADJUST_BH || method == TARVEL_ADJUST_BY) {
    write_step_up(order, method, out);
    return;
  }
  order.sort();
  std::vector<double> values(n), results(n);
  for (std::size_t j = 0; j < n; ++j) values[j] = order.value(j);
  by_rank(method, values.data(), n, alpha, results.data());
  order.prepare(p, m, 0.0, 1.0);
  order.write_at_positions(out, [&results](std::size_t j, double) { return results[j]; });
}

}  // namespace

extern "C" {

const char *tarvel_adjust_name(int method) {
  return method >= 0 && method < TARVEL_ADJUST_COUNT ? kAdjustNames[method] : nullptr;
}

tarvel_status tarvel_adjust_parse(const char *name, int *method, tarvel_error *err) {
  if (method == nullptr) return fail(err, TARVEL_EINVAL, "method = NULL: must point to an int for the result");
  if (name != nullptr) {
    for (int i = 0; i < TARVEL_ADJUST_COUNT; ++i)
      if (std::strcmp(name, kAdjustNames[i]) == 0) {
        *method = i;
        return succeed(err);
      }
    if (std::strcmp(name, "fdr") == 0) {
      *method = TARVEL_ADJUST_BH;
      return succeed(err);
    }
  }
  return fail(err, TARVEL_EINVAL,
              "adjust method \"%s\": must be holm, hochberg, hommel, bonferroni, BH, BY, fdr, TSBH or TSBKY",
              name != nullptr ? name : "(null)");
}

tarvel_status tarvel_adjust(const double *p, size_t m, int method, double alpha, double *out, tarvel_error *err) {
  if (m > 0 && p == nullptr) return fail(err, TARVEL_EINVAL, "p = NULL: must point to m = %zu values", m);
  if (m > 0 && out == nullptr) return fail(err, TARVEL_EINVAL, "out = NULL: must point to room for m = %zu values", m);
  if (method < 0 || method >= TARVEL_ADJUST_COUNT)
    return fail(err, TARVEL_EINVAL, "method = %d: must be 0 ... %d (TARVEL_ADJUST_HOLM ... TARVEL_ADJUST_TSBKY)",
                method, TARVEL_ADJUST_COUNT - 1);
  const bool two_stage = method == TARVEL_ADJUST_TSBH || method == TARVEL_ADJUST_TSBKY;
  if (two_stage && !(alpha > 0.0 && alpha < 1.0))
    return fail(err, TARVEL_EINVAL, "alpha = %s: the FDR level of %s must be in (0, 1)", Shown(alpha).text,
                kAdjustNames[method]);
  std::size_t n = 0;
  for (std::size_t i = 0; i < m; ++i) {
    const double v = p[i];
    if (v >= 0.0 && v <= 1.0)
      ++n;
    else if (!std::isnan(v))
      return fail(err, TARVEL_EINVAL, "p[%zu] = %s: must be in [0, 1] (NaN marks a missing value)", i, Shown(v).text);
  }
  // Nothing has been written; from here on only refused memory fails, and
  // before the first write.
  if (n <= 1 && !two_stage) {
    // R returns a single value as it is.
    for (std::size_t i = 0; i < m; ++i) out[i] = std::isnan(p[i]) ? p[i] : p[i] + 0.0;  // -0.0 as 0
    return succeed(err);
  }
  if (method == TARVEL_ADJUST_BONFERRONI) {
    const double count = static_cast<double>(n);
    for (std::size_t i = 0; i < m; ++i) out[i] = std::isnan(p[i]) ? p[i] : min1(count * p[i]) + 0.0;
    return succeed(err);
  }
  try {
    if (m <= std::numeric_limits<std::uint32_t>::max())
      adjust_sorted<std::uint32_t>(p, m, method, alpha, out);
    else
      adjust_sorted<std::size_t>(p, m, method, alpha, out);
    return succeed(err);
  } catch (const std::bad_alloc &) {
    return fail(err, TARVEL_ENOMEM, "tarvel_adjust: memory to order m = %zu values was refused", m);
  } catch (...) {
    return fail(err, TARVEL_EINTERNAL, "tarvel_adjust: unexpected failure");
  }
}

}  // extern "C"
