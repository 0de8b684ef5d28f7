// fcompare, compare and the minimum / maximum functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "tarvel.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

TEST(Fcompare, SignOfTheDifference) {
  struct Case {
    double p, q;
    int want;
  };
  const Case cases[] = {
      {1.0, 2.0, -1},       {2.0, 1.0, 1},       {3.5, 3.5, 0},
      {-0.0, 0.0, 0},       {0.0, -0.0, 0},      {1.0, kNaN, 0},
      {kNaN, 1.0, 0},       {kNaN, kNaN, 0},     {kInf, kInf, 0},  // inf - inf is NaN
      {-kInf, -kInf, 0},    {-kInf, kInf, -1},   {kInf, -kInf, 1},
      {DBL_MAX, -DBL_MAX, 1},  // the difference overflows to +inf
      {-DBL_MAX, DBL_MAX, -1}, {std::numeric_limits<double>::denorm_min(), 0.0, 1},
      {1.0, std::nextafter(1.0, 2.0), -1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(fcompare(&c.p, &c.q), c.want) << "fcompare(" << c.p << ", " << c.q << ")";
}

// The difference itself when it fits in an int, INT_MAX or INT_MIN otherwise.
TEST(Compare, DifferenceOrSaturatedSign) {
  struct Case {
    int p, q, want;
  };
  const Case cases[] = {
      {7, 2, 5},
      {2, 7, -5},
      {0, 0, 0},
      {INT_MAX, 0, INT_MAX},         // fits exactly
      {-1, INT_MAX, INT_MIN},        // fits exactly
      {INT_MIN, 0, INT_MIN},         // fits exactly
      {INT_MAX, -1, INT_MAX},        // 2^31: saturated
      {0, INT_MIN, INT_MAX},         // 2^31: saturated
      {-2, INT_MAX, INT_MIN},        // -2^31 - 1: saturated
      {INT_MAX, INT_MIN, INT_MAX},   // 2^32 - 1
      {INT_MIN, INT_MAX, INT_MIN},   // -(2^32 - 1)
      {INT_MIN, INT_MIN, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(compare(&c.p, &c.q), c.want) << "compare(" << c.p << ", " << c.q << ")";
}

// As qsort's comparison both order any int array, extremes included; the
// reference is std::sort with <.
TEST(Compare, SortsIntsWithExtremesThroughQsort) {
  std::mt19937 gen(20240601);
  const int pool[] = {INT_MIN, INT_MIN + 1, -1000000000, -1, 0, 1, 1000000000, INT_MAX - 1, INT_MAX};
  std::uniform_int_distribution<int> pick(0, 8);
  for (int round = 0; round < 50; ++round) {
    std::vector<int> v(40);
    for (int &e : v) e = pick(gen);
    for (int &e : v) e = pool[e];
    std::vector<int> want = v;
    std::sort(want.begin(), want.end());
    std::qsort(v.data(), v.size(), sizeof(int), compare);
    ASSERT_EQ(v, want);
  }
}

TEST(Fcompare, SortsDoublesThroughQsort) {
  std::vector<double> v = {3.0, -kInf, 1e300, -1e300, 0.0, kInf, -2.5, DBL_MAX, -DBL_MAX, 1e-300};
  std::vector<double> want = v;
  std::sort(want.begin(), want.end());
  std::qsort(v.data(), v.size(), sizeof(double), fcompare);
  EXPECT_EQ(v, want);
}

// fmax2 keeps its first operand and fmin2 its second whenever the
// comparison fails: on ties (zeros of either sign) and with NaN.  Compared
// bit for bit, with a NaN carrying a payload so that the operand is known.
TEST(MinMax, TiesAndNaNPickTheDefinedOperand) {
  const double nan_payload = std::nan("0x5a5");
  struct Case {
    double a, b, max, min;
  };
  const Case cases[] = {
      {1.0, 2.0, 2.0, 1.0},       {2.0, 1.0, 2.0, 1.0},        {-0.0, 0.0, -0.0, 0.0},
      {0.0, -0.0, 0.0, -0.0},     {nan_payload, 1.0, nan_payload, 1.0}, {1.0, nan_payload, 1.0, nan_payload},
      {-kInf, kInf, kInf, -kInf}, {kNaN, nan_payload, kNaN, nan_payload},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(bits(fmax2(c.a, c.b)), bits(c.max)) << "fmax2(" << c.a << ", " << c.b << ")";
    EXPECT_EQ(bits(fmin2(c.a, c.b)), bits(c.min)) << "fmin2(" << c.a << ", " << c.b << ")";
  }
  EXPECT_TRUE(std::signbit(fmax2(-0.0, 0.0)));
  EXPECT_FALSE(std::signbit(fmin2(-0.0, 0.0)));
}

TEST(MinMax, Ints) {
  struct Case {
    int a, b, min, max;
  };
  const Case cases[] = {{1, 2, 1, 2}, {2, 1, 1, 2}, {-5, -5, -5, -5}, {INT_MIN, INT_MAX, INT_MIN, INT_MAX},
                        {INT_MAX, INT_MIN, INT_MIN, INT_MAX}, {0, -1, -1, 0}};
  for (const Case &c : cases) {
    EXPECT_EQ(imin2(c.a, c.b), c.min) << "imin2(" << c.a << ", " << c.b << ")";
    EXPECT_EQ(imax2(c.a, c.b), c.max) << "imax2(" << c.a << ", " << c.b << ")";
  }
}

}  // namespace
