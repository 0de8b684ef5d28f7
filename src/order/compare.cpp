// Comparison functions in the form qsort expects, and minimum / maximum of
// two numbers.
#include <climits>
#include <cstdint>

#include "tarvel.h"

extern "C" {

// The sign of the double difference: a NaN difference (a NaN operand, or
// +inf against +inf) compares as 0, and an overflow to +-inf keeps its sign.
int fcompare(const void *p, const void *q) {
  const double d = *static_cast<const double *>(p) - *static_cast<const double *>(q);
  if (d > 0.0) return 1;
  if (d < 0.0) return -1;
  return 0;
}

// The difference itself whenever it fits in an int; formed in 64 bits and
// saturated otherwise, so its sign is always right.
int compare(const void *p, const void *q) {
  const std::int64_t d =
      static_cast<std::int64_t>(*static_cast<const int *>(p)) - static_cast<std::int64_t>(*static_cast<const int *>(q));
  if (d > INT_MAX) return INT_MAX;
  if (d < INT_MIN) return INT_MIN;
  return static_cast<int>(d);
}

double fmax2(double a, double b) { return b > a ? b : a; }
double fmin2(double a, double b) { return a < b ? a : b; }
int imin2(int a, int b) { return b <= a ? b : a; }
int imax2(int a, int b) { return b >= a ? b : a; }

}  // extern "C"
