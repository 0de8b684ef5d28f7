// The plain implementation described in reference.h.  Each routine follows
// the documented sequence of operations step by step; where the order of a
// floating-point operation matters for the last bit, the expression is
// written in exactly that order.
#include "reference.h"

#include <cmath>
#include <cstdlib>

namespace tarvel_ref {

// Callers depend on this never returning: betacf has no return after its loop, and hk goes
// straight on to arithmetic that its checks have to guard. std::exit still flushes open streams,
// but the destructors of the callers' locals do not run.
void fatal(const char *message) {
  std::fputs("Run-Time Error...\n", stderr);
  std::fprintf(stderr, "%s\n", message);
  std::fputs("...now exiting to system...\n", stderr);
  std::exit(1);
}

// ---- Special functions -------------------------------------------------------

double gammln(double x) {
  static const double coefficients[6] = {76.18009172947146,     -86.50532032941678,
                                         24.01409824083091,     -1.231739572450155,
                                         0.001208650973866179, -5.395239384953e-06};
  double t = x + 5.5;
  t = t - (x + 0.5) * std::log(t);
  double s = 1.000000000190015;
  double y = x;
  for (int j = 0; j < 6; ++j) {
    // y grows before it divides, so the six denominators are x + 1 to x + 6 and x = 0 is harmless
    // here. Only the final division by x makes gammln(0) infinite, and choose_value uses that.
    y = y + 1.0;
    s = s + coefficients[j] / y;
  }
  return std::log((s * 2.5066282746310007) / x) - t;
}

double betacf(double a, double b, double x) {
  const int max_iterations = 10000;
  const double tolerance = 3e-7;
  const double floor_value = 1e-30;

  const double qab = a + b;
  const double qap = a + 1.0;
  const double qam = a - 1.0;
  double c = 1.0;
  double d = 1.0 - (qab * x) / qap;
  // d is inverted next and c divides aa in the following step, so a value near zero is replaced by
  // a tiny nonzero one to keep both divisions finite.
  if (std::fabs(d) < floor_value) d = floor_value;
  d = 1.0 / d;
  double h = d;
  for (int m = 1; m <= max_iterations; ++m) {
    const double md = m;
    const double m2 = 2.0 * m;
    // Even step.
    double aa = (b - md) * md * x / ((qam + m2) * (a + m2));
    d = 1.0 + aa * d;
    if (std::fabs(d) < floor_value) d = floor_value;
    d = 1.0 / d;
    c = 1.0 + aa / c;
    if (std::fabs(c) < floor_value) c = floor_value;
    h = h * (c * d);
    // Odd step.
    aa = -(a + md) * (qab + md) * x / ((qap + m2) * (a + m2));
    d = 1.0 + aa * d;
    if (std::fabs(d) < floor_value) d = floor_value;
    d = 1.0 / d;
    c = 1.0 + aa / c;
    if (std::fabs(c) < floor_value) c = floor_value;
    const double del = c * d;
    h = h * del;
    // Convergence is judged only after a full even and odd pair. At x = 0 both aa terms vanish and
    // the first round returns 1. A NaN never meets the tolerance, so it uses up the iterations and
    // ends in fatal.
    if (std::fabs(del - 1.0) < tolerance) return h;
  }
  fatal("a or b too big, or MAXIT too small in betacf");
}

double betai(double a, double b, double x) {
  if (x < 0.0 || x > 1.0) fatal("Bad x in Routine betai");
  double bt;
  // At the end points the prefactor is set directly, because log(0) would enter the exponent. The
  // returns below then give exactly 0 for x = 0 and exactly 1 for x = 1.
  if (x == 0.0 || x == 1.0) {
    bt = 0.0;
  } else {
    bt = std::exp(gammln(a + b) - gammln(a) - gammln(b) + a * std::log(x) +
                  b * std::log(1.0 - x));
  }
  // The fraction converges quickly only below this turning point; above it the symmetry I_x(a, b)
  // = 1 - I_{1-x}(b, a) is used. The comparison is strict, so a = b = x = 0.5, where the bound is
  // 1.5 / 3 = 0.5, takes the exchanged form.
  if (x < (a + 1.0) / (a + b + 2.0)) return betacf(a, b, x) * bt / a;
  return 1.0 - betacf(b, a, 1.0 - x) * bt / b;
}

double choose_value(int n, int m, int ordered) {
  if (n <= 0 || m < 0) fatal("n<=0 or m<0!");
  const double all = n + 1;
  const double rest = n + 1 - m;
  const double chosen = m + 1;
  if (ordered != 0) return std::exp(gammln(all) - gammln(rest));
  // For n = 10 and m = 3 this is exp(ln 10! - ln 7! - ln 3!), about 120; the ordered count above
  // leaves out 3! and gives about 720. With m = n + 1, rest is 0, its log-gamma is infinite and
  // the result is 0.
  return std::exp((gammln(all) - gammln(rest)) - gammln(chosen));
}

int choose_truncated(int n, int m, int ordered) {
  return static_cast<int>(choose_value(n, m, ordered));
}

// ---- Comparators, ordering and ranking ---------------------------------------

int fcompare(const void *p, const void *q) {
  // Two equal infinities subtract to NaN, which fails both tests and so correctly compares as
  // equal.
  const double d = *static_cast<const double *>(p) - *static_cast<const double *>(q);
  if (d > 0) return 1;
  if (d < 0) return -1;
  return 0;
}

int compare(const void *p, const void *q) {
  // Widened so that the subtraction itself is defined; callers keep to
  // differences that fit in an int.
  const long long d = static_cast<long long>(*static_cast<const int *>(p)) -
                      static_cast<long long>(*static_cast<const int *>(q));
  return static_cast<int>(d);
}

// When either argument is NaN the comparison is false and a is returned, here and in fmin2, so the
// argument order matters for NaN input.
double fmax2(double a, double b) { return b > a ? b : a; }
double fmin2(double a, double b) { return a < b ? a : b; }
int imin2(int a, int b) { return b <= a ? b : a; }
int imax2(int a, int b) { return b >= a ? b : a; }

void forder(const double *x, int n, int *pos) {
  if (n <= 0) return;
  std::vector<double> sorted(x, x + n);
  std::vector<double> work(x, x + n);
  std::qsort(sorted.data(), static_cast<std::size_t>(n), sizeof(double), fcompare);
  for (int i = 0; i < n; ++i) {
    // The scan runs to index 0, so the last match written is the lowest
    // unused position holding the value.
    for (int j = n - 1; j >= 0; --j) {
      if (work[j] == sorted[i]) pos[i] = j + 1;
    }
    // Marking the position as used lets the next equal value find the next one, so ties come out
    // in increasing position. For {3, 1, 2, 1, 3} the first 1 takes position 2, work[1] becomes
    // -999, the second 1 takes position 4, and pos ends as {2, 4, 3, 1, 5}.
    work[pos[i] - 1] = sorted[0] - 1000.0;
  }
}

void iorder(const int *x, int n, int *pos) {
  if (n <= 0) return;
  std::vector<int> sorted(x, x + n);
  std::vector<int> work(x, x + n);
  std::qsort(sorted.data(), static_cast<std::size_t>(n), sizeof(int), compare);
  for (int i = 0; i < n; ++i) {
    for (int j = n - 1; j >= 0; --j) {
      if (work[j] == sorted[i]) pos[i] = j + 1;
    }
    work[pos[i] - 1] = sorted[0] - 100;
  }
}

double Rank(double x, const double *v, int n) {
  if (n <= 0) return 1.5;
  std::vector<double> sorted(v, v + n);
  std::qsort(sorted.data(), static_cast<std::size_t>(n), sizeof(double), fcompare);
  int count = 0;
  int last = 0;
  for (int j = 0; j < n; ++j) {
    if (sorted[j] == x) {
      ++count;
      last = j;
    }
  }
  // last is 0-based, so the mid-rank (last + 1) - (count - 1) / 2 simplifies to this. In {3, 1, 2,
  // 1, 3} the value 3 has last = 4 and count = 2, giving 4.5. An absent x leaves both at 0 and
  // yields 1.5, the same value as for an empty v.
  return last - (count - 3) * 0.5;
}

// ---- Grid distribution function, Bernstein basis and smoother ----------------

void ecdf(const double *sample, const double *x, int n, int nx, double *out) {
  if (nx < 1) return;
  for (int j = 0; j < nx; ++j) {
    double count = 0.0;
    for (int i = 0; i < n; ++i) {
      // A NaN in the sample fails this test at every grid point yet still counts in the divisor n,
      // so the function then stays below 1.
      if (sample[i] <= x[j]) count = count + 1.0;
    }
    out[j] = count / static_cast<double>(n);
  }
}

double Bernstein_polynom(int i, int n, double x) {
  // The two ends need their own formulas because the betai difference would get a zero parameter
  // there. They also accept x outside [0, 1], while an interior i with such an x ends in fatal.
  if (i == 0) return std::pow(1.0 - x, static_cast<double>(n));
  if (i == n) return std::pow(x, static_cast<double>(n));
  // P(at least i successes in n trials) - P(at least i + 1).
  const double a = i;
  return betai(a, static_cast<double>(n - i) + 1.0, x) - betai(a + 1.0, static_cast<double>(n - i), x);
}

void Bf(const double *coef, int m, const double *x, int nx, double *out) {
  if (nx < 1 || m < 1) return;
  for (int j = 0; j < nx; ++j) {
    // With one coefficient the first and last terms are the same one; without this case it would
    // be added twice.
    if (m == 1) {
      out[j] = coef[0];
      continue;
    }
    double s = coef[0] * std::pow(1.0 - x[j], static_cast<double>(m - 1));
    out[j] = s;
    for (int i = 1; i <= m - 2; ++i) {
      // This is Bernstein_polynom(i, m - 1, x[j]) written out: with n = m - 1, n - i + 1 becomes m
      // - i.
      const double basis = betai(static_cast<double>(i), static_cast<double>(m - i), x[j]) -
                           betai(i + 1.0, static_cast<double>(m - i) - 1.0, x[j]);
      s = s + basis * coef[i];
      out[j] = s;
    }
    out[j] = std::pow(x[j], static_cast<double>(m - 1)) * coef[m - 1] + s;
  }
}

// ---- Error criteria -----------------------------------------------------------

double averaging_weight(int i, int r, int k) {
  double sum = 0.0;
  for (int j = 1; j <= r; ++j) {
    // For 1 <= r <= k, z stays in [0, 1), as the interior basis values require. For r = k = 2 the
    // points are 0.5 and 0, so the weights are 0.75 and 0.25 and hk sums their squares to 0.625.
    const double z = 1.0 - static_cast<double>(j) / static_cast<double>(k);
    sum = sum + Bernstein_polynom(i, k - 1, z);
  }
  return sum / static_cast<double>(r);
}

double hk(int r, int k) {
  if (r > k) fatal("r is greater than k in hk");
  // The check above has already ruled out r > k, so here the smaller value is r. The order decides
  // the message: r = 5 with k = 0 is reported as r greater than k.
  if ((r < k ? r : k) <= 0) fatal("Zero r or k value in hk");
  double sum = 0.0;
  for (int i = 0; i < k; ++i) {
    const double w = averaging_weight(i, r, k);
    sum = sum + w * w;
  }
  return sum;
}

double mse_pi0_est(int n, int r, int k, const double * /*density*/, const double *cdf_smooth) {
  // Without a cell there is nothing to read: end through hk's checks.
  if (k < 1) hk(r, k);
  // Scaled height of the last cell, which serves both as the reference for the bias and as the
  // level in the variance. With n = 10, r = 1, k = 2 and cdf_smooth {0, 0.5, 1}, top is 1, direct
  // is 0.5 and hk is 0.5, so the result is 0.25 + 0.1 = 0.35.
  const double top = (cdf_smooth[k] - cdf_smooth[k - 1]) * k;
  // Weight i goes with the increment of the cell above it; k - 1 terms.
  double weighted = 0.0;
  for (int i = 0; i <= k - 2; ++i) {
    weighted = weighted + (cdf_smooth[i + 2] - cdf_smooth[i + 1]) * averaging_weight(i, r, k);
  }
  const double direct = weighted * k;
  const double h = hk(r, k);
  const double variance = ((k * top) * h) / static_cast<double>(n);
  return (direct - top) * (direct - top) + variance;
}

double mse_pi0_approx(int n, int r, int k, const double *density, const double *slope,
                      const double *slope_rev) {
  // The reads below would leave the arrays: end through hk's checks.
  if (k < 1 || r > k) hk(r, k);
  double upper = 0.0;
  // p is the mean of the r density entries ending at index k - 1; entry k is not used.
  for (int j = k - r; j <= k - 1; ++j) upper = upper + density[j];
  const double p = upper / r;

  const double u = 1.0 - 1.0 / k;
  double sum_h = 0.0;
  double sum_t = 0.0;
  double sum_d = 0.0;
  for (int i = 0; i < k; ++i) {
    // These are the points at which pass_arrays evaluates slope, so slope[i] and t belong
    // together. For k = 1 this is 0 / 0 and the result is NaN.
    const double t = static_cast<double>(i) / (k - 1.0);
    const double w = averaging_weight(i, r, k);
    const double a = std::fabs(slope[i]) * w;
    sum_h = sum_h + a;
    sum_d = sum_d + std::fabs(u - t) * a;
    sum_t = sum_t + std::fabs(slope[i] * t) * w;
  }
  // Every term is built from absolute values, so contributions of opposite sign cannot cancel.
  // Only slope_rev[0] is read, the slope at 1 - 1/k.
  const double bias = ((0.5 * sum_h + sum_t) / k + std::fabs(slope_rev[0])) / k + sum_d;
  const double h = hk(r, k);
  const double variance = ((k * p) * h) / static_cast<double>(n);
  return bias * bias + variance;
}

// ---- The search -----------------------------------------------------------------

PassArrays pass_arrays(const double *sample, int n, int k, int smooth, bool with_slopes) {
  PassArrays a;
  a.k = k;
  a.grid.assign(k + 1, 0.0);
  a.cdf.assign(k + 1, 0.0);
  a.cdf_smooth.assign(k + 1, 0.0);
  a.heights.assign(k, 0.0);
  a.density.assign(k + 1, 0.0);
  a.slope.assign(k + 1, 0.0);
  a.slope_rev.assign(k + 1, 0.0);

  for (int j = 0; j <= k; ++j) a.grid[j] = static_cast<double>(j) / static_cast<double>(k);
  ecdf(sample, a.grid.data(), n, k + 1, a.cdf.data());
  Bf(a.cdf.data(), k + 1, a.grid.data(), k + 1, a.cdf_smooth.data());
  // smooth changes only the source of the heights, and through them density and the slopes.
  // cdf_smooth is built either way because mse_pi0_est reads it.
  const std::vector<double> &source = smooth > 0 ? a.cdf_smooth : a.cdf;
  for (int j = 0; j < k; ++j) a.heights[j] = (source[j + 1] - source[j]) * k;
  Bf(a.heights.data(), k, a.grid.data(), k + 1, a.density.data());

  if (with_slopes) {
    // Derivative of the degree k-1 polynomial with coefficients
    // density[0..k-1]: (k-1) times a degree k-2 polynomial of the
    // differences, the factor applied once after the sum.
    for (int i = 0; i < k; ++i) {
      const double x = static_cast<double>(i) / (k - 1.0);
      const double y = 1.0 - static_cast<double>(i + 1) / static_cast<double>(k);
      double sum = 0.0;
      double sum_rev = 0.0;
      for (int l = 0; l <= k - 2; ++l) {
        const double d = a.density[l + 1] - a.density[l];
        sum = sum + Bernstein_polynom(l, k - 2, x) * d;
        sum_rev = sum_rev + Bernstein_polynom(l, k - 2, y) * d;
      }
      a.slope[i] = (k - 1.0) * sum;
      a.slope_rev[i] = (k - 1.0) * sum_rev;
    }
  }
  return a;
}

namespace {

struct SearchState {
  // Starting ceiling: until a pass finds an error of at most 100, the starting pair stays in
  // place.
  double best_err = 100.0;
  int best_r = 0;
  int best_k = 0;
  int stale_passes = 0;
};

// Evaluates criterion values for one k, walking r down from the best r so far and then up from
// just above it, and updates state with the winner. est_rk calls it only with k >= 4 and best_r >=
// 2, so at least two candidates are stored and the ranking below is never empty.
void run_pass(const double *sample, int n, int k, int rise_tolerance, int approx, int smooth,
              SearchState &state) {
  std::vector<double> cand_err(k + 2, 0.0);
  std::vector<int> cand_r(k + 2, 0);
  const PassArrays a = pass_arrays(sample, n, k, smooth, approx > 0);

  auto criterion = [&](int r) {
    if (approx > 0) {
      return mse_pi0_approx(n, r, k, a.density.data(), a.slope.data(), a.slope_rev.data());
    }
    return mse_pi0_est(n, r, k, a.density.data(), a.cdf_smooth.data());
  };

  int t = 0;
  const int r0 = state.best_r < k - 1 ? state.best_r : k - 1;
  if (r0 >= 2 && rise_tolerance >= 0) {
    int rises = 0;
    int r = r0;
    for (;;) {
      const double e = criterion(r);
      cand_err[t] = e;
      cand_r[t] = r;
      // The second value of the downward walk is not compared with the first, so a rise can count
      // from the third on. Rises add up over the walk and need not be consecutive.
      if (t >= 2 && e > cand_err[t - 1]) ++rises;
      ++t;
      --r;
      if (r <= 1) break;
      if (rises > rise_tolerance) break;
    }
  }
  if (state.best_r + 1 < k && rise_tolerance >= 0) {
    int rises = 0;
    int r = state.best_r + 1;
    for (;;) {
      const double e = criterion(r);
      cand_err[t] = e;
      cand_r[t] = r;
      // The first upward value is compared with the last downward one. That entry exists because
      // r0 >= 2 makes the walk above store at least one candidate.
      if (e > cand_err[t - 1]) ++rises;
      ++t;
      ++r;
      if (r >= k) break;
      if (rises > rise_tolerance) break;
    }
  }

  // All stored candidates but the last take part in the choice.
  std::vector<int> order(t - 1, 0);
  // order[0] is the 1-based position of the smallest error, and on a tie the candidate stored
  // first wins.
  forder(cand_err.data(), t - 1, order.data());
  const int p = order[0] - 1;
  // An equal error also replaces the best, so ties between passes go to the later k and reset the
  // count of stale passes.
  if (state.best_err >= cand_err[p]) {
    state.best_err = cand_err[p];
    state.best_r = cand_r[p];
    state.best_k = k;
    state.stale_passes = 0;
  } else {
    ++state.stale_passes;
  }
}

}  // namespace

RkResult est_rk(const double *sample, int n, int r_start, int k_start, int k_limit,
                int rise_tolerance, int patience, int approx, int smooth) {
  SearchState state;
  state.best_r = r_start;
  state.best_k = k_start;

  // These bounds keep each pass at k >= 4: the downward phase stops at 4, and the upward phase
  // starts at k_start + 1, which is at least 4 whenever it runs.
  const bool outside = n < 1 || r_start < 2 || rise_tolerance < 0 ||
                       (k_start < 3 && k_limit > k_start + 1);
  if (!outside) {
    if (k_start >= 4 && patience >= 0) {
      state.stale_passes = 0;
      int k = k_start;
      for (;;) {
        run_pass(sample, n, k, rise_tolerance, approx, smooth, state);
        if (k - 1 <= 3) break;
        // With patience 0 the phase ends at the first pass that fails to match or beat the best
        // error; an improvement starts the count again.
        if (state.stale_passes > patience) break;
        --k;
      }
    }
    // The upward phase gets its full patience back but keeps the best pair and error found on the
    // way down.
    state.stale_passes = 0;
    int k = k_start + 1;
    if (k < k_limit && patience >= 0) {
      for (;;) {
        run_pass(sample, n, k, rise_tolerance, approx, smooth, state);
        // k_limit is exclusive: k_start = 4 with k_limit = 5 runs no upward pass.
        if (k + 1 >= k_limit) break;
        if (state.stale_passes > patience) break;
        ++k;
      }
    }
  }

  RkResult result;
  result.r = state.best_r;
  result.k = state.best_k;
  char line[64];
  std::snprintf(line, sizeof line, "r = %d, k=%d\n", state.best_r, state.best_k);
  result.line = line;
  return result;
}

void est_rk(const double *sample, const int *n, const int *r_start, const int *k_start,
            const int *k_limit, int *rk, const int *rise_tolerance, const int *patience,
            const int *approx, const int *smooth, std::FILE *out) {
  const RkResult result = est_rk(sample, *n, *r_start, *k_start, *k_limit, *rise_tolerance,
                                 *patience, *approx, *smooth);
  // Written only after the inputs have been read by value, so rk may overlap the integer
  // arguments.
  rk[0] = result.r;
  rk[1] = result.k;
  std::fputs(result.line.c_str(), out);
}

}  // namespace tarvel_ref
