// One pass of the search for a given k: the density estimate built from the
// sample, and the error criterion for every candidate r, evaluated with the
// same arithmetic as ecdf, Bf, Bernstein_polynom, hk and the two criteria,
// bit for bit, but without repeating work:
//  - the distribution function is read from the prepared sample (exact);
//  - every Bernstein row evaluates each incomplete beta value once and takes
//    its log-gamma values from one table per pass;
//  - the averaging weights for r are running sums over the upper points in
//    increasing j, which is the same sequence of additions as a fresh sum,
//    so the criterion for r costs one new basis row plus O(k) work, and no
//    basis value is evaluated twice in a pass;
//  - only what the chosen criterion reads is formed (and the density when
//    the caller asks for it).
// Memory is O(k).  Failures (refused memory, a fraction that does not
// converge) are recorded, never fatal: see fault().
#ifndef TARVEL_SEARCH_PASS_H
#define TARVEL_SEARCH_PASS_H

#include <cstdint>

#include "frame/fault.h"
#include "frame/memory.h"
#include "search/prepared_sample.h"

namespace tarvel {

class BasisStore;

// The Bernstein basis of one degree d at the points i / (d + 1), i = 0 ..
// d + 1: B(l; d; i / (d + 1)) for l = 0 .. d.  A pass for k evaluates the
// basis of degree k - 1 at the grid points i / k (for the density) and
// that of degree k - 2 at the points i / (k - 1) (for the slopes of the
// approximate criterion): the first is the second of the pass for k + 1,
// the second the first of the pass for k - 1, the next passes of the
// search in either phase.  The points are formed as the passes form them
// (i / k as a double division) and the values come from for_each_basis
// with the same log-gamma values, so a set kept from one pass has the bits
// the next one would compute.
class RowSet {
 public:
  // The most doubles a set may hold; larger degrees are not kept.
  static constexpr std::uint64_t kMaxValues = std::uint64_t{1} << 15;

  int degree() const { return degree_; }
  // Makes room for degree d and marks the set as holding none; false
  // (without a fault: keeping rows is only a saving) when d is too large
  // or the memory is refused.
  bool make(int d);
  // Marks the rows as complete for their degree.
  void complete(int d) { degree_ = d; }
  double *row(int i) { return values_.get() + static_cast<std::size_t>(i) * static_cast<std::size_t>(room_ + 1); }
  const double *row(int i) const {
    return values_.get() + static_cast<std::size_t>(i) * static_cast<std::size_t>(room_ + 1);
  }

 private:
  WorkArray<double> values_;
  int room_ = -1;    // the degree the memory is laid out for
  int degree_ = -1;  // the degree held; -1 while none is
};

// The two sets the last pass evaluated, for the next pass of the search.
class RowCache {
 public:
  // The set of degree d, or nullptr.
  const RowSet *find(int d) const;
  // A set to fill with degree d, one that holds neither of the degrees
  // `keep` and `keep2` and is not `taken`; nullptr when none can be had.
  RowSet *spare(int d, int keep, int keep2, const RowSet *taken);

 private:
  RowSet sets_[2];
};

class Pass {
 public:
  // k >= 3, n >= 1.  approx selects mse_pi0_approx, smooth cell heights
  // from the smoothed distribution function; with_density forms the
  // heights and the density for the direct criterion too.  With a cache,
  // the basis rows the density and the slopes need are read from it when
  // the pass before evaluated them, and the ones evaluated here are kept
  // in it for the next pass; the results are the same bits either way.
  // With a store, the basis values are read from it (and kept in it) in
  // place of the cache, and the sums over them run along the points; a
  // family the store cannot give is evaluated as without it.
  Pass(const PreparedSample &sample, double n, int k, bool approx, bool smooth, bool with_density = false,
       RowCache *cache = nullptr, BasisStore *store = nullptr);
  Pass(const Pass &) = delete;
  Pass &operator=(const Pass &) = delete;

  // The first failure met so far; Fault::none when every value is good.
  Fault fault() const { return fault_; }

  // The criterion value of candidate r, 1 <= r <= k.  Candidates may be
  // asked for in any order; rows are added as far as the largest r asked.
  // NaN after a failure.
  double criterion(int r);

  // The number of upper points whose basis rows have been added so far.
  int rows_added() const { return rows_; }

  // The cell heights (k values) and the density at the grid (k + 1
  // values), formed when the criterion is approx or with_density was given.
  const double *heights() const { return heights_; }
  const double *density() const { return density_; }

 private:
  void add_row();  // adds the row of the next upper point to the weight sums
  double criterion_for_current_r() const;

  double n_;  // the sample size, exact as a double up to 2^53
  int k_;
  bool approx_;
  Fault fault_;
  WorkArray<double> store_;
  // Views into store_.
  double *lg_;          // lg_[m] = gammln(m), m = 1 .. k + 1
  double *grid_;        // j / k, j = 0 .. k
  double *cdf_;         // distribution function at the grid
  double *cdf_smooth_;  // Bf of cdf
  double *heights_;     // cell heights
  double *density_;     // Bf of heights
  double *increment_;   // direct: cdf_smooth[i + 2] - cdf_smooth[i + 1]
  double *abs_slope_;   // approx: |slope[i]|
  double *distance_;    // approx: |u - t_i|
  double *abs_slope_t_; // approx: |slope[i] * t_i|
  double *diffs_;       // approx: density[l + 1] - density[l], for the slopes
  double *wsum_;        // running weight sums over the upper points added so far
  double *err_;         // err_[r], for r = 1 .. rows_
  const RowSet *density_rows_ = nullptr;  // the density's basis rows, when a cache holds them
  BasisStore *basis_ = nullptr;  // the store of basis values, or nullptr
  double top_;          // direct: the top-cell height b
  double abs_slope_rev0_;
  int rows_;  // number of upper points added to wsum_
};

}  // namespace tarvel

#endif
