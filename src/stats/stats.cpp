// Mean, median and standard deviation of a 1-based sample v[1..n].
// Position 0 is never read.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "frame/memory.h"
#include "order/order_internal.h"
#include "tarvel.h"

extern "C" {

// Summed in order from 0.0 and divided once: 0.0/n for n <= 0.
double Mean(const double *v, int n) {
  double sum = 0.0;
  for (std::int64_t i = 1; i <= n; ++i) sum += v[i];
  return sum / n;
}

// The middle value of a sorted copy, or for even n the two middle values
// added first and then halved.  n <= 0 has no median and gives NaN.
double Median(const double *v, int n) {
  if (n <= 0) return std::numeric_limits<double>::quiet_NaN();
  tarvel::WorkArray<double> s(static_cast<std::uint64_t>(n) + 1);
  if (s.get() == nullptr) tarvel::die(tarvel::Fault::dvector);
  std::copy(v + 1, v + 1 + n, s.get());
  std::sort(s.get(), s.get() + n, tarvel::before_nan_last);
  if (n % 2 == 1) return s[(n - 1) / 2];
  return (s[n / 2 - 1] + s[n / 2]) * 0.5;
}

// Two passes: the mean first, then the sum of squared deviations from it,
// divided by n - 1.
double StDev(const double *v, int n) {
  if (n <= 1) tarvel::die(tarvel::Fault::stdev_size);
  double sum = 0.0;
  for (std::int64_t i = 1; i <= n; ++i) sum += v[i];
  const double mean = sum / n;
  double squares = 0.0;
  for (std::int64_t i = 1; i <= n; ++i) squares += (v[i] - mean) * (v[i] - mean);
  return std::sqrt(squares / (n - 1));
}

}  // extern "C"
