// ecdf, Bernstein_polynom and Bf with random sizes, coefficients and points
// in [0, 1] (where no call may reach the fatal path).
//
// Every array is a std::vector of exactly the size the call may touch, so
// AddressSanitizer reports any access beyond it.  Invariants: ecdf gives the
// count of sample values at or below each point divided by n, bit for bit;
// each term of Bf is a coefficient times Bernstein_polynom of the same
// arguments, summed from i = 0 upward (so Bf and a sum formed from
// Bernstein_polynom agree to the last bit); the basis values of one degree
// sum to 1 within the accuracy of the incomplete beta function.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_common.h"
#include "tarvel.h"

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A point in [0, 1]: the ends, a grid point j/k, or any value in between.
double point(FuzzedDataProvider &in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return in.ConsumeBool() ? 0.0 : 1.0;
    case 1: {
      const int k = in.ConsumeIntegralInRange<int>(1, 1000);
      return static_cast<double>(in.ConsumeIntegralInRange<int>(0, k)) / k;
    }
    default:
      return in.ConsumeProbability<double>();
  }
}

// A sample value: mostly in [0, 1], sometimes NaN, an infinity or outside.
double sample_value(FuzzedDataProvider &in) {
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
      return std::nan("");
    case 1:
      return in.ConsumeFloatingPoint<double>();
    default:
      return point(in);
  }
}

void check_ecdf(FuzzedDataProvider &in) {
  const int n = in.ConsumeIntegralInRange<int>(0, 300);
  const int nx = in.ConsumeIntegralInRange<int>(0, 60);
  std::vector<double> sample(static_cast<std::size_t>(n));
  std::vector<double> x(static_cast<std::size_t>(nx));
  for (double &v : sample) v = sample_value(in);
  for (double &v : x) v = in.ConsumeIntegralInRange<int>(0, 9) == 0 ? sample_value(in) : point(in);
  std::vector<double> out(static_cast<std::size_t>(nx));
  ecdf(sample.data(), x.data(), n, nx, out.data());
  for (int j = 0; j < nx; ++j) {
    double count = 0.0;
    for (int i = 0; i < n; ++i)
      if (sample[i] <= x[j]) count += 1.0;
    const double want = count / static_cast<double>(n);
    FUZZ_CHECK(same_bits(out[j], want) || (std::isnan(out[j]) && std::isnan(want)));
  }
}

void check_basis(FuzzedDataProvider &in) {
  const int n = in.ConsumeIntegralInRange<int>(0, 200);
  const double x = point(in);
  double sum = 0.0;
  for (int i = 0; i <= n; ++i) {
    const double b = Bernstein_polynom(i, n, x);
    FUZZ_CHECK(b >= -1e-6 && b <= 1.0 + 1e-6);
    sum += b;
  }
  FUZZ_CHECK(std::fabs(sum - 1.0) <= 1e-5);
  if (n >= 1) {
    FUZZ_CHECK(Bernstein_polynom(0, n, 0.0) == 1.0 && Bernstein_polynom(n, n, 1.0) == 1.0);
    const int i = in.ConsumeIntegralInRange<int>(1, n);
    FUZZ_CHECK(Bernstein_polynom(i, n, 0.0) == 0.0);
    FUZZ_CHECK(Bernstein_polynom(i - 1, n, 1.0) == 0.0);
  }
}

void check_bf(FuzzedDataProvider &in) {
  const int m = in.ConsumeIntegralInRange<int>(1, 120);
  const int nx = in.ConsumeIntegralInRange<int>(0, 40);
  const bool finite = in.ConsumeBool();
  std::vector<double> coef(static_cast<std::size_t>(m));
  for (double &c : coef) c = finite ? in.ConsumeFloatingPointInRange<double>(-1e6, 1e6) : in.ConsumeFloatingPoint<double>();
  std::vector<double> x(static_cast<std::size_t>(nx));
  for (double &v : x) v = point(in);
  std::vector<double> out(static_cast<std::size_t>(nx));
  Bf(coef.data(), m, x.data(), nx, out.data());
  for (int j = 0; j < nx; ++j) {
    double want;
    if (m == 1) {
      want = coef[0];
    } else {
      double s = coef[0] * Bernstein_polynom(0, m - 1, x[j]);
      for (int i = 1; i <= m - 2; ++i) s = s + Bernstein_polynom(i, m - 1, x[j]) * coef[i];
      want = Bernstein_polynom(m - 1, m - 1, x[j]) * coef[m - 1] + s;
    }
    FUZZ_CHECK(same_bits(out[j], want) || (std::isnan(out[j]) && std::isnan(want)));
    if (finite && m >= 2 && x[j] == 0.0) FUZZ_CHECK(out[j] == coef[0]);
    if (finite && m >= 2 && x[j] == 1.0) FUZZ_CHECK(out[j] == coef[m - 1]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
      check_ecdf(in);
      break;
    case 1:
      check_basis(in);
      break;
    default:
      check_bf(in);
      break;
  }
  return 0;
}
