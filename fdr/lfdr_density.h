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
// which integrates to 1 over [0, 1].  The running minimum of f0 is taken:
// on a grid in z from min z_i - 4b to max z_i with spacing about b / 8 (at
// most 16384 points), log f0 is taken at every grid point that carries
// sample weight, its running minimum is formed from the largest z down (f
// non-increasing in p), grid points without weight are filled by linear
// interpolation in z between their neighbours, and the margin below min z_i
// takes the level at min z_i, so f is constant from the largest value up to
// p = 1 (past the data h falls off with the kernel's width, far faster than
// phi, and h / phi would drop to 0 there).  Below 10^4 values f above the
// point where the top_count(n) smallest values are reached is at most 1.5
// times its level there.  f is linear in p between the grid
// points (constant beyond the last one on each side; inside a run of equal
// values only the run's ends are kept), log f within [-700, 700].
//
// Its mass.  The running minimum follows the low excursions of f0 where f0
// is flat, so its mass is below 1 (0.93 to 0.99 for samples with signal,
// about 0.8 for all-null ones).  The deficit is filled with the fit's pi0
// as a guide: f is first raised to the floor pi0 (the true density,
// pi0 + (1 - pi0) g, is at least pi0 everywhere, and where f <= pi0 the
// local FDR is 1 with or without the floor), then what is missing goes
// where f is far above pi0 and the local FDR near 0 either way: f +
// c pi0 r^4 with r = (f - pi0) / pi0, c <= 0.03.  If the excess is too small
// for that (little or no signal) it is filled by a higher floor instead,
// which leaves the top as it is; a mass above 1 (a sparse top of a small
// sample) is divided out.
// So f integrates to 1 over [0, 1] to rounding, at every n; when some
// values are exact zeros (or below about DBL_MIN), to 1 less their share,
// which is an atom at 0.  A stretch of the far tail wider than the kernel's
// reach between such values (or a few extreme ones, p = 1e-300) and the
// rest holds the level below it, so it carries no mass of its own.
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

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tarvel_fdr.h"

namespace tarvel_fdr {

class LfdrDensity {
 public:
  // Fits f to values[0 .. n-1] (n >= 1, every value in [0, 1], no NaN; the
  // values need not be sorted and are not changed) with pi0 in [0, 1], the
  // estimate of the fit, which only says where mass missing from the
  // running minimum goes (see above); the local FDR divides any pi0 by the
  // same f.  May throw std::bad_alloc; nothing else fails.
  void fit(const double *values, std::size_t n, double pi0);

  // The same fit from the counts of the values in the fine bins
  // (bins[0 .. lfdr_bin_count() - 1], summing to n, as lfdr_bin_of places
  // them): the same bits as fit on the values counted.
  void fit_counts(const std::uint64_t *bins, std::size_t n, double pi0);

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

  // How many of the smallest values are held near the level of f at the
  // largest of them (f there at most 1.5 times that level):
  // round(1 + 4 log10(10^4 / n)) below 10^4 values (14 at n = 5, 9 at
  // 100, 5 at 1000), 1 from 10^4 on.  The kernel estimate at the smallest
  // value of an all-null sample rests on that value alone: about
  // 1 / (b sqrt(2 pi) z E) with E = n p_(1) exponential, so about one null
  // sample in ten, of any size, has f >= 5 there and a local FDR <= 0.2 at
  // its smallest value; as a share of the values that is ten times larger
  // at 1000 values than at 10^4, 2000 times at 5.  A level shared by k
  // values needs k of them close together to be high, which for nulls
  // grows rarer as about (k / 8)^k / k! (and when it happens, all k get a
  // small local FDR); k as above keeps the share at any n below its level at
  // 10^4 values in the accuracy study (2 per decade did not at 1000 values),
  // and changes only the few smallest values of a sample with signal, whose
  // local FDR is small either way.  Allowing f up to 1.5 times the level
  // above it keeps most of a real signal's steep top while a high f still
  // needs several values close together; a single shared level cost
  // accuracy at 1000 values with pi0 0.95, and twice the level let the share
  // at 2000 values exceed the one at 10^4.
  static std::size_t top_count(std::size_t n);

 private:
  // Grid points in decreasing p (increasing z) and f there, non-decreasing.
  std::vector<double> knots_;
  std::vector<double> heights_;
  // Per fine bin (see lfdr_density.cpp), the first knot that is not above
  // every value of the bin: the index where a scan for the first knot at
  // or below a value of the bin may start.
  std::vector<std::uint16_t> first_knot_;
  std::size_t steps_ = 0;  // the longest scan from a first knot

  template <class Count>
  void fit_bins(const Count *counts, std::size_t n, double pi0);
};

// A density fitted at its first use: a fit keeps what the density is made
// of (the counts of the fine bins, n and pi0) and fits it when the local
// FDR or the density is first read, so that a caller who never asks for
// them does not pay for the fit.  The density is fit_counts of the counts
// kept, the same bits whenever and on whichever thread it is fitted.  Any
// number of threads may call get() at once without a lock: a thread that
// finds no density fits one of its own and publishes it unless another
// thread has published one first (its own is then dropped), so every
// caller reads the one density published, which never changes.  What it
// is fitted from is kept with it: the counts of the fine bins (8 bytes per
// bin, about 75 KB), or for a small sample the fine bin of each value (2
// bytes a value).
class LazyLfdrDensity {
 public:
  LazyLfdrDensity() = default;
  LazyLfdrDensity(const LazyLfdrDensity &) = delete;
  LazyLfdrDensity &operator=(const LazyLfdrDensity &) = delete;
  ~LazyLfdrDensity();

  // Keeps the counts bins[0 .. lfdr_bin_count() - 1] of n >= 1 values and
  // pi0 for the fit.  Not to be called once get() may run.
  void keep(std::vector<std::uint64_t> bins, std::size_t n, double pi0);
  // The same for values[0 .. n-1] (each in [0, 1], no NaN) when n is at
  // most kValuesKeptUpTo: their fine bins are kept, 2 bytes a value, and
  // counted when the density is fitted (the same counts).
  static constexpr std::size_t kValuesKeptUpTo = 4096;
  void keep_values(const double *values, std::size_t n, double pi0);

  // The density: LfdrDensity::fit_counts of what keep() was given, fitted
  // at the first call.  May throw std::bad_alloc; nothing is published
  // then, and a later call tries again.
  const LfdrDensity &get() const;

 private:
  // Only read once keep() or keep_values() has returned.
  std::vector<std::uint64_t> bins_;
  std::vector<std::uint16_t> value_bins_;
  std::size_t n_ = 0;
  double pi0_ = 0.0;
  mutable std::atomic<const LfdrDensity *> density_{nullptr};  // owned
};

// The number of fine bins, and the bin of a p-value in [0, 1] (-0.0 as
// 0.0): what a tally counts for the density.
std::size_t lfdr_bin_count();
std::size_t lfdr_bin_of(double p);
// lfdr_bin_of of p[0 .. m-1] into bins (every p in [0, 1]).
void lfdr_bins_of(const double *p, std::size_t m, std::uint32_t *bins);
// Adds one to counts[lfdr_bin_of(p[i])] for every i < m (every p in [0, 1]):
// the counts of the fine bins in one pass, the bin found inline.
void lfdr_count_bins(const double *p, std::size_t m, std::uint64_t *counts);

// -Phi^{-1}(p), the upper-tail standard normal quantile, for p in (0, 1).
double upper_normal_quantile(double p);

}  // namespace tarvel_fdr

#endif
