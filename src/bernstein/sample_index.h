// An ordering of a sample made once per search, from which the number of
// values <= x is read in O(log n) for any point x.
//
// The values are distributed over n + 1 buckets by a monotone key (floor of
// v * n for v in (0, 1), everything at or below 0 in the first bucket,
// everything at or above 1 in the last) and each bucket is sorted.  Because
// the key is monotone, the values in buckets below x's bucket are all <= x
// and those above are all > x, so the count is exact: it is the same count a
// comparison of every value with x gives, NaN values (left out here) never
// counting as <=.  For values spread over [0, 1] the buckets hold about one
// value each and the ordering costs two passes over the sample.
#ifndef TARVEL_BERNSTEIN_SAMPLE_INDEX_H
#define TARVEL_BERNSTEIN_SAMPLE_INDEX_H

#include <cstddef>
#include <cstdint>

#include "frame/memory.h"

namespace tarvel {

class SampleIndex {
 public:
  // n >= 1 values of `sample`.
  SampleIndex(const double *sample, int n);
  // The number of values v with v <= x (x not NaN).
  std::uint32_t count_le(double x) const;

 private:
  std::size_t bucket(double v) const;

  std::size_t buckets_;             // number of buckets, n + 1
  double scale_;                    // n, as a double
  WorkArray<double> values_;        // non-NaN values, bucket after bucket, each bucket sorted
  WorkArray<std::uint32_t> start_;  // start_[b]: values in buckets below b; start_[buckets_] = total
};

}  // namespace tarvel

#endif
