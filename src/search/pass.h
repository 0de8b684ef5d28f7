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

#include "frame/fault.h"
#include "frame/memory.h"
#include "search/prepared_sample.h"

namespace tarvel {

class Pass {
 public:
  // k >= 3, n >= 1.  approx selects mse_pi0_approx, smooth cell heights
  // from the smoothed distribution function; with_density forms the
  // heights and the density for the direct criterion too.
  Pass(const PreparedSample &sample, int n, int k, bool approx, bool smooth, bool with_density = false);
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

  int n_;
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
  double top_;          // direct: the top-cell height b
  double abs_slope_rev0_;
  int rows_;  // number of upper points added to wsum_
};

}  // namespace tarvel

#endif
