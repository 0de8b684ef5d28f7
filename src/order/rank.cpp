// Rank: the mid-rank of a value within a sample.
//
// With c copies of x among the values and `below` values smaller than x, the
// copies hold the sorted 0-based places below .. below + c - 1, and the mid-rank
// is L - (c - 3) * 0.5 with L = below + c - 1 the last of those places.  The
// two counts give this without sorting.  When x does not occur (c = 0), L is
// taken as 0 and the result is 1.5; so it is for a NaN x and for n <= 0.  NaN
// values of v rank above every number.
#include "tarvel.h"

extern "C" double Rank(double x, const double *v, int n) {
  int below = 0;
  int copies = 0;
  for (int i = 0; i < n; ++i) {
    if (v[i] == x)
      ++copies;
    else if (v[i] < x)
      ++below;
  }
  const int last = copies > 0 ? below + copies - 1 : 0;
  return last - (copies - 3) * 0.5;
}
