// The two error criteria for the pi0 estimate of a pair (r, k), written once
// for the exported criteria (criteria.cpp) and for the passes of the search
// (search/pass.cpp), so the same (r, k) gives the same bits everywhere.
//
// Both criteria average a Bernstein polynomial of degree k - 1 over the upper
// points z_j = 1 - j/k, j = 1..r, with the weights
//   w_i = (B(i; k-1; z_1) + ... + B(i; k-1; z_r)) / r,
// summed from 0 in increasing j and divided once by r.  The callers keep the
// undivided sums for all i and grow them one upper point at a time
// (add_upper_row); that is the same sequence of additions as a fresh sum per
// weight.  The formulas below read the weights through an accessor
// weight(i), so a caller may hold them divided or not.  The sample size n
// enters as a double: exact for any count up to 2^53.
#ifndef TARVEL_BERNSTEIN_CRITERION_H
#define TARVEL_BERNSTEIN_CRITERION_H

#include <cmath>
#include <cstdint>

#include "bernstein/row.h"
#include "frame/fault.h"

namespace tarvel {

// The upper point z_j = 1 - j/k, formed as 1.0 minus (j / k).  It can differ
// in the last bit from the grid value (k - j)/k.
inline double upper_point(std::int64_t j, int k) { return 1.0 - static_cast<double>(j) / static_cast<double>(k); }

// Adds B(i; k - 1; z_j), i = 0 .. k - 1, to sums[i].
inline void add_upper_row(double *sums, std::int64_t j, int k, IntLogGamma lg, Fault &fault) {
  for_each_basis(k - 1, upper_point(j, k), lg, fault, [&](int i, double b) { sums[i] = sums[i] + b; });
}

// hk: the sum of the squared weights, from 0 in increasing i.
template <class Weight>
double squared_weights(int k, const Weight &weight) {
  double h = 0.0;
  for (int i = 0; i < k; ++i) {
    const double w = weight(i);
    h = h + w * w;
  }
  return h;
}

// The direct criterion.  top is the top-cell height b = (S[k] - S[k-1]) k of
// the smoothed distribution function S, increment(i) = S[i + 2] - S[i + 1]
// (each weight paired with the increment of the cell above it; the sum has
// k - 1 terms, so w_{k-1} takes no part) and h = hk(r, k).
template <class Weight, class Increment>
double direct_criterion(double n, int k, double top, double h, const Weight &weight,
                        const Increment &increment) {
  const double dk = k;
  double t = 0.0;
  for (int i = 0; i <= k - 2; ++i) t = t + increment(i) * weight(i);
  const double d = t * dk;
  const double v = ((dk * top) * h) / n;
  return (d - top) * (d - top) + v;
}

// What the approximate criterion reads of the slope at t_i = i/(k - 1):
// |slope[i]|, |u - t_i| with u = 1 - 1/k, and |slope[i] t_i|.
struct SlopeTerm {
  double abs_slope;
  double distance;
  double abs_slope_t;
};

inline SlopeTerm slope_term(double slope, int i, int k) {
  const double dk = k;
  const double t_i = static_cast<double>(i) / (dk - 1.0);
  const double u = 1.0 - 1.0 / dk;
  return SlopeTerm{std::fabs(slope), std::fabs(u - t_i), std::fabs(slope * t_i)};
}

// The approximate criterion.  p is the upper mean of the density (its value
// for pi0), term(i) the SlopeTerm of slope i, abs_slope_rev0 = |slope_rev[0]|
// and h = hk(r, k).
template <class Weight, class Term>
double approx_criterion(double n, int k, double p, double abs_slope_rev0, double h, const Weight &weight,
                        const Term &term) {
  const double dk = k;
  double s_h = 0.0;
  double s_t = 0.0;
  double s_d = 0.0;
  for (int i = 0; i < k; ++i) {
    const double w = weight(i);
    const SlopeTerm st = term(i);
    const double a = st.abs_slope * w;
    s_h = s_h + a;
    s_d = s_d + st.distance * a;
    s_t = s_t + st.abs_slope_t * w;
  }
  const double beta = ((0.5 * s_h + s_t) / dk + abs_slope_rev0) / dk + s_d;
  const double v = ((dk * p) * h) / n;
  return beta * beta + v;
}

// The upper mean P = (density[k - r] + ... + density[k - 1]) / r, summed
// from 0 in increasing index.
inline double upper_mean(const double *density, int r, int k) {
  double sum = 0.0;
  for (std::int64_t i = static_cast<std::int64_t>(k) - r; i <= k - 1; ++i) sum = sum + density[i];
  return sum / static_cast<double>(r);
}

}  // namespace tarvel

#endif
