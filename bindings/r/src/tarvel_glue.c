/*
 * Glue between R and the Tarvel C library.
 *
 * Every routine here is reached through .Call from the R functions of the
 * package, which have already checked their arguments: the library ends the
 * process on a bad argument, so nothing may reach it unchecked.  The glue
 * repeats the few checks that protect memory (array lengths), and converts
 * between R vectors and the library's plain arrays.
 */
#define R_NO_REMAP
#define R_NO_REMAP_RMATH
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#ifdef _WIN32
#include <io.h>
#define tarvel_dup _dup
#define tarvel_dup2 _dup2
#define tarvel_close _close
#define tarvel_open _open
#define TARVEL_NULL_DEVICE "NUL"
#else
#include <unistd.h>
#define tarvel_dup dup
#define tarvel_dup2 dup2
#define tarvel_close close
#define tarvel_open open
#define TARVEL_NULL_DEVICE "/dev/null"
#endif

#include "tarvel.h"

/* ---- helpers ------------------------------------------------------------- */

static int scalar_int(SEXP x, const char *what) {
  if (TYPEOF(x) != INTSXP || XLENGTH(x) != 1 || INTEGER(x)[0] == NA_INTEGER)
    Rf_error("'%s' must be a single integer", what);
  return INTEGER(x)[0];
}

static void need_type(SEXP x, int type, const char *what) {
  if (TYPEOF(x) != type) Rf_error("'%s' has the wrong storage mode", what);
}

static int int_length(SEXP x, const char *what) {
  if (XLENGTH(x) > INT_MAX) Rf_error("'%s' is too long", what);
  return (int)XLENGTH(x);
}

/* A copy of x behind a slot 0 that is never read: the descriptive
   statistics take their values at positions 1..n. */
static const double *one_based(SEXP x, int n) {
  double *buf = (double *)R_alloc((size_t)n + 1, sizeof(double));
  buf[0] = NA_REAL;
  if (n > 0) memcpy(buf + 1, REAL(x), (size_t)n * sizeof(double));
  return buf;
}

/* est_rk prints its result line on the C standard output.  When the caller
   asks for silence, descriptor 1 points at the null device for the call. */
typedef struct {
  int saved;
} quiet_stdout;

static void quiet_begin(quiet_stdout *q) {
  q->saved = -1;
  fflush(NULL);
  int null_fd = tarvel_open(TARVEL_NULL_DEVICE, O_WRONLY);
  if (null_fd < 0) return;
  q->saved = tarvel_dup(1);
  if (q->saved >= 0 && tarvel_dup2(null_fd, 1) < 0) {
    tarvel_close(q->saved);
    q->saved = -1;
  }
  tarvel_close(null_fd);
}

static void quiet_end(quiet_stdout *q) {
  fflush(NULL);
  if (q->saved < 0) return;
  tarvel_dup2(q->saved, 1);
  tarvel_close(q->saved);
}

/* ---- the search and the estimate at the chosen pair ------------------------ */

static SEXP glue_est_rk(SEXP sample, SEXP r_start, SEXP k_start, SEXP k_limit, SEXP rise_tolerance,
                        SEXP patience, SEXP approx, SEXP smooth, SEXP quiet) {
  need_type(sample, REALSXP, "x");
  const int n = int_length(sample, "x");
  if (n < 1) Rf_error("'x' holds no values");
  const int rs = scalar_int(r_start, "r_start"), ks = scalar_int(k_start, "k_start");
  const int kl = scalar_int(k_limit, "k_limit"), rt = scalar_int(rise_tolerance, "rise_tolerance");
  const int pt = scalar_int(patience, "patience"), ap = scalar_int(approx, "approx");
  const int sm = scalar_int(smooth, "smooth");
  int rk[2] = {NA_INTEGER, NA_INTEGER};
  quiet_stdout q = {-1};
  const int silent = Rf_asLogical(quiet) == TRUE;
  if (silent) quiet_begin(&q);
  est_rk(REAL(sample), &n, &rs, &ks, &kl, rk, &rt, &pt, &ap, &sm);
  if (silent) quiet_end(&q);
  SEXP out = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(out)[0] = rk[0];
  INTEGER(out)[1] = rk[1];
  UNPROTECT(1);
  return out;
}

/* The sample's distribution function at the increasing points grid[0..m-1],
   bit for bit what the library's ecdf writes, from one or two comparisons
   per value on the grid j/k instead of ecdf's n per point: each value is
   counted once, at the first point at or above it (a NaN, or a value above
   the last point, nowhere, as ecdf never counts it), and the counts are
   summed upward.  The cell is guessed as if the grid were j / (m - 1) and
   settled by comparisons with the grid itself, so the count is exact for
   any increasing grid.  Whole numbers below 2^53 add exactly, so every
   running count and quotient is ecdf's. */
static void grid_cdf(const double *sample, int n, const double *grid, int m, double *cdf) {
  double *counts = (double *)R_alloc((size_t)m, sizeof(double));
  const double last = (double)(m - 1);
  for (int j = 0; j < m; ++j) counts[j] = 0.0;
  for (int i = 0; i < n; ++i) {
    const double x = sample[i];
    if (!(x <= grid[m - 1])) continue;
    const double guess = ceil(x * last);
    int j = guess <= 0.0 ? 0 : guess >= last ? m - 1 : (int)guess;
    while (j > 0 && x <= grid[j - 1]) --j;
    while (x > grid[j]) ++j;
    counts[j] += 1.0;
  }
  double below = 0.0;
  for (int j = 0; j < m; ++j) {
    below += counts[j];
    cdf[j] = below / n;
  }
}

/* The mean of the smoothed density at the r grid points just below 1, for
   the pair (r, k) and the same cell heights as the search uses. */
static SEXP glue_pi0_at(SEXP sample, SEXP r_, SEXP k_, SEXP smooth_) {
  need_type(sample, REALSXP, "x");
  const int n = int_length(sample, "x");
  const int r = scalar_int(r_, "r"), k = scalar_int(k_, "k"), smooth = scalar_int(smooth_, "smooth");
  if (n < 1 || k < 1 || k > 1000 || r < 1 || r > k) Rf_error("no estimate for r = %d, k = %d", r, k);
  double *grid = (double *)R_alloc((size_t)k + 1, sizeof(double));
  double *cdf = (double *)R_alloc((size_t)k + 1, sizeof(double));
  double *cdf_smooth = (double *)R_alloc((size_t)k + 1, sizeof(double));
  double *heights = (double *)R_alloc((size_t)k, sizeof(double));
  double *density = (double *)R_alloc((size_t)k + 1, sizeof(double));
  const double dk = (double)k;
  for (int j = 0; j <= k; ++j) grid[j] = (double)j / dk;
  grid_cdf(REAL(sample), n, grid, k + 1, cdf);
  Bf(cdf, k + 1, grid, k + 1, cdf_smooth);
  const double *S = smooth > 0 ? cdf_smooth : cdf;
  for (int j = 0; j < k; ++j) heights[j] = (S[j + 1] - S[j]) * dk;
  Bf(heights, k, grid, k + 1, density);
  double sum = 0.0;
  for (int j = k - r; j <= k - 1; ++j) sum += density[j];
  return Rf_ScalarReal(sum / (double)r);
}

/* ---- special functions ------------------------------------------------------ */

static SEXP glue_gammln(SEXP x) {
  need_type(x, REALSXP, "x");
  const R_xlen_t n = XLENGTH(x);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
  for (R_xlen_t i = 0; i < n; ++i) REAL(out)[i] = gammln(REAL(x)[i]);
  UNPROTECT(1);
  return out;
}

/* The three-argument routines take vectors of one common length. */
static R_xlen_t common_length3(SEXP a, SEXP b, SEXP x) {
  const R_xlen_t n = XLENGTH(a);
  if (XLENGTH(b) != n || XLENGTH(x) != n) Rf_error("arguments differ in length");
  return n;
}

/* Steps the continued fraction of the incomplete beta function needs to
   settle, by the recurrence betacf evaluates; 0 when it has not settled
   within 'limit' steps.  Used only to refuse arguments for which the
   library's own evaluation would give up (and end the process). */
static int cf_steps(double a, double b, double x, int limit) {
  const double qab = a + b, qap = a + 1.0, qam = a - 1.0;
  double c = 1.0;
  double d = 1.0 - (qab * x) / qap;
  if (fabs(d) < 1e-30) d = 1e-30;
  d = 1.0 / d;
  for (int m = 1; m <= limit; ++m) {
    const double dm = m, m2 = 2 * m;
    double aa = (b - dm) * dm * x / ((qam + m2) * (a + m2));
    d = 1.0 + aa * d;
    if (fabs(d) < 1e-30) d = 1e-30;
    d = 1.0 / d;
    c = 1.0 + aa / c;
    if (fabs(c) < 1e-30) c = 1e-30;
    aa = -(a + dm) * (qab + dm) * x / ((qap + m2) * (a + m2));
    d = 1.0 + aa * d;
    if (fabs(d) < 1e-30) d = 1e-30;
    d = 1.0 / d;
    c = 1.0 + aa / c;
    if (fabs(c) < 1e-30) c = 1e-30;
    if (fabs(c * d - 1.0) < 3e-7) return m;
  }
  return 0;
}

/* The library allows 10000 steps; a margin keeps the verdict safe against
   last-bit differences between this evaluation and the library's. */
#define CF_SAFE_STEPS 9000

/* TRUE where the fraction settles: betacf at (a, b, x) when 'as_betai' is
   FALSE, otherwise the evaluation betai(a, b, x) chooses. */
static SEXP glue_cf_settles(SEXP a, SEXP b, SEXP x, SEXP as_betai) {
  need_type(a, REALSXP, "a");
  need_type(b, REALSXP, "b");
  need_type(x, REALSXP, "x");
  const R_xlen_t n = common_length3(a, b, x);
  const int for_betai = Rf_asLogical(as_betai) == TRUE;
  SEXP out = PROTECT(Rf_allocVector(LGLSXP, n));
  for (R_xlen_t i = 0; i < n; ++i) {
    const double ai = REAL(a)[i], bi = REAL(b)[i], xi = REAL(x)[i];
    int steps;
    if (for_betai && !(xi < (ai + 1.0) / (ai + bi + 2.0)))
      steps = cf_steps(bi, ai, 1.0 - xi, CF_SAFE_STEPS);
    else
      steps = cf_steps(ai, bi, xi, CF_SAFE_STEPS);
    LOGICAL(out)[i] = steps > 0;
  }
  UNPROTECT(1);
  return out;
}

static SEXP glue_beta3(SEXP a, SEXP b, SEXP x, double (*f)(double, double, double)) {
  need_type(a, REALSXP, "a");
  need_type(b, REALSXP, "b");
  need_type(x, REALSXP, "x");
  const R_xlen_t n = common_length3(a, b, x);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
  for (R_xlen_t i = 0; i < n; ++i) REAL(out)[i] = f(REAL(a)[i], REAL(b)[i], REAL(x)[i]);
  UNPROTECT(1);
  return out;
}

static SEXP glue_betacf(SEXP a, SEXP b, SEXP x) { return glue_beta3(a, b, x, betacf); }
static SEXP glue_betai(SEXP a, SEXP b, SEXP x) { return glue_beta3(a, b, x, betai); }

static SEXP glue_choose(SEXP n, SEXP m, SEXP ordered) {
  need_type(n, INTSXP, "n");
  need_type(m, INTSXP, "m");
  need_type(ordered, INTSXP, "ordered");
  const R_xlen_t len = common_length3(n, m, ordered);
  SEXP out = PROTECT(Rf_allocVector(INTSXP, len));
  for (R_xlen_t i = 0; i < len; ++i) {
    const int ni = INTEGER(n)[i], mi = INTEGER(m)[i];
    if (ni <= 0 || mi < 0 || ni == NA_INTEGER || mi == NA_INTEGER) Rf_error("choose needs n > 0 and m >= 0");
    INTEGER(out)[i] = choose(ni, mi, INTEGER(ordered)[i]);
  }
  UNPROTECT(1);
  return out;
}

/* ---- minimum and maximum -------------------------------------------------- */

static SEXP glue_pick_real(SEXP a, SEXP b, double (*f)(double, double)) {
  need_type(a, REALSXP, "a");
  need_type(b, REALSXP, "b");
  const R_xlen_t n = XLENGTH(a);
  if (XLENGTH(b) != n) Rf_error("arguments differ in length");
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
  for (R_xlen_t i = 0; i < n; ++i) REAL(out)[i] = f(REAL(a)[i], REAL(b)[i]);
  UNPROTECT(1);
  return out;
}

static SEXP glue_pick_int(SEXP a, SEXP b, int (*f)(int, int)) {
  need_type(a, INTSXP, "a");
  need_type(b, INTSXP, "b");
  const R_xlen_t n = XLENGTH(a);
  if (XLENGTH(b) != n) Rf_error("arguments differ in length");
  SEXP out = PROTECT(Rf_allocVector(INTSXP, n));
  for (R_xlen_t i = 0; i < n; ++i) INTEGER(out)[i] = f(INTEGER(a)[i], INTEGER(b)[i]);
  UNPROTECT(1);
  return out;
}

static SEXP glue_fmax2(SEXP a, SEXP b) { return glue_pick_real(a, b, fmax2); }
static SEXP glue_fmin2(SEXP a, SEXP b) { return glue_pick_real(a, b, fmin2); }
static SEXP glue_imin2(SEXP a, SEXP b) { return glue_pick_int(a, b, imin2); }
static SEXP glue_imax2(SEXP a, SEXP b) { return glue_pick_int(a, b, imax2); }

/* ---- ordering and ranking ---------------------------------------------------- */

static SEXP glue_forder(SEXP x) {
  need_type(x, REALSXP, "x");
  const int n = int_length(x, "x");
  SEXP out = PROTECT(Rf_allocVector(INTSXP, n));
  if (n > 0) forder(REAL(x), n, INTEGER(out));
  UNPROTECT(1);
  return out;
}

static SEXP glue_iorder(SEXP x) {
  need_type(x, INTSXP, "x");
  const int n = int_length(x, "x");
  SEXP out = PROTECT(Rf_allocVector(INTSXP, n));
  if (n > 0) iorder(INTEGER(x), n, INTEGER(out));
  UNPROTECT(1);
  return out;
}

static SEXP glue_Rank(SEXP x, SEXP v) {
  need_type(x, REALSXP, "x");
  need_type(v, REALSXP, "v");
  const int n = int_length(v, "v");
  const R_xlen_t nx = XLENGTH(x);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, nx));
  for (R_xlen_t i = 0; i < nx; ++i) REAL(out)[i] = Rank(REAL(x)[i], REAL(v), n);
  UNPROTECT(1);
  return out;
}

/* ---- Bernstein estimation ---------------------------------------------------- */

static SEXP glue_ecdf(SEXP sample, SEXP x) {
  need_type(sample, REALSXP, "sample");
  need_type(x, REALSXP, "x");
  const int n = int_length(sample, "sample"), nx = int_length(x, "x");
  SEXP out = PROTECT(Rf_allocVector(REALSXP, nx));
  if (nx > 0) ecdf(REAL(sample), REAL(x), n, nx, REAL(out));
  UNPROTECT(1);
  return out;
}

static int in_unit(double x) { return x >= 0.0 && x <= 1.0; }

static SEXP glue_Bernstein_polynom(SEXP i, SEXP n, SEXP x) {
  need_type(i, INTSXP, "i");
  need_type(n, INTSXP, "n");
  need_type(x, REALSXP, "x");
  const R_xlen_t len = common_length3(i, n, x);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, len));
  for (R_xlen_t j = 0; j < len; ++j) {
    const int ij = INTEGER(i)[j], nj = INTEGER(n)[j];
    const double xj = REAL(x)[j];
    if (ij == NA_INTEGER || nj == NA_INTEGER || ij < 0 || ij > nj || !in_unit(xj))
      Rf_error("Bernstein_polynom needs 0 <= i <= n and x in [0, 1]");
    REAL(out)[j] = Bernstein_polynom(ij, nj, xj);
  }
  UNPROTECT(1);
  return out;
}

static SEXP glue_Bf(SEXP coef, SEXP x) {
  need_type(coef, REALSXP, "coef");
  need_type(x, REALSXP, "x");
  const int m = int_length(coef, "coef"), nx = int_length(x, "x");
  if (m < 1) Rf_error("'coef' holds no values");
  for (int j = 0; j < nx; ++j)
    if (!in_unit(REAL(x)[j])) Rf_error("'x' must lie within [0, 1]");
  SEXP out = PROTECT(Rf_allocVector(REALSXP, nx));
  if (nx > 0) Bf(REAL(coef), m, REAL(x), nx, REAL(out));
  UNPROTECT(1);
  return out;
}

/* ---- error criteria ------------------------------------------------------------ */

static void check_pair(int r, int k) {
  if (k < 1 || r < 1 || r > k) Rf_error("the criteria need 1 <= r <= k");
}

static SEXP glue_hk(SEXP r_, SEXP k_) {
  const int r = scalar_int(r_, "r"), k = scalar_int(k_, "k");
  check_pair(r, k);
  return Rf_ScalarReal(hk(r, k));
}

static SEXP glue_mse_pi0_est(SEXP n_, SEXP r_, SEXP k_, SEXP density, SEXP cdf_smooth) {
  const int n = scalar_int(n_, "n"), r = scalar_int(r_, "r"), k = scalar_int(k_, "k");
  check_pair(r, k);
  need_type(cdf_smooth, REALSXP, "cdf_smooth");
  if (XLENGTH(cdf_smooth) != (R_xlen_t)k + 1) Rf_error("'cdf_smooth' must hold k + 1 values");
  /* The direct criterion does not read the density; without one it gets a
     placeholder of the size the search would pass. */
  const double *dens;
  if (TYPEOF(density) == REALSXP && XLENGTH(density) == (R_xlen_t)k + 1) {
    dens = REAL(density);
  } else {
    double *placeholder = (double *)R_alloc((size_t)k + 1, sizeof(double));
    for (int j = 0; j <= k; ++j) placeholder[j] = NA_REAL;
    dens = placeholder;
  }
  return Rf_ScalarReal(mse_pi0_est(n, r, k, dens, REAL(cdf_smooth)));
}

static SEXP glue_mse_pi0_approx(SEXP n_, SEXP r_, SEXP k_, SEXP density, SEXP slope, SEXP slope_rev) {
  const int n = scalar_int(n_, "n"), r = scalar_int(r_, "r"), k = scalar_int(k_, "k");
  check_pair(r, k);
  need_type(density, REALSXP, "density");
  need_type(slope, REALSXP, "slope");
  need_type(slope_rev, REALSXP, "slope_rev");
  if (XLENGTH(density) != (R_xlen_t)k + 1) Rf_error("'density' must hold k + 1 values");
  if (XLENGTH(slope) != (R_xlen_t)k) Rf_error("'slope' must hold k values");
  if (XLENGTH(slope_rev) < 1) Rf_error("'slope_rev' holds no values");
  return Rf_ScalarReal(mse_pi0_approx(n, r, k, REAL(density), REAL(slope), REAL(slope_rev)));
}

/* ---- descriptive statistics ------------------------------------------------------ */

static SEXP glue_Mean(SEXP x) {
  need_type(x, REALSXP, "x");
  const int n = int_length(x, "x");
  return Rf_ScalarReal(Mean(one_based(x, n), n));
}

static SEXP glue_Median(SEXP x) {
  need_type(x, REALSXP, "x");
  const int n = int_length(x, "x");
  if (n < 1) Rf_error("the median needs at least one value");
  return Rf_ScalarReal(Median(one_based(x, n), n));
}

static SEXP glue_StDev(SEXP x) {
  need_type(x, REALSXP, "x");
  const int n = int_length(x, "x");
  if (n < 2) Rf_error("the standard deviation needs at least two values");
  return Rf_ScalarReal(StDev(one_based(x, n), n));
}

/* ---- registration ------------------------------------------------------------------ */

#define ENTRY(name, nargs) {"C_" #name, (DL_FUNC)&glue_##name, nargs}

static const R_CallMethodDef call_methods[] = {
    ENTRY(est_rk, 9),
    ENTRY(pi0_at, 4),
    ENTRY(gammln, 1),
    ENTRY(cf_settles, 4),
    ENTRY(betacf, 3),
    ENTRY(betai, 3),
    ENTRY(choose, 3),
    ENTRY(fmax2, 2),
    ENTRY(fmin2, 2),
    ENTRY(imin2, 2),
    ENTRY(imax2, 2),
    ENTRY(forder, 1),
    ENTRY(iorder, 1),
    ENTRY(Rank, 2),
    ENTRY(ecdf, 2),
    ENTRY(Bernstein_polynom, 3),
    ENTRY(Bf, 2),
    ENTRY(hk, 2),
    ENTRY(mse_pi0_est, 5),
    ENTRY(mse_pi0_approx, 6),
    ENTRY(Mean, 1),
    ENTRY(Median, 1),
    ENTRY(StDev, 1),
    {NULL, NULL, 0}};

void R_init_tarvel(DllInfo *dll) {
  R_registerRoutines(dll, NULL, call_methods, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
}
