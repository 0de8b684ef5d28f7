// Mean, median and standard deviation of a 1-based sample v[1..n]
// (stats/stats_internal.h, on v + 1).  Position 0 is never read.
#include "frame/fault.h"
#include "stats/stats_internal.h"
#include "tarvel.h"

extern "C" {

// v + 1 only where there are values: a caller may pass no array for none.
double Mean(const double *v, int n) { return tarvel::mean_of(n > 0 ? v + 1 : v, n); }

double Median(const double *v, int n) {
  double m;
  if (!tarvel::median_of(n > 0 ? v + 1 : v, n, &m)) tarvel::die(tarvel::Fault::dvector);
  return m;
}

double StDev(const double *v, int n) {
  if (n <= 1) tarvel::die(tarvel::Fault::stdev_size);
  return tarvel::stdev_of(v + 1, n);
}

}  // extern "C"
