// Truncated and empirical p-values.
#include <cmath>

#include "error.h"
#include "tarvel_fdr.h"

using namespace tarvel_fdr;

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

tarvel_status tarvel_empirical_pvalues(const double *, size_t, const double *, size_t, double *, tarvel_error *err) {
  return fail(err, TARVEL_EINTERNAL, "tarvel_empirical_pvalues: not built yet");
}

}  // extern "C"
