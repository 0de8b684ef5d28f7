/*
 * tarvel.h - the public interface of the Tarvel library.
 *
 * Tarvel chooses the tuning pair (r, k) of a Bernstein-polynomial estimate
 * of pi0, the height at 1 of the density of a sample of p-values, and
 * exports the numerical building blocks that estimate is made of.
 *
 * Conventions that hold for every declaration below:
 *  - int is 32-bit two's complement, double is IEEE 754 binary64.
 *  - Arrays are 0-based, except the samples of Mean, Median and StDev,
 *    which are 1-based (values at 1..n, position 0 never read).
 *  - Scalars pass by value, except in est_rk, where every argument is an
 *    address and the result is written through one of them.
 *  - No routine returns an error.  A fatal condition (memory refused, an
 *    argument out of range, a continued fraction that does not converge)
 *    writes three lines to standard error and ends the process with exit
 *    status 1 (see ErrorMessage).
 *  - The library keeps no state; routines may run concurrently on
 *    different threads as long as they work on different arrays.
 *
 * This header is valid C99 and C++.
 */
#ifndef TARVEL_H
#define TARVEL_H

/* The version macros (TARVEL_VERSION_MAJOR, ..., TARVEL_VERSION_STRING) are
   in tarvel_version.h, which the build generates and installs beside this
   header.  This header needs nothing but itself. */

#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(TARVEL_BUILDING)
/* Inside the build each DLL's export table is exactly its .def file, which
   is generated from this header: Tarvel.dll exports these names, and the
   host library, which carries the same objects, does not. */
#    define TARVEL_API
#  else
#    define TARVEL_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__) && __GNUC__ >= 4
#  define TARVEL_API __attribute__((visibility("default")))
#else
#  define TARVEL_API
#endif

#if defined(__GNUC__)
#  define TARVEL_NORETURN __attribute__((noreturn))
#elif defined(_MSC_VER)
#  define TARVEL_NORETURN __declspec(noreturn)
#else
#  define TARVEL_NORETURN
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Fatal errors --------------------------------------------------- */

/* Writes "Run-Time Error...", message and "...now exiting to system..." as
   three lines to standard error, then exit(1).  Never returns. */
TARVEL_API TARVEL_NORETURN void ErrorMessage(const char *message);

/* ---- Offset-indexed storage ------------------------------------------ */
/* A handle is shifted so that it is indexed directly with lo..hi.  The
   element count of a range a..b is (unsigned)(b - a + 1) on 32 bits, so
   b = a - 1 is empty and b < a - 1 asks for nearly 2^32 elements.
   Elements are not initialised.  A refused allocation is fatal.  Rows of a
   matrix and the matrices of a cube are separate blocks. */

/* Vector of unsigned 1-byte characters over lo..hi. */
TARVEL_API unsigned char *cvector(int lo, int hi);
/* Vector of int over lo..hi. */
TARVEL_API int *ivector(int lo, int hi);
/* Vector of double over lo..hi. */
TARVEL_API double *dvector(int lo, int hi);
/* Matrix of int over rows row_lo..row_hi and columns col_lo..col_hi. */
TARVEL_API int **imatrix(int row_lo, int row_hi, int col_lo, int col_hi);
/* Matrix of double over rows row_lo..row_hi and columns col_lo..col_hi. */
TARVEL_API double **dmatrix(int row_lo, int row_hi, int col_lo, int col_hi);
/* Cube of int over lo1..hi1 x lo2..hi2 x lo3..hi3. */
TARVEL_API int ***iarray(int lo1, int hi1, int lo2, int hi2, int lo3, int hi3);
/* Cube of double over lo1..hi1 x lo2..hi2 x lo3..hi3. */
TARVEL_API double ***darray(int lo1, int hi1, int lo2, int hi2, int lo3, int hi3);

/* Releases a vector from cvector, given its lower bound. */
TARVEL_API void free_cvector(unsigned char *vec, int lo);
/* Releases a vector from ivector, given its lower bound. */
TARVEL_API void free_ivector(int *vec, int lo);
/* Releases a vector from dvector, given its lower bound. */
TARVEL_API void free_dvector(double *vec, int lo);
/* Releases a matrix from imatrix: rows from the highest down, then the row
   table.  The bounds are those given to imatrix; col_hi is not used. */
TARVEL_API void free_imatrix(int **mat, int row_lo, int row_hi, int col_lo, int col_hi);
/* Releases a matrix from dmatrix, as free_imatrix does. */
TARVEL_API void free_dmatrix(double **mat, int row_lo, int row_hi, int col_lo, int col_hi);
/* Releases a cube from iarray: its matrices from the highest entry down,
   then the outer table.  The bounds are those given to iarray. */
TARVEL_API void free_iarray(int ***cube, int lo1, int hi1, int lo2, int hi2, int lo3, int hi3);
/* Releases a cube from darray, as free_iarray does. */
TARVEL_API void free_darray(double ***cube, int lo1, int hi1, int lo2, int hi2, int lo3, int hi3);

/* ---- Special functions ----------------------------------------------- */

/* ln Gamma(x) for x > 0, by a six-term Lanczos-type series (relative
   accuracy about 1e-10); gammln(0) is +infinity. */
TARVEL_API double gammln(double x);
/* Continued fraction cf of the incomplete beta function, such that
   I_x(a, b) = bt * cf / a (modified Lentz, stops at a relative change
   below 3e-7; fatal after 10000 iterations without convergence). */
TARVEL_API double betacf(double a, double b, double x);
/* Regularised incomplete beta function I_x(a, b), a, b > 0, x in [0, 1];
   x outside [0, 1] is fatal.  betai(a, b, 0) = 0 and betai(a, b, 1) = 1. */
TARVEL_API double betai(double a, double b, double x);
/* n!/(n-m)! when ordered is non-zero, else C(n, m), from gammln, rounded to
   the nearest int.  n <= 0 or m < 0 is fatal.  m > n gives 0 (also where the
   log-gamma values are not finite); a count beyond the int range gives
   2147483647. */
TARVEL_API int choose(int n, int m, int ordered);

/* ---- Comparators, ordering and ranking ---------------------------------- */

/* qsort comparison of two doubles: sign of *p - *q, 0 when it is NaN. */
TARVEL_API int fcompare(const void *p, const void *q);
/* qsort comparison of two ints: *p - *q when it fits in an int, otherwise
   INT_MAX or INT_MIN with the sign of the difference. */
TARVEL_API int compare(const void *p, const void *q);
/* b if b > a, otherwise a (a on ties and whenever either is NaN). */
TARVEL_API double fmax2(double a, double b);
/* a if a < b, otherwise b (b on ties and whenever either is NaN). */
TARVEL_API double fmin2(double a, double b);
/* b if b <= a, otherwise a. */
TARVEL_API int imin2(int a, int b);
/* b if b >= a, otherwise a. */
TARVEL_API int imax2(int a, int b);
/* Writes to pos[0..n-1] the 1-based positions of x[0..n-1] in stable
   ascending order (equal values by increasing position).  NaN values come
   last, in increasing position.  n <= 0 writes nothing. */
TARVEL_API void forder(const double *x, int n, int *pos);
/* As forder, for ints; every int value is ordered correctly. */
TARVEL_API void iorder(const int *x, int n, int *pos);
/* Mid-rank of x among v[0..n-1] (1-based ranks); 1.5 when x does not occur,
   when x is NaN, or when n <= 0.  NaN values in v rank above every number. */
TARVEL_API double Rank(double x, const double *v, int n);

/* ---- Bernstein estimation ------------------------------------------------ */

/* out[j] = (number of i < n with sample[i] <= x[j]) / n, j = 0..nx-1.
   A NaN sample value counts in n but never as <=.  Writes nothing when
   nx < 1. */
TARVEL_API void ecdf(const double *sample, const double *x, int n, int nx, double *out);
/* Bernstein basis value B(i; n; x) = C(n, i) x^i (1-x)^(n-i): pow for
   i = 0 and i = n, otherwise betai(i, n-i+1, x) - betai(i+1, n-i, x)
   (fatal for x outside [0, 1]).  Requires 0 <= i <= n. */
TARVEL_API double Bernstein_polynom(int i, int n, double x);
/* out[j] = sum_i coef[i] B(i; m-1; x[j]), j = 0..nx-1, summed from i = 0;
   m >= 1 coefficients.  Writes nothing when nx < 1 or m < 1. */
TARVEL_API void Bf(const double *coef, int m, const double *x, int nx, double *out);

/* ---- Error criteria for pi0 ---------------------------------------------- */
/* The averaging weights w_i (i = 0..k-1) are the means over the upper points
   z_j = 1 - j/k (j = 1..r) of B(i; k-1; z_j). */

/* Sum of the squared averaging weights; fatal when r > k ("r is greater
   than k in hk") or when r or k is not positive. */
TARVEL_API double hk(int r, int k);
/* Direct estimate of the mean squared error of the pi0 estimate for (r, k)
   from cdf_smooth[0..k]; density is not read.  With k < 1 it ends through
   hk's checks before reading anything. */
TARVEL_API double mse_pi0_est(int n, int r, int k, const double *density, const double *cdf_smooth);
/* Approximate estimate of the same error from density[k-r..k-1],
   slope[0..k-1] and slope_rev[0].  With k < 1 or r > k it ends through hk's
   checks before reading anything. */
TARVEL_API double mse_pi0_approx(int n, int r, int k, const double *density, const double *slope,
                                 const double *slope_rev);

/* ---- The search for r and k ---------------------------------------------- */

/* Chooses (r, k) by a greedy search over the error criterion (approx > 0:
   mse_pi0_approx, else mse_pi0_est; smooth > 0: cell heights from the
   smoothed distribution function, else from the raw one).  k runs from
   *k_start down to 4, then from *k_start + 1 up to *k_limit - 1; a phase
   stops after *patience + 1 passes without improvement, a scan over r after
   *rise_tolerance + 1 rises.  Writes rk[0] = r, rk[1] = k and prints
   "r = %d, k=%d\n" on standard output.  Every argument is an address.
   Outside the contract (*n < 1, *r_start < 2, *rise_tolerance < 0, or an
   upward phase that would start below k = 4) no pass runs and the starting
   pair (*r_start, *k_start) is written and printed. */
TARVEL_API void est_rk(const double *sample, const int *n, const int *r_start, const int *k_start,
                       const int *k_limit, int *rk, const int *rise_tolerance, const int *patience,
                       const int *approx, const int *smooth);

/* ---- Descriptive statistics (1-based samples v[1..n]) --------------------- */

/* Arithmetic mean of v[1..n], summed in order; 0.0/n for n <= 0 (NaN at 0). */
TARVEL_API double Mean(const double *v, int n);
/* Median of v[1..n]; the mean of the two middle values for even n.  NaN
   when n <= 0.  NaN values are ordered above every number. */
TARVEL_API double Median(const double *v, int n);
/* Sample standard deviation of v[1..n] (divisor n - 1, two passes); fatal
   when n < 2. */
TARVEL_API double StDev(const double *v, int n);

#ifdef __cplusplus
}
#endif

#endif /* TARVEL_H */
