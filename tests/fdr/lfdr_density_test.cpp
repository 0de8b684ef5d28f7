// The density behind the local FDR: order and positivity on a fine grid for
// ordinary and degenerate samples, total mass, its level at p = 1, the top
// of a small sample, small all-null samples through the library, recovery
// of a known decreasing density, agreement with the kernel estimate formed
// the plain way, independence from the order of the input, and the normal
// quantile it rests on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "lfdr_density.h"
#include "tarvel_fdr.h"

namespace {

using tarvel_fdr::LfdrDensity;

// Uniform on [0, 1) from the top 53 bits: the same on every platform.
double uniform(std::mt19937_64 &rng) { return static_cast<double>(rng() >> 11) * 0x1p-53; }

// A fraction `alt` of Beta(0.5, 1) values (the square of a uniform), the rest uniform.
std::vector<double> mixture(std::size_t n, double alt, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<double> p(n);
  for (auto &x : p) {
    const double u = uniform(rng);
    x = uniform(rng) < alt ? u * u : u;
  }
  return p;
}

// Points of [0, 1] that reach both ends: 0 and 1, powers of ten down to
// 1e-300, 1 - 10^-k, and an even grid; sorted increasing.
std::vector<double> fine_grid() {
  std::vector<double> x{0.0, 1.0, DBL_MIN, 4.9e-324, 1.0 - 0x1p-53};
  for (int k = 1; k <= 300; ++k) x.push_back(std::pow(10.0, -k));
  for (int k = 1; k <= 16; ++k) x.push_back(1.0 - std::pow(10.0, -k));
  for (int i = 1; i < 5000; ++i) x.push_back(i / 5000.0);
  for (int i = 1; i < 2000; ++i) x.push_back(std::pow(10.0, -12.0 + 12.0 * i / 2000.0));
  std::sort(x.begin(), x.end());
  return x;
}

struct SampleCase {
  std::string name;
  std::vector<double> p;
};

std::vector<SampleCase> sample_cases() {
  std::vector<SampleCase> cases;
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    cases.push_back({"uniform n=1000 seed " + std::to_string(seed), mixture(1000, 0.0, seed)});
    cases.push_back({"mixture n=2000 seed " + std::to_string(seed), mixture(2000, 0.3, 100 + seed)});
  }
  cases.push_back({"n=1", {0.42}});
  cases.push_back({"n=1 zero", {0.0}});
  cases.push_back({"n=1 one", {1.0}});
  cases.push_back({"n=2", {0.01, 0.9}});
  cases.push_back({"n=3", {1e-12, 0.5, 1.0}});
  cases.push_back({"all equal", std::vector<double>(500, 0.3)});
  cases.push_back({"all zero", std::vector<double>(500, 0.0)});
  cases.push_back({"all one", std::vector<double>(500, 1.0)});
  std::vector<double> ends(400, 0.0);
  std::fill(ends.begin() + 150, ends.end(), 1.0);
  cases.push_back({"only 0s and 1s", ends});
  std::vector<double> spikes = mixture(1000, 0.2, 7);
  std::fill(spikes.begin(), spikes.begin() + 200, 0.0);
  std::fill(spikes.begin() + 200, spikes.begin() + 300, 1.0);
  cases.push_back({"many exact 0s and 1s", spikes});
  std::vector<double> ties = mixture(3000, 0.2, 9);
  for (auto &x : ties) x = std::round(x * 20.0) / 20.0;
  cases.push_back({"ties on 21 values", ties});
  std::vector<double> near0 = mixture(1000, 0.0, 11);
  for (auto &x : near0) x *= 1e-6;
  cases.push_back({"only near 0", near0});
  std::vector<double> tiny = mixture(300, 0.0, 12);
  for (auto &x : tiny) x = x * 1e-310;  // subnormal and zero
  cases.push_back({"subnormal", tiny});
  std::vector<double> near1 = mixture(1000, 0.0, 13);
  for (auto &x : near1) x = 1.0 - x * 1e-9;
  cases.push_back({"only near 1", near1});
  // The values next to 1/2 on both sides (where p and 1 - p swap), at the
  // ends of octaves and at the clamps.
  std::vector<double> edges = mixture(500, 0.2, 15);
  for (double x : {0.5, std::nextafter(0.5, 0.0), std::nextafter(0.5, 1.0), 0.25, std::nextafter(0.25, 0.0), 0.75,
                   std::nextafter(0.75, 1.0), 1.0 - 0x1p-53, 0x1p-53, DBL_MIN, std::nextafter(DBL_MIN, 1.0)})
    edges.insert(edges.end(), 3, x);
  cases.push_back({"octave edges and both sides of 1/2", edges});
  std::vector<double> gap = mixture(1000, 0.0, 14);
  std::fill(gap.begin(), gap.begin() + 5, 1e-200);
  cases.push_back({"isolated values far out", gap});
  return cases;
}

TEST(LfdrDensityTest, FiniteAndPositiveAndNonIncreasingEverywhere) {
  const std::vector<double> grid = fine_grid();
  for (const SampleCase &c : sample_cases()) {
    SCOPED_TRACE(c.name);
    LfdrDensity f;
    f.fit(c.p.data(), c.p.size(), 0.8);
    double prev = INFINITY;
    for (double x : grid) {
      const double v = f(x);
      ASSERT_TRUE(std::isfinite(v)) << "x = " << x;
      ASSERT_GT(v, 0.0) << "x = " << x;
      ASSERT_LE(v, prev) << "x = " << x;
      prev = v;
    }
  }
}

// The integral over [0, 1] by the trapezoid rule on a grid that is
// geometric near 0 (where f is steep) and even above 1e-3.
double integral(const LfdrDensity &f) {
  std::vector<double> x{0.0};
  for (int i = 0; i <= 4000; ++i) x.push_back(std::pow(10.0, -15.0 + 12.0 * i / 4000.0));
  for (int i = 1; i <= 100000; ++i) x.push_back(1e-3 + (1.0 - 1e-3) * i / 100000.0);
  double s = 0;
  for (std::size_t i = 1; i < x.size(); ++i) s += 0.5 * (f(x[i - 1]) + f(x[i])) * (x[i] - x[i - 1]);
  return s;
}

// f integrates to 1 at every n: small and large samples, all-null ones
// (whose running minimum has mass well below 1), samples with signal, and
// degenerate ones.
TEST(LfdrDensityTest, IntegratesToOne) {
  struct Case {
    std::string name;
    std::vector<double> p;
  };
  std::vector<Case> cases;
  for (std::size_t n : {5, 10, 20, 50, 305, 1000, 10000, 100000})
    for (double alt : {0.0, 0.3})
      cases.push_back({"n = " + std::to_string(n) + ", alt = " + std::to_string(alt), mixture(n, alt, 1000 + n)});
  cases.push_back({"n = 10^6, alt = 0.2", mixture(1000000, 0.2, 3)});
  cases.push_back({"n = 1", {0.42}});
  cases.push_back({"all one", std::vector<double>(50, 1.0)});
  cases.push_back({"all zero", std::vector<double>(50, 0.0)});
  cases.push_back({"only near 0", {1e-300, 1e-200, 2e-200, 1e-100}});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LfdrDensity f;
    f.fit(c.p.data(), c.p.size(), 0.8);
    EXPECT_NEAR(integral(f), 1.0, 2e-3);
  }
}

// At p = 1 f stays at the level of its neighbours (past the data the
// kernel sum falls off faster than phi, which would take f to 0 there): on
// all-null samples, where the truth is 1, and on samples with signal.
TEST(LfdrDensityTest, KeepsItsLevelUpToOne) {
  for (std::size_t n : {20, 305, 1000, 100000})
    for (double alt : {0.0, 0.3})
      for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("n = " + std::to_string(n) + ", alt = " + std::to_string(alt) + ", seed " +
                     std::to_string(seed));
        const std::vector<double> p = mixture(n, alt, 50 * seed + n);
        LfdrDensity f;
        f.fit(p.data(), p.size(), 1.0 - alt);
        EXPECT_GE(f(1.0), 0.8 * f(0.99));
        if (alt == 0.0) {
          EXPECT_GT(f(1.0), 0.5);
        }
      }
}

// Small all-null samples through the library, as a host calls it: the share
// of values with a local FDR at or below 0.2 must stay below its level at
// 10^4 values (about 2e-5).  In the lfdr study (400000 values per n) it was
// 3.3% at 5 values, 2.5% at 10, 1.3% at 20, 0.3% at 50, 0.15% at 100 and
// 0.05% at 300 before the small-sample rules (pi0 = 1 below 1000 values,
// the smallest values held near one level), and 0 at each n after them; the
// bound leaves room for one value in 10000.
TEST(LfdrDensityTest, SmallNullSamplesGetNoSmallLocalFdr) {
  for (std::size_t n : {5, 10, 20, 50, 100, 300}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    std::mt19937_64 rng(4242 + n);
    const tarvel_settings settings = tarvel_settings_default();
    std::size_t values = 0, small = 0;
    // The fit of 5 values takes long (about 2 ms), so fewer of them.
    for (std::size_t rep = 0; rep < (n == 5 ? 400 : 10000 / n); ++rep) {
      std::vector<double> p(n);
      for (double &x : p) x = uniform(rng);
      tarvel_fit *fit = nullptr;
      ASSERT_EQ(tarvel_fit_create(p.data(), n, &settings, &fit, nullptr), TARVEL_OK);
      std::vector<double> lfdr(n);
      ASSERT_EQ(tarvel_lfdr(fit, p.data(), n, lfdr.data(), nullptr), TARVEL_OK);
      tarvel_fit_free(fit);
      for (double l : lfdr) small += l <= 0.2 ? 1 : 0;
      values += n;
    }
    EXPECT_LE(static_cast<double>(small) / static_cast<double>(values), 1e-4) << small << " of " << values;
  }
}

TEST(LfdrDensityTest, RecoversAKnownDecreasingDensityAtLargeN) {
  // 0.7 uniform + 0.3 Beta(0.5, 1): f(x) = 0.7 + 0.15 / sqrt(x).
  const std::vector<double> p = mixture(1000000, 0.3, 2024);
  LfdrDensity f;
  f.fit(p.data(), p.size(), 0.7);
  for (double x : {1e-5, 1e-4, 1e-3, 0.01, 0.05, 0.1, 0.3, 0.5, 0.7, 0.9}) {
    const double truth = 0.7 + 0.15 / std::sqrt(x);
    EXPECT_NEAR(f(x) / truth, 1.0, 0.03) << "x = " << x;
  }
}

// Values far beyond all the others (p = 1e-300, which GWAS tables hold;
// exact zeros, an underflowed p-value) leave the density of the rest as it
// is: the stretch of the far tail between them and the rest carries no
// mass of its own.  Filled there by a rising log f, the density once had a
// mass of about e^264, and dividing it out set every other local FDR to 1.
// With the known density of the mixture as the reference, f stays within 3%
// of it below the extreme values whatever they are, and the extreme values
// themselves get a local FDR near 0.
TEST(LfdrDensityTest, ExtremeValuesLeaveTheDensityOfTheRestAlone) {
  const std::vector<double> base = mixture(200000, 0.3, 4242);
  LfdrDensity plain;
  plain.fit(base.data(), base.size(), 0.7);
  struct Case {
    const char *name;
    std::size_t count;
    double value;
  };
  for (const Case &c : {Case{"one 1e-300", 1, 1e-300}, Case{"one 1e-30", 1, 1e-30}, Case{"ten 5e-324", 10, 5e-324},
                        Case{"1% exact zeros", 2000, 0.0}}) {
    std::vector<double> p = base;
    p.insert(p.end(), c.count, c.value);
    LfdrDensity f;
    f.fit(p.data(), p.size(), 0.7);
    for (double x : {1e-4, 1e-3, 0.01, 0.1, 0.5, 0.9}) {
      // The truth, 0.7 + 0.15 / sqrt(x), is within 9% of the plain sample's
      // density at these points.
      EXPECT_NEAR(f(x) / plain(x), 1.0, 0.015) << c.name << ", x = " << x;
    }
    EXPECT_GT(f(c.value), 100.0) << c.name;
  }
}

// Where the signal makes h / phi rise steeply in z, the running minimum
// leaves it alone, and f is the kernel estimate f0 itself, with the mass
// the running minimum lost elsewhere added as c pi0 r^4, r = (f0 - pi0) /
// pi0, one c in [0, 0.03] for all points (so almost none of it where the
// local FDR is moderate): here f0 is formed the plain way, from the exact
// quantile of every value and the kernel sum over all of them.  A gain on
// the excess f0 - pi0, or a level, would not fit one c.
TEST(LfdrDensityTest, MatchesThePlainKernelEstimateWhereItRises) {
  for (double alt : {0.3, 0.1}) {
    SCOPED_TRACE("alt = " + std::to_string(alt));
    const std::vector<double> p = mixture(20000, alt, 31);
    LfdrDensity f;
    const double pi0 = 1.0 - alt;
    f.fit(p.data(), p.size(), pi0);
    const double b = LfdrDensity::bandwidth(p.size());
    std::vector<double> zs;
    for (double x : p) zs.push_back(tarvel_fdr::upper_normal_quantile(std::min(std::max(x, DBL_MIN), 1.0 - 0x1p-53)));
    std::vector<double> fit, plain, shape;
    for (double z : {1.5, 2.0, 2.5, 3.0, 3.5}) {
      double h = 0;
      for (double zi : zs) h += std::exp(-0.5 * ((z - zi) / b) * ((z - zi) / b));
      const double f0 = h / (static_cast<double>(zs.size()) * b) * std::exp(0.5 * z * z);
      const double r = (f0 - pi0) / pi0;
      fit.push_back(f(0.5 * std::erfc(z / std::sqrt(2.0))));
      plain.push_back(f0);
      shape.push_back(pi0 * r * r * r * r);
    }
    const double c = (fit.back() - plain.back()) / shape.back();
    EXPECT_GE(c, -1e-3);
    EXPECT_LE(c, 0.03);
    for (std::size_t i = 0; i < fit.size(); ++i) EXPECT_NEAR(fit[i], plain[i] + c * shape[i], 0.005 * plain[i]) << i;
  }
}

// Below 10^4 values f above the level where the top_count(n) smallest
// values are reached is held to at most 1.5 times that level, and not to
// the level itself: the steep top of a real signal keeps part of its rise.
// With pi0 = 0 the mass the running minimum lost is filled from below by a
// level, which leaves the top as it is (with pi0 > 0 most of it would go to
// the top).
TEST(LfdrDensityTest, HoldsTheTopOfASmallSampleNearOneLevel) {
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    for (std::size_t n : {300, 1000, 3000}) {
      SCOPED_TRACE("n = " + std::to_string(n) + ", seed " + std::to_string(seed));
      std::vector<double> p = mixture(n, 0.2, 700 + seed);
      // A steep top: the smallest values spread over several decades.
      for (std::size_t i = 0; i < 10; ++i) p[i] = std::pow(10.0, -4.0 - 0.4 * static_cast<double>(i));
      LfdrDensity f;
      f.fit(p.data(), p.size(), 0.0);
      std::vector<double> sorted = p;
      std::sort(sorted.begin(), sorted.end());
      const std::size_t k = LfdrDensity::top_count(n);
      ASSERT_GT(k, 1u);
      const double level = f(sorted[k - 1]);
      EXPECT_GT(f(0.0), 1.05 * level);
      EXPECT_LE(f(0.0), 1.5 * level * (1.0 + 1e-9));
    }
  }
}

TEST(LfdrDensityTest, DoesNotDependOnTheOrderOfTheValues) {
  std::vector<double> p = mixture(5000, 0.25, 77);
  std::fill(p.begin(), p.begin() + 50, 0.0);   // ties and ends in the mix
  std::fill(p.begin() + 50, p.begin() + 80, 1.0);
  std::vector<double> sorted = p, reversed = p, shuffled = p;
  std::sort(sorted.begin(), sorted.end());
  std::sort(reversed.begin(), reversed.end(), std::greater<double>());
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(5));
  LfdrDensity a, b, c, d;
  a.fit(p.data(), p.size(), 0.75);
  b.fit(sorted.data(), sorted.size(), 0.75);
  c.fit(reversed.data(), reversed.size(), 0.75);
  d.fit(shuffled.data(), shuffled.size(), 0.75);
  for (double x : fine_grid()) {
    ASSERT_EQ(a(x), b(x)) << "x = " << x;
    ASSERT_EQ(a(x), c(x)) << "x = " << x;
    ASSERT_EQ(a(x), d(x)) << "x = " << x;
  }
}

// The knot below a value is found from the value's fine bin; that must give
// the knot a binary search over all the knots gives, so the same bits: at
// every knot and its two neighbouring doubles (where a wrong start or an
// early stop would show), on a dense sweep of [0, 1], and at random bit
// patterns, which reach every octave down to the subnormals; and the local
// FDR of a whole array the same way.
TEST(LfdrDensityTest, TableLookupGivesTheBitsOfABinarySearch) {
  std::mt19937_64 rng(2024);
  std::vector<double> sweep;
  for (int i = 0; i <= 200000; ++i) sweep.push_back(i / 200000.0);
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t bits = rng() % 0x3FF0000000000001ULL;  // +0.0 up to 1.0
    double x;
    std::memcpy(&x, &bits, sizeof x);
    sweep.push_back(x);
  }
  std::vector<SampleCase> cases = sample_cases();
  cases.push_back({"mixture n=10^5", mixture(100000, 0.3, 5)});
  std::vector<double> strong = mixture(20000, 0.0, 6);
  for (std::size_t i = 0; i < strong.size(); i += 3) strong[i] = std::pow(strong[i], 80.0);
  cases.push_back({"values down to 1e-300", strong});
  for (const SampleCase &c : cases) {
    SCOPED_TRACE(c.name);
    LfdrDensity f;
    f.fit(c.p.data(), c.p.size(), 0.8);
    std::vector<double> x = sweep;
    for (double k : f.knots())
      for (double v : {k, std::nextafter(k, 0.0), std::nextafter(k, 1.0)}) x.push_back(v);
    for (double v : x) {
      const double a = f(v), b = f.by_bisection(v);
      ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "x = " << v << ": " << a << " against " << b;
    }
    // The local FDR over the whole array (its scan takes a fixed number of
    // steps), in place, with NaN among the values.
    x.push_back(NAN);
    x.insert(x.begin() + 7, NAN);
    std::vector<double> lfdr = x;
    f.local_fdr(lfdr.data(), lfdr.size(), 0.8, lfdr.data());
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (std::isnan(x[i])) {
        ASSERT_TRUE(std::isnan(lfdr[i])) << "i = " << i;
        continue;
      }
      const double l = 0.8 / f.by_bisection(x[i]), want = l < 1.0 ? l : 1.0;
      ASSERT_EQ(std::memcmp(&lfdr[i], &want, sizeof want), 0) << "x = " << x[i] << ": " << lfdr[i] << " against " << want;
    }
  }
}

// -0.0 is a valid p-value and the same as 0: its sign bit must not send it
// to a bin of its own (or past the bins).
TEST(LfdrDensityTest, NegativeZeroIsZero) {
  std::vector<double> p = mixture(2000, 0.25, 91);
  std::fill(p.begin(), p.begin() + 40, 0.0);
  std::vector<double> negative = p;
  std::fill(negative.begin(), negative.begin() + 40, -0.0);
  LfdrDensity a, b;
  a.fit(p.data(), p.size(), 0.75);
  b.fit(negative.data(), negative.size(), 0.75);
  for (double x : fine_grid()) ASSERT_EQ(a(x), b(x)) << "x = " << x;
  EXPECT_EQ(a(-0.0), a(0.0));
}

TEST(LfdrDensityTest, UpperNormalQuantileMatchesReferenceValues) {
  // qnorm(p, lower.tail = FALSE) from R, to 17 digits.
  const struct {
    double p, z;
  } cases[] = {{1e-300, 37.047096299361201}, {1e-20, 9.2623400897984052}, {1e-8, 5.61200124417479},
               {0.001, 3.0902323061678132}, {0.3, 0.52440051270804067}, {0.5, 0.0},
               {0.7, -0.52440051270804067}, {0.975, -1.9599639845400536}, {0.999999, -4.7534243088170891}};
  for (const auto &c : cases) {
    EXPECT_NEAR(tarvel_fdr::upper_normal_quantile(c.p), c.z, 4e-16 * std::max(1.0, std::fabs(c.z))) << "p = " << c.p;
  }
}

}  // namespace
