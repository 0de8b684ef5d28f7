// betai and betacf: the exact values at the ends and at the switch point,
// agreement with exact binomial tail sums, and the fatal paths.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>

#include "support/expect.h"
#include "support/child.h"
#include "tarvel.h"

namespace {

using tarvel_test::ends_fatally;
using tarvel_test::run_child;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The fraction stops at a relative change below 3e-7, which bounds its
// relative error; the result itself is rounded to double, and 1 - y loses up
// to an ulp of 1 in the exchanged form.
constexpr double kStoppingTolerance = 3e-7;
constexpr double kRounding = 4 * DBL_EPSILON;

struct Shape {
  double a;
  double b;
};

const Shape kShapes[] = {{0.5, 0.5}, {1, 1},     {2, 3},   {3, 2},       {10, 0.1},
                         {1e-3, 5},  {100, 200}, {3000, 2}, {0.25, 1e4}, {1e20, 1}};

// At x = 0 and x = 1 the prefactor is 0 and the fraction converges at once:
// the results are exactly 0 and 1, and betacf(a, b, 0) is exactly 1.
TEST(Betai, EndsAreExact) {
  for (const Shape &s : kShapes) {
    SCOPED_TRACE(::testing::Message() << "a = " << s.a << ", b = " << s.b);
    const double at0 = betai(s.a, s.b, 0.0);
    EXPECT_EQ(at0, 0.0);
    EXPECT_FALSE(std::signbit(at0));
    EXPECT_EQ(betai(s.a, s.b, 1.0), 1.0);
    EXPECT_EQ(betacf(s.a, s.b, 0.0), 1.0);
    // -0.0 is not below 0: it is accepted and gives 0 as well.
    EXPECT_EQ(betai(s.a, s.b, -0.0), 0.0);
  }
}

// The two forms of the fraction: the direct one below (a+1)/(a+b+2), the
// exchanged one 1 - I_{1-x}(b, a) from there on.
double prefactor(double a, double b, double x) {
  return std::exp(gammln(a + b) - gammln(a) - gammln(b) + a * std::log(x) + b * std::log(1.0 - x));
}
double direct_form(double a, double b, double x) { return betacf(a, b, x) * prefactor(a, b, x) / a; }
double exchanged_form(double a, double b, double x) { return 1.0 - betacf(b, a, 1.0 - x) * prefactor(a, b, x) / b; }

// Exactly at the switch point the exchanged form is taken.  The shapes are
// chosen so that the two forms differ in their last bits, which makes the
// choice visible.
TEST(Betai, SwitchPointTakesTheExchangedForm) {
  const Shape shapes[] = {{0.5, 0.5}, {1, 2}, {2, 5}, {3.5, 1.25}, {7, 3}, {0.3, 0.9}};
  for (const Shape &s : shapes) {
    const double x = (s.a + 1.0) / (s.a + s.b + 2.0);
    SCOPED_TRACE(::testing::Message() << "a = " << s.a << ", b = " << s.b << ", x = " << x);
    const double got = betai(s.a, s.b, x);
    EXPECT_EQ(got, exchanged_form(s.a, s.b, x));
    EXPECT_NE(got, direct_form(s.a, s.b, x)) << "the forms agree here; the shape shows nothing";
    // One step below the switch point the direct form is taken.
    const double below = std::nextafter(x, 0.0);
    EXPECT_EQ(betai(s.a, s.b, below), direct_form(s.a, s.b, below));
  }
}

// I_{1/2}(1/2, 1/2) is 1/2 by symmetry.  The exchanged form stops once the
// relative change falls below 3e-7 and lands slightly above, in the eighth
// decimal place; the direct form would land as far below.
TEST(Betai, HalfHalfAtHalfLiesSlightlyAboveOneHalf) {
  const double got = betai(0.5, 0.5, 0.5);
  EXPECT_GT(got - 0.5, 1e-8);
  EXPECT_LT(got - 0.5, 1e-7);
  EXPECT_NEAR(got - 0.5, 0.5 - direct_form(0.5, 0.5, 0.5), kRounding);
}

// For integer a and b, I_x(a, b) = P(X >= a) for X binomial with n = a+b-1
// trials: the upper tail sum_{j>=a} C(n,j) x^j (1-x)^(n-j).  Both tails are
// summed, in long double, from their own terms; the smaller one sets the
// scale of the error.
struct Tails {
  long double upper;
  long double lower;
};

Tails binomial_tails(int a, int b, double x) {
  const int n = a + b - 1;
  Tails t{0.0L, 0.0L};
  long double c = 1.0L;  // C(n, j)
  for (int j = 0; j <= n; ++j) {
    if (j > 0) c = c * (n - j + 1) / j;
    const long double term = c * std::pow(static_cast<long double>(x), j) * std::pow(1.0L - x, n - j);
    (j >= a ? t.upper : t.lower) += term;
  }
  return t;
}

TEST(Betai, IntegerShapesAgreeWithBinomialTails) {
  const int params[] = {1, 2, 3, 4, 5, 7, 10, 13, 20, 30, 45, 60, 100, 150};
  const double xs[] = {1e-4, 0.001, 0.01, 0.05, 0.1, 0.2, 0.25, 0.3,  0.4,   0.45,  0.5,
                       0.55, 0.6,   0.7,  0.75, 0.8, 0.9, 0.95, 0.99, 0.999, 0.9999};
  double worst_rel = 0.0;  // relative to the smaller tail, where it exceeds 1e-6
  double worst_ratio = 0.0;
  int wa = 0, wb = 0;
  double wx = 0.0;
  for (int a : params)
    for (int b : params)
      for (double x : xs) {
        const Tails t = binomial_tails(a, b, x);
        const double got = betai(a, b, x);
        // Compared on the smaller tail, which the sums give to full relative
        // precision; 1 - got is exact for got >= 1/2.
        const bool upper_smaller = t.upper <= t.lower;
        const long double smaller = upper_smaller ? t.upper : t.lower;
        const long double got_smaller = upper_smaller ? static_cast<long double>(got) : 1.0L - got;
        const long double err = std::fabs(got_smaller - smaller);
        const long double allowed = kStoppingTolerance * smaller + kRounding;
        EXPECT_LE(err, allowed) << "betai(" << a << ", " << b << ", " << x << ") = " << got << ", tail "
                                << static_cast<double>(t.upper);
        if (smaller > 1e-6L) {
          const double rel = static_cast<double>(err / smaller);
          if (rel > worst_rel) {
            worst_rel = rel;
            wa = a;
            wb = b;
            wx = x;
          }
        }
        worst_ratio = std::fmax(worst_ratio, static_cast<double>(err / allowed));
      }
  std::printf("betai vs binomial tails: worst relative error %.3g at (%d, %d, %g); worst error/allowed %.3g\n",
              worst_rel, wa, wb, wx, worst_ratio);
}

// Closed forms for shapes with a parameter 1: I_x(a, 1) = x^a and
// I_x(1, b) = 1 - (1-x)^b, also for non-integer a and b.
TEST(Betai, ClosedFormsWithAParameterOne) {
  const double shapes[] = {0.1, 0.5, 2.5, 7.25, 40.0};
  const double xs[] = {0.02, 0.3, 0.5, 0.77, 0.98};
  for (double p : shapes)
    for (double x : xs) {
      const long double xa = std::pow(static_cast<long double>(x), p);
      const long double yb = std::pow(1.0L - x, p);
      EXPECT_NEAR(betai(p, 1.0, x), static_cast<double>(xa), kStoppingTolerance * std::fmin(xa, 1 - xa) + kRounding)
          << "a = " << p << ", x = " << x;
      EXPECT_NEAR(betai(1.0, p, x), static_cast<double>(1 - yb), kStoppingTolerance * std::fmin(yb, 1 - yb) + kRounding)
          << "b = " << p << ", x = " << x;
    }
}

struct BadCall {
  const char *name;
  double a, b, x;
  const char *message;
};

void PrintTo(const BadCall &c, std::ostream *os) { *os << c.name; }

class BetaiFatal : public ::testing::TestWithParam<BadCall> {};

TEST_P(BetaiFatal, EndsWithItsMessage) {
  const BadCall &c = GetParam();
  const auto r = run_child([&] {
    const double v = betai(c.a, c.b, c.x);
    std::printf("returned %g", v);
  });
  EXPECT_TRUE(ends_fatally(r, c.message));
}

constexpr char kBadX[] = "Bad x in Routine betai";
constexpr char kNoConvergence[] = "a or b too big, or MAXIT too small in betacf";

// Any negative x, however small, and the next double above 1 are out of
// range.  A NaN x passes the range check and the fraction never converges.
INSTANTIATE_TEST_SUITE_P(
    BadArguments, BetaiFatal,
    ::testing::Values(BadCall{"smallest_negative", 2, 3, -std::numeric_limits<double>::denorm_min(), kBadX},
                      BadCall{"minus_half", 2, 3, -0.5, kBadX},
                      BadCall{"next_above_one", 2, 3, std::nextafter(1.0, 2.0), kBadX},
                      BadCall{"two", 0.5, 0.5, 2.0, kBadX},
                      BadCall{"plus_infinity", 2, 3, std::numeric_limits<double>::infinity(), kBadX},
                      BadCall{"minus_infinity", 2, 3, -std::numeric_limits<double>::infinity(), kBadX},
                      BadCall{"nan_x", 2, 3, kNaN, kNoConvergence}, BadCall{"nan_x_half", 0.5, 0.5, kNaN, kNoConvergence},
                      BadCall{"nan_a", kNaN, 3, 0.5, kNoConvergence}),
    [](const ::testing::TestParamInfo<BadCall> &info) { return std::string(info.param.name); });

TEST(Betacf, NaNArgumentRunsIntoTheIterationLimit) {
  const auto r = run_child([] { std::printf("returned %g", betacf(2.0, 3.0, kNaN)); });
  EXPECT_TRUE(ends_fatally(r, kNoConvergence));
}

}  // namespace
