// Empirical p-values against qvalue's empPvals (files written by R) and a
// count written out plainly; truncated p-values against their definition.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fdr_support.h"
#include "reference_cases.h"
#include "tarvel_fdr.h"

namespace {

using tarvel_fdr_test::bits;
using tarvel_fdr_test::SplitMix;

// NaN marks a missing value among the observed statistics and the p-values; among the null
// statistics it is an error.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Runs the library into a separate output and expects success. The output starts at -1, which no
// p-value can be, so an entry the call leaves unwritten shows up in the comparisons.
std::vector<double> empirical(const std::vector<double> &stat, const std::vector<double> &null) {
  std::vector<double> p(stat.size(), -1.0);
  tarvel_error err;
  EXPECT_EQ(tarvel_empirical_pvalues(stat.data(), stat.size(), null.data(), null.size(), p.data(), &err), TARVEL_OK)
      << err.message;
  return p;
}

TEST(EmpiricalPvalues, EqualEmpPvalsToTheBit) {
  const auto cases = tarvel_fdr_test::read_reference_cases(TARVEL_EMPIRICAL_REFERENCE);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> p = empirical(c.at("stat"), c.at("null"));
    const std::vector<double> &want = c.at("p");
    // The loop indexes both vectors by the length of p, so a reference of another length has to
    // stop the test here.
    ASSERT_EQ(p.size(), want.size());
    for (std::size_t i = 0; i < p.size(); ++i) EXPECT_EQ(bits(p[i]), bits(want[i])) << "stat[" << i << "]";
  }
}

// The count written out: for each observed statistic, the null statistics
// strictly above it, at least one, over their number.  Samples drawn from a
// few values, so that ties between and within the two sets are common.
TEST(EmpiricalPvalues, EqualThePlainCountOnTiedSamples) {
  SplitMix g(7);
  for (int round = 0; round < 40; ++round) {
    const std::size_t m = static_cast<std::size_t>(g.between(1, 60));
    const std::size_t n = static_cast<std::size_t>(g.between(1, 80));
    // A small number of levels forces ties. Dividing by 4 is exact in binary, so equal draws are
    // equal doubles: with levels = 1 the values can only be -0.25, 0 and 0.25.
    const long long levels = g.between(1, 12);
    auto draw = [&] { return static_cast<double>(g.between(-levels, levels)) / 4.0; };
    std::vector<double> stat(m), null(n);
    // Only the observed statistics get missing values, since the library refuses a NaN in the null
    // sample.
    for (double &s : stat) s = g.chance(0.05) ? kNaN : draw();
    for (double &s : null) s = draw();
    const std::vector<double> p = empirical(stat, null);
    for (std::size_t i = 0; i < m; ++i) {
      // This has to come before the count: every comparison with NaN is false, so the count would
      // be 0 and the expected value 1 / n instead of NaN.
      if (std::isnan(stat[i])) {
        EXPECT_TRUE(std::isnan(p[i]));
        continue;
      }
      std::size_t above = 0;
      for (double s : null) above += s > stat[i] ? 1 : 0;
      // The count is raised to at least 1, so the smallest p-value is 1 / n and never 0. A null
      // value equal to the statistic adds nothing.
      EXPECT_EQ(bits(p[i]), bits(static_cast<double>(above > 0 ? above : 1) / static_cast<double>(n)))
          << "round " << round << ", stat[" << i << "] = " << stat[i];
    }
  }
}

TEST(EmpiricalPvalues, InPlaceGivesTheSameValues) {
  std::vector<double> stat = {3.0, kNaN, -1.0, 0.5, 0.5, 10.0};
  const std::vector<double> null = {0.0, 1.0, 2.0, 0.5, -2.0};
  // Computed before the call in place, which overwrites the statistics with their p-values.
  const std::vector<double> apart = empirical(stat, null);
  ASSERT_EQ(tarvel_empirical_pvalues(stat.data(), stat.size(), null.data(), null.size(), stat.data(), nullptr),
            TARVEL_OK);
  for (std::size_t i = 0; i < stat.size(); ++i) EXPECT_EQ(bits(stat[i]), bits(apart[i]));
  EXPECT_EQ(apart[0], 0.2);  // nothing above 3: at least 1 / 5
  EXPECT_TRUE(std::isnan(apart[1]));
  EXPECT_EQ(apart[3], 0.4);  // 1 and 2 above 0.5; the equal null value is not counted
}

// Each case breaks one argument, except "no null, no stat", which shows that an empty null sample
// is refused even when there is nothing to compute.
TEST(EmpiricalPvalues, RefusesBadArguments) {
  const double stat[] = {0.5, 1.0};
  const double null[] = {0.0, 1.0, 2.0};
  const double bad_null[] = {0.0, kNaN, 2.0};
  const double inf_null[] = {0.0, 1.0, -kInf};
  const double inf_stat[] = {0.5, kInf};
  double p[3];
  struct Case {
    const char *label;
    const double *stat;
    std::size_t m;
    const double *null;
    std::size_t n;
    double *p;
    const char *message;
  } cases[] = {
      {"stat NULL", nullptr, 2, null, 3, p, "stat = NULL: must point to m = 2 values"},
      {"p NULL", stat, 2, null, 3, nullptr, "p = NULL: must point to room for m = 2 values"},
      {"no null", stat, 2, null, 0, p, "n_null = 0: empirical p-values need at least one null statistic"},
      {"no null, no stat", nullptr, 0, nullptr, 0, nullptr, "n_null = 0"},
      {"null NULL", stat, 2, nullptr, 3, p, "null = NULL: must point to n_null = 3 values"},
      {"NaN null", stat, 2, bad_null, 3, p, "null[1] = nan: every null statistic must be a finite number"},
      {"infinite null", stat, 2, inf_null, 3, p, "null[2] = -inf: every null statistic must be a finite number"},
      {"infinite stat", inf_stat, 2, null, 3, p, "stat[1] = inf: must be a finite number (NaN marks a missing value)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // A value no p-value can take, set again for each case. In "infinite stat" the first statistic
    // is good and only the second is bad, so an unchanged p[0] shows that the input is checked
    // before anything is written.
    p[0] = p[1] = p[2] = -7.0;
    tarvel_error err;
    EXPECT_EQ(tarvel_empirical_pvalues(c.stat, c.m, c.null, c.n, c.p, &err), TARVEL_EINVAL);
    EXPECT_EQ(err.status, TARVEL_EINVAL);
    // rfind with position 0 matches only at the start, so a case may give just the beginning of
    // the message.
    EXPECT_EQ(std::string(err.message).rfind(c.message, 0), 0u) << err.message;
    EXPECT_EQ(p[0], -7.0);  // nothing written
    EXPECT_EQ(p[1], -7.0);
  }
  tarvel_error err;
  // With m = 0 the statistics and the output may both be null, as long as the null sample is
  // valid. Success leaves an empty message.
  EXPECT_EQ(tarvel_empirical_pvalues(nullptr, 0, null, 3, nullptr, &err), TARVEL_OK);
  EXPECT_STREQ(err.message, "");
}

TEST(TruncatedPvalues, DivideByTheTruncationPointKeepingNaN) {
  // 1.0 is the largest point allowed, where the division changes nothing; 1e-300 shows that a tiny
  // point still gives the plain quotient.
  for (double t : {1.0, 0.05, 0.3, 1e-300}) {
    SCOPED_TRACE(t);
    // Holds both ends of the permitted range, 0 and t itself, which must come out as exactly 1,
    // with a missing value among them.
    const std::vector<double> p = {0.0, t, t / 3.0, kNaN, t * 0.999};
    std::vector<double> out(p.size(), -1.0);
    ASSERT_EQ(tarvel_truncated_pvalues(p.data(), p.size(), t, out.data(), nullptr), TARVEL_OK);
    for (std::size_t i = 0; i < p.size(); ++i) {
      if (std::isnan(p[i])) {
        EXPECT_TRUE(std::isnan(out[i]));
        continue;
      }
      EXPECT_EQ(bits(out[i]), bits(p[i] / t));
      EXPECT_LE(out[i], 1.0);
    }
    EXPECT_EQ(out[1], 1.0);
    // The output may be the input array itself and must then hold the same values as a separate
    // output.
    std::vector<double> in_place = p;
    ASSERT_EQ(tarvel_truncated_pvalues(in_place.data(), p.size(), t, in_place.data(), nullptr), TARVEL_OK);
    for (std::size_t i = 0; i < p.size(); ++i) EXPECT_EQ(bits(in_place[i]), bits(out[i]));
  }
}

TEST(TruncatedPvalues, RefusesValuesAboveTheTruncationPointAndBadPoints) {
  // The third value lies just above 0.05 and follows two good ones, so an untouched out shows that
  // all values are checked before the first is written.
  const double p[] = {0.01, 0.02, 0.0500001, 0.03};
  double out[4] = {-1, -1, -1, -1};
  tarvel_error err;
  EXPECT_EQ(tarvel_truncated_pvalues(p, 4, 0.05, out, &err), TARVEL_EINVAL);
  EXPECT_STREQ(err.message, "p[2] = 0.050000099999999999: must be in [0, 0.050000000000000003], the truncation point");
  for (double v : out) EXPECT_EQ(v, -1.0);  // nothing written
  const double negative[] = {0.01, -0.01};
  EXPECT_EQ(tarvel_truncated_pvalues(negative, 2, 0.05, out, &err), TARVEL_EINVAL);
  EXPECT_EQ(std::string(err.message).rfind("p[1] = -0.01", 0), 0u) << err.message;
  // 0 is outside the range and 1 inside it. For 0 and -0.5 the values in p also exceed the point,
  // yet the message is about the point, so the point is checked first.
  for (double t : {0.0, -0.5, 1.5, kNaN, kInf}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(tarvel_truncated_pvalues(p, 4, t, out, &err), TARVEL_EINVAL);
    EXPECT_NE(std::string(err.message).find("the truncation point must be in (0, 1]"), std::string::npos);
  }
  // The point 0.5 suits all four values, which leaves the null pointer as the only reason to
  // refuse.
  EXPECT_EQ(tarvel_truncated_pvalues(nullptr, 4, 0.5, out, &err), TARVEL_EINVAL);
  EXPECT_STREQ(err.message, "p = NULL: must point to n = 4 values");
  EXPECT_EQ(tarvel_truncated_pvalues(p, 4, 0.5, nullptr, &err), TARVEL_EINVAL);
  EXPECT_STREQ(err.message, "out = NULL: must point to room for n = 4 values");
}

}  // namespace
