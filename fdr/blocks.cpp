// The core's building blocks with a status (tarvel_block_*).
//
// Each block computes its value with the internal routines the tarvel.h
// export of the same name is made of, in the same order, so the bits are the
// export's; the conditions on which the export ends the process are checked
// or recorded as a fault here, and returned as a status instead.  Nothing
// here reaches the core's fatal path: the exports themselves are called only
// where they cannot fail and live in objects that never end the process
// (gammln, the comparators, Rank, ecdf).
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "bernstein/criteria_weights.h"
#include "bernstein/criterion.h"
#include "bernstein/row.h"
#include "error.h"
#include "frame/fault.h"
#include "order/order_internal.h"
#include "special/special_internal.h"
#include "stats/stats_internal.h"
#include "tarvel.h"
#include "tarvel_fdr.h"

using tarvel_fdr::fail;
using tarvel_fdr::Shown;
using tarvel_fdr::succeed;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

tarvel_status no_out(tarvel_error *err) { return fail(err, TARVEL_EINVAL, "out is NULL: must be an address"); }

// A length the routines can count in an int.
bool int_length(size_t n, const char *name, tarvel_error *err) {
  if (n <= static_cast<size_t>(INT_MAX)) return true;
  fail(err, TARVEL_EINVAL, "%s: %zu values: must be 0 ... 2147483647", name, n);
  return false;
}

// An array that is read or written for n > 0 must be there.
bool present(const void *p, size_t n, const char *name, tarvel_error *err) {
  if (p != nullptr || n == 0) return true;
  fail(err, TARVEL_EINVAL, "%s is NULL with %zu values: must be an address", name, n);
  return false;
}

bool long_enough(size_t have, long long need, const char *name, const char *what, tarvel_error *err) {
  if (static_cast<long long>(have) >= need) return true;
  fail(err, TARVEL_EINVAL, "%s: %zu values: must be at least %s = %lld", name, have, what, need);
  return false;
}

// The refusal of a fault recorded while the incomplete beta function was
// formed at (a, b, x): `call` names the block and its arguments.
tarvel_status beta_refusal(tarvel::Fault fault, const char *call, tarvel_error *err) {
  if (fault == tarvel::Fault::betacf)
    return fail(err, TARVEL_ENOCONV, "%s: the continued fraction does not converge within 10000 iterations (%s)", call,
                tarvel::message_of(fault));
  if (tarvel::is_memory(fault)) return fail(err, TARVEL_ENOMEM, "%s: %s", call, tarvel::message_of(fault));
  return fail(err, TARVEL_EINTERNAL, "%s: %s", call, tarvel::message_of(fault));
}

// The pair (r, k) of hk and the criteria: 1 <= r <= k.
bool check_pair(int r, int k, tarvel_error *err) {
  if (k < 1) {
    fail(err, TARVEL_EINVAL, "k = %d: must be 1 ... 2147483647", k);
    return false;
  }
  if (r < 1 || r > k) {
    fail(err, TARVEL_EINVAL, "r = %d: must be 1 ... k (%d)", r, k);
    return false;
  }
  return true;
}

// I_x(a, b) as betai forms it.
double incomplete_beta(double a, double b, double x, tarvel::Fault &fault) {
  return tarvel::betai_parts(a, b, tarvel::point_logs(x), gammln(a + b), gammln(a), gammln(b), fault);
}

// The weights of the pair (r, k), as the exports' table holds them; a fault
// of a basis value is recorded (ENOMEM is returned by the caller when the
// block is refused).
struct Weights {
  explicit Weights(int k) : block(static_cast<double *>(std::malloc(tarvel::weights_block_size(k) * sizeof(double)))) {}
  ~Weights() { std::free(block); }
  Weights(const Weights &) = delete;
  Weights &operator=(const Weights &) = delete;
  double operator()(int i) const { return block[i]; }
  double *block;
};

// The weights of (r, k) into w, or a refusal naming the block.
tarvel_status weights_of(int r, int k, Weights &w, const char *name, tarvel_error *err) {
  if (w.block == nullptr) return fail(err, TARVEL_ENOMEM, "%s(r = %d, k = %d): memory was refused", name, r, k);
  tarvel::Fault fault = tarvel::Fault::none;
  tarvel::fill_weights(r, k, w.block, fault);
  if (fault == tarvel::Fault::none) return TARVEL_OK;
  char call[96];
  std::snprintf(call, sizeof call, "%s(r = %d, k = %d)", name, r, k);
  return beta_refusal(fault, call, err);
}

// I_x(a, b) and its continued fraction are defined for a > 0 and b > 0; at
// a or b of 0 or below the routines still return numbers (NaN, or finite
// values that are not the function's), so those are refused.  NaN and
// infinite shapes go on to the fraction, which refuses them as not
// converging, as the export ends on them.
tarvel_status check_shapes(double a, double b, tarvel_error *err) {
  if (a <= 0.0) return fail(err, TARVEL_EINVAL, "a = %s: must be above 0", Shown(a).text);
  if (b <= 0.0) return fail(err, TARVEL_EINVAL, "b = %s: must be above 0", Shown(b).text);
  return TARVEL_OK;
}

void fill_nan(double *out, size_t n) {
  if (out == nullptr) return;
  for (size_t j = 0; j < n; ++j) out[j] = kNaN;
}

}  // namespace

extern "C" {

// ---- special functions --------------------------------------------------------

tarvel_status tarvel_block_gammln(double x, double *out, tarvel_error *err) {
  if (out == nullptr) return no_out(err);
  // The series is that of x > 0 (at 0 it gives the limit, +inf); below 0 it
  // returns numbers that are not log |Gamma(x)|, so they are refused.
  if (x < 0.0) {
    *out = kNaN;
    return fail(err, TARVEL_EINVAL, "x = %s: must be 0 or above", Shown(x).text);
  }
  *out = gammln(x);
  return succeed(err);
}

tarvel_status tarvel_block_betacf(double a, double b, double x, double *out, tarvel_error *err) {
  if (out == nullptr) return no_out(err);
  *out = kNaN;
  if (const tarvel_status s = check_shapes(a, b, err)) return s;
  tarvel::Fault fault = tarvel::Fault::none;
  *out = tarvel::continued_fraction(a, b, x, fault);
  if (fault == tarvel::Fault::none) return succeed(err);
  *out = kNaN;
  char call[160];
  std::snprintf(call, sizeof call, "betacf(a = %s, b = %s, x = %s)", Shown(a).text, Shown(b).text, Shown(x).text);
  return beta_refusal(fault, call, err);
}

tarvel_status tarvel_block_betai(double a, double b, double x, double *out, tarvel_error *err) {
  if (out == nullptr) return no_out(err);
  *out = kNaN;
  if (x < 0.0 || x > 1.0) return fail(err, TARVEL_EINVAL, "x = %s: must be 0 ... 1", Shown(x).text);
  if (const tarvel_status s = check_shapes(a, b, err)) return s;
  tarvel::Fault fault = tarvel::Fault::none;
  const double v = incomplete_beta(a, b, x, fault);
  if (fault == tarvel::Fault::none) {
    *out = v;
    return succeed(err);
  }
  char call[160];
  std::snprintf(call, sizeof call, "betai(a = %s, b = %s, x = %s)", Shown(a).text, Shown(b).text, Shown(x).text);
  return beta_refusal(fault, call, err);
}

tarvel_status tarvel_block_choose(int n, int m, int ordered, int *out, tarvel_error *err) {
  if (out == nullptr) return no_out(err);
  *out = 0;
  if (n <= 0) return fail(err, TARVEL_EINVAL, "n = %d: must be 1 ... 2147483647", n);
  if (m < 0) return fail(err, TARVEL_EINVAL, "m = %d: must be 0 ... 2147483647", m);
  *out = tarvel::selection_count(n, m, ordered);
  return succeed(err);
}

// ---- comparators, ordering and ranking ---------------------------------------------

tarvel_status tarvel_block_fcompare(double a, double b, int *out, tarvel_error *err) {
  if (out == nullptr) return no_out(err);
  *out = fcompare(&a, &b);
  return succeed(err);
}

tarvel_status tarvel_block_compare(int a, int b, int *out, tarvel_error *err) {
  if (out == nullptr) return no_out(err);
  *out = compare(&a, &b);
  return succeed(err);
}

tarvel_status tarvel_block_fmax2(double a, double b, double *out, tarvel_error *err) {
  if (out == nullptr) return no_out(err);
  *out = fmax2(a, b);
  return succeed(err);
}

tarvel_status tarvel_block_fmin2(double a, double b, double *out, tarvel_error *err) {
  if (out == nullptr) return no_out(err);
  *out = fmin2(a, b);
  return succeed(err);
}

tarvel_status tarvel_block_imin2(int a, int b, int *out, tarvel_error *err) {
  if (out == nullptr) return no_out(err);
  *out = imin2(a, b);
  return succeed(err);
}

tarvel_status tarvel_block_imax2(int a, int b, int *out, tarvel_error *err) {
  if (out == nullptr) return no_out(err);
  *out = imax2(a, b);
  return succeed(err);
}

tarvel_status tarvel_block_forder(const double *x, size_t n, int *pos, tarvel_error *err) {
  if (!int_length(n, "x", err) || !present(x, n, "x", err) || !present(pos, n, "pos", err)) return TARVEL_EINVAL;
  if (!tarvel::order_positions(x, static_cast<int>(n), pos, tarvel::before_nan_last)) {
    for (size_t j = 0; j < n; ++j) pos[j] = 0;
    return fail(err, TARVEL_ENOMEM, "forder of %zu values: %s", n, tarvel::message_of(tarvel::Fault::dvector));
  }
  return succeed(err);
}

tarvel_status tarvel_block_iorder(const int *x, size_t n, int *pos, tarvel_error *err) {
  if (!int_length(n, "x", err) || !present(x, n, "x", err) || !present(pos, n, "pos", err)) return TARVEL_EINVAL;
  if (!tarvel::order_positions(x, static_cast<int>(n), pos, [](int a, int b) { return a < b; })) {
    for (size_t j = 0; j < n; ++j) pos[j] = 0;
    return fail(err, TARVEL_ENOMEM, "iorder of %zu values: %s", n, tarvel::message_of(tarvel::Fault::ivector));
  }
  return succeed(err);
}

tarvel_status tarvel_block_Rank(double x, const double *v, size_t n, double *out, tarvel_error *err) {
  if (out == nullptr) return no_out(err);
  *out = kNaN;
  if (!int_length(n, "v", err) || !present(v, n, "v", err)) return TARVEL_EINVAL;
  *out = Rank(x, v, static_cast<int>(n));
  return succeed(err);
}

// ---- Bernstein estimation ------------------------------------------------------------

tarvel_status tarvel_block_ecdf(const double *sample, size_t n, const double *x, size_t nx, double *out,
                                tarvel_error *err) {
  if (!int_length(n, "sample", err) || !int_length(nx, "x", err) || !present(sample, n, "sample", err) ||
      !present(x, nx, "x", err) || !present(out, nx, "out", err))
    return TARVEL_EINVAL;
  if (nx > 0) ecdf(sample, x, static_cast<int>(n), static_cast<int>(nx), out);
  return succeed(err);
}

tarvel_status tarvel_block_Bernstein_polynom(int i, int n, double x, double *out, tarvel_error *err) {
  if (out == nullptr) return no_out(err);
  *out = kNaN;
  if (n < 0) return fail(err, TARVEL_EINVAL, "n = %d: must be 0 ... 2147483647", n);
  if (i < 0 || i > n) return fail(err, TARVEL_EINVAL, "i = %d: must be 0 ... n (%d)", i, n);
  if (i == 0) {
    *out = tarvel::basis_first(n, x);
    return succeed(err);
  }
  if (i == n) {
    *out = tarvel::basis_last(n, x);
    return succeed(err);
  }
  if (x < 0.0 || x > 1.0) return fail(err, TARVEL_EINVAL, "x = %s: must be 0 ... 1 (0 < i < n)", Shown(x).text);
  const double a = i;
  tarvel::Fault fault = tarvel::Fault::none;
  const double lower = incomplete_beta(a, static_cast<double>(n - i) + 1.0, x, fault);
  const double upper = fault == tarvel::Fault::none ? incomplete_beta(a + 1.0, static_cast<double>(n - i), x, fault) : 0.0;
  if (fault == tarvel::Fault::none) {
    *out = lower - upper;
    return succeed(err);
  }
  char call[128];
  std::snprintf(call, sizeof call, "Bernstein_polynom(i = %d, n = %d, x = %s)", i, n, Shown(x).text);
  return beta_refusal(fault, call, err);
}

// As Bf: the log-gamma values of the integers tabulated once when memory
// allows (otherwise formed on demand, to the same bits), every point after
// the one before.  The points are checked first, so a refusal for a point
// outside [0, 1] writes nothing; one whose fraction fails (a NaN point)
// leaves NaN everywhere.
tarvel_status tarvel_block_Bf(const double *coef, size_t m, const double *x, size_t nx, double *out,
                              tarvel_error *err) {
  if (!int_length(m, "coef", err) || !int_length(nx, "x", err) || !present(coef, m, "coef", err) ||
      !present(x, nx, "x", err) || !present(out, nx, "out", err))
    return TARVEL_EINVAL;
  if (nx == 0) return succeed(err);
  if (m == 0) {
    fill_nan(out, nx);
    return fail(err, TARVEL_EINVAL, "coef: 0 values: must be at least 1");
  }
  const int mi = static_cast<int>(m);
  if (mi == 1) {
    for (size_t j = 0; j < nx; ++j) out[j] = coef[0];
    return succeed(err);
  }
  if (mi >= 3)
    for (size_t j = 0; j < nx; ++j)
      if (x[j] < 0.0 || x[j] > 1.0) {
        fill_nan(out, nx);
        return fail(err, TARVEL_EINVAL, "x[%zu] = %s: must be 0 ... 1", j, Shown(x[j]).text);
      }
  double *table = static_cast<double *>(std::malloc((m + 1) * sizeof(double)));
  if (table != nullptr)
    for (std::int64_t v = 1; v <= mi; ++v) table[v] = gammln(static_cast<double>(v));
  const tarvel::IntLogGamma lg(table);
  tarvel::Fault fault = tarvel::Fault::none;
  size_t failed = 0;
  for (size_t j = 0; j < nx; ++j) {
    const double v = tarvel::bernstein_sum(coef, mi, x[j], lg, fault);
    if (fault != tarvel::Fault::none) {
      failed = j;
      break;
    }
    out[j] = v;
  }
  std::free(table);
  if (fault == tarvel::Fault::none) return succeed(err);
  fill_nan(out, nx);
  // The point leads the message, as every refused array element does.
  char call[128];
  std::snprintf(call, sizeof call, "x[%zu] = %s: in Bf", failed, Shown(x[failed]).text);
  return beta_refusal(fault, call, err);
}

// ---- error criteria for pi0 -------------------------------------------------------------

tarvel_status tarvel_block_hk(int r, int k, double *out, tarvel_error *err) {
  if (out == nullptr) return no_out(err);
  *out = kNaN;
  if (!check_pair(r, k, err)) return TARVEL_EINVAL;
  Weights w(k);
  const tarvel_status s = weights_of(r, k, w, "hk", err);
  if (s != TARVEL_OK) return s;
  *out = tarvel::squared_weights(k, w);
  return succeed(err);
}

tarvel_status tarvel_block_mse_pi0_est(int n, int r, int k, const double *cdf_smooth, size_t cdf_length, double *out,
                                       tarvel_error *err) {
  if (out == nullptr) return no_out(err);
  *out = kNaN;
  if (!check_pair(r, k, err) || !present(cdf_smooth, cdf_length, "cdf_smooth", err) ||
      !long_enough(cdf_length, static_cast<long long>(k) + 1, "cdf_smooth", "k + 1", err))
    return TARVEL_EINVAL;
  const double top = (cdf_smooth[k] - cdf_smooth[k - 1]) * static_cast<double>(k);
  Weights w(k);
  const tarvel_status s = weights_of(r, k, w, "mse_pi0_est", err);
  if (s != TARVEL_OK) return s;
  const double h = tarvel::squared_weights(k, w);
  *out = tarvel::direct_criterion(n, k, top, h, w, [&](int i) { return cdf_smooth[i + 2] - cdf_smooth[i + 1]; });
  return succeed(err);
}

tarvel_status tarvel_block_mse_pi0_approx(int n, int r, int k, const double *density, size_t density_length,
                                          const double *slope, size_t slope_length, const double *slope_rev,
                                          size_t slope_rev_length, double *out, tarvel_error *err) {
  if (out == nullptr) return no_out(err);
  *out = kNaN;
  if (!check_pair(r, k, err) || !present(density, density_length, "density", err) ||
      !present(slope, slope_length, "slope", err) || !present(slope_rev, slope_rev_length, "slope_rev", err) ||
      !long_enough(density_length, k, "density", "k", err) || !long_enough(slope_length, k, "slope", "k", err) ||
      !long_enough(slope_rev_length, 1, "slope_rev", "one", err))
    return TARVEL_EINVAL;
  const double p = tarvel::upper_mean(density, r, k);
  Weights w(k);
  const tarvel_status s = weights_of(r, k, w, "mse_pi0_approx", err);
  if (s != TARVEL_OK) return s;
  const double h = tarvel::squared_weights(k, w);
  *out = tarvel::approx_criterion(n, k, p, std::fabs(slope_rev[0]), h, w,
                                  [&](int i) { return tarvel::slope_term(slope[i], i, k); });
  return succeed(err);
}

// ---- descriptive statistics -----------------------------------------------------------

tarvel_status tarvel_block_Mean(const double *v, size_t n, double *out, tarvel_error *err) {
  if (out == nullptr) return no_out(err);
  *out = kNaN;
  if (!int_length(n, "v", err) || !present(v, n, "v", err)) return TARVEL_EINVAL;
  *out = tarvel::mean_of(v, static_cast<int>(n));
  return succeed(err);
}

tarvel_status tarvel_block_Median(const double *v, size_t n, double *out, tarvel_error *err) {
  if (out == nullptr) return no_out(err);
  *out = kNaN;
  if (!int_length(n, "v", err) || !present(v, n, "v", err)) return TARVEL_EINVAL;
  if (!tarvel::median_of(v, static_cast<int>(n), out))
    return fail(err, TARVEL_ENOMEM, "Median of %zu values: %s", n, tarvel::message_of(tarvel::Fault::dvector));
  return succeed(err);
}

tarvel_status tarvel_block_StDev(const double *v, size_t n, double *out, tarvel_error *err) {
  if (out == nullptr) return no_out(err);
  *out = kNaN;
  if (!int_length(n, "v", err) || !present(v, n, "v", err)) return TARVEL_EINVAL;
  if (n < 2) return fail(err, TARVEL_EINVAL, "v: %zu values: must be at least 2", n);
  *out = tarvel::stdev_of(v, static_cast<int>(n));
  return succeed(err);
}

}  // extern "C"
