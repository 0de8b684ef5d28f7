// The two error criteria for the pi0 estimate of a pair (r, k) and their
// shared variance factor hk.
//
// Both criteria average a Bernstein polynomial of degree k - 1 over the upper
// points z_j = 1 - j/k, j = 1..r, with the weights
//   w_i = (B(i; k-1; z_1) + ... + B(i; k-1; z_r)) / r,
// summed from 0 in increasing j and divided once by r.  The sums are kept for
// all i at once and grown one upper point at a time, each point's basis row
// evaluated with shared incomplete beta values; that is the same sequence of
// additions as a fresh sum per weight, so the weights are the same bits
// everywhere.  Without memory for the k sums the weights are formed one at a
// time from Bernstein_polynom, to the same bits.
//
// Each criterion forms its own sums before hk's checks, so those checks come
// after the criterion's reads, except where the arguments would make the
// reads fall outside the arrays: there the checks come first.  The criteria
// use their own weights for the variance factor instead of forming them a
// second time.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "bernstein/row.h"
#include "frame/messages.h"
#include "tarvel.h"

namespace {

double upper_point(std::int64_t j, int k) { return 1.0 - static_cast<double>(j) / static_cast<double>(k); }

// The averaging weights w[0..k-1] for (r, k), k >= 1.
class Weights {
 public:
  Weights(int r, int k) : r_(r), k_(k) {
    const std::size_t count = static_cast<std::size_t>(k);
    block_ = static_cast<double *>(std::malloc((2 * count + 2) * sizeof(double)));
    if (block_ == nullptr) return;
    double *w = block_;
    double *lg = block_ + count;
    for (std::int64_t m = 1; m <= k; ++m) lg[m] = gammln(static_cast<double>(m));
    for (int i = 0; i < k; ++i) w[i] = 0.0;
    for (std::int64_t j = 1; j <= r; ++j)
      tarvel::for_each_basis(k - 1, upper_point(j, k), tarvel::IntLogGamma(lg), [&](int i, double b) { w[i] = w[i] + b; });
    const double dr = r;
    for (int i = 0; i < k; ++i) w[i] = w[i] / dr;
  }
  ~Weights() { std::free(block_); }
  Weights(const Weights &) = delete;
  Weights &operator=(const Weights &) = delete;

  double operator[](int i) const {
    if (block_ != nullptr) return block_[i];
    double sum = 0.0;
    for (std::int64_t j = 1; j <= r_; ++j) sum = sum + Bernstein_polynom(i, k_ - 1, upper_point(j, k_));
    return sum / static_cast<double>(r_);
  }

 private:
  int r_;
  int k_;
  double *block_;
};

void check_pair(int r, int k) {
  if (r > k) ErrorMessage(tarvel::msg::kHkOrder);
  if ((r < k ? r : k) <= 0) ErrorMessage(tarvel::msg::kHkZero);
}

// Sum of the squared weights, from 0 in increasing i.
double squared_sum(const Weights &w, int k) {
  double h = 0.0;
  for (int i = 0; i < k; ++i) {
    const double wi = w[i];
    h = h + wi * wi;
  }
  return h;
}

}  // namespace

extern "C" {

double hk(int r, int k) {
  check_pair(r, k);
  return squared_sum(Weights(r, k), k);
}

double mse_pi0_est(int n, int r, int k, const double * /*density*/, const double *cdf_smooth) {
  if (k < 1) check_pair(r, k);  // ends the process: there is no cell to read
  const double dk = k;
  const double top = (cdf_smooth[k] - cdf_smooth[k - 1]) * dk;
  const Weights w(r, k);
  // Each weight is paired with the increment of the cell above it, and the
  // sum has k - 1 terms: w_{k-1} takes no part.
  double t = 0.0;
  for (int i = 0; i <= k - 2; ++i) t = t + (cdf_smooth[i + 2] - cdf_smooth[i + 1]) * w[i];
  const double d = t * dk;
  check_pair(r, k);
  const double h = squared_sum(w, k);
  const double v = ((dk * top) * h) / static_cast<double>(n);
  return (d - top) * (d - top) + v;
}

double mse_pi0_approx(int n, int r, int k, const double *density, const double *slope, const double *slope_rev) {
  if (k < 1 || r > k) check_pair(r, k);  // ends the process before any read outside the arrays
  const double dk = k;
  double upper_sum = 0.0;
  for (std::int64_t i = static_cast<std::int64_t>(k) - r; i <= k - 1; ++i) upper_sum = upper_sum + density[i];
  const double p = upper_sum / static_cast<double>(r);
  const double u = 1.0 - 1.0 / dk;
  const Weights w(r, k);
  double s_h = 0.0;
  double s_t = 0.0;
  double s_d = 0.0;
  for (int i = 0; i < k; ++i) {
    const double t_i = static_cast<double>(i) / (dk - 1.0);
    const double wi = w[i];
    const double a = std::fabs(slope[i]) * wi;
    s_h = s_h + a;
    s_d = s_d + std::fabs(u - t_i) * a;
    s_t = s_t + std::fabs(slope[i] * t_i) * wi;
  }
  const double beta = ((0.5 * s_h + s_t) / dk + std::fabs(slope_rev[0])) / dk + s_d;
  check_pair(r, k);
  const double h = squared_sum(w, k);
  const double v = ((dk * p) * h) / static_cast<double>(n);
  return beta * beta + v;
}

}  // extern "C"
