// betai: the regularised incomplete beta function I_x(a, b).
//
// The fraction is evaluated directly below x = (a + 1)/(a + b + 2) and in the
// exchanged form 1 - I_{1-x}(b, a) from there on (equality included), where it
// converges fastest.  At x = 0 and x = 1 the prefactor is 0 and the fraction
// converges at once, so the results there are exactly 0 and 1.
#include "special/special_internal.h"
#include "tarvel.h"

// betai_parts checks x before any other work; the log-gamma values formed
// for it first cannot fail.
extern "C" double betai(double a, double b, double x) {
  tarvel::Fault fault = tarvel::Fault::none;
  const double v = tarvel::betai_parts(a, b, tarvel::point_logs(x), gammln(a + b), gammln(a), gammln(b), fault);
  tarvel::die_on(fault);
  return v;
}
