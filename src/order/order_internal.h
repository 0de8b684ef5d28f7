// Orderings shared by forder, iorder, Rank, Median and the search.
#ifndef TARVEL_ORDER_INTERNAL_H
#define TARVEL_ORDER_INTERNAL_H

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "frame/memory.h"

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

// Writes to pos[0..n-1] the 1-based positions of x[0..n-1] in stable
// ascending order under `less`, by sorting (value, position) pairs: ties on
// the value are broken by the position, which makes the order total and so
// the outcome that of a stable sort.  False, with nothing written, when the
// memory of the pairs is refused.  n <= 0 writes nothing.
template <class T, class Less>
bool order_positions(const T *x, int n, int *pos, Less less) {
  if (n <= 0) return true;
  struct Entry {
    T value;
    int pos;
  };
  WorkArray<Entry> entries(static_cast<std::uint64_t>(n));
  if (entries.get() == nullptr) return false;
  for (int i = 0; i < n; ++i) entries[i] = Entry{x[i], i + 1};
  std::sort(entries.get(), entries.get() + n, [&](const Entry &a, const Entry &b) {
    if (less(a.value, b.value)) return true;
    if (less(b.value, a.value)) return false;
    return a.pos < b.pos;
  });
  for (int i = 0; i < n; ++i) pos[i] = entries[i].pos;
  return true;
}

}  // namespace tarvel

#endif
