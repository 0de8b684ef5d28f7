// The density behind the local false discovery rate: a non-increasing
// density estimate f on [0, 1] fitted to a sample of p-values, so that
// lfdr(p) = min(1, pi0 / f(p)) is non-decreasing in p.
//
// What f is.  Each p-value is carried to the z-scale, z = -Phi^{-1}(p)
// (Phi the standard normal distribution function; p is first clamped to
// [DBL_MIN, 1 - 2^-53], so z lies in about [-8.3, 37.5]).  On that scale the
// null p-values are standard normal, and a Gaussian kernel density estimate
//   h(z) = (1 / (n b)) sum_i phi((z - z_i) / b)
// with the fixed bandwidth b = 0.4 n^(-1/10) is formed (the reference scale
// is the null's, 1, so ties, equal values and tiny samples cannot make b
// collapse).  Carried back to [0, 1] with its Jacobian, h gives the density
//   f0(p) = h(z) / phi(z),   z = -Phi^{-1}(p),
// which integrates to 1 over [0, 1].  f is the largest non-increasing
// function below f0 along the data: on a grid in z from min z_i - 4b to
// max z_i with spacing about b / 8 (at most 16384 points), log f0 is taken
// at every grid point that carries sample weight (and at the points of the
// margin below min z_i), its running minimum is formed from the largest z
// down, grid points without weight are filled by linear interpolation in z
// between their neighbours, and f is linear in p between the grid points
// (constant beyond the last one on each side; inside a run of equal values
// only the run's ends are kept).  log f is kept within [-700, 700], so f is
// finite and positive.  f0 has mass 1, so f has mass at most 1: close to 1
// when the sample holds signal (0.97 to 0.999 in the tests), lower for an
// all-null sample (about 0.94 at n = 1000 and 0.78 at n = 100000 uniform
// values), where the running minimum follows the low excursions of the
// sparse upper tail of z; pi0 / f is then at least 1 nearly everywhere, and
// the local FDR 1.
//
// How the z_i are formed.  No quantile is taken per value: each value falls
// into one of about 9400 fixed fine bins read off the bits of p (or of
// 1 - p above 1/2): its binary exponent and the top mantissa bits, a fixed
// fraction of each octave, each bin narrower than 0.01 on the z-scale.  A
// value's z_i is the z of its bin's middle (to within 2e-5), and the bins'
// counts are spread onto the grid by linear binning.
//
// Cost.  The fit reads the sample once (a few ns per value: the bin of a
// value and one increment); its other work depends on the bins and the grid
// only: the z of the occupied bins, a convolution with the kernel cut at
// 7 b, and the grid.  It does not sort.  During the fit memory is the bins
// (about 40 KB of counts) and a few arrays of the grid's size, never O(n);
// after it, two arrays of at most the grid's size and a table of 2 bytes
// per fine bin (about 19 KB) that finds a value's knot.  Counts and grid
// weights are exact integers (fixed point), so the fit does not depend on
// the order of the values, to the last bit.
#ifndef TARVEL_FDR_LFDR_DENSITY_H
#define TARVEL_FDR_LFDR_DENSITY_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tarvel_fdr.h"

namespace tarvel_fdr {

class LfdrDensity {
 public:
  // Fits f to values[0 .. n-1] (n >= 1, every value in [0, 1], no NaN; the
  // values need not be sorted and are not changed) with pi0 in [0, 1], the
  // estimate of the fit.  f does not depend on pi0: the local FDR divides
  // pi0 by f.  May throw std::bad_alloc; nothing else fails.
  void fit(const double *values, std::size_t n, double pi0);

  // f(x) for x in [0, 1] (x outside is treated as the nearer end): finite,
  // positive and non-increasing in x.  Before any fit, f is 1 (uniform).
  // The knot below x is found from the fine bin of x (a table lookup and a
  // short scan), in O(1).
  double operator()(double x) const;

  // The same f(x), its knot found by a binary search over all the knots:
  // the plain form of operator(), which gives the same bits.
  double by_bisection(double x) const;

  // out[i] = min(1, pi0 / f(p[i])) for i < m, NaN where p[i] is NaN (p in
  // [0, 1] otherwise; out may be p): the local FDR, with f as operator()
  // gives it, to the bit.
  void local_fdr(const double *p, std::size_t m, double pi0, double *out) const;

  // The knots of f (the p at its grid points, decreasing).
  const std::vector<double> &knots() const { return knots_; }

  // The kernel's bandwidth on the z-scale for a sample of n values.
  static double bandwidth(std::size_t n);

 private:
  // Grid points in decreasing p (increasing z) and f there, non-decreasing.
  std::vector<double> knots_;
  std::vector<double> heights_;
  // Per fine bin (see lfdr_density.cpp), the first knot that is not above
  // every value of the bin: the index where a scan for the first knot at
  // or below a value of the bin may start.
  std::vector<std::uint16_t> first_knot_;
  std::size_t steps_ = 0;  // the longest scan from a first knot
};

// -Phi^{-1}(p), the upper-tail standard normal quantile, for p in (0, 1).
double upper_normal_quantile(double p);

}  // namespace tarvel_fdr

#endif
