// The fatal conditions of the Bernstein routines and the criteria, each run
// in a child process: exit status 1, the three lines on standard error and
// nothing on standard output.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

#include "support/expect.h"
#include "support/child.h"
#include "tarvel.h"

namespace {

using tarvel_test::ends_fatally;
using tarvel_test::run_child;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

constexpr char kBetai[] = "Bad x in Routine betai";
constexpr char kBetacf[] = "a or b too big, or MAXIT too small in betacf";
constexpr char kOrder[] = "r is greater than k in hk";
constexpr char kZero[] = "Zero r or k value in hk";

struct FatalCase {
  const char *name;
  std::function<void()> body;
  const char *message;
};

void expect_all_fatal(const std::vector<FatalCase> &cases) {
  for (const FatalCase &c : cases) EXPECT_TRUE(ends_fatally(run_child(c.body), c.message)) << c.name;
}

// Arrays of exactly `count` entries on the heap, so that a read beyond them
// is caught under AddressSanitizer.
std::vector<double> cells(std::size_t count, double value = 0.5) { return std::vector<double>(count, value); }

TEST(BernsteinFatal, MiddleValuesOutsideTheUnitInterval) {
  expect_all_fatal({
      {"B(1; 3; 2)", [] { Bernstein_polynom(1, 3, 2.0); }, kBetai},
      {"B(2; 5; -0.25)", [] { Bernstein_polynom(2, 5, -0.25); }, kBetai},
      {"B(1; 3; NaN)", [] { Bernstein_polynom(1, 3, kNaN); }, kBetacf},
      {"Bf, m = 3, point -0.5",
       [] {
         const double coef[] = {1.0, 2.0, 3.0};
         const double x[] = {-0.5};
         double out[1];
         Bf(coef, 3, x, 1, out);
       },
       kBetai},
      {"Bf, m = 4, point 1.5 after valid points",
       [] {
         const double coef[] = {1.0, 2.0, 3.0, 4.0};
         const double x[] = {0.0, 0.5, 1.5};
         double out[3];
         Bf(coef, 4, x, 3, out);
       },
       kBetai},
      {"Bf, m = 3, NaN point",
       [] {
         const double coef[] = {1.0, 2.0, 3.0};
         const double x[] = {kNaN};
         double out[1];
         Bf(coef, 3, x, 1, out);
       },
       kBetacf},
  });
}

TEST(BernsteinFatal, BfHasWrittenThePointsBeforeTheBadOne) {
  // out lives in memory shared with the child, so what the child had written
  // when it ended can be read here.
  const double coef[] = {0.2, 1.5, -0.75};
  const double x[] = {0.25, 1.0, -0.5, 0.5};
  tarvel_test::SharedArray<double> out(4);
  ASSERT_TRUE(out.ok());
  for (int j = 0; j < 4; ++j) out[j] = -7.0;
  EXPECT_TRUE(ends_fatally(run_child([&] { Bf(coef, 3, x, 4, out.data()); }), kBetai));

  double before[2];
  Bf(coef, 3, x, 2, before);
  EXPECT_EQ(out[0], before[0]);
  EXPECT_EQ(out[1], before[1]);
  EXPECT_EQ(out[2], -7.0);
  EXPECT_EQ(out[3], -7.0);
}

TEST(CriteriaFatal, HkChecksOrderBeforeSign) {
  expect_all_fatal({
      {"hk(5, 0)", [] { hk(5, 0); }, kOrder},
      {"hk(-1, -3)", [] { hk(-1, -3); }, kOrder},
      {"hk(4, 3)", [] { hk(4, 3); }, kOrder},
      {"hk(0, 5)", [] { hk(0, 5); }, kZero},
      {"hk(0, 0)", [] { hk(0, 0); }, kZero},
      {"hk(-3, -1)", [] { hk(-3, -1); }, kZero},
      {"hk(2, -1)", [] { hk(2, -1); }, kOrder},
  });
}

TEST(CriteriaFatal, CriteriaEndThroughTheBasisOrHk) {
  expect_all_fatal({
      // The weight of basis function 1 reaches the point 1 - 4/3 < 0 before
      // hk is called.
      {"mse_pi0_est(r = 4, k = 3)", [] { mse_pi0_est(10, 4, 3, nullptr, cells(4).data()); }, kBetai},
      // At k = 2 only end functions occur: hk's check is met.
      {"mse_pi0_est(r = 3, k = 2)", [] { mse_pi0_est(10, 3, 2, nullptr, cells(3).data()); }, kOrder},
      {"mse_pi0_est(r = 0, k = 3)", [] { mse_pi0_est(10, 0, 3, nullptr, cells(4).data()); }, kZero},
      {"mse_pi0_est(r = -2, k = 1)", [] { mse_pi0_est(10, -2, 1, nullptr, cells(2).data()); }, kZero},
      {"mse_pi0_approx(r = 0, k = 3)",
       [] { mse_pi0_approx(10, 0, 3, cells(4).data(), cells(4).data(), cells(1).data()); }, kZero},
      {"mse_pi0_approx(r = -1, k = 2)",
       [] { mse_pi0_approx(10, -1, 2, cells(3).data(), cells(2).data(), cells(1).data()); }, kZero},
  });
}

TEST(CriteriaFatal, ArgumentsThatWouldReadOutsideTheArraysEndBeforeReading) {
  // One-entry arrays: any read they do not hold is out of bounds.
  expect_all_fatal({
      {"mse_pi0_est(r = 1, k = 0)", [] { mse_pi0_est(10, 1, 0, cells(1).data(), cells(1).data()); }, kOrder},
      {"mse_pi0_est(r = 0, k = 0)", [] { mse_pi0_est(10, 0, 0, cells(1).data(), cells(1).data()); }, kZero},
      {"mse_pi0_est(r = -5, k = -2)", [] { mse_pi0_est(10, -5, -2, cells(1).data(), cells(1).data()); }, kZero},
      {"mse_pi0_est(r = 3, k = -1)", [] { mse_pi0_est(10, 3, -1, cells(1).data(), cells(1).data()); }, kOrder},
      {"mse_pi0_approx(r = 3, k = 2)",
       [] { mse_pi0_approx(10, 3, 2, cells(1).data(), cells(1).data(), cells(1).data()); }, kOrder},
      {"mse_pi0_approx(r = 9, k = 4)",
       [] { mse_pi0_approx(10, 9, 4, cells(1).data(), cells(1).data(), cells(1).data()); }, kOrder},
      {"mse_pi0_approx(r = 1, k = 0)",
       [] { mse_pi0_approx(10, 1, 0, cells(1).data(), cells(1).data(), cells(1).data()); }, kOrder},
      {"mse_pi0_approx(r = 0, k = 0)",
       [] { mse_pi0_approx(10, 0, 0, cells(1).data(), cells(1).data(), cells(1).data()); }, kZero},
      {"mse_pi0_approx(r = -1, k = -1)",
       [] { mse_pi0_approx(10, -1, -1, cells(1).data(), cells(1).data(), cells(1).data()); }, kZero},
  });
}

}  // namespace
