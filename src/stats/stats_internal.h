// The descriptive statistics of a 0-based sample v[0..n-1], as Mean, Median
// and StDev form them from their 1-based samples: the same additions in the
// same order, so the same bits.  Failures are values here (the exports end
// the process on them).
#ifndef TARVEL_STATS_INTERNAL_H
#define TARVEL_STATS_INTERNAL_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "frame/memory.h"
#include "order/order_internal.h"

namespace tarvel {

// Summed in order from 0.0 and divided once: 0.0/n for n <= 0.
inline double mean_of(const double *v, int n) {
  double sum = 0.0;
  for (std::int64_t i = 0; i < n; ++i) sum += v[i];
  return sum / n;
}

// The middle value of a sorted copy, or for even n the two middle values
// added first and then halved.  n <= 0 has no median and gives NaN.  False,
// *out untouched, when the memory of the copy is refused.
inline bool median_of(const double *v, int n, double *out) {
  if (n <= 0) {
    *out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  WorkArray<double> s(static_cast<std::uint64_t>(n) + 1);
  if (s.get() == nullptr) return false;
  std::copy(v, v + n, s.get());
  std::sort(s.get(), s.get() + n, before_nan_last);
  *out = n % 2 == 1 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) * 0.5;
  return true;
}

// Two passes: the mean first, then the sum of squared deviations from it,
// divided by n - 1.  Requires n >= 2.
inline double stdev_of(const double *v, int n) {
  double sum = 0.0;
  for (std::int64_t i = 0; i < n; ++i) sum += v[i];
  const double mean = sum / n;
  double squares = 0.0;
  for (std::int64_t i = 0; i < n; ++i) squares += (v[i] - mean) * (v[i] - mean);
  return std::sqrt(squares / (n - 1));
}

}  // namespace tarvel

#endif
