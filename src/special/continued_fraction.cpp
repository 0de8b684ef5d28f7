// The continued fraction of the incomplete beta function by the modified
// Lentz method.  The fraction stops at the first odd step whose relative
// change |del - 1| is below 3e-7; a NaN change never passes the test, so a
// NaN argument runs into the iteration limit.
#include <cmath>
#include <limits>

#include "special/special_internal.h"

namespace {
constexpr int kMaxIterations = 10000;
constexpr double kTolerance = 3e-7;
// Substituted for a vanishing denominator before its reciprocal is taken;
// the reciprocal is then 1/1e-30 in double precision, not the literal 1e30.
constexpr double kFloor = 1e-30;

inline double floored(double v) { return std::fabs(v) < kFloor ? kFloor : v; }
}  // namespace

namespace tarvel {

double continued_fraction(double a, double b, double x, Fault &fault) {
  const double qab = a + b;
  const double qap = a + 1.0;
  const double qam = a - 1.0;
  double c = 1.0;
  double d = 1.0 - (qab * x) / qap;
  d = 1.0 / floored(d);
  double h = d;
  for (int m = 1; m <= kMaxIterations; ++m) {
    const double dm = m;
    const double m2 = 2 * m;
    double aa = (b - dm) * dm * x / ((qam + m2) * (a + m2));
    d = 1.0 / floored(1.0 + aa * d);
    c = floored(1.0 + aa / c);
    h = h * (c * d);
    aa = -(a + dm) * (qab + dm) * x / ((qap + m2) * (a + m2));
    d = 1.0 / floored(1.0 + aa * d);
    c = floored(1.0 + aa / c);
    const double del = c * d;
    h = h * del;
    if (std::fabs(del - 1.0) < kTolerance) return h;
  }
  raise(fault, Fault::betacf);
  return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace tarvel
