// forder and iorder: 1-based positions in stable ascending order, checked
// on the defined examples, on inputs where a used-position marker would
// collide with real values, and against a plain stable sort of indices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "support/expect.h"
#include "support/child.h"
#include "tarvel.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kUnwritten = -7777;

// Runs forder with a sentinel after the n positions, so a write past them
// shows up.
std::vector<int> forder_of(const std::vector<double> &x) {
  const int n = static_cast<int>(x.size());
  std::vector<int> pos(x.size() + 1, kUnwritten);
  forder(x.data(), n, pos.data());
  EXPECT_EQ(pos[x.size()], kUnwritten) << "written past n";
  pos.pop_back();
  return pos;
}

std::vector<int> iorder_of(const std::vector<int> &x) {
  const int n = static_cast<int>(x.size());
  std::vector<int> pos(x.size() + 1, kUnwritten);
  iorder(x.data(), n, pos.data());
  EXPECT_EQ(pos[x.size()], kUnwritten) << "written past n";
  pos.pop_back();
  return pos;
}

// The reference: a stable sort of the 1-based positions by value, NaN after
// every number.
std::vector<int> stable_positions(const std::vector<double> &x) {
  std::vector<int> pos(x.size());
  std::iota(pos.begin(), pos.end(), 1);
  std::stable_sort(pos.begin(), pos.end(), [&](int i, int j) {
    const double a = x[i - 1];
    const double b = x[j - 1];
    if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
    return a < b;
  });
  return pos;
}

std::vector<int> stable_positions(const std::vector<int> &x) {
  std::vector<int> pos(x.size());
  std::iota(pos.begin(), pos.end(), 1);
  std::stable_sort(pos.begin(), pos.end(), [&](int i, int j) { return x[i - 1] < x[j - 1]; });
  return pos;
}

using Positions = std::vector<int>;

TEST(Forder, Examples) {
  EXPECT_EQ(forder_of({3, 1, 2, 1, 3}), (Positions{2, 4, 3, 1, 5}));
  EXPECT_EQ(forder_of({5, 2, 5, 2}), (Positions{2, 4, 1, 3}));
  EXPECT_EQ(forder_of({42}), (Positions{1}));
  EXPECT_EQ(forder_of({-0.0, 0.0, -0.0}), (Positions{1, 2, 3}));  // equal values
}

TEST(Iorder, Examples) {
  EXPECT_EQ(iorder_of({3, 1, 2, 1, 3}), (Positions{2, 4, 3, 1, 5}));
  EXPECT_EQ(iorder_of({5, 2, 5, 2}), (Positions{2, 4, 1, 3}));
  EXPECT_EQ(iorder_of({42}), (Positions{1}));
}

// n <= 0 writes nothing (and takes no scratch).
TEST(Ordering, NonPositiveCountWritesNothing) {
  const double x[] = {1.0, 2.0};
  const int xi[] = {1, 2};
  for (int n : {0, -1, INT_MIN}) {
    int pos[2] = {kUnwritten, kUnwritten};
    forder(x, n, pos);
    EXPECT_EQ(pos[0], kUnwritten) << "forder, n = " << n;
    iorder(xi, n, pos);
    EXPECT_EQ(pos[0], kUnwritten) << "iorder, n = " << n;
  }
}

// A copy-and-scan ordering that marks used positions with "smallest - 1000"
// would hand out positions twice when the smallest value absorbs the 1000:
// -inf, magnitudes near 1e300 or beyond 2^63.
TEST(Forder, StableWhereAMarkerWouldCollide) {
  EXPECT_EQ(forder_of({-kInf, 1, -kInf, 0, -kInf}), (Positions{1, 3, 5, 4, 2}));
  EXPECT_EQ(forder_of({1e300, -1e300, 1e300, -1e300, 0}), (Positions{2, 4, 5, 1, 3}));
  EXPECT_EQ(forder_of({-1e19, 5, -1e19, -1e19 - 4096}), (Positions{4, 1, 3, 2}));
  EXPECT_EQ(forder_of({DBL_MAX, -DBL_MAX, kInf, -DBL_MAX, -kInf}), (Positions{5, 2, 4, 1, 3}));
  EXPECT_EQ(forder_of({kInf, kInf, -kInf, kInf}), (Positions{3, 1, 2, 4}));
}

// Likewise "smallest - 100" for ints: values within 100 of INT_MIN.
TEST(Iorder, StableNearIntMin) {
  EXPECT_EQ(iorder_of({INT_MIN + 5, INT_MIN, INT_MIN + 5, INT_MAX, INT_MIN}), (Positions{2, 5, 1, 3, 4}));
  EXPECT_EQ(iorder_of({INT_MIN + 99, INT_MIN, -1, INT_MIN}), (Positions{2, 4, 1, 3}));
  EXPECT_EQ(iorder_of({INT_MAX, INT_MIN, INT_MAX, INT_MIN}), (Positions{2, 4, 1, 3}));
}

// NaN values come after every number, in increasing position.
TEST(Forder, NaNComesLastInIncreasingPosition) {
  EXPECT_EQ(forder_of({kNaN, 2, kNaN, 1}), (Positions{4, 2, 1, 3}));
  EXPECT_EQ(forder_of({kNaN, kNaN, kNaN}), (Positions{1, 2, 3}));
  EXPECT_EQ(forder_of({kInf, kNaN, -kInf}), (Positions{3, 1, 2}));
}

// Random arrays drawn from a small pool, so that runs of equal values are
// long, with the extreme values above and NaN mixed in.
TEST(Forder, AgreesWithStableSortOfIndices) {
  std::mt19937 gen(12345);
  const double pool[] = {-kInf, -DBL_MAX, -1e300, -1e19, -1.0, -0.0, 0.0, 1e-300, 1.0, 1e300, DBL_MAX, kInf, kNaN};
  std::uniform_int_distribution<int> pick(0, sizeof pool / sizeof pool[0] - 1);
  std::uniform_int_distribution<int> length(1, 60);
  for (int round = 0; round < 300; ++round) {
    std::vector<double> x(static_cast<std::size_t>(length(gen)));
    for (double &e : x) e = pool[pick(gen)];
    const std::vector<double> before = x;
    ASSERT_EQ(forder_of(x), stable_positions(x)) << "round " << round;
    for (std::size_t i = 0; i < x.size(); ++i)
      ASSERT_TRUE(x[i] == before[i] || (std::isnan(x[i]) && std::isnan(before[i]))) << "input changed";
  }
}

TEST(Iorder, AgreesWithStableSortOfIndices) {
  std::mt19937 gen(54321);
  const int pool[] = {INT_MIN, INT_MIN + 1, INT_MIN + 100, -1, 0, 1, INT_MAX - 1, INT_MAX};
  std::uniform_int_distribution<int> pick(0, sizeof pool / sizeof pool[0] - 1);
  std::uniform_int_distribution<int> length(1, 60);
  for (int round = 0; round < 300; ++round) {
    std::vector<int> x(static_cast<std::size_t>(length(gen)));
    for (int &e : x) e = pool[pick(gen)];
    ASSERT_EQ(iorder_of(x), stable_positions(x)) << "round " << round;
  }
}

// The scratch of a large input is refused under a small address-space limit.
// The input itself is mapped by the parent and never touched, so it costs no
// memory; the refusal comes before any element is read.
template <class T>
tarvel_test::ChildResult order_under_limit(void (*order)(const T *, int, int *)) {
  constexpr int kCount = 1 << 26;
  T *x = static_cast<T *>(std::calloc(kCount, sizeof(T)));
  int *pos = static_cast<int *>(std::calloc(kCount, sizeof(int)));
  EXPECT_NE(x, nullptr);
  EXPECT_NE(pos, nullptr);
  const auto r = tarvel_test::run_child(
      [&] {
        order(x, kCount, pos);
        std::fputs("granted", stdout);
      },
      tarvel_test::address_space_with_headroom(tarvel_test::kHeadroom));
  std::free(pos);
  std::free(x);
  return r;
}

TEST(Ordering, RefusedScratchIsFatal) {
  TARVEL_SKIP_WITHOUT_ADDRESS_LIMIT();
  EXPECT_TRUE(tarvel_test::ends_fatally(order_under_limit<double>(forder), "allocation failure in dvector()"));
  EXPECT_TRUE(tarvel_test::ends_fatally(order_under_limit<int>(iorder), "allocation failure in ivector()"));
}

}  // namespace
