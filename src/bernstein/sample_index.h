// A grouping of a sample made once per search, from which the number of
// values <= x is read for any point x.
//
// The values are distributed over buckets by a monotone key (floor of v * B
// for v in (0, 1), everything at or below 0 in the first bucket, everything at
// or above 1 in a last bucket of its own).  Because the key is monotone, the
// values in buckets below x's bucket are all <= x and those above are all > x,
// so the count is the values of the lower buckets plus those of x's own bucket
// that are <= x: exactly the count a comparison of every value with x gives,
// NaN values (left out here) never counting as <=.  Buckets hold about four
// values each for data spread over [0, 1] and are compared one by one; a
// bucket that holds many (ties, clusters, the values at 1) is sorted once and
// searched by bisection.  Building costs two passes over the sample.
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
  std::uint32_t bucket(double v) const;

  std::uint32_t inner_;             // buckets for the values in (0, 1); bucket inner_ holds those >= 1
  double scale_;                    // inner_, as a double
  WorkArray<double> values_;        // non-NaN values, bucket after bucket
  WorkArray<std::uint32_t> start_;  // start_[b]: values in buckets below b; start_[inner_ + 1] = total
};

}  // namespace tarvel

#endif
