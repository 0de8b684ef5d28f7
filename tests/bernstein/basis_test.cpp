// Bernstein_polynom and Bf: exact end values, the values at the points where
// only the end basis functions are used, and the middle values checked
// against the closed form and the identities of the basis.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tarvel.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The middle basis values are differences of two incomplete beta values,
// whose continued fraction stops at a relative change below 3e-7; the
// differences from the exact values stay well inside this.
constexpr long double kBetaiAccuracy = 1e-6L;

// C(n, i) x^i (1 - x)^(n - i) in long double, the binomial coefficient built
// as a product of exact ratios: a route independent of the incomplete beta.
long double closed_form(int i, int n, double x) {
  long double c = 1.0L;
  for (int j = 1; j <= i; ++j) c = c * (n - i + j) / j;
  return c * std::pow(static_cast<long double>(x), i) * std::pow(1.0L - x, n - i);
}

// Points of [0, 1] used by the accuracy checks: a regular grid, both ends
// and some points that are not grid values of any small degree.
std::vector<double> unit_points() {
  std::vector<double> p;
  for (int q = 0; q <= 64; ++q) p.push_back(q / 64.0);
  for (double x : {1e-9, 0.0123, 0.1, 1.0 / 3.0, 0.7071067811865476, 0.9, 0.987, 1.0 - 1e-9}) p.push_back(x);
  return p;
}

struct BasisCase {
  int i;
  int n;
  double x;
  double expected;
};

TEST(BernsteinPolynom, ExactValuesAtTheEndsAndBeyond) {
  const BasisCase cases[] = {
      // B(0; n; 0) = 1 and B(n; n; 1) = 1
      {0, 1, 0.0, 1.0}, {0, 2, 0.0, 1.0}, {0, 7, 0.0, 1.0}, {0, 40, 0.0, 1.0},
      {1, 1, 1.0, 1.0}, {2, 2, 1.0, 1.0}, {7, 7, 1.0, 1.0}, {40, 40, 1.0, 1.0},
      // B(i; n; 0) = 0 for 0 < i <= n
      {1, 1, 0.0, 0.0}, {1, 3, 0.0, 0.0}, {2, 3, 0.0, 0.0}, {3, 3, 0.0, 0.0}, {13, 40, 0.0, 0.0}, {40, 40, 0.0, 0.0},
      // B(i; n; 1) = 0 for 0 <= i < n
      {0, 1, 1.0, 0.0}, {0, 3, 1.0, 0.0}, {1, 3, 1.0, 0.0}, {2, 3, 1.0, 0.0}, {27, 40, 1.0, 0.0}, {39, 40, 1.0, 0.0},
      // Degree 0: a single basis function, 1 everywhere.
      {0, 0, kNaN, 1.0}, {0, 0, 0.5, 1.0}, {0, 0, -3.0, 1.0}, {0, 0, kInf, 1.0},
      // The end functions are powers, evaluated anywhere without a check.
      {0, 3, 2.0, -1.0}, {3, 3, 2.0, 8.0}, {0, 2, -1.0, 4.0}, {2, 2, -1.0, 1.0},
      // Degree 1 has only end functions.
      {0, 1, 0.25, 0.75}, {1, 1, 0.25, 0.25},
  };
  for (const BasisCase &c : cases)
    EXPECT_EQ(Bernstein_polynom(c.i, c.n, c.x), c.expected) << "B(" << c.i << "; " << c.n << "; " << c.x << ")";
}

TEST(BernsteinPolynom, RowSumsToOne) {
  long double worst = 0.0L;
  int worst_n = 0;
  double worst_x = 0.0;
  for (int n = 1; n <= 40; ++n) {
    for (double x : unit_points()) {
      long double sum = 0.0L;
      for (int i = 0; i <= n; ++i) sum += Bernstein_polynom(i, n, x);
      const long double dev = std::fabs(sum - 1.0L);
      if (dev > worst) {
        worst = dev;
        worst_n = n;
        worst_x = x;
      }
    }
  }
  EXPECT_LE(worst, kBetaiAccuracy) << "worst at n = " << worst_n << ", x = " << worst_x;
}

TEST(BernsteinPolynom, MatchesTheClosedForm) {
  long double worst = 0.0L;
  int worst_i = 0;
  int worst_n = 0;
  double worst_x = 0.0;
  for (int n = 1; n <= 40; ++n) {
    for (double x : unit_points()) {
      for (int i = 0; i <= n; ++i) {
        const long double dev = std::fabs(Bernstein_polynom(i, n, x) - closed_form(i, n, x));
        if (dev > worst) {
          worst = dev;
          worst_i = i;
          worst_n = n;
          worst_x = x;
        }
      }
    }
  }
  EXPECT_LE(worst, kBetaiAccuracy) << "worst at B(" << worst_i << "; " << worst_n << "; " << worst_x << ")";
}

// Runs Bf over `points` and returns what it wrote.
std::vector<double> smooth(const std::vector<double> &coef, const std::vector<double> &points) {
  std::vector<double> out(points.size(), -7.0);
  Bf(coef.data(), static_cast<int>(coef.size()), points.data(), static_cast<int>(points.size()), out.data());
  return out;
}

TEST(Bf, EndPointsGiveTheEndCoefficientsExactly) {
  const std::vector<std::vector<double>> coefs = {
      {0.3, -2.5},
      {0.3, -2.5, 7.25},
      {-1e-300, 4.0, 1e300, 0.1},
      {0.17, 0.0, -3.5, 2.0, 9.75, -0.001, 0.5},
      {1.0 / 3.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 11.0, 12.0, 13.0, 14.0, 15.0, 2.0 / 3.0},
  };
  for (const std::vector<double> &c : coefs) {
    const std::vector<double> out = smooth(c, {0.0, 1.0});
    EXPECT_EQ(out[0], c.front()) << "m = " << c.size();
    EXPECT_EQ(out[1], c.back()) << "m = " << c.size();
  }
}

TEST(Bf, TwoCoefficientsInterpolateLinearlyEverywhere) {
  // c_0 (1 - x) + x c_1, with values exact in doubles; the points outside
  // [0, 1] are evaluated without a check.
  const std::vector<double> out = smooth({3.0, 5.0}, {0.0, 0.25, 0.5, 1.0, 2.0, -1.0});
  const double expected[] = {3.0, 3.5, 4.0, 5.0, 7.0, 1.0};
  for (std::size_t j = 0; j < out.size(); ++j) EXPECT_EQ(out[j], expected[j]) << "point " << j;
}

TEST(Bf, OneCoefficientIsTakenAtEveryPoint) {
  const std::vector<double> out = smooth({2.5}, {0.0, 0.3, 1.0, -4.0, 7.0, kNaN, kInf});
  for (double v : out) EXPECT_EQ(v, 2.5);
}

TEST(Bf, WritesNothingWithoutPointsOrCoefficients) {
  const double coef[] = {1.0, 2.0, 3.0};
  const double points[] = {0.5, 0.25};
  struct {
    int m;
    int nx;
  } calls[] = {{3, 0}, {3, -1}, {0, 2}, {-2, 2}, {0, 0}};
  for (const auto &call : calls) {
    double out[2] = {-7.0, -7.0};
    Bf(coef, call.m, points, call.nx, out);
    EXPECT_EQ(out[0], -7.0) << "m = " << call.m << ", nx = " << call.nx;
    EXPECT_EQ(out[1], -7.0) << "m = " << call.m << ", nx = " << call.nx;
  }
}

TEST(Bf, UnitCoefficientGivesTheBasisValueToTheLastBit) {
  const std::vector<double> points = unit_points();
  for (int m : {3, 5, 12, 31}) {
    for (int i = 0; i < m; ++i) {
      std::vector<double> c(static_cast<std::size_t>(m), 0.0);
      c[static_cast<std::size_t>(i)] = 1.0;
      const std::vector<double> out = smooth(c, points);
      for (std::size_t j = 0; j < points.size(); ++j)
        ASSERT_EQ(out[j], Bernstein_polynom(i, m - 1, points[j])) << "m = " << m << ", i = " << i << ", x = " << points[j];
    }
  }
}

TEST(Bf, ReproducesConstantsAndTheIdentity) {
  // sum_i B(i; n; x) = 1 and sum_i (i / n) B(i; n; x) = x: each coefficient
  // must meet its own basis function.
  const std::vector<double> points = unit_points();
  for (int m : {2, 3, 6, 17, 41}) {
    std::vector<double> ones(static_cast<std::size_t>(m), 1.0);
    std::vector<double> ramp(static_cast<std::size_t>(m));
    for (int i = 0; i < m; ++i) ramp[static_cast<std::size_t>(i)] = static_cast<double>(i) / (m - 1);
    const std::vector<double> flat = smooth(ones, points);
    const std::vector<double> line = smooth(ramp, points);
    for (std::size_t j = 0; j < points.size(); ++j) {
      EXPECT_NEAR(flat[j], 1.0, static_cast<double>(kBetaiAccuracy)) << "m = " << m << ", x = " << points[j];
      EXPECT_NEAR(line[j], points[j], static_cast<double>(kBetaiAccuracy)) << "m = " << m << ", x = " << points[j];
    }
  }
}

}  // namespace
