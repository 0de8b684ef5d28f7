// Rank: the mid-rank of a value within a sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "tarvel.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

double rank_of(double x, const std::vector<double> &v) { return Rank(x, v.data(), static_cast<int>(v.size())); }

TEST(Rank, Examples) {
  const std::vector<double> v = {3, 1, 2, 1, 3};
  EXPECT_EQ(rank_of(1.0, v), 1.5);
  EXPECT_EQ(rank_of(3.0, v), 4.5);
  EXPECT_EQ(rank_of(2.0, v), 3.0);
  EXPECT_EQ(rank_of(4.0, {4, 4, 4}), 2.0);
  EXPECT_EQ(rank_of(-0.0, {0.0, 1.0}), 1.0);  // -0.0 equals +0.0
  EXPECT_EQ(rank_of(kInf, {kInf, 1.0, -kInf}), 3.0);
}

// A value that does not occur, a NaN value and an empty sample give 1.5.
TEST(Rank, AbsentValueGivesOneAndAHalf) {
  EXPECT_EQ(rank_of(7.0, {3, 1, 2, 1, 3}), 1.5);
  EXPECT_EQ(rank_of(kNaN, {3, 1, 2}), 1.5);
  EXPECT_EQ(rank_of(kNaN, {kNaN, 1.0}), 1.5);
  const double one = 1.0;
  for (int n : {0, -1, INT_MIN}) EXPECT_EQ(Rank(1.0, &one, n), 1.5) << "n = " << n;
}

// NaN values of the sample rank above every number.
TEST(Rank, NaNInTheSampleRanksAboveNumbers) {
  EXPECT_EQ(rank_of(3.0, {kNaN, 3, 1}), 2.0);
  EXPECT_EQ(rank_of(3.0, {3, kNaN, 3}), 1.5);
  EXPECT_EQ(rank_of(1.0, {kNaN, kNaN, 5, 1}), 1.0);
}

// Against the definition: sort a copy, find the sorted places of the copies
// of x, and average their 1-based ranks.
double mid_rank(double x, std::vector<double> v) {
  std::sort(v.begin(), v.end(), [](double a, double b) { return !std::isnan(a) && (std::isnan(b) || a < b); });
  const auto first = std::find(v.begin(), v.end(), x);
  if (first == v.end()) return 1.5;
  const auto last = std::find_if(first, v.end(), [&](double e) { return !(e == x); });
  const double lo = static_cast<double>(first - v.begin()) + 1;
  const double hi = static_cast<double>(last - v.begin());
  return (lo + hi) / 2;
}

TEST(Rank, AgreesWithSortedMidRank) {
  std::mt19937 gen(777);
  std::uniform_int_distribution<int> value(0, 6);
  std::uniform_int_distribution<int> length(1, 40);
  for (int round = 0; round < 300; ++round) {
    std::vector<double> v(static_cast<std::size_t>(length(gen)));
    for (double &e : v) {
      const int k = value(gen);
      e = k == 6 ? kNaN : k * 0.5;  // 0, 0.5, ..., 2.5 or NaN; 3.0 never occurs
    }
    for (int k = 0; k <= 6; ++k) {
      const double x = k * 0.5;
      ASSERT_EQ(rank_of(x, v), mid_rank(x, v)) << "round " << round << ", x = " << x;
    }
  }
}

}  // namespace
