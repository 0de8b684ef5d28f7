// est_rk as a host sees it: the library loaded with dlopen, est_rk resolved
// by its plain name, and each call made in a child process so that the line
// it prints can be read.  The chosen pair comes back through memory shared
// with the child.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/expect.h"
#include "search/samples.h"
#include "support/child.h"

namespace {

using tarvel_test::golden_sample;

using EstRk = void (*)(const double *, const int *, const int *, const int *, const int *, int *, const int *,
                       const int *, const int *, const int *);

EstRk resolve_est_rk() {
  static EstRk fn = [] {
    void *lib = dlopen(TARVEL_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    return lib == nullptr ? nullptr : reinterpret_cast<EstRk>(dlsym(lib, "est_rk"));
  }();
  return fn;
}

struct Settings {
  int r_start;
  int k_start;
  int k_limit;
  int rise_tolerance;
  int patience;
  int approx;
  int smooth;
};

struct Pair {
  int r;
  int k;
  bool operator==(const Pair &o) const { return r == o.r && k == o.k; }
};

std::ostream &operator<<(std::ostream &os, const Pair &p) { return os << "(" << p.r << ", " << p.k << ")"; }

std::string line_for(const Pair &p) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "r = %d, k=%d\n", p.r, p.k);
  return buf;
}

// Calls est_rk in a child with every argument by address.  Expects a normal
// end, nothing on standard error and exactly the line of the written pair
// on standard output; returns the pair.
Pair call(const double *sample, int n, const Settings &s) {
  const EstRk est_rk = resolve_est_rk();
  EXPECT_NE(est_rk, nullptr) << dlerror();
  if (est_rk == nullptr) return {INT_MIN, INT_MIN};
  tarvel_test::SharedArray<int> rk(2);
  EXPECT_TRUE(rk.ok());
  if (!rk.ok()) return {INT_MIN, INT_MIN};
  rk[0] = rk[1] = INT_MIN;
  const tarvel_test::ChildResult child = tarvel_test::run_child([&] {
    est_rk(sample, &n, &s.r_start, &s.k_start, &s.k_limit, rk.data(), &s.rise_tolerance, &s.patience, &s.approx,
           &s.smooth);
  });
  const Pair got{rk[0], rk[1]};
  EXPECT_TRUE(tarvel_test::ends_cleanly(child));
  EXPECT_EQ(child.out, line_for(got));
  return got;
}

Pair call(const std::vector<double> &sample, const Settings &s) {
  return call(sample.data(), static_cast<int>(sample.size()), s);
}

// Fixed samples: spread over [0, 1], piled up near 0 as p-values with
// signal are, heavy ties at 0, 1/2 and 1, and a single value.
std::vector<std::vector<double>> samples() {
  std::vector<double> ties;
  for (int i = 0; i < 20; ++i) ties.push_back(i % 4 == 0 ? 0.0 : i % 4 == 1 ? 1.0 : 0.5);
  return {golden_sample(60, 1.0), golden_sample(120, 3.0), ties, {0.3}};
}

TEST(EstRkHost, PrintsThePairItWrites) {
  for (const std::vector<double> &sample : samples()) {
    for (int approx : {0, 1}) {
      for (int smooth : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << "n = " << sample.size() << ", approx = " << approx
                                          << ", smooth = " << smooth);
        const Pair p = call(sample, {3, 9, 16, 1, 1, approx, smooth});
        EXPECT_GE(p.k, 4);
        EXPECT_LE(p.k, 15);
        EXPECT_GE(p.r, 2);
        EXPECT_LE(p.r, p.k - 1);
      }
    }
  }
}

TEST(EstRkHost, OnePassAtFourChoosesTheFirstStored) {
  // The only pass is at k = 4: it stores r = 2, 3 from a centre of 2 and
  // r = 3, 2 from any larger centre, and the first stored wins.
  const struct {
    int r_start;
    int k_start;
    int k_limit;
    Pair expected;
  } cases[] = {
      {2, 4, 5, {2, 4}}, {3, 4, 5, {3, 4}}, {40, 4, 4, {3, 4}}, {2, 3, 5, {2, 4}}, {9, 3, 5, {3, 4}},
  };
  for (const std::vector<double> &sample : samples())
    for (const auto &c : cases)
      for (int approx : {0, 1})
        EXPECT_EQ(call(sample, {c.r_start, c.k_start, c.k_limit, 0, 0, approx, 1}), c.expected)
            << "n = " << sample.size() << ", r_start = " << c.r_start << ", k_start = " << c.k_start
            << ", approx = " << approx;
}

TEST(EstRkHost, NegativePatienceWritesTheStartingPair) {
  const std::vector<double> sample = golden_sample(60, 1.0);
  EXPECT_EQ(call(sample, {5, 12, 30, 2, -1, 0, 0}), (Pair{5, 12}));
  EXPECT_EQ(call(sample, {40, 10, 30, 2, -7, 1, 1}), (Pair{40, 10}));
  EXPECT_EQ(call(sample, {2, INT_MAX, INT_MAX, 0, INT_MIN, 0, 0}), (Pair{2, INT_MAX}));
}

TEST(EstRkHost, OutsideTheContractWritesTheStartingPair) {
  // No pass could produce these pairs: r = 50 exceeds every k - 1 visited,
  // and the others have r < 2 or k < 4.
  const std::vector<double> sample = golden_sample(60, 1.0);
  const struct {
    const char *name;
    int n;
    Settings s;
  } cases[] = {
      {"n = 0", 0, {50, 12, 20, 2, 2, 0, 0}},
      {"n < 0", -3, {50, 12, 20, 2, 2, 1, 1}},
      {"r_start = 1", 60, {1, 12, 20, 2, 2, 0, 0}},
      {"r_start = 0", 60, {0, 12, 20, 2, 2, 1, 0}},
      {"r_start < 0", 60, {-4, 6, 9, 2, 2, 0, 1}},
      {"rise_tolerance < 0", 60, {50, 12, 20, -1, 2, 0, 0}},
      {"upward phase from k = 3", 60, {5, 2, 10, 2, 2, 0, 0}},
      {"upward phase from below 0", 60, {5, -7, 3, 2, 2, 1, 1}},
  };
  for (const auto &c : cases) {
    // Without a sample nothing could be read: none is passed for n < 1.
    const Pair p = call(c.n >= 1 ? sample.data() : nullptr, c.n, c.s);
    EXPECT_EQ(p, (Pair{c.s.r_start, c.s.k_start})) << c.name;
  }
}

TEST(EstRkHost, NoErrorAtMostOneHundredKeepsTheStartingPair) {
  // A single value at 1 makes every error of the direct criterion at k = 20
  // exceed 100.0; with patience 0 that one stale pass ends the search.
  const std::vector<double> sample = {1.0};
  for (int smooth : {0, 1}) EXPECT_EQ(call(sample, {5, 20, 21, 3, 0, 0, smooth}), (Pair{5, 20}));
}

TEST(EstRkHost, StartAboveKScansDownFromKMinusOne) {
  // Every centre of k_start - 1 or more gives the same first pass (down from
  // k - 1, no ascending scan), hence the same search.
  for (const std::vector<double> &sample : samples()) {
    for (int approx : {0, 1}) {
      const Pair base = call(sample, {9, 10, 14, 8, 1, approx, 1});
      EXPECT_GE(base.r, 2);
      EXPECT_LE(base.r, base.k - 1);
      for (int r_start : {10, 40, INT_MAX})
        EXPECT_EQ(call(sample, {r_start, 10, 14, 8, 1, approx, 1}), base)
            << "n = " << sample.size() << ", approx = " << approx << ", r_start = " << r_start;
    }
  }
}

TEST(EstRkHost, DirectCriterionDoesNotDependOnSmooth) {
  const Settings settings[] = {{3, 12, 20, 2, 2, 0, 0}, {2, 6, 30, 0, 0, 0, 0}, {8, 16, 18, 4, 3, -2, 0}};
  for (const std::vector<double> &sample : samples()) {
    for (const Settings &base : settings) {
      const Pair raw = call(sample, base);
      for (int smooth : {1, 7, -3}) {
        Settings s = base;
        s.smooth = smooth;
        EXPECT_EQ(call(sample, s), raw) << "n = " << sample.size() << ", k_start = " << base.k_start
                                        << ", smooth = " << smooth;
      }
    }
  }
}

}  // namespace
