// q-values in pieces (tarvel_qvalues_range): a sample cut into value ranges
// at random points between distinct values, each range's values shuffled
// and given NaN values of its own, the ranges taken from the largest values
// down with the carry of each passed to the next, must give the q-values
// that tarvel_qvalues gives on the whole sample, bit for bit, and each
// range's minimum must be the smallest q-value at or above the range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fdr_support.h"
#include "tarvel_fdr.h"

namespace {

using tarvel_fdr_test::bits;
using tarvel_fdr_test::SplitMix;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kSentinel = -12345.0;

// A sample of n values: mostly uniform, with many ties (values rounded to
// a few digits), exact 0 and 1, -0.0, small values near 0 and NaN.
std::vector<double> sample(std::size_t n, SplitMix &rng) {
  std::vector<double> p(n);
  for (double &v : p) {
    const double u = rng.unit();
    if (u < 0.05) {
      v = kNaN;
    } else if (u < 0.08) {
      v = 0.0;
    } else if (u < 0.09) {
      v = -0.0;
    } else if (u < 0.13) {
      v = 1.0;
    } else if (u < 0.40) {
      v = std::round(rng.unit() * 50.0) / 50.0;  // ties
    } else if (u < 0.50) {
      v = std::pow(rng.unit(), 8.0);  // signal near 0
    } else {
      v = rng.unit();
    }
  }
  return p;
}

struct Range {
  std::vector<double> p;  // the range's values, shuffled, NaN among them
  std::uint64_t below = 0;
};

// Cuts the non-NaN values of `whole` at `cuts` random points between
// distinct values into cuts + 1 ranges (some of which may be empty when a
// cut repeats), ascending, and deals the NaN values out at random.
std::vector<Range> cut(const std::vector<double> &whole, std::size_t cuts, SplitMix &rng) {
  std::vector<double> values;
  std::size_t nans = 0;
  for (double v : whole) {
    if (std::isnan(v))
      ++nans;
    else
      values.push_back(v);
  }
  std::sort(values.begin(), values.end());
  // Where a cut may fall: before the first of each group of equal values.
  std::vector<std::size_t> starts;
  for (std::size_t i = 1; i < values.size(); ++i)
    if (values[i] != values[i - 1]) starts.push_back(i);
  std::vector<std::size_t> at;
  for (std::size_t c = 0; c < cuts && !starts.empty(); ++c)
    at.push_back(starts[static_cast<std::size_t>(rng.next() % starts.size())]);
  if (cuts >= starts.size()) at = starts;  // every distinct value a range of its own
  std::sort(at.begin(), at.end());
  at.push_back(values.size());
  std::vector<Range> ranges;
  std::size_t from = 0;
  for (std::size_t end : at) {
    Range r;
    r.below = from;
    r.p.assign(values.begin() + static_cast<std::ptrdiff_t>(from), values.begin() + static_cast<std::ptrdiff_t>(end));
    ranges.push_back(r);
    from = end;
  }
  for (std::size_t i = 0; i < nans; ++i) ranges[static_cast<std::size_t>(rng.next() % ranges.size())].p.push_back(kNaN);
  for (Range &r : ranges) {
    for (std::size_t i = r.p.size(); i > 1; --i) std::swap(r.p[i - 1], r.p[static_cast<std::size_t>(rng.next() % i)]);
  }
  return ranges;
}

TEST(QValuesRange, RangesFromTheTopDownGiveTheQValuesOfTheWholeSample) {
  SplitMix rng(20261226);
  const std::size_t sizes[] = {1, 2, 17, 600, 5000, 40000};
  const std::size_t cut_counts[] = {0, 1, 6, 40, 100000};  // 1, 2, 7, many ranges, one per distinct value
  const double pi0s[] = {1.0, 0.73, 1e-3};
  for (std::size_t n : sizes) {
    for (std::size_t cuts : cut_counts) {
      if (n >= 5000 && cuts == 100000) continue;  // the per-value split is covered by the smaller samples
      for (double pi0 : pi0s) {
        const std::vector<double> whole = sample(n, rng);
        std::vector<double> expected(n);
        ASSERT_EQ(tarvel_qvalues(whole.data(), n, pi0, expected.data(), nullptr), TARVEL_OK);
        std::uint64_t total = 0;
        for (double v : whole) total += std::isnan(v) ? 0 : 1;
        std::vector<Range> ranges = cut(whole, cuts, rng);
        SCOPED_TRACE("n " + std::to_string(n) + ", " + std::to_string(ranges.size()) + " ranges, pi0 " +
                     std::to_string(pi0));

        // The q-values of the whole sample by value, to look up each range's.
        std::vector<std::pair<double, double>> by_value;
        for (std::size_t i = 0; i < n; ++i)
          if (!std::isnan(whole[i])) by_value.emplace_back(whole[i] + 0.0, expected[i]);
        std::sort(by_value.begin(), by_value.end());
        auto q_of = [&](double v) {
          return std::lower_bound(by_value.begin(), by_value.end(), std::make_pair(v + 0.0, -1.0))->second;
        };

        double carry = 1.0;
        double smallest_above = 1.0;
        for (std::size_t r = ranges.size(); r-- > 0;) {
          Range &range = ranges[r];
          const std::size_t m = range.p.size();
          std::vector<double> q(m, kSentinel);
          const bool in_place = (r % 2) == 1;
          double range_min = kSentinel;
          tarvel_error err;
          const double *in = m > 0 ? range.p.data() : nullptr;
          double *out = m > 0 ? (in_place ? range.p.data() : q.data()) : nullptr;
          const std::vector<double> given = range.p;
          ASSERT_EQ(tarvel_qvalues_range(in, m, range.below, total, pi0, carry, out, &range_min, &err), TARVEL_OK)
              << err.message;
          if (in_place) q = range.p;
          for (std::size_t i = 0; i < m; ++i) {
            if (std::isnan(given[i])) {
              ASSERT_EQ(bits(q[i]), bits(given[i])) << "range " << r << " value " << i;
            } else {
              ASSERT_EQ(bits(q[i]), bits(q_of(given[i]))) << "range " << r << " value " << i << " = " << given[i];
              smallest_above = std::min(smallest_above, q[i]);
            }
          }
          ASSERT_EQ(bits(range_min), bits(smallest_above)) << "range " << r;
          carry = range_min;
        }
      }
    }
  }
}

TEST(QValuesRange, AnEmptyRangePassesTheCarryOn) {
  const double carries[] = {1.0, 0.25, 0.0};
  for (double carry : carries) {
    double range_min = kSentinel;
    ASSERT_EQ(tarvel_qvalues_range(nullptr, 0, 5, 10, 0.5, carry, nullptr, &range_min, nullptr), TARVEL_OK);
    EXPECT_EQ(bits(range_min), bits(carry));
    const double only_nan[] = {kNaN, kNaN};
    double q[2] = {kSentinel, kSentinel};
    range_min = kSentinel;
    ASSERT_EQ(tarvel_qvalues_range(only_nan, 2, 10, 10, 0.5, carry, q, &range_min, nullptr), TARVEL_OK);
    EXPECT_EQ(bits(range_min), bits(carry));
    EXPECT_TRUE(std::isnan(q[0]) && std::isnan(q[1]));
  }
}

// A carry below the range's own terms caps them: the range's q-values are
// the carry then (a range taken after a range of smaller q-values).
TEST(QValuesRange, TheCarryCapsTheRange) {
  const double p[] = {0.5, 0.9, 0.7};
  double q[3];
  double range_min = kSentinel;
  ASSERT_EQ(tarvel_qvalues_range(p, 3, 0, 3, 1.0, 0.01, q, &range_min, nullptr), TARVEL_OK);
  for (double v : q) EXPECT_EQ(v, 0.01);
  EXPECT_EQ(range_min, 0.01);
}

TEST(QValuesRange, BadArgumentsAreRefusedBeforeAnythingIsWritten) {
  const double good[] = {0.2, kNaN, 0.4};
  const double bad_low[] = {0.2, -0.5, 0.4};
  const double bad_nan_then_high[] = {kNaN, 0.3, 1.5};
  double q_buf[3];
  struct Case {
    const char *name;
    const double *p;
    std::size_t m;
    std::uint64_t below, total;
    double pi0, carry;
    bool q_null, range_min_null;
    const char *message;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"p NULL", nullptr, 3, 0, 3, 0.5, 1.0, false, false, "p = NULL: must point to m = 3 values"},
      {"q NULL", good, 3, 0, 3, 0.5, 1.0, true, false, "q = NULL: must point to m = 3 values"},
      {"range_min NULL", good, 3, 0, 3, 0.5, 1.0, false, true, "range_min = NULL"},
      {"pi0 0", good, 3, 0, 3, 0.0, 1.0, false, false, "pi0 = 0: must be in (0, 1]"},
      {"pi0 above 1", good, 3, 0, 3, 1.5, 1.0, false, false, "pi0 = 1.5: must be in (0, 1]"},
      {"pi0 NaN", good, 3, 0, 3, kNaN, 1.0, false, false, "pi0 = nan: must be in (0, 1]"},
      {"carry negative", good, 3, 0, 3, 0.5, -0.25, false, false, "carry = -0.25: must be in [0, 1]"},
      {"carry above 1", good, 3, 0, 3, 0.5, 1.25, false, false, "carry = 1.25: must be in [0, 1]"},
      {"carry NaN", good, 3, 0, 3, 0.5, kNaN, false, false, "carry = nan: must be in [0, 1]"},
      {"carry inf", good, 3, 0, 3, 0.5, inf, false, false, "carry = inf: must be in [0, 1]"},
      {"value below 0", bad_low, 3, 0, 3, 0.5, 1.0, false, false, "p[1] = -0.5: must be in [0, 1]"},
      {"value above 1 after NaN", bad_nan_then_high, 3, 0, 3, 0.5, 1.0, false, false, "p[2] = 1.5: must be in [0, 1]"},
      {"more values than total", good, 3, 2, 3, 0.5, 1.0, false, false,
       "below = 2 with 2 non-NaN values in p: more than total = 3"},
      {"below above total", good, 3, 7, 3, 0.5, 1.0, false, false, "below = 7 with 2 non-NaN values"},
      {"below near overflow", good, 3, ~std::uint64_t{0}, 5, 0.5, 1.0, false, false,
       "below = 18446744073709551615 with 2 non-NaN values in p: more than total = 5"},
      {"empty range below above total", nullptr, 0, 4, 3, 0.5, 1.0, false, false, "below = 4 with 0 non-NaN values"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::fill(q_buf, q_buf + 3, kSentinel);
    double range_min = kSentinel;
    tarvel_error err;
    const tarvel_status status = tarvel_qvalues_range(c.p, c.m, c.below, c.total, c.pi0, c.carry,
                                                      c.q_null ? nullptr : q_buf,
                                                      c.range_min_null ? nullptr : &range_min, &err);
    EXPECT_EQ(status, TARVEL_EINVAL);
    EXPECT_EQ(err.status, TARVEL_EINVAL);
    EXPECT_NE(std::string(err.message).find(c.message), std::string::npos) << err.message;
    for (double v : q_buf) EXPECT_EQ(v, kSentinel);
    EXPECT_EQ(range_min, kSentinel);
  }
  // In place: p itself is left as it was on failure.
  double in_place[] = {0.2, 0.9, 0.4};
  double range_min = kSentinel;
  EXPECT_EQ(tarvel_qvalues_range(in_place, 3, 1, 3, 0.5, 1.0, in_place, &range_min, nullptr), TARVEL_EINVAL);
  EXPECT_EQ(in_place[0], 0.2);
  EXPECT_EQ(in_place[1], 0.9);
  EXPECT_EQ(in_place[2], 0.4);
  EXPECT_EQ(range_min, kSentinel);
}

}  // namespace
