// choose: selection counts compared with exact integer arithmetic, the
// defined results outside the int range, and the fatal argument check.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include "support/expect.h"
#include "support/child.h"
#include "tarvel.h"

namespace {

using tarvel_test::ends_fatally;
using tarvel_test::run_child;

// Exact counts, saturated at INT_MAX: the binomial by the multiplicative
// recurrence C(n, j) = C(n, j-1) (n-j+1) / j (each step exact), the ordered
// count as a falling product that stops once it has passed INT_MAX.
std::int64_t exact_binomial(int n, int m) {
  unsigned __int128 c = 1;
  for (int j = 1; j <= m; ++j) c = c * static_cast<unsigned>(n - j + 1) / static_cast<unsigned>(j);
  return c > INT_MAX ? INT_MAX : static_cast<std::int64_t>(c);
}

std::int64_t exact_ordered(int n, int m) {
  std::int64_t c = 1;
  for (int j = 0; j < m; ++j) {
    c *= n - j;
    if (c > INT_MAX) return INT_MAX;
  }
  return c;
}

// Every count with n up to 60 is the exact integer when it fits in an int
// (all of them for n <= 30 unordered), and INT_MAX when it does not; the
// evaluated log-gamma count is rounded to the nearest integer.
TEST(Choose, MatchesExactCountsOrSaturates) {
  for (int n = 1; n <= 60; ++n)
    for (int m = 0; m <= n; ++m) {
      EXPECT_EQ(choose(n, m, 0), exact_binomial(n, m)) << "C(" << n << ", " << m << ")";
      EXPECT_EQ(choose(n, m, 1), exact_ordered(n, m)) << n << "!/(" << n << "-" << m << ")!";
    }
}

TEST(Choose, EdgesOfTheIntRange) {
  EXPECT_EQ(choose(7, 0, 1), 1);  // exp(0) is exactly 1
  EXPECT_EQ(choose(7, 0, 0), 1);
  EXPECT_EQ(choose(33, 16, 0), 1166803110);  // the largest C(33, m)
  EXPECT_EQ(choose(34, 17, 0), INT_MAX);     // 2333606220 does not fit
  EXPECT_EQ(choose(12, 12, 1), 479001600);   // 12!
  EXPECT_EQ(choose(13, 13, 1), INT_MAX);     // 13! = 6227020800
  EXPECT_EQ(choose(1000, 500, 0), INT_MAX);
  EXPECT_EQ(choose(1000000, 1000000, 1), INT_MAX);  // the log-gamma count is far beyond double
}

// n + 1 is formed in 64 bits, so n = INT_MAX gives sensible counts.  C(n, 1)
// = n itself is evaluated from two log-gamma values near 4.4e10, so it is
// accurate to about 1e-5 relative only.
TEST(Choose, LargestN) {
  EXPECT_EQ(choose(INT_MAX, 0, 0), 1);
  EXPECT_EQ(choose(INT_MAX, 0, 1), 1);
  EXPECT_EQ(choose(INT_MAX, INT_MAX, 0), 1);
  EXPECT_EQ(choose(INT_MAX, 2, 0), INT_MAX);
  EXPECT_EQ(choose(INT_MAX, INT_MAX, 1), INT_MAX);
  for (int ordered : {0, 1}) {
    const int c = choose(INT_MAX, 1, ordered);
    EXPECT_GE(c, INT_MAX - INT_MAX / 100000) << "ordered = " << ordered;
  }
}

// m = n + 1: gammln(0) = +inf and exp(-inf) = 0.  m > n + 1: the log-gamma
// of a negative integer is +inf or NaN (n + 1 - m from -1 to -5 meets a zero
// divisor in the series, from -6 on the logarithm of a negative number), so
// the count is 0 or NaN, read as 0.
TEST(Choose, MoreItemsThanAvailableGiveZero) {
  for (int n = 1; n <= 30; ++n) {
    EXPECT_EQ(choose(n, n + 1, 0), 0) << "n = " << n;
    EXPECT_EQ(choose(n, n + 1, 1), 0) << "n = " << n;
  }
  const int cases[][2] = {{5, 7}, {5, 8}, {5, 9}, {5, 10}, {5, 11}, {5, 12}, {5, 13}, {30, 100}, {1, 3}, {1, INT_MAX}, {INT_MAX - 1, INT_MAX}};
  for (const auto &c : cases)
    for (int ordered : {0, 1})
      EXPECT_EQ(choose(c[0], c[1], ordered), 0) << "choose(" << c[0] << ", " << c[1] << ", " << ordered << ")";
}

TEST(Choose, NonPositiveNOrNegativeMIsFatal) {
  const int cases[][3] = {{0, 0, 0}, {5, -1, 1}, {-3, 2, 0}, {INT_MIN, 0, 1}, {5, INT_MIN, 0}, {0, 1, 1}};
  for (const auto &c : cases) {
    const auto r = run_child([&] { std::printf("returned %d", choose(c[0], c[1], c[2])); });
    EXPECT_TRUE(ends_fatally(r, "n<=0 or m<0!")) << "choose(" << c[0] << ", " << c[1] << ", " << c[2] << ")";
  }
}

}  // namespace
