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

// Several fractions at once, in lanes: the lanes are packed two to a vector
// of doubles, whose arithmetic is the IEEE arithmetic of each element on its
// own, so a lane computes what the loop above computes, bit for bit, and a
// vector division serves two lanes in the time of one scalar division.  The
// fractions go in groups of kGroup consecutive ones (neighbours in a row
// take similar numbers of iterations), all lanes of a group stepping
// through the iterations together: a lane's cf is taken at the first
// iteration whose change passes the test, and whatever the lane computes
// after that is never read.  The group ends when every lane has converged
// or at the iteration limit, where the first lane that has not converged is
// the failure.  Lanes past the end of the input compute on neutral values
// (aa = 0, which converges at once).
namespace {

typedef double Pair __attribute__((vector_size(16)));
typedef long long PairBits __attribute__((vector_size(16)));

inline Pair splat(double v) { return Pair{v, v}; }
inline PairBits bits(Pair v) { return reinterpret_cast<PairBits>(v); }
inline Pair from_bits(PairBits v) { return reinterpret_cast<Pair>(v); }
inline Pair magnitude(Pair v) { return from_bits(bits(v) & 0x7fffffffffffffffLL); }
// where ? a : b, lane by lane, for a mask of all-ones or all-zeros lanes.
inline Pair select(PairBits where, Pair a, Pair b) { return from_bits((where & bits(a)) | (~where & bits(b))); }

// floored() of each lane: |v| < kFloor (false for NaN) gives kFloor.
inline Pair floored(Pair v) {
  return select(reinterpret_cast<PairBits>(magnitude(v) < splat(kFloor)), splat(kFloor), v);
}

constexpr int kPairs = 2;
constexpr int kGroup = 2 * kPairs;

}  // namespace

int continued_fractions(const double *a, const double *b, const double *x, int count, double *cf) {
  const Pair one = splat(1.0);
  for (int first = 0; first < count; first += kGroup) {
    Pair la[kPairs], lb[kPairs], lx[kPairs], qab[kPairs], qap[kPairs], qam[kPairs];
    Pair c[kPairs], d[kPairs], h[kPairs], result[kPairs];
    PairBits done[kPairs];
    for (int p = 0; p < kPairs; ++p) {
      const int j0 = first + 2 * p, j1 = j0 + 1;
      la[p] = Pair{j0 < count ? a[j0] : 1.0, j1 < count ? a[j1] : 1.0};
      lb[p] = Pair{j0 < count ? b[j0] : 1.0, j1 < count ? b[j1] : 1.0};
      lx[p] = Pair{j0 < count ? x[j0] : 0.0, j1 < count ? x[j1] : 0.0};
      qab[p] = la[p] + lb[p];
      qap[p] = la[p] + one;
      qam[p] = la[p] - one;
      c[p] = one;
      d[p] = one - (qab[p] * lx[p]) / qap[p];
      d[p] = one / floored(d[p]);
      h[p] = d[p];
      result[p] = h[p];
      done[p] = PairBits{0, 0};
    }
    bool all_done = false;
    for (int m = 1; m <= kMaxIterations && !all_done; ++m) {
      const Pair dm = splat(m);
      const Pair m2 = splat(2 * m);
      all_done = true;
      for (int p = 0; p < kPairs; ++p) {
        Pair aa = (lb[p] - dm) * dm * lx[p] / ((qam[p] + m2) * (la[p] + m2));
        d[p] = one / floored(one + aa * d[p]);
        c[p] = floored(one + aa / c[p]);
        h[p] = h[p] * (c[p] * d[p]);
        aa = -(la[p] + dm) * (qab[p] + dm) * lx[p] / ((qap[p] + m2) * (la[p] + m2));
        d[p] = one / floored(one + aa * d[p]);
        c[p] = floored(one + aa / c[p]);
        const Pair del = c[p] * d[p];
        h[p] = h[p] * del;
        const PairBits passed = reinterpret_cast<PairBits>(magnitude(del - one) < splat(kTolerance));
        result[p] = select(done[p], result[p], h[p]);
        done[p] = done[p] | passed;
        all_done = all_done && done[p][0] != 0 && done[p][1] != 0;
      }
    }
    for (int l = 0; l < kGroup && first + l < count; ++l) {
      if (done[l / 2][l % 2] == 0) return first + l;
      cf[first + l] = result[l / 2][l % 2];
    }
  }
  return count;
}

}  // namespace tarvel
