// gammln, betacf, betai and choose against the reference, bit for bit.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "differential_support.h"
#include "reference.h"
#include "tarvel.h"

namespace {

using tarvel_diff::Comparer;
using tarvel_diff::describe;
using tarvel_diff::Rng;

std::string args(double a, double b, double x) {
  return "(" + describe(a) + ", " + describe(b) + ", " + describe(x) + ")";
}

// Shape parameters as the library meets them (small integers, from the
// Bernstein basis) and as a host may pass them (any positive reals).
double shape_parameter(Rng &rng) {
  switch (rng.integer(0, 3)) {
    case 0: return rng.integer(1, 100);
    case 1: return rng.uniform(0.05, 2.0);
    case 2: return rng.uniform(2.0, 150.0);
    default: return rng.integer(1, 40) + 0.5;
  }
}

// Points in [0, 1], with the grid points and the values next to the point
// where betai switches to the exchanged fraction.
double unit_point(Rng &rng, double a, double b) {
  const double k = rng.integer(2, 80);
  const double j = rng.integer(0, static_cast<int>(k));
  const double turn = (a + 1.0) / (a + b + 2.0);
  switch (rng.integer(0, 8)) {
    case 0: return j / k;
    case 1: return 1.0 - j / k;
    case 2: return turn;
    case 3: return std::nextafter(turn, 0.0);
    case 4: return std::nextafter(turn, 1.0);
    case 5: return rng.uniform() * 1e-6;
    case 6: return 1.0 - rng.uniform() * 1e-6;
    case 7: return rng.chance(0.5) ? 0.0 : 1.0;
    default: return rng.uniform();
  }
}

TEST(DifferentialSpecial, GammlnOverItsWholeRange) {
  Comparer cmp("gammln");
  Rng rng(0x5eed0001);
  auto one = [&](double x) { cmp.bits(gammln(x), tarvel_ref::gammln(x), [&] { return describe(x); }); };
  one(0.0);
  for (int i = 1; i <= 400; ++i) {
    one(i);
    one(i + 0.5);
    one(i / 7.0);
  }
  for (int i = 0; i < 20000; ++i) {
    switch (i % 4) {
      case 0: one(rng.open_uniform() * 1e-3); break;
      case 1: one(rng.open_uniform()); break;
      case 2: one(rng.uniform(1.0, 20.0)); break;
      default: one(rng.uniform(20.0, 1e6)); break;
    }
  }
}

TEST(DifferentialSpecial, BetacfBelowTheTurningPoint) {
  Comparer cmp("betacf");
  Rng rng(0x5eed0002);
  for (int i = 0; i < 20000; ++i) {
    const double a = shape_parameter(rng);
    const double b = shape_parameter(rng);
    const double turn = (a + 1.0) / (a + b + 2.0);
    const double x = i % 10 == 0 ? 0.0 : rng.uniform() * turn;
    cmp.bits(betacf(a, b, x), tarvel_ref::betacf(a, b, x), [&] { return args(a, b, x); });
  }
}

TEST(DifferentialSpecial, BetaiWithBothForms) {
  Comparer cmp("betai");
  Rng rng(0x5eed0003);
  for (int i = 0; i < 30000; ++i) {
    const double a = shape_parameter(rng);
    const double b = shape_parameter(rng);
    const double x = unit_point(rng, a, b);
    cmp.bits(betai(a, b, x), tarvel_ref::betai(a, b, x), [&] { return args(a, b, x); });
  }
}

// The library rounds the count to the nearest int where the plain algorithm
// truncates it; both evaluate the same double, so the library's result must
// be that double rounded to the nearest integer.
TEST(DifferentialSpecial, ChooseIsTheRoundedCount) {
  Comparer cmp("choose (rounded count)");
  long long truncation_differs = 0;
  for (int n = 1; n <= 60; ++n) {
    for (int m = 0; m <= n + 1; ++m) {
      for (int ordered = 0; ordered <= 1; ++ordered) {
        const double v = tarvel_ref::choose_value(n, m, ordered);
        long long expected;
        if (v >= 2147483647.5) {
          expected = INT_MAX;
        } else if (v > 2147483646.5) {
          continue;  // too close to the edge of the int range to call
        } else {
          expected = static_cast<long long>(std::nearbyint(v));
        }
        if (static_cast<double>(expected) != std::trunc(v) && expected != INT_MAX) ++truncation_differs;
        cmp.integer(choose(n, m, ordered), expected, [&] {
          return "choose(" + std::to_string(n) + ", " + std::to_string(m) + ", " +
                 std::to_string(ordered) + "), count " + describe(v);
        });
      }
    }
  }
  std::printf("[differential] choose: truncation would differ from rounding in %lld cases\n",
              truncation_differs);
}

}  // namespace
