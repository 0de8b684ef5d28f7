// The standard error of the raw pi0 at a pair (r, k) over independent
// samples.
//
// The raw estimate is linear in the empirical distribution function at the
// grid points j/k: with F_j the share of values at or below j/k, the
// (smoothed) distribution function, the cell heights, the density at the
// grid points and the mean over the r upper points are each linear, so
// pi0_raw = sum_j c_j F_j.  Written over the grid cells (cell 0 the values
// equal to 0, cell m the values in ((m-1)/k, m/k]) it is sum_m d_m P_m with
// P_m the cell's share and d_m = sum_{j >= m} c_j: the mean of d over the
// sample.  Its variance over independent draws of n values is therefore
// sum_m P_m (d_m - pi0_raw)^2 / n, the multinomial variance, and the
// standard error the square root of that with the observed shares.
#ifndef TARVEL_FDR_PI0_SE_H
#define TARVEL_FDR_PI0_SE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvel {
class BasisStore;
}

namespace tarvel_fdr {

// at_or_below[j], j = 0 .. k: the number of the n values v <= j/k, the grid
// point formed as double(j) / double(k).
std::vector<std::uint64_t> grid_counts(const double *values, std::size_t n, int k);

// The standard error above from at_or_below[0 .. k] of n values, for
// 1 <= r <= k, k >= 3, with the heights from the smoothed distribution
// function when smooth.  NaN when an incomplete beta value does not
// converge (the search would have met that first).  With a store the basis
// values are read from it (or kept in it): the same bits.
double pi0_standard_error(const std::uint64_t *at_or_below, double n, int r, int k, bool smooth,
                          tarvel::BasisStore *store = nullptr);

}  // namespace tarvel_fdr

#endif
