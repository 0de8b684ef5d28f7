// choose: ordered (n!/(n-m)!) and unordered (C(n, m)) selection counts from
// log-gamma values.
//
// The count is exp of a difference of gammln values, which can land a few
// units in the last place off the exact integer; it is rounded to the
// nearest int.  The integers n + 1, n + 1 - m and m + 1 are formed in 64 bits,
// so n = INT_MAX is handled.  When m > n the count is 0 (for m > n + 1 the
// log-gamma values are not finite and the evaluated count is NaN, read as 0);
// a count at or beyond 2^31 - 0.5 is returned as INT_MAX.
#include <climits>
#include <cmath>
#include <cstdint>

#include "frame/fault.h"
#include "tarvel.h"

extern "C" int choose(int n, int m, int ordered) {
  if (n <= 0 || m < 0) tarvel::die(tarvel::Fault::choose);
  const double n1 = static_cast<double>(static_cast<std::int64_t>(n) + 1);
  const double nm1 = static_cast<double>(static_cast<std::int64_t>(n) + 1 - m);
  const double m1 = static_cast<double>(static_cast<std::int64_t>(m) + 1);
  double v;
  if (ordered != 0)
    v = std::exp(gammln(n1) - gammln(nm1));
  else
    v = std::exp((gammln(n1) - gammln(nm1)) - gammln(m1));
  if (std::isnan(v)) return 0;
  const double rounded = std::round(v);
  if (!(rounded < 2147483648.0)) return INT_MAX;
  return static_cast<int>(rounded);
}
