// est_rk on small random samples with settings inside its contract:
// n >= 1, r_start >= 2, k_start 3..40, k_limit up to 50, rise_tolerance
// 0..5, patience -1..5, any criterion and heights flags.
//
// The sample is a std::vector of exactly n values in [0, 1], some of them
// NaN, so AddressSanitizer reports any read beyond it.  Within the contract
// no call may reach the fatal path.  Invariants: rk receives either the
// starting pair or a pair found by a pass (2 <= r <= k - 1, k among the
// degrees the two phases visit); a negative patience always gives the
// starting pair.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "fuzz_common.h"
#include "tarvel.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int n = in.ConsumeIntegralInRange<int>(1, 400);
  const int r_start = in.ConsumeIntegralInRange<int>(2, 60);
  const int k_start = in.ConsumeIntegralInRange<int>(3, 40);
  const int k_limit = in.ConsumeIntegralInRange<int>(-5, 50);
  const int rise_tolerance = in.ConsumeIntegralInRange<int>(0, 5);
  const int patience = in.ConsumeIntegralInRange<int>(-1, 5);
  const int approx = in.ConsumeIntegralInRange<int>(-1, 2);
  const int smooth = in.ConsumeIntegralInRange<int>(-1, 2);
  std::vector<double> sample(static_cast<std::size_t>(n));
  for (double &v : sample) {
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
      case 0:
        v = std::nan("");
        break;
      case 1:
        v = in.ConsumeBool() ? 0.0 : 1.0;
        break;
      case 2:
        v = static_cast<double>(in.ConsumeIntegralInRange<int>(0, 20)) / 20.0;  // ties on grid points
        break;
      default:
        v = in.ConsumeProbability<double>();
        break;
    }
  }
  int rk[2] = {-1, -1};
  est_rk(sample.data(), &n, &r_start, &k_start, &k_limit, rk, &rise_tolerance, &patience, &approx, &smooth);

  const bool starting_pair = rk[0] == r_start && rk[1] == k_start;
  if (patience < 0) FUZZ_CHECK(starting_pair);
  const int highest_k = k_limit - 1 > k_start ? k_limit - 1 : k_start;
  FUZZ_CHECK(starting_pair || (rk[1] >= 4 && rk[1] <= highest_k && rk[0] >= 2 && rk[0] <= rk[1] - 1));
  return 0;
}
