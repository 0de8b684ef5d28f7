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
// function below f0 along the data: on a grid of G = 4096 points in z from
// min z_i - 4b to max z_i, log f0 is taken at every grid point that carries
// sample weight (and at the points of the margin below min z_i), its running
// minimum is formed from the largest z down, grid points without weight are
// filled by linear interpolation in z between their neighbours, and f is
// linear in p between the grid points (constant beyond the last one on each
// side).  log f is kept within [-700, 700], so f is finite and positive.
// f0 has mass 1, so f has mass at most 1: close to 1 when the sample holds
// signal (0.97 to 0.999 in the tests), lower for an all-null sample (about
// 0.94 at n = 1000 and 0.78 at n = 100000 uniform values), where the running
// minimum follows the low excursions of the sparse upper tail of z; pi0 / f
// is then at least 1 nearly everywhere, and the local FDR 1.
//
// The fit reads the sample twice and keeps only the grid: after it, memory
// is two arrays of G doubles.  Its work is O(n) plus a fixed O(G K)
// convolution (K the kernel's reach in grid points); it does not sort.  The
// grid weights are exact integers (fixed point), so the fit does not depend
// on the order of the values, to the last bit.
#ifndef TARVEL_FDR_LFDR_DENSITY_H
#define TARVEL_FDR_LFDR_DENSITY_H

#include <cstddef>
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
  double operator()(double x) const;

  // The kernel's bandwidth on the z-scale for a sample of n values.
  static double bandwidth(std::size_t n);

 private:
  // Grid points in decreasing p (increasing z) and f there, non-decreasing.
  std::vector<double> knots_;
  std::vector<double> heights_;
};

// -Phi^{-1}(p), the upper-tail standard normal quantile, for p in (0, 1).
double upper_normal_quantile(double p);

}  // namespace tarvel_fdr

#endif
