// The exported criteria mse_pi0_est and mse_pi0_approx and their shared
// variance factor hk, over the formulas of bernstein/criterion.h.
//
// Each criterion forms its own sums before hk's checks, so those checks come
// after the criterion's reads, except where the arguments would make the
// reads fall outside the arrays: there the checks come first.  The criteria
// use their own weights for the variance factor instead of forming them a
// second time.
#include "bernstein/criteria_weights.h"

#include <cstdint>
#include <cstdlib>

#include "bernstein/criterion.h"
#include "tarvel.h"

namespace tarvel {

CriteriaWeights::CriteriaWeights(int r, int k, Fault &fault, bool use_table) : r_(r), k_(k), block_(nullptr) {
  if (use_table) block_ = static_cast<double *>(std::malloc(weights_block_size(k) * sizeof(double)));
  if (block_ != nullptr) fill_weights(r, k, block_, fault);
}

CriteriaWeights::~CriteriaWeights() { std::free(block_); }

double CriteriaWeights::operator()(int i) const {
  if (block_ != nullptr) return block_[i];
  double sum = 0.0;
  for (std::int64_t j = 1; j <= r_; ++j) sum = sum + Bernstein_polynom(i, k_ - 1, upper_point(j, k_));
  return sum / static_cast<double>(r_);
}

}  // namespace tarvel

namespace {

void check_pair(int r, int k) {
  if (r > k) tarvel::die(tarvel::Fault::hk_order);
  if ((r < k ? r : k) <= 0) tarvel::die(tarvel::Fault::hk_zero);
}

}  // namespace

extern "C" {

double hk(int r, int k) {
  check_pair(r, k);
  tarvel::Fault fault = tarvel::Fault::none;
  const tarvel::CriteriaWeights w(r, k, fault);
  tarvel::die_on(fault);
  return tarvel::squared_weights(k, w);
}

double mse_pi0_est(int n, int r, int k, const double * /*density*/, const double *cdf_smooth) {
  if (k < 1) check_pair(r, k);  // ends the process: there is no cell to read
  const double top = (cdf_smooth[k] - cdf_smooth[k - 1]) * static_cast<double>(k);
  tarvel::Fault fault = tarvel::Fault::none;
  const tarvel::CriteriaWeights w(r, k, fault);
  tarvel::die_on(fault);
  check_pair(r, k);
  const double h = tarvel::squared_weights(k, w);
  return tarvel::direct_criterion(n, k, top, h, w, [&](int i) { return cdf_smooth[i + 2] - cdf_smooth[i + 1]; });
}

double mse_pi0_approx(int n, int r, int k, const double *density, const double *slope, const double *slope_rev) {
  if (k < 1 || r > k) check_pair(r, k);  // ends the process before any read outside the arrays
  const double p = tarvel::upper_mean(density, r, k);
  tarvel::Fault fault = tarvel::Fault::none;
  const tarvel::CriteriaWeights w(r, k, fault);
  tarvel::die_on(fault);
  check_pair(r, k);
  const double h = tarvel::squared_weights(k, w);
  return tarvel::approx_criterion(n, k, p, std::fabs(slope_rev[0]), h, w,
                                  [&](int i) { return tarvel::slope_term(slope[i], i, k); });
}

}  // extern "C"
