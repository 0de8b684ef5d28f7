// gammln: ln Gamma(x) by a six-term series of Lanczos type.
//
// The coefficients, the scale factor and the order of evaluation are fixed:
// other routines (choose, and through betai every Bernstein value) depend on
// the exact doubles this series produces, so it is never replaced by a
// library log-gamma.  Relative accuracy is about 1e-10 for x > 0.
#include <cmath>

#include "tarvel.h"

extern "C" double gammln(double x) {
  static constexpr double kCoef[6] = {76.18009172947146,     -86.50532032941678,    24.01409824083091,
                                      -1.231739572450155,    0.001208650973866179, -5.395239384953e-06};
  // One unit in the last place above the double nearest to sqrt(2 pi); the
  // stored value is the one the series was fitted with.
  static constexpr double kScale = 2.5066282746310007;
  double t = x + 5.5;
  t = t - (x + 0.5) * std::log(t);
  double s = 1.000000000190015;
  double y = x;
  for (double c : kCoef) {
    y = y + 1.0;
    s = s + c / y;
  }
  return std::log((s * kScale) / x) - t;
}
