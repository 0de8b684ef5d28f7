// The incomplete beta function split into its parts, so that callers that
// evaluate many values of one Bernstein row can form the log-gamma values and
// the logarithms of x and 1 - x once and reuse them as the very same doubles.
// I_x(a, b) computed here is bit-identical to betai(a, b, x).
//
// These routines report failures as a Fault (frame/fault.h) and return NaN
// in that case; the exports betacf and betai end the process on them.
#ifndef TARVEL_SPECIAL_INTERNAL_H
#define TARVEL_SPECIAL_INTERNAL_H

#include <cmath>
#include <cstdint>
#include <limits>

#include "frame/fault.h"
#include "tarvel.h"

namespace tarvel {

// The value cf of the continued fraction of I_x(a, b) by the modified Lentz
// method, as betacf computes it; Fault::betacf after 10000 iterations
// without convergence (a NaN argument never converges).
double continued_fraction(double a, double b, double x, Fault &fault);

// cf[j] = continued_fraction(a[j], b[j], x[j]) for j = 0 .. count - 1,
// several fractions at once: each is a chain of dependent divisions, so
// independent ones interleaved keep the divider busy.  Every fraction goes
// through exactly the operations of continued_fraction, in the same order,
// so each cf[j] has its bits.  Returns the first j whose fraction did not
// converge (count when all did); cf[j] from there on is not to be read.
int continued_fractions(const double *a, const double *b, const double *x, int count, double *cf);

// The same in lanes of one width: two lanes to a vector on any processor,
// or four where wide_fractions_available() (AVX2 on x86-64; elsewhere the
// wide form is the portable one).  continued_fractions takes the wide form
// where it is available; both give the same bits.
int continued_fractions_portable(const double *a, const double *b, const double *x, int count, double *cf);
int continued_fractions_wide(const double *a, const double *b, const double *x, int count, double *cf);
bool wide_fractions_available();

// Logarithms of one point, formed once per point.
struct PointLogs {
  double x;
  double log_x;    // log(x)
  double log_1mx;  // log(1 - x)
};

inline PointLogs point_logs(double x) { return PointLogs{x, std::log(x), std::log(1.0 - x)}; }

// The steps of I_x(a, b) around its continued fraction, for x in [0, 1]:
// the prefactor x^a (1 - x)^b / B(a, b), its terms added left to right as
// betai adds them (lg_ab = gammln(a + b), lg_a = gammln(a), lg_b =
// gammln(b)); whether the fraction is taken in the exchanged form
// I_x(a, b) = 1 - I_{1-x}(b, a); and the value from the fraction cf.
inline double betai_prefactor(double a, double b, const PointLogs &p, double lg_ab, double lg_a, double lg_b) {
  const double x = p.x;
  if (x == 0.0 || x == 1.0) return 0.0;
  return std::exp(lg_ab - lg_a - lg_b + a * p.log_x + b * p.log_1mx);
}
inline bool betai_exchanged(double a, double b, double x) { return !(x < (a + 1.0) / (a + b + 2.0)); }
inline double betai_from_fraction(double cf, double bt, double a, double b, bool exchanged) {
  return exchanged ? 1.0 - cf * bt / b : cf * bt / a;
}

// I_x(a, b) from lg_ab = gammln(a + b), lg_a = gammln(a), lg_b = gammln(b).
// Fault::betai for x outside [0, 1] (a NaN x passes that test and meets the
// iteration limit of the fraction instead).
inline double betai_parts(double a, double b, const PointLogs &p, double lg_ab, double lg_a, double lg_b,
                          Fault &fault) {
  const double x = p.x;
  if (x < 0.0 || x > 1.0) {
    raise(fault, Fault::betai);
    return std::numeric_limits<double>::quiet_NaN();
  }
  const double bt = betai_prefactor(a, b, p, lg_ab, lg_a, lg_b);
  const bool exchanged = betai_exchanged(a, b, x);
  const double cf = exchanged ? continued_fraction(b, a, 1.0 - x, fault) : continued_fraction(a, b, x, fault);
  return betai_from_fraction(cf, bt, a, b, exchanged);
}

// The selection count of choose for n > 0 and m >= 0 (the caller checks
// both): n!/(n-m)! when ordered is non-zero, else C(n, m), as exp of a
// difference of gammln values rounded to the nearest int.  The integers
// n + 1, n + 1 - m and m + 1 are formed in 64 bits, so n = INT_MAX is
// handled.  When m > n the count is 0 (for m > n + 1 the log-gamma values
// are not finite and the evaluated count is NaN, read as 0); a count at or
// beyond 2^31 - 0.5 is INT_MAX.
inline int selection_count(int n, int m, int ordered) {
  const double n1 = static_cast<double>(static_cast<std::int64_t>(n) + 1);
  const double nm1 = static_cast<double>(static_cast<std::int64_t>(n) + 1 - m);
  const double m1 = static_cast<double>(static_cast<std::int64_t>(m) + 1);
  double v;
  if (ordered != 0)
    v = std::exp(gammln(n1) - gammln(nm1));
  else
    v = std::exp((gammln(n1) - gammln(nm1)) - gammln(m1));
  if (std::isnan(v)) return 0;
  const double rounded = std::round(v);
  if (!(rounded < 2147483648.0)) return 2147483647;
  return static_cast<int>(rounded);
}

}  // namespace tarvel

#endif
