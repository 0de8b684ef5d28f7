// q-values and the decision at an FDR level, through the public header.
//
// The reference is the formula written out with nothing shared: the non-NaN
// values sorted by std::stable_sort, and for each rank i the minimum over
// every j >= i of min(1, ((pi0 * M) * p_(j)) / j), evaluated afresh (O(M^2)
// for the samples up to a few thousand values).  The library evaluates each
// product in the same order, so results must agree to the bit.  Larger
// samples, which cross the thresholds where the order splits its work into
// buckets and splits buckets again, use the same reference with a running
// minimum over j (the same minimum, in O(M)).
//
// The order of non-negative doubles behind the q-values (fdr/radix_sort.h)
// is also checked directly on samples made to reach its special paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "fdr_support.h"
#include "radix_sort.h"
#include "tarvel_fdr.h"

namespace {

using tarvel_fdr_test::bits;
using tarvel_fdr_test::SplitMix;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kSentinel = -12345.0;

// The positions of the non-NaN values, in ascending order of value (equal
// values by position).
std::vector<std::size_t> sorted_positions(const std::vector<double> &p) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < p.size(); ++i)
    if (!std::isnan(p[i])) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return p[a] < p[b]; });
  return order;
}

// One term of the minimum (-0.0 is read as 0, as the library reads it).
double term(double pi0, std::size_t count, double p, std::size_t j) {
  if (p == 0.0) p = 0.0;
  const double t = ((pi0 * static_cast<double>(count)) * p) / static_cast<double>(j);
  return t < 1.0 ? t : 1.0;
}

// The formula as it reads: q at rank i is the minimum over all j >= i.
// NaN positions keep their p.
std::vector<double> plain_qvalues(const std::vector<double> &p, double pi0) {
  const std::vector<std::size_t> order = sorted_positions(p);
  const std::size_t count = order.size();
  std::vector<double> q = p;
  for (std::size_t i = 1; i <= count; ++i) {
    double best = kInf;
    for (std::size_t j = i; j <= count; ++j) best = std::min(best, term(pi0, count, p[order[j - 1]], j));
    q[order[i - 1]] = best;
  }
  return q;
}

// The same minimum, kept while j runs down from M.
std::vector<double> running_qvalues(const std::vector<double> &p, double pi0) {
  const std::vector<std::size_t> order = sorted_positions(p);
  const std::size_t count = order.size();
  std::vector<double> q = p;
  double best = kInf;
  for (std::size_t j = count; j >= 1; --j) {
    best = std::min(best, term(pi0, count, p[order[j - 1]], j));
    q[order[j - 1]] = best;
  }
  return q;
}

std::vector<double> library_qvalues(const std::vector<double> &p, double pi0) {
  std::vector<double> q(p.size(), kSentinel);
  tarvel_error err;
  const tarvel_status status = tarvel_qvalues(p.data(), p.size(), pi0, q.data(), &err);
  EXPECT_EQ(status, TARVEL_OK) << err.message;
  EXPECT_EQ(err.status, TARVEL_OK);
  EXPECT_STREQ(err.message, "");
  return q;
}

// The first position where two arrays differ in their bits, or -1.
long long first_difference(const std::vector<double> &a, const std::vector<double> &b) {
  if (a.size() != b.size()) return 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (bits(a[i]) != bits(b[i])) return static_cast<long long>(i);
  return -1;
}

::testing::AssertionResult same_bits(const std::vector<double> &got, const std::vector<double> &want,
                                     const std::vector<double> &p) {
  const long long i = first_difference(got, want);
  if (i < 0) return ::testing::AssertionSuccess();
  if (got.size() != want.size()) return ::testing::AssertionFailure() << got.size() << " values, want " << want.size();
  return ::testing::AssertionFailure() << "at " << i << " (p = " << p[i] << "): got " << got[i] << ", want " << want[i];
}

// ---- samples ----------------------------------------------------------------------

// A mixture of uniform values and values piled up near 0, with the share of
// each special kind of value given.
struct Recipe {
  std::size_t n;
  double missing;  // NaN
  double ties;     // rounded to 3 digits
  double zeros;    // exactly 0 (half of them -0.0)
  double ones;     // exactly 1
};

std::vector<double> sample(const Recipe &r, std::uint64_t seed) {
  SplitMix rng(seed);
  std::vector<double> p(r.n);
  for (double &v : p) {
    const double u = rng.unit();
    v = rng.chance(0.7) ? u : std::pow(u, 6.0);
    if (rng.chance(r.ties)) v = std::round(v * 1000.0) / 1000.0;
    if (rng.chance(r.ones)) v = 1.0;
    if (rng.chance(r.zeros)) v = rng.chance(0.5) ? 0.0 : -0.0;
    if (rng.chance(r.missing)) v = kNaN;
  }
  return p;
}

const double kLevels[] = {1.0, 0.9, 0.5, 0.2137, 1e-3, 4.9406564584124654e-324};

// ---- q-values against the formula -------------------------------------------------

TEST(QValues, SmallSamplesMatchTheFormulaBitForBit) {
  const std::vector<std::vector<double>> fixed = {
      {},
      {0.3},
      {0.0},
      {1.0},
      {kNaN},
      {0.2, 0.2},
      {0.9, 0.1},
      {1.0, 0.0},
      {kNaN, 0.5},
      {0.5, kNaN, kNaN},
      {-0.0, 0.0, 0.3},
      {0.04, 0.01, 0.03, 0.02, 0.02, 0.5, 0.04},
      {4.9406564584124654e-324, 2.2250738585072014e-308, 1e-300, 1.0},
  };
  for (const std::vector<double> &p : fixed)
    for (double pi0 : kLevels) {
      SCOPED_TRACE(testing::Message() << "m = " << p.size() << ", pi0 = " << pi0);
      EXPECT_TRUE(same_bits(library_qvalues(p, pi0), plain_qvalues(p, pi0), p));
    }
}

TEST(QValues, SeededSamplesMatchTheFormulaBitForBit) {
  const Recipe recipes[] = {
      {3, 0.0, 0.0, 0.0, 0.0},       {17, 0.1, 0.5, 0.1, 0.1},   {200, 0.0, 0.0, 0.0, 0.0},
      {1000, 0.02, 0.3, 0.01, 0.05}, {3000, 0.0, 1.0, 0.0, 0.0}, {4999, 0.05, 0.2, 0.02, 0.3},
      {2500, 0.5, 0.0, 0.0, 0.0},    {1500, 0.0, 0.0, 0.0, 0.9},
  };
  std::uint64_t seed = 1;
  for (const Recipe &r : recipes)
    for (double pi0 : {1.0, 0.61, 0.05}) {
      const std::vector<double> p = sample(r, seed++);
      SCOPED_TRACE(testing::Message() << "m = " << r.n << ", seed " << seed - 1 << ", pi0 = " << pi0);
      EXPECT_TRUE(same_bits(library_qvalues(p, pi0), plain_qvalues(p, pi0), p));
    }
}

// Samples large enough for the order's buckets, with distributions that
// give the buckets very different shapes: values spread evenly, piled up
// near 0 across hundreds of binades (one bucket holds nearly all of them),
// only a few distinct values, long runs of one value, and values that
// differ in their last bits only.
TEST(QValues, LargeSamplesMatchTheRunningMinimum) {
  SplitMix rng(77);
  std::vector<std::pair<std::string, std::vector<double>>> cases;
  cases.push_back({"mixed with ties and NaN", sample({300000, 0.01, 0.2, 0.001, 0.02}, 5)});
  cases.push_back({"continuous", sample({200000, 0.0, 0.0, 0.0, 0.0}, 6)});
  {
    std::vector<double> p(150000);
    for (double &v : p) v = std::ldexp(rng.unit(), -static_cast<int>(rng.between(0, 1000)));
    cases.push_back({"piled up near 0", p});
  }
  {
    std::vector<double> p(120000);
    for (double &v : p) v = static_cast<double>(rng.between(0, 4)) / 4.0;
    cases.push_back({"five distinct values", p});
  }
  {
    std::vector<double> p(100000, 0.75);
    for (std::size_t i = 0; i < p.size(); i += 97) p[i] = rng.unit();
    cases.push_back({"one value nearly everywhere", p});
  }
  {
    std::vector<double> p(100000);
    for (double &v : p) v = 0.5 + std::ldexp(static_cast<double>(rng.between(0, 1 << 20)), -53);
    cases.push_back({"last bits only", p});
  }
  {
    std::vector<double> p(60000);
    for (double &v : p) v = rng.chance(0.5) ? std::nextafter(0.5, 0.0) : 0.5;
    cases.push_back({"both sides of a binade boundary", p});
  }
  for (const auto &c : cases)
    for (double pi0 : {1.0, 0.3}) {
      SCOPED_TRACE(testing::Message() << c.first << ", pi0 = " << pi0);
      EXPECT_TRUE(same_bits(library_qvalues(c.second, pi0), running_qvalues(c.second, pi0), c.second));
    }
}

// What a caller relies on beyond the values: equal p give equal q, q never
// decreases as p grows, q lies in [0, 1] and is at least pi0 * p (the term
// at j = M is pi0 * p_(M) and every term is at least pi0 * p_(j)); -0.0
// gives +0.0.
TEST(QValues, OrderAndTiesOnASampleWithManyTies) {
  const std::vector<double> p = sample({5000, 0.02, 0.8, 0.02, 0.1}, 11);
  for (double pi0 : {1.0, 0.4}) {
    const std::vector<double> q = library_qvalues(p, pi0);
    const std::vector<std::size_t> order = sorted_positions(p);
    for (std::size_t k = 0; k < order.size(); ++k) {
      const double pk = p[order[k]], qk = q[order[k]];
      ASSERT_GE(qk, 0.0);
      ASSERT_LE(qk, 1.0);
      ASSERT_GE(qk, pi0 * pk * (1.0 - 1e-15));
      if (pk == 0.0) {
        ASSERT_EQ(bits(qk), bits(0.0)) << "at " << order[k];
      }
      if (k == 0) continue;
      const double pp = p[order[k - 1]], qp = q[order[k - 1]];
      if (pp == pk) {
        ASSERT_EQ(bits(qp), bits(qk)) << "tie at p = " << pk;
      }
      ASSERT_LE(qp, qk);
    }
  }
}

// The q of a group of equal values is the term of its last member: with
// p = (0.01, 0.02, 0.02, 0.02, 0.9) and pi0 = 1, the group of 0.02 takes
// 5 * 0.02 / 4 = 0.025 (its first member alone would give 0.05).
TEST(QValues, TiesTakeTheTermOfTheirLargestRank) {
  const std::vector<double> p = {0.02, 0.9, 0.02, 0.01, 0.02};
  const std::vector<double> q = library_qvalues(p, 1.0);
  const double tie = (5.0 * 0.02) / 4.0;
  EXPECT_EQ(q[0], tie);
  EXPECT_EQ(q[2], tie);
  EXPECT_EQ(q[4], tie);
  EXPECT_EQ(q[3], std::min((5.0 * 0.01) / 1.0, tie));
  EXPECT_EQ(q[1], (5.0 * 0.9) / 5.0);
}

// Missing values: NaN stays at its position with its bits (R's NA is a NaN
// with a payload), and M counts only the other values.
TEST(QValues, NaNKeepsItsPositionAndBits) {
  std::uint64_t payload_bits = 0x7FF00000000007A2ull;  // a NaN with payload 1954
  double payload;
  std::memcpy(&payload, &payload_bits, sizeof payload);
  const std::vector<double> p = {0.3, payload, 0.1, kNaN, 0.2, -kNaN};
  for (bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "in place" : "separate output");
    std::vector<double> q(p.size(), kSentinel);
    if (in_place) q = p;
    ASSERT_EQ(tarvel_qvalues(in_place ? q.data() : p.data(), p.size(), 1.0, q.data(), nullptr), TARVEL_OK);
    EXPECT_EQ(bits(q[1]), payload_bits);
    EXPECT_EQ(bits(q[3]), bits(p[3]));
    EXPECT_EQ(bits(q[5]), bits(p[5]));
    const double t3 = (3.0 * 0.3) / 3.0, t2 = (3.0 * 0.2) / 2.0, t1 = (3.0 * 0.1) / 1.0;
    EXPECT_EQ(q[0], t3);
    EXPECT_EQ(q[4], std::min(t2, t3));
    EXPECT_EQ(q[2], std::min(t1, std::min(t2, t3)));
  }
}

// q may be p: the results are those of a separate output array, at every
// size (the order reads all of p before it writes anything).
TEST(QValues, InPlaceGivesTheSameBits) {
  std::uint64_t seed = 40;
  for (std::size_t n : {1, 2, 10, 5000, 100000}) {
    const std::vector<double> p = sample({n, 0.03, 0.3, 0.01, 0.05}, seed++);
    for (double pi0 : {1.0, 0.25}) {
      std::vector<double> a = p;
      ASSERT_EQ(tarvel_qvalues(a.data(), a.size(), pi0, a.data(), nullptr), TARVEL_OK);
      EXPECT_TRUE(same_bits(a, library_qvalues(p, pi0), p)) << "m = " << n << ", pi0 = " << pi0;
    }
  }
}

// pi0 = 1 gives the Benjamini-Hochberg adjusted p-values, here written as
// the step-up adjustment usually is, min over j >= i of M / j * p_(j), with
// the quotient formed first: equal to the library's to a few ulps.
TEST(QValues, PiZeroOneIsBenjaminiHochberg) {
  const std::vector<double> p = sample({4000, 0.01, 0.3, 0.005, 0.02}, 21);
  const std::vector<double> q = library_qvalues(p, 1.0);
  const std::vector<std::size_t> order = sorted_positions(p);
  const double count = static_cast<double>(order.size());
  double best = 1.0;
  for (std::size_t j = order.size(); j >= 1; --j) {
    best = std::min(best, count / static_cast<double>(j) * p[order[j - 1]]);
    const double got = q[order[j - 1]];
    ASSERT_NEAR(got, best, 4e-16 * best) << "rank " << j;
  }
}

// ---- bad arguments ----------------------------------------------------------------

struct BadCall {
  const char *label;
  std::function<tarvel_status(double *q, tarvel_error *err)> call;
  const char *message;
};

TEST(QValues, BadArgumentsAreRefusedBeforeAnythingIsWritten) {
  std::vector<double> good = sample({20, 0.1, 0.2, 0.0, 0.0}, 3);
  auto with = [&](std::size_t i, double v) {
    std::vector<double> p = good;
    p[i] = v;
    return p;
  };
  const std::vector<double> above = with(17, 1.5), tiny_above = with(17, 1.0000000000000002), below = with(0, -0.25),
                            tiny_below = with(19, -1e-300), inf = with(5, kInf), minus_inf = with(5, -kInf);
  std::vector<double> two_bad = with(8, 2.0);
  two_bad[3] = -1.0;
  auto qv = [](const std::vector<double> &p, double pi0) {
    return [&p, pi0](double *q, tarvel_error *err) { return tarvel_qvalues(p.data(), p.size(), pi0, q, err); };
  };
  const BadCall cases[] = {
      {"above 1", qv(above, 0.5), "p[17] = 1.5: must be in [0, 1] (NaN marks a missing value)"},
      {"just above 1", qv(tiny_above, 0.5),
       "p[17] = 1.0000000000000002: must be in [0, 1] (NaN marks a missing value)"},
      {"negative", qv(below, 0.5), "p[0] = -0.25: must be in [0, 1] (NaN marks a missing value)"},
      {"just below 0", qv(tiny_below, 0.5), "p[19] = -1e-300: must be in [0, 1] (NaN marks a missing value)"},
      {"infinite", qv(inf, 0.5), "p[5] = inf: must be in [0, 1] (NaN marks a missing value)"},
      {"minus infinite", qv(minus_inf, 0.5), "p[5] = -inf: must be in [0, 1] (NaN marks a missing value)"},
      {"the first of two", qv(two_bad, 0.5), "p[3] = -1: must be in [0, 1] (NaN marks a missing value)"},
      {"pi0 0", qv(good, 0.0), "pi0 = 0: must be in (0, 1]"},
      {"pi0 -0", qv(good, -0.0), "pi0 = -0: must be in (0, 1]"},
      {"pi0 negative", qv(good, -0.5), "pi0 = -0.5: must be in (0, 1]"},
      {"pi0 just above 1", qv(good, 1.0000000000000002), "pi0 = 1.0000000000000002: must be in (0, 1]"},
      {"pi0 NaN", qv(good, kNaN), "pi0 = nan: must be in (0, 1]"},
      {"pi0 infinite", qv(good, kInf), "pi0 = inf: must be in (0, 1]"},
      {"pi0 checked before the values", qv(above, 2.0), "pi0 = 2: must be in (0, 1]"},
      {"p NULL", [&](double *q, tarvel_error *err) { return tarvel_qvalues(nullptr, good.size(), 0.5, q, err); },
       "p = NULL: must point to m = 20 values"},
      {"q NULL",
       [&](double *, tarvel_error *err) { return tarvel_qvalues(good.data(), good.size(), 0.5, nullptr, err); },
       "q = NULL: must point to m = 20 values"},
  };
  for (const BadCall &c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<double> q(good.size(), kSentinel);
    tarvel_error err;
    err.status = TARVEL_OK;
    std::strcpy(err.message, "unchanged");
    EXPECT_EQ(c.call(q.data(), &err), TARVEL_EINVAL);
    EXPECT_EQ(err.status, TARVEL_EINVAL);
    EXPECT_STREQ(err.message, c.message);
    for (std::size_t i = 0; i < q.size(); ++i) EXPECT_EQ(bits(q[i]), bits(kSentinel)) << "q[" << i << "] written";
    q.assign(good.size(), kSentinel);
    EXPECT_EQ(c.call(q.data(), nullptr), TARVEL_EINVAL) << "without a tarvel_error";
  }
  // In place: a refused call leaves p as it was.
  std::vector<double> a = above;
  EXPECT_EQ(tarvel_qvalues(a.data(), a.size(), 0.5, a.data(), nullptr), TARVEL_EINVAL);
  EXPECT_TRUE(same_bits(a, above, above));
}

TEST(QValues, NoValuesIsASuccessThatWritesNothing) {
  tarvel_error err;
  EXPECT_EQ(tarvel_qvalues(nullptr, 0, 0.5, nullptr, &err), TARVEL_OK);
  EXPECT_STREQ(err.message, "");
  double x = kSentinel;
  EXPECT_EQ(tarvel_qvalues(&x, 0, 1.0, &x, &err), TARVEL_OK);
  EXPECT_EQ(x, kSentinel);
  // pi0 is still checked.
  EXPECT_EQ(tarvel_qvalues(nullptr, 0, 1.5, nullptr, &err), TARVEL_EINVAL);
  EXPECT_STREQ(err.message, "pi0 = 1.5: must be in (0, 1]");
}

// ---- the decision at a level --------------------------------------------------------

struct Decision {
  std::size_t count;
  double largest;
};

Decision plain_decision(const std::vector<double> &p, const std::vector<double> &q, double alpha) {
  Decision d{0, kNaN};
  for (std::size_t i = 0; i < p.size(); ++i)
    if (!std::isnan(q[i]) && q[i] <= alpha) {
      ++d.count;
      if (std::isnan(d.largest) || p[i] > d.largest) d.largest = p[i];
    }
  return d;
}

// Against a plain count, and against the step-up rule that q-values encode:
// the discoveries at alpha are the k smallest values, k the largest rank
// whose term ((pi0 * M) * p_(k)) / k is at most alpha.
TEST(Discoveries, CountAndLargestPMatchTheStepUpRule) {
  const std::vector<double> p = sample({3000, 0.02, 0.3, 0.01, 0.05}, 31);
  const std::vector<std::size_t> order = sorted_positions(p);
  for (double pi0 : {1.0, 0.7}) {
    const std::vector<double> q = library_qvalues(p, pi0);
    for (double alpha : {1e-6, 0.01, 0.05, 0.2, 1.0}) {
      SCOPED_TRACE(testing::Message() << "pi0 = " << pi0 << ", alpha = " << alpha);
      std::size_t count = 12345;
      double largest = kSentinel;
      tarvel_error err;
      ASSERT_EQ(tarvel_discoveries(p.data(), q.data(), p.size(), alpha, &count, &largest, &err), TARVEL_OK);
      EXPECT_STREQ(err.message, "");
      const Decision want = plain_decision(p, q, alpha);
      EXPECT_EQ(count, want.count);
      EXPECT_EQ(bits(largest), bits(want.largest));
      std::size_t k = 0;
      for (std::size_t j = 1; j <= order.size(); ++j)
        if (term(pi0, order.size(), p[order[j - 1]], j) <= alpha) k = j;
      EXPECT_EQ(count, k);
      if (k > 0) {
        EXPECT_EQ(largest, p[order[k - 1]]);
      }
    }
  }
  // alpha = 1 takes every non-NaN value.
  std::size_t count = 0;
  double largest = 0.0;
  const std::vector<double> q = library_qvalues(p, 1.0);
  ASSERT_EQ(tarvel_discoveries(p.data(), q.data(), p.size(), 1.0, &count, &largest, nullptr), TARVEL_OK);
  EXPECT_EQ(count, order.size());
  EXPECT_EQ(largest, p[order.back()]);
}

TEST(Discoveries, NoneGivesNaN) {
  const std::vector<double> p = {0.5, kNaN, 0.9};
  const std::vector<double> q = {0.6, kNaN, 0.9};
  std::size_t count = 7;
  double largest = 0.0;
  ASSERT_EQ(tarvel_discoveries(p.data(), q.data(), p.size(), 0.1, &count, &largest, nullptr), TARVEL_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(std::isnan(largest));
  const std::vector<double> zeros = {-0.0, 0.4};
  const std::vector<double> zq = {0.0, 0.8};
  ASSERT_EQ(tarvel_discoveries(zeros.data(), zq.data(), 2, 0.5, &count, &largest, nullptr), TARVEL_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(bits(largest), bits(0.0)) << "-0.0 is reported as 0";
  ASSERT_EQ(tarvel_discoveries(nullptr, nullptr, 0, 0.05, &count, &largest, nullptr), TARVEL_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(std::isnan(largest));
}

TEST(Discoveries, BadArgumentsLeaveTheResultsAlone) {
  const std::vector<double> p = {0.01, 0.2, kNaN, 0.5};
  const std::vector<double> q = {0.04, 0.4, kNaN, 0.5};
  auto with = [](std::vector<double> v, std::size_t i, double x) {
    v[i] = x;
    return v;
  };
  const std::vector<double> p_bad = with(p, 3, 1.25), q_bad = with(q, 1, -0.5), q_nan = with(q, 0, kNaN),
                            p_nan = with(p, 1, kNaN);
  std::size_t count = 99;
  double largest = kSentinel;
  auto decide = [&](const std::vector<double> &pp, const std::vector<double> &qq, double alpha) {
    return [&pp, &qq, alpha, &count, &largest](tarvel_error *err) {
      return tarvel_discoveries(pp.data(), qq.data(), pp.size(), alpha, &count, &largest, err);
    };
  };
  const std::pair<std::function<tarvel_status(tarvel_error *)>, const char *> cases[] = {
      {decide(p, q, 0.0), "alpha = 0: must be in (0, 1]"},
      {decide(p, q, -0.05), "alpha = -0.05: must be in (0, 1]"},
      {decide(p, q, 1.5), "alpha = 1.5: must be in (0, 1]"},
      {decide(p, q, kNaN), "alpha = nan: must be in (0, 1]"},
      {decide(p_bad, q, 0.05), "p[3] = 1.25: must be in [0, 1] (NaN marks a missing value)"},
      {decide(p, q_bad, 0.05), "q[1] = -0.5: must be in [0, 1] (NaN marks a missing value)"},
      {decide(p, q_nan, 0.05), "q[0] = nan with p[0] = 0.01: p and q must be NaN at the same positions"},
      {decide(p_nan, q, 0.05), "q[1] = 0.4 with p[1] = nan: p and q must be NaN at the same positions"},
      {[&](tarvel_error *err) { return tarvel_discoveries(nullptr, q.data(), 4, 0.05, &count, &largest, err); },
       "p = NULL: must point to m = 4 values"},
      {[&](tarvel_error *err) { return tarvel_discoveries(p.data(), nullptr, 4, 0.05, &count, &largest, err); },
       "q = NULL: must point to m = 4 values"},
      {[&](tarvel_error *err) { return tarvel_discoveries(p.data(), q.data(), 4, 0.05, nullptr, &largest, err); },
       "count = NULL: must point to a size_t for the result"},
      {[&](tarvel_error *err) { return tarvel_discoveries(p.data(), q.data(), 4, 0.05, &count, nullptr, err); },
       "largest_p = NULL: must point to a double for the result"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.second);
    tarvel_error err;
    EXPECT_EQ(c.first(&err), TARVEL_EINVAL);
    EXPECT_EQ(err.status, TARVEL_EINVAL);
    EXPECT_STREQ(err.message, c.second);
    EXPECT_EQ(count, 99u);
    EXPECT_EQ(bits(largest), bits(kSentinel));
  }
}

// ---- the order itself -----------------------------------------------------------------

// ValueOrder::sort against std::sort of the same values (-0.0 read as 0),
// with and without a range given, on samples that reach its paths: one
// bucket and many, a bucket that holds nearly every value, parts split
// several levels deep, long runs of equal keys, subnormal values and
// infinity (allowed by the order, though not by the q-values).
TEST(ValueOrder, SortsLikeStdSort) {
  SplitMix rng(5);
  std::vector<std::pair<std::string, std::vector<double>>> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"NaN only", {kNaN, kNaN}});
  cases.push_back({"one value", {0.25}});
  cases.push_back({"uniform", sample({50000, 0.01, 0.0, 0.001, 0.0}, 8)});
  {
    std::vector<double> v(40000);
    for (double &x : v) x = std::ldexp(rng.unit(), -static_cast<int>(rng.between(0, 1070)));
    cases.push_back({"down to subnormals", v});
  }
  {
    std::vector<double> v(30000);
    for (double &x : v) x = rng.chance(0.001) ? kInf : rng.unit() * 1e300;
    cases.push_back({"wide range with infinity", v});
  }
  {
    std::vector<double> v(30000);
    for (double &x : v) x = rng.chance(0.9) ? 0.125 : static_cast<double>(rng.between(0, 50)) / 50.0;
    cases.push_back({"runs of equal values", v});
  }
  {
    std::vector<double> v(70000);
    for (double &x : v) x = 1.0 + std::ldexp(static_cast<double>(rng.between(0, 1 << 30)), -52);
    cases.push_back({"one bucket, deep splits", v});
  }
  for (const auto &c : cases) {
    SCOPED_TRACE(c.first);
    std::vector<double> want;
    for (double x : c.second)
      if (!std::isnan(x)) want.push_back(x == 0.0 ? 0.0 : x);
    std::sort(want.begin(), want.end());
    for (bool ranged : {false, true}) {
      if (ranged && !want.empty() && std::isinf(want.back())) continue;
      tarvel_fdr::ValueOrder<std::uint32_t> order;
      if (ranged)
        ASSERT_EQ(order.prepare(c.second.data(), c.second.size(), 0.0, want.empty() ? 1.0 : want.back()),
                  c.second.size());
      else
        order.prepare(c.second.data(), c.second.size());
      order.sort();
      ASSERT_EQ(order.size(), want.size());
      for (std::size_t j = 0; j < want.size(); ++j)
        ASSERT_EQ(bits(order.value(j)), bits(want[j])) << "rank " << j << (ranged ? " (range given)" : "");
    }
  }
}

// write_at_positions hands each value its rank (equal values by position)
// and sends the result to the value's position; every rank comes once, from
// the largest down.
TEST(ValueOrder, WritesResultsAtThePositionsOfTheirValues) {
  const std::vector<double> x = sample({60000, 0.02, 0.5, 0.01, 0.1}, 9);
  std::vector<double> want(x.size());
  const std::vector<std::size_t> order = sorted_positions(x);
  for (std::size_t i = 0; i < x.size(); ++i) want[i] = x[i];
  for (std::size_t j = 0; j < order.size(); ++j) want[order[j]] = static_cast<double>(j);
  tarvel_fdr::ValueOrder<std::uint32_t> ranks;
  ranks.prepare(x.data(), x.size());
  std::vector<double> out(x.size(), kSentinel);
  std::size_t next = order.size();
  bool in_turn = true;
  ranks.write_at_positions(out.data(), [&](std::size_t j, double v) {
    in_turn = in_turn && j + 1 == next && bits(v) == bits(x[order[j]] == 0.0 ? 0.0 : x[order[j]]);
    next = j;
    return static_cast<double>(j);
  });
  EXPECT_TRUE(in_turn);
  EXPECT_EQ(next, 0u);
  EXPECT_TRUE(same_bits(out, want, x));
}

// The order of a small array (up to kSmallOrder values, what the q-values
// use up to 2^14) against ValueOrder's: the same calls f(j, v) in the same
// sequence and the same results at the same positions, NaN kept with its
// bits, also in place; and a value outside the range is reported at its
// position with nothing written.  The cases reach both forms of its words
// (keys that fit beside the position and keys whose lowest bits are cut,
// down to subnormals), ties, -0.0 beside 0, and the sizes around 2^14.
TEST(SmallOrder, SameCallsAndResultsAsValueOrder) {
  SplitMix rng(41);
  struct Case {
    std::string name;
    std::vector<double> x;
  };
  std::vector<Case> cases;
  auto make = [&](const std::string &name, std::size_t n, const std::function<double()> &draw) {
    std::vector<double> v(n);
    for (double &x : v) x = draw();
    cases.push_back({name + " " + std::to_string(n), v});
  };
  for (std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{33}, std::size_t{1000}, std::size_t{16383},
                        std::size_t{16384}, std::size_t{16385}, std::size_t{65536}}) {
    make("uniform", n, [&] { return rng.unit(); });
    make("signal and NaN", n, [&] {
      return rng.chance(0.02) ? kNaN : rng.chance(0.2) ? std::pow(rng.unit(), 8.0) : rng.unit();
    });
    make("ties", n, [&] { return std::round(rng.unit() * 100.0) / 100.0; });
  }
  make("down to subnormals", 20000, [&] { return std::ldexp(rng.unit(), -static_cast<int>(rng.between(0, 1070))); });
  make("narrow, keys fit", 5000, [&] { return 0.5 + std::ldexp(static_cast<double>(rng.between(0, 1 << 20)), -40); });
  make("zeros of both signs and ones", 3000, [&] {
    const double u = rng.unit();
    return u < 0.3 ? 0.0 : u < 0.6 ? -0.0 : u < 0.8 ? 1.0 : rng.unit();
  });
  make("one value", 7000, [&] { return 0.375; });
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> &x = c.x;
    std::vector<std::pair<std::size_t, std::uint64_t>> want_calls, got_calls;
    auto recorder = [](std::vector<std::pair<std::size_t, std::uint64_t>> &calls) {
      return [&calls](std::size_t j, double v) {
        calls.push_back({j, bits(v)});
        return static_cast<double>(j) + 0.5 * v;
      };
    };
    std::vector<double> want(x.size(), kSentinel), got(x.size(), kSentinel);
    tarvel_fdr::ValueOrder<std::uint32_t> order;
    ASSERT_EQ(order.prepare(x.data(), x.size(), 0.0, 1.0), x.size());
    order.write_at_positions(want.data(), recorder(want_calls));
    ASSERT_EQ(tarvel_fdr::small_write_at_positions(x.data(), x.size(), 0.0, 1.0, got.data(), recorder(got_calls)),
              x.size());
    ASSERT_EQ(got_calls, want_calls);
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(bits(got[i]), bits(want[i])) << "position " << i;
    std::vector<double> in_place = x;
    tarvel_fdr::small_write_at_positions(in_place.data(), in_place.size(), 0.0, 1.0, in_place.data(),
                                         [](std::size_t j, double v) { return static_cast<double>(j) + 0.5 * v; });
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(bits(in_place[i]), bits(want[i])) << "in place, " << i;
    // A value above the range, late in the array: reported, nothing written.
    if (x.size() >= 2) {
      std::vector<double> bad = x;
      bad[x.size() - 2] = 1.5;
      std::vector<double> untouched(x.size(), kSentinel);
      EXPECT_EQ(tarvel_fdr::small_write_at_positions(bad.data(), bad.size(), 0.0, 1.0, untouched.data(),
                                                     [](std::size_t, double) { return 0.0; }),
                x.size() - 2);
      EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](double v) { return v == kSentinel; }));
    }
  }
}

}  // namespace
