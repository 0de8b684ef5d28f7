// ecdf: the empirical distribution function of a sample at a set of points.
#include "tarvel.h"

// The count of values <= x[j] is kept as a double, so for n below 2^53 it is
// exact and the quotient is the correctly rounded share.  A NaN sample value
// counts in n but never as <=, and a NaN point counts nothing.
extern "C" void ecdf(const double *sample, const double *x, int n, int nx, double *out) {
  for (int j = 0; j < nx; ++j) {
    double count = 0.0;
    for (int i = 0; i < n; ++i)
      if (sample[i] <= x[j]) count += 1.0;
    out[j] = count / n;
  }
}
