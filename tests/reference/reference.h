// A plain, independent implementation of the numerical core of Tarvel:
// the special functions, the comparators and orderings, the grid
// distribution function, the Bernstein basis and smoother, the two error
// criteria and the search for (r, k).
//
// Every routine is written the direct way, for clarity and not for speed:
// nothing is cached, every Bernstein value is evaluated where it is used,
// every criterion forms its own averaging weights and hk forms them again,
// and the search recomputes the whole distribution function at every grid
// point of every pass.  The order of every floating-point operation is the
// one the library documents, so the results are meant to agree with the
// library bit for bit.  The differential tests and the benchmarks use it.
//
// The fatal conditions end the process with the same three lines on
// standard error and exit status 1, through a writer of its own.
#ifndef TARVEL_TESTS_REFERENCE_H
#define TARVEL_TESTS_REFERENCE_H

#include <cstdio>
#include <string>
#include <vector>

namespace tarvel_ref {

// ---- Fatal errors ----------------------------------------------------------

// Writes "Run-Time Error...", message, "...now exiting to system..." to
// standard error and exits with status 1.
[[noreturn]] void fatal(const char *message);

// ---- Special functions -------------------------------------------------------

// ln Gamma(x), six-term Lanczos-type series.
double gammln(double x);
// Continued fraction of the incomplete beta function (modified Lentz).
double betacf(double a, double b, double x);
// Regularised incomplete beta function I_x(a, b).
double betai(double a, double b, double x);
// The count of choose(n, m, ordered) as a double, before any conversion to
// int: exp of the log-gamma differences.  Fatal when n <= 0 or m < 0.
double choose_value(int n, int m, int ordered);
// choose_value truncated toward zero, as the plain algorithm converts it.
// Only meaningful while the value fits in an int.
int choose_truncated(int n, int m, int ordered);

// ---- Comparators, ordering and ranking ---------------------------------------

int fcompare(const void *p, const void *q);
// The int difference *p - *q; meaningful while it fits in an int.
int compare(const void *p, const void *q);
double fmax2(double a, double b);
double fmin2(double a, double b);
int imin2(int a, int b);
int imax2(int a, int b);
// Copy, sort, then hand out positions by scanning a working copy from the
// top down and marking each used position with (smallest - 1000).  O(n^2).
// NaN-free input only.
void forder(const double *x, int n, int *pos);
// The same on ints, marker (smallest - 100).  Values whose differences fit
// in an int, smallest at least INT_MIN + 100.
void iorder(const int *x, int n, int *pos);
// Mid-rank of x in v[0..n-1] from a sorted copy.  NaN-free v only.
double Rank(double x, const double *v, int n);

// ---- Grid distribution function, Bernstein basis and smoother ----------------

// out[j] = #{i : sample[i] <= x[j]} / n, counted in a double.
void ecdf(const double *sample, const double *x, int n, int nx, double *out);
// B(i; n; x): pow at the two ends, a difference of two betai values inside.
double Bernstein_polynom(int i, int n, double x);
// out[j] = sum_{i=0}^{m-1} coef[i] B(i; m-1; x[j]), summed from i = 0.
void Bf(const double *coef, int m, const double *x, int nx, double *out);

// ---- Error criteria -----------------------------------------------------------

// The averaging weight w_i for (r, k): the mean of B(i; k-1; 1 - j/k) over
// j = 1..r, summed in increasing j and divided once by r.
double averaging_weight(int i, int r, int k);
double hk(int r, int k);
double mse_pi0_est(int n, int r, int k, const double *density, const double *cdf_smooth);
double mse_pi0_approx(int n, int r, int k, const double *density, const double *slope,
                      const double *slope_rev);

// ---- The search -----------------------------------------------------------------

// The arrays one pass of the search builds for degree k.  slope and
// slope_rev hold k + 1 entries, of which the first k are filled when
// with_slopes is true and the rest are 0.
struct PassArrays {
  int k = 0;
  std::vector<double> grid, cdf, cdf_smooth, heights, density, slope, slope_rev;
};
PassArrays pass_arrays(const double *sample, int n, int k, int smooth, bool with_slopes);

struct RkResult {
  int r = 0;
  int k = 0;
  std::string line;  // the line est_rk prints, "r = %d, k=%d\n"
};

// The two-phase search.  Outside its contract (n < 1, r_start < 2,
// rise_tolerance < 0, or k_start < 3 while k_limit > k_start + 1) it runs
// no pass and returns the starting pair.
RkResult est_rk(const double *sample, int n, int r_start, int k_start, int k_limit,
                int rise_tolerance, int patience, int approx, int smooth);

// The same with the library's by-address calling convention; the line goes
// to `out`.
void est_rk(const double *sample, const int *n, const int *r_start, const int *k_start,
            const int *k_limit, int *rk, const int *rise_tolerance, const int *patience,
            const int *approx, const int *smooth, std::FILE *out);

}  // namespace tarvel_ref

#endif
