// Truncated and empirical p-values.
//
// Empirical p-values follow qvalue's empPvals(stat, stat0, pool = TRUE).
// That function orders the observed and the null statistics together,
// largest first, with R's stable order, in which an observed statistic
// comes before every null statistic equal to it (the observed ones are
// first in the combined vector).  The p-value of an observed statistic is
// the number of null statistics ahead of it over the number of null
// statistics, at least 1 / n_null:
//   p = max(#{null > stat}, 1) / n_null,
// strictly greater: a null statistic equal to the observed one is not
// counted.  Observed statistics equal to each other get the same p-value.
// Here the null statistics are sorted once and each observed statistic
// counts the ones above it by a binary search; the quotient is one
// correctly rounded division of two integers, as R's (u - w) / m0 is, and
// 1 / n_null is the same division with 1, so the bits are R's.
//
// A missing observed statistic (NaN) gives NaN.  empPvals gives it 1 (R
// orders NA last, behind every null statistic); a p-value of 1 would read
// as a measured value, so it is not copied.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "error.h"
#include "tarvel_fdr.h"

using namespace tarvel_fdr;

namespace {

}  // namespace

extern "C" {

tarvel_status tarvel_truncated_pvalues(const double *p, size_t n, double t, double *out, tarvel_error *err) {
  if (!(t > 0.0 && t <= 1.0)) return fail(err, TARVEL_EINVAL, "t = %.17g: the truncation point must be in (0, 1]", t);
  if (n == 0) return succeed(err);
  if (p == nullptr) return fail(err, TARVEL_EINVAL, "p = NULL: must point to n = %zu values", n);
  if (out == nullptr) return fail(err, TARVEL_EINVAL, "out = NULL: must point to room for n = %zu values", n);
  for (size_t i = 0; i < n; ++i)
    if (!std::isnan(p[i]) && !(p[i] >= 0.0 && p[i] <= t))
      return fail(err, TARVEL_EINVAL, "p[%zu] = %.17g: must be in [0, %.17g], the truncation point", i, p[i], t);
  // p <= t gives p / t <= 1: the division is correctly rounded.
  for (size_t i = 0; i < n; ++i) out[i] = p[i] / t;
  return succeed(err);
}

tarvel_status tarvel_empirical_pvalues(const double *stat, size_t m, const double *null, size_t n_null, double *p,
                                       tarvel_error *err) {
  if (m > 0 && stat == nullptr) return fail(err, TARVEL_EINVAL, "stat = NULL: must point to m = %zu values", m);
  if (m > 0 && p == nullptr) return fail(err, TARVEL_EINVAL, "p = NULL: must point to room for m = %zu values", m);
  if (n_null == 0)
    return fail(err, TARVEL_EINVAL, "n_null = 0: empirical p-values need at least one null statistic");
  if (null == nullptr) return fail(err, TARVEL_EINVAL, "null = NULL: must point to n_null = %zu values", n_null);
  for (size_t i = 0; i < n_null; ++i)
    if (!std::isfinite(null[i]))
      return fail(err, TARVEL_EINVAL, "null[%zu] = %s: every null statistic must be a finite number", i,
                  Shown(null[i]).text);
  for (size_t i = 0; i < m; ++i)
    if (!std::isfinite(stat[i]) && !std::isnan(stat[i]))
      return fail(err, TARVEL_EINVAL, "stat[%zu] = %s: must be a finite number (NaN marks a missing value)", i,
                  Shown(stat[i]).text);
  if (m == 0) return succeed(err);
  std::vector<double> sorted;
  try {
    sorted.assign(null, null + n_null);
  } catch (const std::bad_alloc &) {
    return fail(err, TARVEL_ENOMEM, "tarvel_empirical_pvalues: memory to sort n_null = %zu values was refused",
                n_null);
  }
  // -0.0 and 0.0 compare equal, as R has them.
  std::sort(sorted.begin(), sorted.end());
  const double total = static_cast<double>(n_null);
  for (size_t i = 0; i < m; ++i) {
    const double s = stat[i];
    if (std::isnan(s)) {
      p[i] = s;
      continue;
    }
    const size_t above = static_cast<size_t>(sorted.end() - std::upper_bound(sorted.begin(), sorted.end(), s));
    p[i] = static_cast<double>(above > 0 ? above : 1) / total;
  }
  return succeed(err);
}

}  // extern "C"
