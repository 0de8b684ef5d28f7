// The two error criteria for the pi0 estimate of a pair (r, k) and their
// shared variance factor hk.
//
// Both criteria average a Bernstein polynomial of degree k - 1 over the upper
// points z_j = 1 - j/k, j = 1..r, with the weights
//   w_i = (B(i; k-1; z_1) + ... + B(i; k-1; z_r)) / r,
// summed from 0 in increasing j and divided once by r.  hk and both criteria
// form the weights in this one way, so a pair gives the same bits everywhere.
// Each criterion forms its own sums before it calls hk, so hk's checks come
// after the criterion's reads, except where the arguments would make those
// reads fall outside the arrays: there hk's checks come first.
#include <cmath>
#include <cstdint>

#include "frame/messages.h"
#include "tarvel.h"

namespace {

double upper_point(int j, int k) { return 1.0 - static_cast<double>(j) / static_cast<double>(k); }

double weight(int i, int r, int k) {
  double sum = 0.0;
  for (std::int64_t j = 1; j <= r; ++j) sum = sum + Bernstein_polynom(i, k - 1, upper_point(static_cast<int>(j), k));
  return sum / static_cast<double>(r);
}

}  // namespace

extern "C" {

double hk(int r, int k) {
  if (r > k) ErrorMessage(tarvel::msg::kHkOrder);
  if ((r < k ? r : k) <= 0) ErrorMessage(tarvel::msg::kHkZero);
  double h = 0.0;
  for (int i = 0; i < k; ++i) {
    const double w = weight(i, r, k);
    h = h + w * w;
  }
  return h;
}

double mse_pi0_est(int n, int r, int k, const double * /*density*/, const double *cdf_smooth) {
  if (k < 1) hk(r, k);  // ends the process: there is no cell to read
  const double dk = k;
  const double top = (cdf_smooth[k] - cdf_smooth[k - 1]) * dk;
  // Each weight is paired with the increment of the cell above it, and the
  // sum has k - 1 terms: w_{k-1} takes no part.
  double t = 0.0;
  for (int i = 0; i <= k - 2; ++i) t = t + (cdf_smooth[i + 2] - cdf_smooth[i + 1]) * weight(i, r, k);
  const double d = t * dk;
  const double h = hk(r, k);
  const double v = ((dk * top) * h) / static_cast<double>(n);
  return (d - top) * (d - top) + v;
}

double mse_pi0_approx(int n, int r, int k, const double *density, const double *slope, const double *slope_rev) {
  if (k < 1 || r > k) hk(r, k);  // ends the process before any read outside the arrays
  const double dk = k;
  double upper_sum = 0.0;
  for (std::int64_t i = static_cast<std::int64_t>(k) - r; i <= k - 1; ++i) upper_sum = upper_sum + density[i];
  const double p = upper_sum / static_cast<double>(r);
  const double u = 1.0 - 1.0 / dk;
  double s_h = 0.0;
  double s_t = 0.0;
  double s_d = 0.0;
  for (int i = 0; i < k; ++i) {
    const double t_i = static_cast<double>(i) / (dk - 1.0);
    const double w = weight(i, r, k);
    const double a = std::fabs(slope[i]) * w;
    s_h = s_h + a;
    s_d = s_d + std::fabs(u - t_i) * a;
    s_t = s_t + std::fabs(slope[i] * t_i) * w;
  }
  const double beta = ((0.5 * s_h + s_t) / dk + std::fabs(slope_rev[0])) / dk + s_d;
  const double h = hk(r, k);
  const double v = ((dk * p) * h) / static_cast<double>(n);
  return beta * beta + v;
}

}  // extern "C"
