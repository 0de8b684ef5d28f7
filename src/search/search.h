// The search for (r, k) and the estimate at a pair, as values: failures come
// back as a Fault, nothing is printed.  est_rk and the host library both sit
// on these, so their pairs and estimates are the same bits.
#ifndef TARVEL_SEARCH_SEARCH_H
#define TARVEL_SEARCH_SEARCH_H

#include <cstdint>

#include "frame/fault.h"
#include "search/path.h"
#include "search/prepared_sample.h"

namespace tarvel {

class BasisStore;

namespace search {

struct Settings {
  int r_start;
  int k_start;
  int k_limit;
  int rise_tolerance;
  int patience;
  bool approx;  // mse_pi0_approx; otherwise mse_pi0_est
  bool smooth;  // cell heights from the smoothed distribution function
};

struct Pair {
  int r;
  int k;
};

// The pair est_rk chooses for sample[0 .. n-1] (est_rk's contract and its
// answer outside it: the starting pair).  On a fault pair is left as it was.
Fault find_pair(const double *sample, int n, const Settings &settings, Pair &pair);

// The estimate at the pair (r, k), 1 <= r <= k, k >= 3, n >= 1, built as one
// pass of the search for k builds it: heights[0 .. k-1] receives the cell
// heights of the density (from the smoothed distribution function when
// smooth), *pi0_raw the mean of the density at the grid points
// (k - r)/k .. (k - 1)/k, and *criterion the value of the chosen criterion
// for r at that pass.
Fault estimate_at(const double *sample, int n, int r, int k, bool approx, bool smooth, double *heights,
                  double *pi0_raw, double *criterion);

// find_pair, then estimate_at the pair it found, reading the sample once
// where the two can share its preparation.  heights needs room for
// max(k_start, k_limit - 1) values.  The same bits as the two calls.
//
// With a path, every (r, k) at which the search evaluated its criterion is
// appended to it in the order of evaluation, with the value (each point
// once: a pass visits each r once and the phases each k once).  When the
// pair found is not among them (no pass ran, or no candidate improved on
// the starting pair), the pair follows with the estimate's criterion, so
// the path always holds the pair and *criterion at it, bit for bit.  The
// path costs the search nothing when it is null.
//
// With at_or_below (room for max(k_start, k_limit - 1) + 1 counts), the
// number of values v <= j/k at the pair's grid points j = 0 .. k follows,
// read off the preparation the estimate was made from: the counts a
// comparison of every value with double(j) / double(k) gives.
//
// With a store (bernstein/basis_store.h), the passes read the basis values
// from it and keep there those they evaluate, for later passes and later
// calls: the same bits as without it.  The store is the caller's, used by
// this call alone while it runs.
Fault find_pair_and_estimate(const double *sample, int n, const Settings &settings, Pair &pair, double *heights,
                             double *pi0_raw, double *criterion, Path *path = nullptr,
                             std::uint64_t *at_or_below = nullptr, BasisStore *store = nullptr);

// find_pair_and_estimate over counts (PreparedSample::prepare_counts) of
// n >= 1 values, prepared for every degree 1 .. max(k_start, k_limit - 1):
// the same bits as find_pair_and_estimate on the values counted.
Fault find_pair_and_estimate_counts(const PreparedSample &prepared, double n, const Settings &settings, Pair &pair,
                                    double *heights, double *pi0_raw, double *criterion, Path *path = nullptr,
                                    BasisStore *store = nullptr);

}  // namespace search
}  // namespace tarvel

#endif
