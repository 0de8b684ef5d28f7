// ecdf, Bernstein_polynom, Bf, hk and the two criteria against the
// reference, bit for bit.  The criteria get realistic input: the pass
// arrays the search builds from a random sample.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "differential_support.h"
#include "reference.h"
#include "tarvel.h"

namespace {

using tarvel_diff::Comparer;
using tarvel_diff::describe;
using tarvel_diff::make_sample;
using tarvel_diff::Rng;
using tarvel_diff::Shape;
using tarvel_diff::shape_name;

// The NaN used as an evaluation point, both for ecdf and for the two end rows of
// Bernstein_polynom.
const double nan_value = std::numeric_limits<double>::quiet_NaN();
// The tests read sample[0], so the smallest size has to stay at least 1. criterion_cases draws an
// index from 0 to 5 into this array, so a change in its length needs the same change there.
const int sample_sizes[] = {1, 2, 10, 100, 1000, 3000};

// The k + 1 points j / k from 0 to 1, both ends exact: k = 4 gives 0, 0.25, 0.5, 0.75, 1. k must
// be at least 1, since k = 0 would divide 0 by 0.
std::vector<double> grid(int k) {
  std::vector<double> g(static_cast<std::size_t>(k) + 1);
  for (int j = 0; j <= k; ++j) g[j] = static_cast<double>(j) / static_cast<double>(k);
  return g;
}

std::string sample_label(Shape shape, int n) {
  return std::string(shape_name(shape)) + " sample of " + std::to_string(n);
}

// Each shape and size gets one sample and eight sets of points: even repetitions keep the regular
// grid, odd ones replace it with free points.
TEST(DifferentialBernstein, EcdfOnGridsAndFreePoints) {
  Comparer cmp("ecdf");
  Rng rng(0x5eed0201);
  for (Shape shape : tarvel_diff::all_shapes) {
    for (int n : sample_sizes) {
      const std::vector<double> sample = make_sample(rng, shape, n);
      for (int rep = 0; rep < 8; ++rep) {
        const int k = rng.integer(1, 64);
        std::vector<double> x = grid(k);
        // Free points, a NaN point and points outside [0, 1].
        if (rep % 2 == 1) {
          // Overwrites the grid values but keeps their number, so k still sets how many free
          // points there are. With the two points pushed below, an odd repetition has k + 3
          // points.
          for (double &p : x) p = rng.uniform(-0.1, 1.1);
          x.push_back(nan_value);
          // A point exactly equal to a sample value, where counting with < instead of <= would
          // give a different result.
          x.push_back(sample[0]);
        }
        const int nx = static_cast<int>(x.size());
        // One slot more than there are points. Both outputs start from the same filler and are
        // compared over nx + 1 slots, so a write past the end by just one of the two sides shows
        // as a difference.
        std::vector<double> lib(nx + 1, -3.0);
        std::vector<double> ref(nx + 1, -3.0);
        ecdf(sample.data(), x.data(), n, nx, lib.data());
        tarvel_ref::ecdf(sample.data(), x.data(), n, nx, ref.data());
        cmp.all_bits(lib.data(), ref.data(), nx + 1,
                     [&] { return sample_label(shape, n) + ", " + std::to_string(nx) + " points"; });
      }
    }
  }
  // Degenerate sizes: no point (nothing written) and no sample (0 / 0).
  const std::vector<double> sample = {0.25, nan_value, 0.75};
  const std::vector<double> x = grid(4);
  for (int n : {0, 3}) {
    for (int nx : {0, 5}) {
      // Six slots for at most five points: with nx = 0 the whole buffer should keep its filler,
      // with nx = 5 the last slot should.
      std::vector<double> lib(6, -3.0);
      std::vector<double> ref(6, -3.0);
      ecdf(sample.data(), x.data(), n, nx, lib.data());
      tarvel_ref::ecdf(sample.data(), x.data(), n, nx, ref.data());
      cmp.all_bits(lib.data(), ref.data(), 6,
                   [&] { return "n = " + std::to_string(n) + ", nx = " + std::to_string(nx); });
    }
  }
}

// Every row i = 0..n of degrees 0..80 at the points the library meets (grid
// points, upper points 1 - j/k, slope points) and at arbitrary ones.
TEST(DifferentialBernstein, BernsteinRows) {
  Comparer cmp("Bernstein_polynom");
  Rng rng(0x5eed0202);
  for (int degree = 0; degree <= 80; ++degree) {
    // Both ends, a value whose powers soon underflow to 0, the closest double below 1, and the
    // middle.
    std::vector<double> points = {0.0, 1.0, 1e-300, std::nextafter(1.0, 0.0), 0.5};
    for (int rep = 0; rep < 4; ++rep) {
      // k starts at 2 because the slope points below divide by k - 1.
      const int k = rng.integer(2, 82);
      const int j = rng.integer(0, k);
      points.push_back(static_cast<double>(j) / static_cast<double>(k));
      // Not redundant with the point above: 1 - 1/3 and 2/3 round to different doubles, and a
      // bit-for-bit comparison can tell them apart.
      points.push_back(1.0 - static_cast<double>(j) / static_cast<double>(k));
      points.push_back(static_cast<double>(rng.integer(0, k - 1)) / (k - 1.0));
      points.push_back(rng.uniform());
    }
    for (double x : points) {
      for (int i = 0; i <= degree; ++i) {
        cmp.bits(Bernstein_polynom(i, degree, x), tarvel_ref::Bernstein_polynom(i, degree, x), [&] {
          return "B(" + std::to_string(i) + "; " + std::to_string(degree) + "; " + describe(x) + ")";
        });
      }
    }
    // The two end functions are powers, evaluated anywhere.
    for (double x : {-2.5, -0.25, 1.5, 3.0, nan_value}) {
      for (int i : {0, degree}) {
        cmp.bits(Bernstein_polynom(i, degree, x), tarvel_ref::Bernstein_polynom(i, degree, x), [&] {
          return "B(" + std::to_string(i) + "; " + std::to_string(degree) + "; " + describe(x) + ")";
        });
      }
    }
  }
}

// The repetition number picks both the coefficients and the points: 0 is a running sum on a grid,
// 1 is heights at free points, 2 and 3 are signed values on a grid and at free points.
TEST(DifferentialBernstein, BfSmoothing) {
  Comparer cmp("Bf");
  Rng rng(0x5eed0203);
  for (int m = 1; m <= 70; ++m) {
    for (int rep = 0; rep < 4; ++rep) {
      // Coefficients like a distribution function, like cell heights, or
      // arbitrary signed values.
      std::vector<double> coef(static_cast<std::size_t>(m));
      double running = 0.0;
      for (double &c : coef) {
        switch (rep) {
          // The increments are not negative, so the coefficients never decrease. They are not
          // scaled to end at 1.
          case 0: running += rng.uniform(); c = running; break;
          case 1: c = rng.uniform(0.0, 3.0); break;
          default: c = rng.normal() * 10.0; break;
        }
      }
      std::vector<double> x;
      if (rep % 2 == 0) {
        x = grid(rng.integer(1, 70));
      } else {
        for (int i = 0; i < 20; ++i) x.push_back(rng.uniform());
        x.push_back(0.0);
        x.push_back(1.0);
      }
      // Up to two coefficients there is no middle term, so any point is fine.
      if (m <= 2) {
        x.push_back(-1.5);
        x.push_back(2.0);
      }
      const int nx = static_cast<int>(x.size());
      std::vector<double> lib(nx + 1, -3.0);
      std::vector<double> ref(nx + 1, -3.0);
      Bf(coef.data(), m, x.data(), nx, lib.data());
      tarvel_ref::Bf(coef.data(), m, x.data(), nx, ref.data());
      cmp.all_bits(lib.data(), ref.data(), nx + 1,
                   [&] { return "m = " + std::to_string(m) + ", " + std::to_string(nx) + " points"; });
    }
  }
  // Nothing is written without points or without coefficients.
  const std::vector<double> coef = {1.0, 2.0, 3.0};
  const std::vector<double> x = grid(3);
  for (int m : {0, 3}) {
    for (int nx : {0, 4}) {
      // Four grid points and one guard slot, compared in full even when nx or m is 0.
      std::vector<double> lib(5, -3.0);
      std::vector<double> ref(5, -3.0);
      Bf(coef.data(), m, x.data(), nx, lib.data());
      tarvel_ref::Bf(coef.data(), m, x.data(), nx, ref.data());
      cmp.all_bits(lib.data(), ref.data(), 5,
                   [&] { return "m = " + std::to_string(m) + ", nx = " + std::to_string(nx); });
    }
  }
}

// Exhaustive rather than random: r runs from 1 to k for each k, 2080 pairs in all.
TEST(DifferentialBernstein, HkForEveryPairUpTo64) {
  Comparer cmp("hk");
  for (int k = 1; k <= 64; ++k) {
    for (int r = 1; r <= k; ++r) {
      cmp.bits(hk(r, k), tarvel_ref::hk(r, k),
               [&] { return "hk(" + std::to_string(r) + ", " + std::to_string(k) + ")"; });
    }
  }
}

// Criteria for every r = 1..k on the pass arrays of random samples; half of
// the calls pass a sample size other than the sample's own.
struct CriterionCase {
  Shape shape;
  int n;
  int k;
  int smooth;
  // The size handed to the criterion. The sample and its pass arrays are always built with n, so
  // the two may disagree.
  int n_passed;
};

// Draws the whole list before any sample is made from the same generator, so changing the count or
// the draws here also changes the samples that follow. k_min must not exceed 48, the upper end of
// the random range for k.
std::vector<CriterionCase> criterion_cases(Rng &rng, int count, int k_min) {
  std::vector<CriterionCase> cases;
  const int ks[] = {k_min, 2, 3, 4, 5, 8, 16, 33, 60, 64};
  for (int i = 0; i < count; ++i) {
    CriterionCase c;
    c.shape = tarvel_diff::all_shapes[i % 6];
    c.n = sample_sizes[rng.integer(0, 5)];
    // The first ten cases walk through ks, raised to k_min where smaller, so k = 64 is always met
    // once count reaches 10. With k_min = 1 they start at k = 1; later cases draw k from k_min to
    // 48.
    c.k = i < 10 ? std::max(k_min, ks[i]) : rng.integer(k_min, 48);
    c.smooth = rng.integer(0, 1);
    c.n_passed = rng.chance(0.5) ? c.n : rng.integer(1, 5000);
    cases.push_back(c);
  }
  return cases;
}

std::string criterion_label(const CriterionCase &c, int r) {
  return sample_label(c.shape, c.n) + ", n passed " + std::to_string(c.n_passed) + ", smooth " +
         std::to_string(c.smooth) + ", r = " + std::to_string(r) + ", k = " + std::to_string(c.k);
}

// The arrays come from the reference for both calls, so a mismatch points at the criterion itself
// and not at the steps that built its input.
TEST(DifferentialBernstein, MsePi0EstOnPassArrays) {
  Comparer cmp("mse_pi0_est");
  Rng rng(0x5eed0204);
  for (const CriterionCase &c : criterion_cases(rng, 40, 1)) {
    const std::vector<double> sample = make_sample(rng, c.shape, c.n);
    const tarvel_ref::PassArrays a = tarvel_ref::pass_arrays(sample.data(), c.n, c.k, c.smooth, false);
    for (int r = 1; r <= c.k; ++r) {
      cmp.bits(mse_pi0_est(c.n_passed, r, c.k, a.density.data(), a.cdf_smooth.data()),
               tarvel_ref::mse_pi0_est(c.n_passed, r, c.k, a.density.data(), a.cdf_smooth.data()),
               [&] { return criterion_label(c, r); });
    }
  }
}

// Same scheme as the test above, but pass_arrays gets true as its last argument and the criterion
// reads the slope arrays in place of the smoothed distribution function.
TEST(DifferentialBernstein, MsePi0ApproxOnPassArrays) {
  Comparer cmp("mse_pi0_approx");
  Rng rng(0x5eed0205);
  for (const CriterionCase &c : criterion_cases(rng, 40, 1)) {
    const std::vector<double> sample = make_sample(rng, c.shape, c.n);
    const tarvel_ref::PassArrays a = tarvel_ref::pass_arrays(sample.data(), c.n, c.k, c.smooth, true);
    for (int r = 1; r <= c.k; ++r) {
      cmp.bits(mse_pi0_approx(c.n_passed, r, c.k, a.density.data(), a.slope.data(), a.slope_rev.data()),
               tarvel_ref::mse_pi0_approx(c.n_passed, r, c.k, a.density.data(), a.slope.data(),
                                          a.slope_rev.data()),
               [&] { return criterion_label(c, r); });
    }
  }
}

// Arbitrary arrays, signed and unordered, and n = 0 (an infinite or NaN
// variance term).
TEST(DifferentialBernstein, CriteriaOnArbitraryArrays) {
  Comparer cmp("mse_pi0_est/mse_pi0_approx (arbitrary arrays)");
  Rng rng(0x5eed0206);
  for (int rep = 0; rep < 120; ++rep) {
    const int k = rng.integer(1, 30);
    // Every tenth repetition has n = 0. Those divisible by 20 also have an all-zero density, so n
    // = 0 is met with zero density (0, 20, ...) and with non-zero density (10, 30, ...).
    const int n = rep % 10 == 0 ? 0 : rng.integer(1, 2000);
    std::vector<double> cdf_smooth(k + 1), density(k + 1), slope(k + 1), slope_rev(k + 1);
    for (int i = 0; i <= k; ++i) {
      cdf_smooth[i] = rng.normal();
      density[i] = rep % 20 == 0 ? 0.0 : rng.normal() * 2.0;
      slope[i] = rng.normal() * 5.0;
      slope_rev[i] = rng.normal() * 5.0;
    }
    for (int r = 1; r <= k; ++r) {
      // Captures r by reference, so one label function serves both comparisons of this pass.
      auto ctx = [&] {
        return "rep " + std::to_string(rep) + ", n = " + std::to_string(n) + ", r = " + std::to_string(r) +
               ", k = " + std::to_string(k);
      };
      cmp.bits(mse_pi0_est(n, r, k, density.data(), cdf_smooth.data()),
               tarvel_ref::mse_pi0_est(n, r, k, density.data(), cdf_smooth.data()), ctx);
      cmp.bits(mse_pi0_approx(n, r, k, density.data(), slope.data(), slope_rev.data()),
               tarvel_ref::mse_pi0_approx(n, r, k, density.data(), slope.data(), slope_rev.data()), ctx);
    }
  }
}

}  // namespace
