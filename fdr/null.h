// The null distribution of the p-values, estimated from the part of the
// sample the nulls dominate.
//
// Two families, each with a centre mu and a spread s on the z-scale:
//   one-sided  z = Phi^-1(1 - p) ~ N(mu, s^2):
//              F0(p) = Phi((mu + Phi^-1(p)) / s);
//   two-sided  z = Phi^-1(1 - p/2) ~ |N(mu, s^2)|, mu >= 0:
//              F0(p) = Phi((mu - c) / s) + Phi((-c - mu) / s), c = -Phi^-1(p/2).
// (mu, s) = (0, 1) is the uniform null in both.
//
// The estimate reads the values at or above kNullFrom only, in a few dozen
// coarse bins over [kNullFrom, 1] whose edges are edges of the fine bins of
// the local-FDR density (lfdr_density.h): so the counts of a sample's values
// and those of its fine bins (what a tally keeps) give the same coarse
// counts, and the same estimate to the last bit.  Each family is fitted by
// maximum likelihood of the binned model truncated to [kNullFrom, 1] (bin j
// has probability (F0(e_{j+1}) - F0(e_j)) / (1 - F0(e_0))), by Newton's
// method on (mu, log s) with a bounded number of steps; the family with the
// larger log-likelihood is kept, and the standard errors come from the
// observed information there.
#ifndef TARVEL_FDR_NULL_H
#define TARVEL_FDR_NULL_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvel_fdr {

// The estimate; sides 0 (and NaN elsewhere) when the sample gives none.
struct NullEstimate {
  int sides = 0;
  double centre;
  double centre_se;
  double spread;
  double spread_se;
  double loglik;   // of the family kept, at its estimate
  std::uint64_t region = 0;  // values at or above the region's lower end
  NullEstimate();
};

// The lower end of the region the estimate reads (an edge of the fine bins;
// chosen by measurement, see fit.cpp).  Below kNullMinRegion values in the
// region there is no estimate.
constexpr double kNullFrom = 12.0 / 64.0;
constexpr std::uint64_t kNullMinRegion = 50;

// The most coarse bins any region has (from = 1/8 gives 37).
constexpr std::size_t kNullMaxBins = 40;

// The coarse bins: edges[0] = from < edges[1] < ... < edges.back() = 1, and
// for every fine bin at or above from (lfdr_bin_of) the coarse bin it falls
// into.  `from` must be a multiple of 1/64 in [1/8, 1/2).
class NullBins {
 public:
  explicit NullBins(double from);
  const std::vector<double> &edges() const { return edges_; }
  std::size_t count() const { return edges_.size() - 1; }
  // The coarse counts of values[0 .. n-1] (each in [0, 1], no NaN).
  std::vector<std::uint64_t> of_values(const double *values, std::size_t n) const;
  // The coarse counts from the counts of the fine bins (lfdr_bin_count()
  // of them).
  std::vector<std::uint64_t> of_fine(const std::uint64_t *fine) const;
  // The coarse bin of fine bin b, or -1 below the region.
  int of_fine_bin(std::size_t b) const;

 private:
  std::vector<double> edges_;
  std::size_t first_ = 0;             // the fine bin of edges[0]
  std::vector<std::int16_t> coarse_;  // per fine bin from first_ on
};

// The estimate from coarse counts over the bins.
NullEstimate estimate_null(const NullBins &bins, const std::uint64_t *counts);

// The estimate of one family alone (sides 1 or 2).
NullEstimate estimate_null_family(const NullBins &bins, const std::uint64_t *counts, int sides);

// The estimate of values[0 .. n-1], and of a tally's fine bins, with the
// default region.
NullEstimate estimate_null_of_values(const double *values, std::size_t n);
NullEstimate estimate_null_of_fine(const std::uint64_t *fine);

// F0(p) of one family (sides 1 or 2) for p in [0, 1]: 0 at 0, 1 at 1,
// non-decreasing; the tails through erfc, so small F0 keeps its precision.
double null_cdf(int sides, double centre, double spread, double p);

// The log-likelihood of (centre, spread) under the family `sides` for the
// coarse counts, and its gradient and Hessian in (centre, log spread):
// what the estimate maximises, for checks.  -infinity where a bin with
// values has probability 0.
double null_loglik(const NullBins &bins, const std::uint64_t *counts, int sides, double centre, double spread,
                   double grad[2], double hess[4]);

// The estimate of a sample's null with the default region, formed at its
// first use: a fit keeps the coarse counts (a few hundred bytes) and
// estimates the null when its warnings or its null are first read, so a
// caller who reads neither does not pay for the estimate.  get() is
// estimate_null_of_fine of the counts kept, the same bits whenever and on
// whichever thread it is formed.  Any number of threads may call get() at
// once without a lock: a thread that finds no estimate stored forms one of
// its own, stores it unless another thread has begun to, and returns its
// own; every caller gets the same bits.  get() allocates nothing and does
// not throw.
class LazyNullEstimate {
 public:
  LazyNullEstimate() = default;
  LazyNullEstimate(const LazyNullEstimate &) = delete;
  LazyNullEstimate &operator=(const LazyNullEstimate &) = delete;

  // Keeps the coarse counts of the fine-bin counts fine[0 ..
  // lfdr_bin_count() - 1].  Not to be called once get() may run.  May throw
  // std::bad_alloc.
  void keep_fine(const std::uint64_t *fine);
  // Stores an estimate formed already (the empirical null's, read before
  // the fit).  Not to be called once get() may run.
  void set(const NullEstimate &e);

  // The values in the region (known without the estimate).
  std::uint64_t region() const { return region_; }
  NullEstimate get() const;

 private:
  std::array<std::uint64_t, kNullMaxBins> counts_{};
  std::uint64_t region_ = 0;
  // 0: not stored; 1: a thread is storing it; 2: stored (estimate_ may be
  // read after an acquiring load sees 2).
  mutable std::atomic<int> state_{0};
  mutable NullEstimate estimate_;
};

}  // namespace tarvel_fdr

#endif
