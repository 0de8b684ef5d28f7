// est_rk against the plain two-phase search, on seeded random samples and
// settings: the chosen pair and the printed line must be identical.  The
// library's call runs in a child process, which captures its standard
// output and hands the pair back on standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "differential_support.h"
#include "reference.h"
#include "support/child.h"
#include "tarvel.h"

namespace {

using tarvel_diff::Comparer;
using tarvel_diff::make_sample;
using tarvel_diff::Rng;
using tarvel_diff::Shape;
using tarvel_diff::shape_name;

struct Settings {
  int r_start, k_start, k_limit, rise_tolerance, patience, approx, smooth;
};

std::string describe(const Settings &s) {
  char text[200];
  std::snprintf(text, sizeof text,
                "r_start %d, k_start %d, k_limit %d, rise_tolerance %d, patience %d, approx %d, smooth %d",
                s.r_start, s.k_start, s.k_limit, s.rise_tolerance, s.patience, s.approx, s.smooth);
  return text;
}

// One call of each; the line printed, the pair written, and nothing else.
void compare_search(Comparer &cmp, const std::vector<double> &sample, int n, const Settings &s,
                    const std::string &label) {
  const tarvel_ref::RkResult expected = tarvel_ref::est_rk(
      sample.data(), n, s.r_start, s.k_start, s.k_limit, s.rise_tolerance, s.patience, s.approx, s.smooth);
  const tarvel_test::ChildResult got = tarvel_test::run_child([&] {
    int rk[2] = {-99, -99};
    est_rk(sample.data(), &n, &s.r_start, &s.k_start, &s.k_limit, rk, &s.rise_tolerance, &s.patience,
           &s.approx, &s.smooth);
    std::fflush(stdout);
    std::fprintf(stderr, "rk %d %d", rk[0], rk[1]);
  });
  const std::string expected_pair = "rk " + std::to_string(expected.r) + " " + std::to_string(expected.k);
  cmp.check(got.exited && got.status == 0 && got.out == expected.line && got.err == expected_pair, [&] {
    return label + ", " + describe(s) + ": library printed \"" + got.out + "\" and wrote \"" + got.err +
           "\" (exit " + std::to_string(got.status) + ", signal " + std::to_string(got.signal) +
           "), reference " + expected.line.substr(0, expected.line.size() - 1) + " / " + expected_pair;
  });
}

// Settings across the whole contract: r_start 2..30 or beyond k, k_start
// 3..max_k_start, k_limit below, at, just above or well above k_start.
Settings random_settings(Rng &rng, int max_k_start, int max_k_limit) {
  Settings s;
  s.k_start = rng.integer(3, max_k_start);
  s.r_start = rng.chance(0.75) ? rng.integer(2, 30) : s.k_start + rng.integer(0, 20);
  switch (rng.integer(0, 4)) {
    case 0: s.k_limit = s.k_start - rng.integer(1, 10); break;
    case 1: s.k_limit = s.k_start; break;
    case 2: s.k_limit = s.k_start + 1; break;
    case 3: s.k_limit = s.k_start + 2; break;
    default: s.k_limit = std::min(max_k_limit, s.k_start + rng.integer(3, 25)); break;
  }
  s.rise_tolerance = rng.integer(0, 5);
  s.patience = rng.integer(-1, 5);
  s.approx = rng.integer(0, 1);
  s.smooth = rng.integer(0, 1);
  return s;
}

void random_searches(const char *what, std::uint64_t seed, std::initializer_list<int> sizes, int per_size,
                     int max_k_start, int max_k_limit) {
  Comparer cmp(what);
  Rng rng(seed);
  for (int n : sizes) {
    for (int i = 0; i < per_size; ++i) {
      const Shape shape = tarvel_diff::all_shapes[i % 6];
      const std::vector<double> sample = make_sample(rng, shape, n);
      const Settings s = random_settings(rng, max_k_start, max_k_limit);
      compare_search(cmp, sample, n, s, std::string(shape_name(shape)) + " sample of " + std::to_string(n));
    }
  }
}

TEST(DifferentialSearch, TinySamples) {
  random_searches("est_rk (n = 1, 2)", 0x5eed0301, {1, 2}, 120, 40, 61);
}

TEST(DifferentialSearch, SmallSamples) {
  random_searches("est_rk (n = 10)", 0x5eed0302, {10}, 200, 40, 61);
}

TEST(DifferentialSearch, MediumSamples) {
  random_searches("est_rk (n = 100)", 0x5eed0303, {100}, 200, 40, 61);
}

TEST(DifferentialSearch, LargeSamples) {
  random_searches("est_rk (n = 1000, 3000)", 0x5eed0304, {1000, 3000}, 60, 40, 61);
}

// approx and smooth select by "greater than 0": every combination, with
// values beyond 0 and 1, on the same samples and settings.
TEST(DifferentialSearch, EveryCriterionAndHeightSource) {
  Comparer cmp("est_rk (approx x smooth)");
  Rng rng(0x5eed0305);
  const int flags[] = {-2, 0, 1, 3};
  for (int rep = 0; rep < 12; ++rep) {
    const Shape shape = tarvel_diff::all_shapes[rep % 6];
    const int n = rep % 2 == 0 ? 60 : 400;
    const std::vector<double> sample = make_sample(rng, shape, n);
    Settings s = random_settings(rng, 25, 40);
    for (int approx : flags) {
      for (int smooth : flags) {
        s.approx = approx;
        s.smooth = smooth;
        compare_search(cmp, sample, n, s, std::string(shape_name(shape)) + " sample of " + std::to_string(n));
      }
    }
  }
}

// Chosen edges of the settings: the lowest k, r_start far beyond k, a phase
// of one pass, k_limit right at k_start + 1, a high k_limit, patience -1
// and 0, rise_tolerance 0 and large.
TEST(DifferentialSearch, SettingEdges) {
  Comparer cmp("est_rk (setting edges)");
  Rng rng(0x5eed0306);
  const Settings table[] = {
      {2, 4, 4, 0, 0, 0, 0},     {2, 4, 5, 3, 0, 1, 1},     {9, 4, 4, 3, 0, 1, 0},
      {3, 3, 4, 0, 0, 1, 1},     {3, 3, 5, 0, 0, 1, 1},     {2, 3, 8, 5, 5, 0, 0},
      {40, 10, 11, 5, 1, 1, 1},  {40, 10, 11, 5, 1, 0, 0},  {12, 10, 10, 5, 5, 1, 0},
      {4, 10, 10, 4, 5, 0, 1},   {6, 10, 10, 0, 5, 1, 1},   {2, 20, 61, 5, 5, 1, 0},
      {5, 25, 61, 1, 0, 0, 1},   {30, 40, 61, 0, 1, 1, 1},  {7, 40, 3, 2, -1, 1, 1},
      {7, 12, 30, 2, -1, 0, 0},  {2, 6, 40, 0, 0, 0, 0},    {100, 8, 9, 5, 5, 1, 1},
      {16, 16, 17, 0, 5, 1, 0},  {3, 60, 61, 0, 0, 1, 1},   {5, 5, 60, 2, 5, 0, 1},
  };
  for (const Settings &s : table) {
    for (Shape shape : {Shape::mixture, Shape::on_grid, Shape::with_nan}) {
      for (int n : {10, 200}) {
        const std::vector<double> sample = make_sample(rng, shape, n);
        compare_search(cmp, sample, n, s, std::string(shape_name(shape)) + " sample of " + std::to_string(n));
      }
    }
  }
}

// Samples whose errors tie exactly (no value counted: every error is 0) or
// nearly: the tie rules decide.  One value repeated, all NaN, all 0, all 1.
TEST(DifferentialSearch, DegenerateSamples) {
  Comparer cmp("est_rk (degenerate samples)");
  Rng rng(0x5eed0308);
  const double values[] = {std::numeric_limits<double>::quiet_NaN(), 0.0, 1.0, 0.5, 0.25, 1.0 / 3.0};
  for (double value : values) {
    for (int n : {1, 7, 500}) {
      const std::vector<double> sample(static_cast<std::size_t>(n), value);
      for (int rep = 0; rep < 6; ++rep) {
        const Settings s = random_settings(rng, 30, 45);
        compare_search(cmp, sample, n, s, "sample of " + std::to_string(n) + " equal values " + tarvel_diff::describe(value));
      }
    }
  }
}

// Outside the contract no pass runs and the starting pair comes back.
TEST(DifferentialSearch, OutsideTheContract) {
  Comparer cmp("est_rk (outside the contract)");
  Rng rng(0x5eed0307);
  const std::vector<double> sample = make_sample(rng, Shape::mixture, 50);
  struct Case {
    int n;
    Settings s;
  };
  const Case table[] = {
      {0, {5, 10, 20, 2, 2, 1, 1}},  {-3, {5, 10, 20, 2, 2, 0, 0}}, {50, {1, 10, 20, 2, 2, 1, 1}},
      {50, {0, 6, 9, 2, 2, 0, 1}},   {50, {-5, 6, 9, 2, 2, 1, 0}},  {50, {5, 10, 20, -1, 2, 1, 1}},
      {50, {5, 4, 4, -3, 0, 0, 0}},  {50, {5, 2, 10, 2, 2, 1, 1}},  {50, {5, 0, 10, 2, 2, 0, 0}},
      {50, {5, -4, 2, 2, 2, 1, 1}},  {50, {5, 2, 3, 2, 2, 1, 1}},   {50, {5, 1, 1, 2, 2, 0, 0}},
      {0, {1, 2, 10, -1, -1, 1, 1}},
  };
  for (const Case &c : table) compare_search(cmp, sample, c.n, c.s, "sample of 50 passed as " + std::to_string(c.n));
}

}  // namespace
