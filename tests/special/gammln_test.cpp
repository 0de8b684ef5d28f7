// gammln against the C library's log-gamma, an independent evaluation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "tarvel.h"

namespace {

// The six-term series is accurate to about 1e-10 relative to ln Gamma(x);
// near the zeros of ln Gamma (x = 1, 2) the error is measured absolutely.
constexpr double kLogGammaTolerance = 1e-10;

double scaled_error(double got, double want) { return std::fabs(got - want) / std::fmax(1.0, std::fabs(want)); }

TEST(Gammln, ZeroGivesPlusInfinity) {
  const double g = gammln(0.0);
  EXPECT_TRUE(std::isinf(g));
  EXPECT_GT(g, 0.0);
}

// Points where the series is hardest (tiny x, the zeros at 1 and 2, the
// values the library itself needs: integers and half-integers) and a range
// of magnitudes up to 1e10.
TEST(Gammln, AgreesWithLibraryLogGammaOnTable) {
  const double table[] = {1e-300, 1e-12, 1e-6, 1e-3, 0.01, 0.1, 0.25, 0.5, 0.75, 0.999, 1.0, 1.001, 1.25, 1.5,
                          1.75,   1.999, 2.0,  2.001, 2.5, 3.0, 3.5,  4.0, 5.5,  7.0,   10.0, 12.5, 20.0, 31.0,
                          50.0,   100.5, 171.0, 1e3,  1e4, 123456.789, 1e6, 1e8, 2147483648.0, 1e10};
  double worst = 0.0;
  double worst_x = 0.0;
  for (double x : table) {
    const double e = scaled_error(gammln(x), std::lgamma(x));
    EXPECT_LE(e, kLogGammaTolerance) << "x = " << x << ": gammln " << gammln(x) << ", lgamma " << std::lgamma(x);
    if (e > worst) {
      worst = e;
      worst_x = x;
    }
  }
  std::printf("gammln table: worst scaled error %.3g at x = %.17g\n", worst, worst_x);
}

// A log-spaced sweep over 18 decades catches a wrong coefficient or a
// misplaced shift that a few table points could miss.
TEST(Gammln, AgreesWithLibraryLogGammaOnSweep) {
  constexpr int kPoints = 3600;
  double worst = 0.0;
  double worst_x = 0.0;
  for (int k = 0; k <= kPoints; ++k) {
    const double x = std::pow(10.0, -8.0 + 18.0 * k / kPoints);
    const double e = scaled_error(gammln(x), std::lgamma(x));
    if (e > worst) {
      worst = e;
      worst_x = x;
    }
  }
  EXPECT_LE(worst, kLogGammaTolerance) << "at x = " << worst_x;
  std::printf("gammln sweep: worst scaled error %.3g at x = %.17g\n", worst, worst_x);
}

}  // namespace
