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
#include <limits>

#include "frame/fault.h"

namespace tarvel {

// The value cf of the continued fraction of I_x(a, b) by the modified Lentz
// method, as betacf computes it; Fault::betacf after 10000 iterations
// without convergence (a NaN argument never converges).
double continued_fraction(double a, double b, double x, Fault &fault);

// Logarithms of one point, formed once per point.
struct PointLogs {
  double x;
  double log_x;    // log(x)
  double log_1mx;  // log(1 - x)
};

inline PointLogs point_logs(double x) { return PointLogs{x, std::log(x), std::log(1.0 - x)}; }

// I_x(a, b) from lg_ab = gammln(a + b), lg_a = gammln(a), lg_b = gammln(b).
// The prefactor's terms are added left to right, as betai adds them.
// Fault::betai for x outside [0, 1] (a NaN x passes that test and meets the
// iteration limit of the fraction instead).
inline double betai_parts(double a, double b, const PointLogs &p, double lg_ab, double lg_a, double lg_b,
                          Fault &fault) {
  const double x = p.x;
  if (x < 0.0 || x > 1.0) {
    raise(fault, Fault::betai);
    return std::numeric_limits<double>::quiet_NaN();
  }
  double bt;
  if (x == 0.0 || x == 1.0)
    bt = 0.0;
  else
    bt = std::exp(lg_ab - lg_a - lg_b + a * p.log_x + b * p.log_1mx);
  if (x < (a + 1.0) / (a + b + 2.0)) return continued_fraction(a, b, x, fault) * bt / a;
  return 1.0 - continued_fraction(b, a, 1.0 - x, fault) * bt / b;
}

}  // namespace tarvel

#endif
