// Orderings shared by forder, Rank, Median and the search.
#ifndef TARVEL_ORDER_INTERNAL_H
#define TARVEL_ORDER_INTERNAL_H

#include <cmath>

namespace tarvel {

// A strict weak order on doubles that agrees with < on numbers and puts
// NaN after every number.  -0.0 and +0.0 are equal, as they are under ==.
inline bool before_nan_last(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// Index of the first smallest value of v[0..n-1], NaN values ranking last;
// 0 when every value is NaN.  This is pos[0] - 1 of forder.  Requires n >= 1.
inline int first_minimum(const double *v, int n) {
  int best = 0;
  for (int i = 1; i < n; ++i)
    if (before_nan_last(v[i], v[best])) best = i;
  return best;
}

}  // namespace tarvel

#endif
