// The store of basis values against independent evaluations: every value of
// every family against the exported Bernstein_polynom at the same point,
// the sums over a family against bernstein_sum and a plain loop, and the
// search, its estimate and the standard error with stores of every budget
// (none of the families, some, all) against the same calls without a store.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bernstein/basis_store.h"
#include "bernstein/criterion.h"
#include "bernstein/row.h"
#include "pi0_se.h"
#include "search/path.h"
#include "search/search.h"
#include "tarvel.h"

namespace {

std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Value l of point i of a family held point-minor.
double at(const double *family, int points, int l, int i) {
  return family[static_cast<std::size_t>(l) * static_cast<std::size_t>(points) + static_cast<std::size_t>(i)];
}

TEST(BasisStore, EveryValueIsBernsteinPolynomAtItsPoint) {
  tarvel::BasisStore store(std::uint64_t{1} << 30);
  for (int d = 1; d <= 45; ++d) {
    const double *grid = store.grid(d);
    const double *shifted = store.shifted(d);
    const double *reverse = store.reverse(d);
    ASSERT_NE(grid, nullptr);
    ASSERT_NE(shifted, nullptr);
    ASSERT_NE(reverse, nullptr);
    for (int l = 0; l <= d; ++l) {
      for (int i = 0; i <= d; ++i)
        ASSERT_EQ(bits(at(grid, d + 1, l, i)), bits(Bernstein_polynom(l, d, static_cast<double>(i) / d)))
            << "grid d " << d << " l " << l << " i " << i;
      for (int i = 0; i <= d + 1; ++i)
        ASSERT_EQ(bits(at(shifted, d + 2, l, i)), bits(Bernstein_polynom(l, d, static_cast<double>(i) / (d + 1))))
            << "shifted d " << d << " l " << l << " i " << i;
      ASSERT_EQ(bits(reverse[l]), bits(Bernstein_polynom(l, d, 1.0 - 1.0 / (d + 2)))) << "reverse d " << d;
    }
    // Upper rows asked out of order and again: each is the basis at
    // 1 - j / (d + 1), whether it was copied from the shifted family (where
    // the points are the same double) or evaluated.
    for (int j : {d + 1, 1, (d + 2) / 2, d + 1}) {
      const double *row = store.upper(d, j);
      ASSERT_NE(row, nullptr);
      for (int l = 0; l <= d; ++l)
        ASSERT_EQ(bits(row[l]), bits(Bernstein_polynom(l, d, tarvel::upper_point(j, d + 1))))
            << "upper d " << d << " j " << j << " l " << l;
    }
  }
  EXPECT_EQ(store.upper(3, 0), nullptr);
  EXPECT_EQ(store.upper(3, 5), nullptr);
  EXPECT_EQ(store.grid(0), nullptr);
  // The log-gamma table is gammln's, and a store past its budget keeps
  // nothing more and reports the families as absent.
  const double *lg = store.log_gamma(60);
  ASSERT_NE(lg, nullptr);
  for (int m = 1; m <= 60; ++m) EXPECT_EQ(bits(lg[m]), bits(gammln(m)));
  tarvel::BasisStore small(4000);
  EXPECT_NE(small.grid(10), nullptr);     // 121 values
  EXPECT_EQ(small.grid(30), nullptr);     // 961 values: past the budget
  EXPECT_NE(small.shifted(11), nullptr);  // still room for 156 values
  EXPECT_LE(small.bytes(), small.budget());
}

TEST(BasisStore, SumsAreThoseOfBernsteinSumAndOfAPlainLoop) {
  tarvel::BasisStore store(std::uint64_t{1} << 30);
  std::uint64_t seed = 99;
  auto unit = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(seed >> 11) * 0x1.0p-53 - 0.25;
  };
  for (int d : {1, 2, 3, 9, 31, 64}) {
    std::vector<double> coef(static_cast<std::size_t>(d) + 1);
    for (double &c : coef) c = unit();
    const double *grid = store.grid(d);
    std::vector<double> out(static_cast<std::size_t>(d) + 1), from_zero(out.size());
    tarvel::basis_sums(grid, d, d + 1, coef.data(), out.data());
    tarvel::basis_sums_from_zero(grid, d, d + 1, coef.data(), from_zero.data());
    for (int i = 0; i <= d; ++i) {
      tarvel::Fault f = tarvel::Fault::none;
      const double x = static_cast<double>(i) / d;
      EXPECT_EQ(bits(out[static_cast<std::size_t>(i)]),
                bits(tarvel::bernstein_sum(coef.data(), d + 1, x, tarvel::IntLogGamma(), f)))
          << "d " << d << " i " << i;
      double plain = 0.0;
      for (int l = 0; l <= d; ++l) plain = plain + Bernstein_polynom(l, d, x) * coef[static_cast<std::size_t>(l)];
      EXPECT_EQ(bits(from_zero[static_cast<std::size_t>(i)]), bits(plain)) << "d " << d << " i " << i;
    }
  }
}

// Everything find_pair_and_estimate gives, as words.
std::vector<std::uint64_t> search_words(const std::vector<double> &sample, const tarvel::search::Settings &s,
                                        tarvel::BasisStore *store) {
  const int room = (s.k_start > s.k_limit - 1 ? s.k_start : s.k_limit - 1) + 1;
  std::vector<double> heights(static_cast<std::size_t>(room), -7.0);
  std::vector<std::uint64_t> counts(static_cast<std::size_t>(room) + 1, 0);
  tarvel::search::Pair pair{};
  double pi0_raw = 0.0, criterion = 0.0;
  tarvel::search::Path path;
  const tarvel::Fault f =
      tarvel::search::find_pair_and_estimate(sample.data(), static_cast<int>(sample.size()), s, pair, heights.data(),
                                             &pi0_raw, &criterion, &path, counts.data(), store);
  std::vector<std::uint64_t> w{static_cast<std::uint64_t>(f), static_cast<std::uint64_t>(pair.r),
                               static_cast<std::uint64_t>(pair.k), bits(pi0_raw), bits(criterion)};
  for (int j = 0; j < pair.k; ++j) w.push_back(bits(heights[static_cast<std::size_t>(j)]));
  for (int j = 0; j <= pair.k; ++j) w.push_back(counts[static_cast<std::size_t>(j)]);
  for (std::size_t i = 0; i < path.size(); ++i) {
    w.push_back(static_cast<std::uint64_t>(path[i].r) << 32 | static_cast<std::uint32_t>(path[i].k));
    w.push_back(bits(path[i].criterion));
  }
  // The standard error at the pair, from the same store.
  if (f == tarvel::Fault::none)
    for (bool smooth : {true, false})
      w.push_back(bits(tarvel_fdr::pi0_standard_error(counts.data(), static_cast<double>(sample.size()), pair.r,
                                                      pair.k, smooth, store)));
  return w;
}

TEST(BasisStore, SearchesWithStoresOfEveryBudgetAreTheSearchesWithout) {
  std::vector<std::vector<double>> samples;
  for (int n : {3, 5, 40, 700, 4000})
    for (double bend : {1.0, 3.0}) {
      std::vector<double> s;
      double v = 0.0;
      for (int i = 0; i < n; ++i) {
        v = std::fmod(v + 0.6180339887498949, 1.0);
        s.push_back(std::pow(v, bend));
      }
      samples.push_back(s);
    }
  samples.push_back({0.0, 0.0, 1.0, 0.5, 0.5});  // ties at the ends
  using tarvel::search::Settings;
  const Settings settings[] = {
      {2, 10, 100, 2, 2, true, true},  {2, 10, 100, 2, 2, false, true}, {2, 10, 60, 2, 2, true, false},
      {2, 10, 60, 2, 2, false, false}, {3, 30, 120, 4, 3, true, true},  {2, 6, 7, 1, 0, true, true},
  };
  std::vector<std::vector<std::uint64_t>> plain;
  for (const auto &s : samples)
    for (const Settings &set : settings) plain.push_back(search_words(s, set, nullptr));
  // Budgets that hold nothing, a few families, most of them and all: each
  // store serves every case in turn, so families kept for one are read by
  // the next.
  for (std::uint64_t budget : {std::uint64_t{0}, std::uint64_t{6000}, std::uint64_t{200000},
                               std::uint64_t{3} << 20, std::uint64_t{1} << 30}) {
    tarvel::BasisStore store(budget);
    std::size_t c = 0;
    for (std::size_t i = 0; i < samples.size(); ++i)
      for (std::size_t j = 0; j < sizeof settings / sizeof settings[0]; ++j, ++c)
        EXPECT_EQ(search_words(samples[i], settings[j], &store), plain[c])
            << "budget " << budget << ", sample " << i << " (n = " << samples[i].size() << "), settings " << j;
    EXPECT_LE(store.bytes(), budget);
  }
}

}  // namespace
