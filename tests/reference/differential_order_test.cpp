// Comparators, forder, iorder and Rank against the reference.  forder and
// iorder are compared with the literal copy-and-scan algorithm on the input
// it is defined for; beyond it (NaN, infinities, extreme ints) the library
// promises the stable ascending order, checked against a stable sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <string>
#include <type_traits>
#include <vector>

#include "differential_support.h"
#include "reference.h"
#include "tarvel.h"

namespace {

using tarvel_diff::Comparer;
using tarvel_diff::describe;
using tarvel_diff::Rng;

const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Formats a sample for a mismatch message, e.g. "{1, 2}", and gives "{}" for an empty one.
template <class T>
std::string list(const std::vector<T> &v) {
  std::string s = "{";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) s += ", ";
    if constexpr (std::is_same_v<T, double>) {
      char text[40];
      // 17 significant digits are enough to recover the exact double, so a failing input can be
      // rebuilt from the message; -0.0 keeps its sign as "-0".
      std::snprintf(text, sizeof text, "%.17g", v[i]);
      s += text;
    } else {
      s += std::to_string(v[i]);
    }
  }
  return s + "}";
}

// Values drawn from a few levels, so that ties are common, with both zeros.
std::vector<double> tied_doubles(Rng &rng, int n) {
  // max(1, n) keeps the range valid for n = 0, where lo and hi are both 1.
  const int levels = rng.integer(1, std::max(1, n));
  const double scale = rng.chance(0.5) ? 1.0 : rng.uniform(1e-3, 1e3);
  std::vector<double> v(static_cast<std::size_t>(n));
  for (double &x : v) {
    // With levels = 10 the level runs from -5 to 10, so 16 levels are shared by the n values and
    // repeats are frequent.
    const int level = rng.integer(-levels / 2, levels);
    // Level 0 becomes either zero: the two compare equal but differ in their bits, so they form a
    // tie between distinct doubles.
    x = level == 0 ? (rng.chance(0.5) ? -0.0 : 0.0) : level * scale / 7.0;
    // About one value in five leaves the levels, which mixes nearly unique values in among the
    // ties.
    if (rng.chance(0.2)) x = rng.uniform(-1.0, 1.0) * scale;
  }
  return v;
}

// Size 0 checks the empty call, and 1 to 3 the shortest lists.
const int order_sizes[] = {0, 1, 2, 3, 5, 10, 31, 100, 257};

TEST(DifferentialOrder, ComparatorsAndMinMax) {
  Comparer cmp("fcompare/compare/fmax2/fmin2/imin2/imax2");
  Rng rng(0x5eed0101);
  const double specials[] = {0.0, -0.0, 1.0, -1.0, inf, -inf, nan_value,
                             std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::denorm_min(), 0.5, 0.5};
  std::vector<double> pool(std::begin(specials), std::end(specials));
  for (int i = 0; i < 40; ++i) pool.push_back(rng.uniform(-3.0, 3.0));
  for (double a : pool) {
    // Both loops run over the whole pool of 52 values, so each pair is tried in both orders and
    // each value also meets itself, NaN included.
    for (double b : pool) {
      auto ctx = [&] { return describe(a) + " against " + describe(b); };
      cmp.integer(fcompare(&a, &b), tarvel_ref::fcompare(&a, &b), ctx);
      cmp.bits(fmax2(a, b), tarvel_ref::fmax2(a, b), ctx);
      cmp.bits(fmin2(a, b), tarvel_ref::fmin2(a, b), ctx);
    }
  }
  for (int i = 0; i < 20000; ++i) {
    // compare is defined while the difference fits in an int.
    const int a = rng.integer(-(1 << 30), (1 << 30) - 1);
    // Every third pair is equal, which independent draws from 2^31 values would hardly ever give.
    // The widest difference is (2^30 - 1) + 2^30 = 2^31 - 1, exactly INT_MAX.
    const int b = i % 3 == 0 ? a : rng.integer(-(1 << 30), (1 << 30) - 1);
    auto ctx = [&] { return std::to_string(a) + " against " + std::to_string(b); };
    cmp.integer(compare(&a, &b), tarvel_ref::compare(&a, &b), ctx);
    cmp.integer(imin2(a, b), tarvel_ref::imin2(a, b), ctx);
    cmp.integer(imax2(a, b), tarvel_ref::imax2(a, b), ctx);
  }
}

TEST(DifferentialOrder, ForderMatchesTheScanAlgorithm) {
  Comparer cmp("forder");
  Rng rng(0x5eed0102);
  for (int n : order_sizes) {
    for (int rep = 0; rep < 60; ++rep) {
      const std::vector<double> x = tied_doubles(rng, n);
      // Sentinels beyond n show that nothing else is written.
      std::vector<int> lib(n + 2, -7);
      // The same sentinels go into both arrays, so comparing n + 2 elements also covers the two
      // slots past the end. -7 can't be mistaken for a position, and for n = 0 the sentinels are
      // all that is compared.
      std::vector<int> ref(n + 2, -7);
      forder(x.data(), n, lib.data());
      tarvel_ref::forder(x.data(), n, ref.data());
      cmp.all_equal(lib.data(), ref.data(), n + 2, [&] { return "forder " + list(x); });
    }
  }
}

// What the error list of a pass looks like: a few dozen values close to each
// other, with exact repeats.
TEST(DifferentialOrder, ForderOnErrorLikeLists) {
  Comparer cmp("forder (error lists)");
  Rng rng(0x5eed0103);
  for (int rep = 0; rep < 3000; ++rep) {
    const int n = rng.integer(1, 60);
    std::vector<double> x(static_cast<std::size_t>(n));
    // About 30% of the values are exactly 0.01 and the rest lie within 1e-4 above it, so the order
    // depends on small differences and on how ties are broken.
    for (double &v : x) v = rng.chance(0.3) ? 0.01 : 0.01 + rng.uniform() * 1e-4;
    // Positions count from 1, so a slot left at 0 shows up as unwritten.
    std::vector<int> lib(n, 0);
    std::vector<int> ref(n, 0);
    forder(x.data(), n, lib.data());
    tarvel_ref::forder(x.data(), n, ref.data());
    cmp.all_equal(lib.data(), ref.data(), n, [&] { return "forder " + list(x); });
  }
}

TEST(DifferentialOrder, IorderMatchesTheScanAlgorithm) {
  Comparer cmp("iorder");
  Rng rng(0x5eed0104);
  for (int n : order_sizes) {
    for (int rep = 0; rep < 60; ++rep) {
      // Even repetitions draw from at most 21 distinct values, and a spread of 0 makes all of them
      // equal. Odd ones use a wide range where ties are rare, yet two values differ by at most
      // 2^30, which still fits in an int.
      const int spread = rep % 2 == 0 ? rng.integer(0, 10) : (1 << 29);
      std::vector<int> x(static_cast<std::size_t>(n));
      for (int &v : x) v = rng.integer(-spread, spread);
      std::vector<int> lib(n + 2, -7);
      std::vector<int> ref(n + 2, -7);
      iorder(x.data(), n, lib.data());
      tarvel_ref::iorder(x.data(), n, ref.data());
      cmp.all_equal(lib.data(), ref.data(), n + 2, [&] { return "iorder " + list(x); });
    }
  }
}

// Input the scan algorithm is not defined for: the library gives the
// stable ascending order, NaN last in increasing position.
TEST(DifferentialOrder, OrderBeyondTheScanAlgorithmIsStable) {
  Comparer cmp("forder/iorder (stable order beyond the scan)");
  Rng rng(0x5eed0105);
  // Builds the expected order independently of the library: it sorts the positions 1..n by the
  // values they refer to. The positions start out ascending and the sort is stable, so equal
  // values keep their input order; {2, 1, 2} gives {2, 1, 3}.
  auto stable = [](auto const &x, auto less) {
    std::vector<int> pos(x.size());
    std::iota(pos.begin(), pos.end(), 1);
    // The positions count from 1, hence the - 1 when reading x.
    std::stable_sort(pos.begin(), pos.end(), [&](int a, int b) { return less(x[a - 1], x[b - 1]); });
    return pos;
  };
  const double extremes[] = {nan_value, inf, -inf, 1e300, -1e300, 0.0, -0.0, 1.0};
  for (int rep = 0; rep < 500; ++rep) {
    const int n = rng.integer(1, 40);
    std::vector<double> x(static_cast<std::size_t>(n));
    // The bounds 0 and 7 must follow the eight entries of extremes. The small integers in the
    // other half add ordinary ties.
    for (double &v : x) v = rng.chance(0.5) ? extremes[rng.integer(0, 7)] : rng.integer(-3, 3);
    const std::vector<int> expected = stable(x, [](double a, double b) {
      // True only for a number against a NaN, which puts NaNs last and makes them equivalent to
      // each other. Plain < would make NaN equivalent to every number, which is not the strict
      // weak ordering std::stable_sort requires.
      if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
      return a < b;
    });
    std::vector<int> lib(n, 0);
    forder(x.data(), n, lib.data());
    cmp.all_equal(lib.data(), expected.data(), n, [&] { return "forder " + list(x); });
  }
  // Differences between these values can overflow, as INT_MIN - INT_MAX does, so an order found by
  // subtraction would not hold here.
  const int int_extremes[] = {INT_MIN, INT_MIN + 1, INT_MAX, INT_MAX - 1, 0, -1};
  for (int rep = 0; rep < 500; ++rep) {
    const int n = rng.integer(1, 40);
    std::vector<int> x(static_cast<std::size_t>(n));
    for (int &v : x) v = rng.chance(0.5) ? int_extremes[rng.integer(0, 5)] : rng.integer(-3, 3);
    const std::vector<int> expected = stable(x, [](int a, int b) { return a < b; });
    std::vector<int> lib(n, 0);
    iorder(x.data(), n, lib.data());
    cmp.all_equal(lib.data(), expected.data(), n, [&] { return "iorder " + list(x); });
  }
}

TEST(DifferentialOrder, RankOfPresentAndAbsentValues) {
  Comparer cmp("Rank");
  Rng rng(0x5eed0106);
  for (int n : order_sizes) {
    for (int rep = 0; rep < 80; ++rep) {
      const std::vector<double> v = tied_doubles(rng, n);
      double x;
      // The n > 0 test comes first because integer(0, n - 1) has no valid range for an empty
      // sample. Copying an element guarantees an exact match, possibly one of several ties.
      if (n > 0 && rng.chance(0.7)) {
        x = v[static_cast<std::size_t>(rng.integer(0, n - 1))];
      } else {
        // A uniform draw will rarely equal an element; it may fall between elements or outside
        // them, and for n = 0 there is nothing to find. NaN compares equal to no element.
        x = rng.chance(0.2) ? nan_value : rng.uniform(-2.0, 2.0);
      }
      cmp.bits(Rank(x, v.data(), n), tarvel_ref::Rank(x, v.data(), n),
               [&] { return "Rank of " + describe(x) + " in " + list(v); });
    }
  }
}

}  // namespace
