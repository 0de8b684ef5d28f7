// Fixed samples shared by the search tests.
#ifndef TARVEL_TESTS_SEARCH_SAMPLES_H
#define TARVEL_TESTS_SEARCH_SAMPLES_H

#include <cmath>
#include <vector>

namespace tarvel_test {

// n values of the golden-ratio sequence in [0, 1), raised to `bend`: spread
// evenly for bend = 1, piled up near 0 (as p-values with signal are) above.
inline std::vector<double> golden_sample(int n, double bend) {
  std::vector<double> s;
  double v = 0.0;
  for (int i = 0; i < n; ++i) {
    v = std::fmod(v + 0.6180339887498949, 1.0);
    s.push_back(std::pow(v, bend));
  }
  return s;
}

}  // namespace tarvel_test

#endif
