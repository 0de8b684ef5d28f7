// betacf: the continued fraction of the incomplete beta function
// (special/continued_fraction.cpp), ending the process when it does not
// converge.
#include "special/special_internal.h"
#include "tarvel.h"

extern "C" double betacf(double a, double b, double x) {
  tarvel::Fault fault = tarvel::Fault::none;
  const double cf = tarvel::continued_fraction(a, b, x, fault);
  tarvel::die_on(fault);
  return cf;
}
