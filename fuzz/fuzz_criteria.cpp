// hk, mse_pi0_est and mse_pi0_approx for pairs 1 <= r <= k and arbitrary
// array contents.
//
// Each array holds exactly the entries the criterion reads: cdf_smooth[1..k]
// (cdf_smooth[0..1] when k = 1) for the direct criterion, which reads no
// density at all; density[k-r..k-1], slope[0..k-1] and slope_rev[0] for the
// approximate one.  A block that covers a range starting above 0 is passed
// as an address shifted down by the range's start (formed on integers, the
// way the library forms its own offset handles), so AddressSanitizer
// reports a read on either side of the range.  Invariants: hk lies in
// [1/k, 1] up to rounding and equals the exact values for k <= 2, and every
// result is the same on a second call.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_common.h"
#include "tarvel.h"

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The address that index 0 would have for a block holding indices
// first, first + 1, ...
const double *shifted(const std::vector<double> &block, int first) {
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(block.data());
  return reinterpret_cast<const double *>(base - static_cast<std::uintptr_t>(first) * sizeof(double));
}

double value(FuzzedDataProvider &in, bool finite) {
  if (!finite) return in.ConsumeFloatingPoint<double>();
  return in.ConsumeFloatingPointInRange<double>(-4.0, 4.0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int k = in.ConsumeIntegralInRange<int>(1, 90);
  const int r = in.ConsumeIntegralInRange<int>(1, k);
  const int n = in.ConsumeIntegralInRange<int>(-2, 100000);
  const bool finite = in.ConsumeBool();
  const int which = in.ConsumeIntegralInRange<int>(0, 2);

  if (which == 0) {
    const double h = hk(r, k);
    FUZZ_CHECK(h >= 1.0 / k - 1e-6 && h <= 1.0 + 1e-6);
    if (k == 1) FUZZ_CHECK(h == 1.0);
    if (k == 2) FUZZ_CHECK(h == (r == 1 ? 0.5 : 0.625));
    FUZZ_CHECK(same_bits(h, hk(r, k)));
    return 0;
  }

  if (which == 1) {
    const int first = k == 1 ? 0 : 1;
    std::vector<double> cdf_smooth(static_cast<std::size_t>(k + 1 - first));
    for (double &v : cdf_smooth) v = value(in, finite);
    const std::vector<double> no_density;
    const double e = mse_pi0_est(n, r, k, no_density.data(), shifted(cdf_smooth, first));
    const double again = mse_pi0_est(n, r, k, no_density.data(), shifted(cdf_smooth, first));
    FUZZ_CHECK(same_bits(e, again));
    return 0;
  }

  std::vector<double> density(static_cast<std::size_t>(r));
  std::vector<double> slope(static_cast<std::size_t>(k));
  std::vector<double> slope_rev(1);
  for (double &v : density) v = value(in, finite);
  for (double &v : slope) v = value(in, finite);
  slope_rev[0] = value(in, finite);
  const double e = mse_pi0_approx(n, r, k, shifted(density, k - r), slope.data(), slope_rev.data());
  const double again = mse_pi0_approx(n, r, k, shifted(density, k - r), slope.data(), slope_rev.data());
  FUZZ_CHECK(same_bits(e, again));
  // With a positive sample size, finite slopes and a non-negative density
  // the error is a square plus a non-negative variance term (k = 1 divides
  // 0 by 0 in its point and gives NaN).
  if (finite && n > 0 && k >= 2) {
    bool nonnegative = true;
    for (double d : density) nonnegative = nonnegative && d >= 0.0;
    if (nonnegative) FUZZ_CHECK(e >= 0.0);
  }
  return 0;
}
