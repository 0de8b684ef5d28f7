// R's loop for Hommel's adjusted p-values, quadratic, with its terms
// evaluated as p.adjust evaluates them: the independent reference that the
// tests, the fuzz target and the benchmark hold the library's O(n log n)
// method against.
#ifndef TARVEL_TESTS_REFERENCE_PLAIN_HOMMEL_H
#define TARVEL_TESTS_REFERENCE_PLAIN_HOMMEL_H

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

namespace tarvel_test {

// Hommel's adjusted p-values of the sorted values v (no NaN), by rank.
inline std::vector<double> plain_hommel_sorted(const std::vector<double> &v) {
  const std::size_t n = v.size();
  if (n <= 1) return v;
  std::vector<double> pa(n);
  if (n == 2) {  // Hochberg's
    pa[1] = v[1];
    pa[0] = std::min(2.0 * v[0], v[1]);
    return pa;
  }
  double first = std::numeric_limits<double>::infinity();
  for (std::size_t i = 1; i <= n; ++i) first = std::min(first, (static_cast<double>(n) * v[i - 1]) / double(i));
  std::fill(pa.begin(), pa.end(), first);
  std::vector<double> q = pa;
  for (std::size_t j = n - 1; j >= 2; --j) {
    const double m = static_cast<double>(j);
    double q1 = std::numeric_limits<double>::infinity();
    for (std::size_t k = 2; k <= j; ++k) q1 = std::min(q1, (m * v[n - j + k - 1]) / double(k));
    for (std::size_t i = 1; i <= n - j + 1; ++i) q[i - 1] = std::min(m * v[i - 1], q1);
    for (std::size_t i = n - j + 2; i <= n; ++i) q[i - 1] = q[n - j];
    for (std::size_t i = 0; i < n; ++i) pa[i] = std::max(pa[i], q[i]);
  }
  for (std::size_t i = 0; i < n; ++i) pa[i] = std::max(pa[i], v[i]);
  return pa;
}

}  // namespace tarvel_test

#endif
