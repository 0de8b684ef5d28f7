// The incomplete beta function split into its parts, so that callers that
// evaluate many values of one Bernstein row can form the log-gamma values and
// the logarithms of x and 1 - x once and reuse them as the very same doubles.
// I_x(a, b) computed here is bit-identical to betai(a, b, x).
#ifndef TARVEL_SPECIAL_INTERNAL_H
#define TARVEL_SPECIAL_INTERNAL_H

#include <cmath>

#include "frame/messages.h"
#include "tarvel.h"

namespace tarvel {

// Logarithms of one point, formed once per point.
struct PointLogs {
  double x;
  double log_x;    // log(x)
  double log_1mx;  // log(1 - x)
};

inline PointLogs point_logs(double x) { return PointLogs{x, std::log(x), std::log(1.0 - x)}; }

// I_x(a, b) from lg_ab = gammln(a + b), lg_a = gammln(a), lg_b = gammln(b).
// The prefactor's terms are added left to right, as betai adds them.
inline double betai_parts(double a, double b, const PointLogs &p, double lg_ab, double lg_a, double lg_b) {
  const double x = p.x;
  if (x < 0.0 || x > 1.0) ErrorMessage(msg::kBetai);
  double bt;
  if (x == 0.0 || x == 1.0)
    bt = 0.0;
  else
    bt = std::exp(lg_ab - lg_a - lg_b + a * p.log_x + b * p.log_1mx);
  if (x < (a + 1.0) / (a + b + 2.0)) return betacf(a, b, x) * bt / a;
  return 1.0 - betacf(b, a, 1.0 - x) * bt / b;
}

}  // namespace tarvel

#endif
