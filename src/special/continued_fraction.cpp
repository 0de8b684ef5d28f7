// The continued fraction of the incomplete beta function by the modified
// Lentz method.  The fraction stops at the first odd step whose relative
// change |del - 1| is below 3e-7; a NaN change never passes the test, so a
// NaN argument runs into the iteration limit.
#include <cmath>
#include <limits>

#include "special/special_internal.h"

// The width of four lanes needs GCC's target pragma and its processor
// check, on x86-64.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define TARVEL_WIDE_FRACTIONS 1
#else
#define TARVEL_WIDE_FRACTIONS 0
#endif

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

// Several fractions at once, in lanes (special/fraction_lanes.h): two to
// a 16-byte vector everywhere, and four to a 32-byte vector where the
// processor has AVX2 (x86-64 with GCC), chosen at each call.  A vector
// division serves its lanes in about the time of one scalar division, and
// the lanes' bits are those of the loop above at either width.
namespace {

namespace two_lanes {
constexpr int kLanes = 2;
#include "special/fraction_lanes.h"
}  // namespace two_lanes

#if TARVEL_WIDE_FRACTIONS
#pragma GCC push_options
#pragma GCC target("avx2")
namespace four_lanes {
constexpr int kLanes = 4;
#include "special/fraction_lanes.h"
}  // namespace four_lanes
#pragma GCC pop_options
#endif

}  // namespace

int continued_fractions_portable(const double *a, const double *b, const double *x, int count, double *cf) {
  return two_lanes::fractions(a, b, x, count, cf);
}

bool wide_fractions_available() {
#if TARVEL_WIDE_FRACTIONS
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

int continued_fractions_wide(const double *a, const double *b, const double *x, int count, double *cf) {
#if TARVEL_WIDE_FRACTIONS
  return four_lanes::fractions(a, b, x, count, cf);
#else
  return two_lanes::fractions(a, b, x, count, cf);
#endif
}

int continued_fractions(const double *a, const double *b, const double *x, int count, double *cf) {
  return wide_fractions_available() ? continued_fractions_wide(a, b, x, count, cf)
                                    : continued_fractions_portable(a, b, x, count, cf);
}

}  // namespace tarvel
