#include "pi0_se.h"

#include <cmath>
#include <limits>

#include "bernstein/basis_store.h"
#include "bernstein/row.h"
#include "frame/fault.h"
#include "tarvel.h"

namespace tarvel_fdr {

std::vector<std::uint64_t> grid_counts(const double *values, std::size_t n, int k) {
  const double dk = k;
  std::vector<double> point(static_cast<std::size_t>(k) + 1);
  for (int j = 0; j <= k; ++j) point[static_cast<std::size_t>(j)] = static_cast<double>(j) / dk;
  std::vector<std::uint64_t> per(static_cast<std::size_t>(k) + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const double v = values[i];
    // The first grid point at or above v: ceil(v k) up to rounding, then
    // settled by the comparisons the distribution function makes.
    const double guess = std::ceil(v * dk);
    std::size_t j = guess <= 0.0 ? 0 : guess >= dk ? static_cast<std::size_t>(k) : static_cast<std::size_t>(guess);
    while (j > 0 && v <= point[j - 1]) --j;
    while (v > point[j]) ++j;  // v <= 1 = point[k]
    ++per[j];
  }
  for (std::size_t j = 1; j < per.size(); ++j) per[j] += per[j - 1];
  return per;
}

double pi0_standard_error(const std::uint64_t *at_or_below, double n, int r, int k, bool smooth,
                          tarvel::BasisStore *store) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double dk = k;
  // The basis values from the store when it has them (each sum below runs
  // over them in the order the evaluation in place visits them), the
  // log-gamma values for what it has not.
  const double *shifted = store != nullptr ? store->shifted(k - 1) : nullptr;
  const double *at_grid = store != nullptr && smooth ? store->grid(k) : nullptr;
  std::vector<double> lg;
  if (shifted == nullptr || (smooth && at_grid == nullptr)) {
    lg.assign(static_cast<std::size_t>(k) + 2, 0.0);
    for (int m = 1; m <= k + 1; ++m) lg[static_cast<std::size_t>(m)] = ::gammln(static_cast<double>(m));
  }
  const tarvel::IntLogGamma table(lg.empty() ? nullptr : lg.data());
  tarvel::Fault fault = tarvel::Fault::none;

  // g[l]: the weight of height l in pi0, the mean over i = k - r .. k - 1 of
  // B(l; k - 1; i / k).
  std::vector<double> g(static_cast<std::size_t>(k) + 1, 0.0);
  if (shifted != nullptr) {
    const std::size_t points = static_cast<std::size_t>(k) + 1;
    for (int l = 0; l < k; ++l) {
      const double *values = shifted + static_cast<std::size_t>(l) * points;
      double sum = 0.0;
      for (int i = k - r; i <= k - 1; ++i) sum += values[i];
      g[static_cast<std::size_t>(l)] = sum;
    }
  } else {
    for (int i = k - r; i <= k - 1; ++i)
      tarvel::for_each_basis(k - 1, static_cast<double>(i) / dk, table, fault,
                             [&](int l, double b) { g[static_cast<std::size_t>(l)] += b; });
  }
  for (int l = 0; l < k; ++l) g[static_cast<std::size_t>(l)] /= static_cast<double>(r);

  // e[m]: the weight of the (smoothed) distribution function at m / k, from
  // height l = k (S[l + 1] - S[l]).
  std::vector<double> e(static_cast<std::size_t>(k) + 1);
  for (int m = 0; m <= k; ++m) {
    const double below = m > 0 ? g[static_cast<std::size_t>(m - 1)] : 0.0;
    const double own = m < k ? g[static_cast<std::size_t>(m)] : 0.0;
    e[static_cast<std::size_t>(m)] = dk * (below - own);
  }

  // c[j]: the weight of F at j / k; S[i] = sum_j F_j B(j; k; i / k).
  std::vector<double> c(static_cast<std::size_t>(k) + 1, 0.0);
  if (at_grid != nullptr) {
    const std::size_t points = static_cast<std::size_t>(k) + 1;
    for (int j = 0; j <= k; ++j) {
      const double *values = at_grid + static_cast<std::size_t>(j) * points;
      double sum = 0.0;
      for (int i = 0; i <= k; ++i) sum += e[static_cast<std::size_t>(i)] * values[i];
      c[static_cast<std::size_t>(j)] = sum;
    }
  } else if (smooth) {
    for (int i = 0; i <= k; ++i) {
      const double ei = e[static_cast<std::size_t>(i)];
      tarvel::for_each_basis(k, static_cast<double>(i) / dk, table, fault,
                             [&](int j, double b) { c[static_cast<std::size_t>(j)] += ei * b; });
    }
  } else {
    c = e;
  }
  if (fault != tarvel::Fault::none) return nan;

  // d[m] = sum_{j >= m} c[j]; the mean and the variance of d over the cells.
  std::vector<double> d(static_cast<std::size_t>(k) + 1);
  double tail = 0.0;
  for (int m = k; m >= 0; --m) {
    tail += c[static_cast<std::size_t>(m)];
    d[static_cast<std::size_t>(m)] = tail;
  }
  double mean = 0.0;
  std::uint64_t before = 0;
  for (int m = 0; m <= k; ++m) {
    const std::uint64_t in_cell = at_or_below[m] - before;
    before = at_or_below[m];
    mean += static_cast<double>(in_cell) / n * d[static_cast<std::size_t>(m)];
  }
  double var = 0.0;
  before = 0;
  for (int m = 0; m <= k; ++m) {
    const std::uint64_t in_cell = at_or_below[m] - before;
    before = at_or_below[m];
    const double dev = d[static_cast<std::size_t>(m)] - mean;
    var += static_cast<double>(in_cell) / n * (dev * dev);
  }
  return std::sqrt(var / n);
}

}  // namespace tarvel_fdr
