// The search's internal pass against the plain reference, bit for bit.
//
// est_rk reads its sample through prepared counts and evaluates each pass
// from shared Bernstein rows; the end-to-end comparison of est_rk only sees
// the chosen pair, which a last-bit difference in an intermediate array
// rarely changes.  Here every intermediate result is compared directly: the
// counts at every grid point, and the criterion value of every candidate r
// of a pass, which rests on the distribution function, its smoothing, the
// heights, the density, the slopes and the weights.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <limits>
#include <string>
#include <vector>

#include "search/grid_points.h"
#include "search/pass.h"
#include "search/prepared_sample.h"
#include "search/search.h"
#include "differential_support.h"
#include "reference.h"

namespace {

using tarvel_diff::Comparer;
using tarvel_diff::Rng;
using tarvel_diff::Shape;

// The count a comparison of every value with x gives.
std::uint32_t brute_count(const std::vector<double> &sample, double x) {
  std::uint32_t count = 0;
  for (double v : sample) count += v <= x ? 1u : 0u;
  return count;
}

// Samples that stress the counting: ties with grid points, signed zeros,
// values outside [0, 1] and infinities (outside the search's contract, but
// the counts must still be exact), NaN, and heavy ties at 0 and 1.
std::vector<std::vector<double>> awkward_samples() {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::vector<double>> out;
  out.push_back({0.5});
  out.push_back({nan});
  out.push_back({-0.0, 0.0, 1.0, 1.0, 1.0, 0.25, 0.75, 0.5, 0.5});
  out.push_back({-3.0, -inf, inf, 2.0, nan, 0.1, 1.0 / 3.0, 2.0 / 3.0, std::nextafter(1.0 / 3.0, 1.0)});
  std::vector<double> ones(500, 1.0);
  for (int i = 0; i < 100; ++i) ones.push_back(i / 100.0);
  out.push_back(ones);
  std::vector<double> grid;
  for (int k = 4; k <= 30; ++k)
    for (int j = 0; j <= k; ++j) {
      grid.push_back(static_cast<double>(j) / k);
      grid.push_back(std::nextafter(static_cast<double>(j) / k, 2.0));
      grid.push_back(std::nextafter(static_cast<double>(j) / k, -1.0));
    }
  out.push_back(grid);
  return out;
}

void compare_counts(Comparer &cmp, const std::vector<double> &sample, int k_lo, int k_hi, const char *which) {
  const int n = static_cast<int>(sample.size());
  using Layout = tarvel::PreparedSample::Layout;
  tarvel::Fault fault = tarvel::Fault::none;
  tarvel::PreparedSample index;
  ASSERT_TRUE(index.prepare(sample.data(), n, k_lo, k_hi, fault, Layout::values));
  tarvel::PreparedSample grid;
  ASSERT_TRUE(grid.prepare(sample.data(), n, k_lo, k_hi, fault, Layout::grid));
  for (int k = k_lo; k <= k_hi; ++k)
    for (int j = 0; j <= k; ++j) {
      const double x = static_cast<double>(j) / k;
      const std::uint32_t expected = brute_count(sample, x);
      auto where = [&] { return std::string(which) + " n=" + std::to_string(n) + " at " + std::to_string(j) + "/" + std::to_string(k); };
      cmp.integer(index.count_le(x), expected, [&] { return "bucketed " + where(); });
      cmp.integer(grid.count_le(x), expected, [&] { return "listed " + where(); });
    }
}

TEST(PassDifferential, CountsAtEveryGridPoint) {
  Comparer cmp("sample counts at grid points");
  int which = 0;
  for (const std::vector<double> &sample : awkward_samples()) compare_counts(cmp, sample, 4, 40, std::to_string(which++).c_str());
  Rng rng(11);
  for (Shape shape : tarvel_diff::all_shapes)
    for (int n : {1, 3, 50, 2000}) compare_counts(cmp, tarvel_diff::make_sample(rng, shape, n), 4, 60, tarvel_diff::shape_name(shape));
  EXPECT_EQ(cmp.mismatches(), 0);
}

// The grid points of a range of degrees are the distinct doubles j/k in
// ascending order, and the locator finds the first at or above any value
// (at, just above and just below every point, and at random values) as a
// binary search over them does, for several key densities.
TEST(PassDifferential, GridPointsAndTheirLocator) {
  Comparer cmp("grid points");
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  struct Range {
    int lo, hi;
    std::uint32_t keys;
  };
  const Range ranges[] = {{1, 1, 8}, {4, 9, 8}, {4, 99, 8}, {4, 99, 1}, {50, 60, 3}, {30, 200, 8}, {99, 99, 2}};
  for (const Range &g : ranges) {
    tarvel::Fault fault = tarvel::Fault::none;
    tarvel::GridPoints points;
    ASSERT_TRUE(points.make(g.lo, g.hi, g.keys, fault));
    std::vector<double> want;
    for (int k = g.lo; k <= g.hi; ++k)
      for (int j = 0; j <= k; ++j) want.push_back(static_cast<double>(j) / k);
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    const std::string range = std::to_string(g.lo) + ".." + std::to_string(g.hi) + "/" + std::to_string(g.keys);
    ASSERT_EQ(points.size(), want.size()) << range;
    for (std::size_t q = 0; q < want.size(); ++q) ASSERT_EQ(points[q], want[q]) << range << " point " << q;
    std::vector<double> probes;
    for (double w : want) {
      probes.push_back(w);
      probes.push_back(std::nextafter(w, 2.0));
      probes.push_back(std::nextafter(w, -1.0));
    }
    for (int i = 0; i < 2000; ++i) probes.push_back(unit(rng));
    for (double v : probes) {
      const auto expected = static_cast<long long>(std::lower_bound(want.begin(), want.end(), v) - want.begin());
      cmp.integer(static_cast<long long>(points.first_at_or_above(v)), expected,
                  [&] { return range + " at " + std::to_string(v); });
    }
  }
  EXPECT_EQ(cmp.mismatches(), 0);
}

// The counts the search hands back at the pair it chose (for the standard
// error) are those of a comparison of every value with j/k, whichever
// preparation the estimate was read from: the search's own (grid or value
// layout), or one of the pair alone when no pass ran.
TEST(PassDifferential, CountsAtThePairTheSearchChose) {
  Comparer cmp("counts at the chosen pair");
  Rng rng(23);
  struct Case {
    int r_start, k_start, k_limit, patience;
  };
  const Case cases[] = {{2, 10, 100, 2}, {2, 10, 30, 1}, {3, 14, 15, -1}, {2, 40, 41, 2}};
  for (Shape shape : tarvel_diff::all_shapes)
    for (int n : {30, 400, 5000})
      for (const Case &c : cases) {
        const std::vector<double> sample = tarvel_diff::make_sample(rng, shape, n);
        const tarvel::search::Settings settings{c.r_start, c.k_start, c.k_limit, 2, c.patience, true, true};
        std::vector<double> heights(static_cast<std::size_t>(c.k_limit) + 1);
        std::vector<std::uint64_t> counts(heights.size() + 1);
        tarvel::search::Pair pair{};
        double pi0_raw = 0.0, criterion = 0.0;
        const tarvel::Fault fault = tarvel::search::find_pair_and_estimate(
            sample.data(), n, settings, pair, heights.data(), &pi0_raw, &criterion, nullptr, counts.data());
        ASSERT_EQ(fault, tarvel::Fault::none);
        for (int j = 0; j <= pair.k; ++j) {
          const double x = static_cast<double>(j) / pair.k;
          cmp.integer(counts[static_cast<std::size_t>(j)], brute_count(sample, x), [&] {
            return std::string(tarvel_diff::shape_name(shape)) + " n=" + std::to_string(n) + " k_start=" +
                   std::to_string(c.k_start) + " at " + std::to_string(j) + "/" + std::to_string(pair.k);
          });
        }
      }
  EXPECT_EQ(cmp.mismatches(), 0);
}

// The criterion value of every r of a pass, for both criteria and both
// sources of the heights.
TEST(PassDifferential, CriterionOfEveryCandidate) {
  Comparer cmp("pass criterion values");
  Rng rng(23);
  for (Shape shape : tarvel_diff::all_shapes)
    for (int n : {1, 40, 700}) {
      const std::vector<double> sample = tarvel_diff::make_sample(rng, shape, n);
      tarvel::Fault fault = tarvel::Fault::none;
      tarvel::PreparedSample counts;
      ASSERT_TRUE(counts.prepare(sample.data(), n, 4, 61, fault, tarvel::PreparedSample::Layout::values));
      for (int k : {4, 5, 9, 17, 33, 61})
        for (int approx = 0; approx <= 1; ++approx)
          for (int smooth = 0; smooth <= 1; ++smooth) {
            const tarvel_ref::PassArrays a = tarvel_ref::pass_arrays(sample.data(), n, k, smooth, approx != 0);
            tarvel::Pass pass(counts, n, k, approx != 0, smooth != 0);
            // Asked for in a scattered order, as the scans do.
            for (int r : {k - 1, 1, k / 2, 2, k - 2}) {
              if (r < 1) continue;
              const double expected =
                  approx ? tarvel_ref::mse_pi0_approx(n, r, k, a.density.data(), a.slope.data(), a.slope_rev.data())
                         : tarvel_ref::mse_pi0_est(n, r, k, a.density.data(), a.cdf_smooth.data());
              cmp.bits(pass.criterion(r), expected, [&] {
                return std::string(tarvel_diff::shape_name(shape)) + " n=" + std::to_string(n) + " k=" +
                       std::to_string(k) + " r=" + std::to_string(r) + " approx=" + std::to_string(approx) +
                       " smooth=" + std::to_string(smooth);
              });
            }
          }
    }
  EXPECT_EQ(cmp.mismatches(), 0);
}

// Passes that share their basis rows through a cache, in the orders the
// search visits degrees (down by one, up by one, a jump at the turn of the
// phases and back to a degree seen before), against the plain reference:
// the criterion of every r, the heights and the density.
TEST(PassDifferential, PassesSharingRowsThroughACache) {
  Comparer cmp("passes with a row cache");
  Rng rng(31);
  const int degrees[] = {10, 9, 8, 7, 6, 11, 12, 13, 40, 41, 40, 39, 5, 4, 5};
  for (Shape shape : tarvel_diff::all_shapes)
    for (int n : {40, 900}) {
      const std::vector<double> sample = tarvel_diff::make_sample(rng, shape, n);
      tarvel::Fault fault = tarvel::Fault::none;
      tarvel::PreparedSample counts;
      ASSERT_TRUE(counts.prepare(sample.data(), n, 4, 41, fault));
      for (int smooth = 0; smooth <= 1; ++smooth) {
        tarvel::RowCache cache;
        for (int k : degrees) {
          const tarvel_ref::PassArrays a = tarvel_ref::pass_arrays(sample.data(), n, k, smooth, true);
          tarvel::Pass pass(counts, n, k, true, smooth != 0, false, &cache);
          auto where = [&](const char *what, int at) {
            return std::string(tarvel_diff::shape_name(shape)) + " n=" + std::to_string(n) + " k=" +
                   std::to_string(k) + " smooth=" + std::to_string(smooth) + " " + what + " " + std::to_string(at);
          };
          for (int r = 1; r < k; ++r)
            cmp.bits(pass.criterion(r),
                     tarvel_ref::mse_pi0_approx(n, r, k, a.density.data(), a.slope.data(), a.slope_rev.data()),
                     [&] { return where("r", r); });
          for (int i = 0; i < k; ++i) cmp.bits(pass.heights()[i], a.heights[i], [&] { return where("height", i); });
          for (int i = 0; i <= k; ++i) cmp.bits(pass.density()[i], a.density[i], [&] { return where("density", i); });
        }
      }
    }
  EXPECT_EQ(cmp.mismatches(), 0);
}

}  // namespace
