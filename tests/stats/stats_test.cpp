// Mean, Median and StDev of a 1-based sample v[1..n].
//
// Samples are passed two ways: as a plain array whose position 0 holds a NaN
// (a read of it would show in the result), and as a vector from dvector(1, n),
// whose position 0 lies outside its block (AddressSanitizer reports a read).
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <vector>

#include "support/expect.h"
#include "support/child.h"
#include "tarvel.h"

namespace {

using tarvel_test::ends_fatally;
using tarvel_test::run_child;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A 1-based sample in both forms.
class Sample {
 public:
  Sample(std::initializer_list<double> values) : n_(static_cast<int>(values.size())), plain_(values.size() + 1) {
    plain_[0] = kNaN;
    std::copy(values.begin(), values.end(), plain_.begin() + 1);
    offset_ = dvector(1, n_);
    for (int i = 1; i <= n_; ++i) offset_[i] = plain_[i];
  }
  ~Sample() { free_dvector(offset_, 1); }
  Sample(const Sample &) = delete;
  Sample &operator=(const Sample &) = delete;

  // Applies f to both forms and checks that they agree bit for bit (a NaN
  // result agrees with a NaN); returns the result.
  template <class F>
  double eval(F f) const {
    const double a = f(plain_.data(), n_);
    const double b = f(offset_, n_);
    EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << a << " vs " << b;
    EXPECT_EQ(std::signbit(a), std::signbit(b));
    return a;
  }
  int n() const { return n_; }

 private:
  int n_;
  std::vector<double> plain_;
  double *offset_;
};

TEST(Mean, Examples) {
  EXPECT_EQ(Sample({1, 2, 3}).eval(Mean), 2.0);
  EXPECT_EQ(Sample({-4.5}).eval(Mean), -4.5);
  EXPECT_TRUE(std::isnan(Sample({1, kNaN, 3}).eval(Mean)));
  EXPECT_EQ(Sample({kInf, 1}).eval(Mean), kInf);
}

// Summed from v[1] to v[n] in this order: 1e16 + 1 rounds back to 1e16.
TEST(Mean, SumsInOrder) {
  EXPECT_EQ(Sample({1e16, 1, -1e16}).eval(Mean), 0.0);
  EXPECT_EQ(Sample({1e16, -1e16, 1}).eval(Mean), 1.0 / 3.0);
}

// 0.0 divided by n: NaN for 0, -0.0 for a negative count; nothing is read.
TEST(Mean, NonPositiveCount) {
  const double v[] = {kNaN};
  EXPECT_TRUE(std::isnan(Mean(v, 0)));
  const double neg = Mean(v, -1);
  EXPECT_EQ(neg, 0.0);
  EXPECT_TRUE(std::signbit(neg));
  EXPECT_TRUE(std::signbit(Mean(v, INT_MIN)));
}

TEST(Median, Examples) {
  EXPECT_EQ(Sample({3, 1, 2}).eval(Median), 2.0);
  EXPECT_EQ(Sample({4, 1, 3, 2}).eval(Median), 2.5);
  EXPECT_EQ(Sample({-7.25}).eval(Median), -7.25);
  EXPECT_EQ(Sample({2, 2, 7, 7}).eval(Median), 4.5);
  EXPECT_EQ(Sample({5, -kInf, 9, kInf, 0}).eval(Median), 5.0);
}

// For even n the two middle values are added first and then halved: two
// values near the top of the range overflow to +inf.
TEST(Median, EvenCountAddsBeforeHalving) {
  EXPECT_EQ(Sample({DBL_MAX, DBL_MAX}).eval(Median), kInf);
  EXPECT_EQ(Sample({1, 2}).eval(Median), 1.5);
}

TEST(Median, NaNValuesAreOrderedAboveNumbers) {
  EXPECT_EQ(Sample({kNaN, 1, 2}).eval(Median), 2.0);
  EXPECT_EQ(Sample({kNaN, 3, 1, kNaN, 2}).eval(Median), 3.0);
  EXPECT_EQ(Sample({kNaN, 4, 1, kNaN, 2, 3}).eval(Median), 3.5);
}

TEST(Median, NonPositiveCountGivesNaN) {
  const double v[] = {1.0, 2.0};
  for (int n : {0, -1, INT_MIN}) EXPECT_TRUE(std::isnan(Median(v, n))) << "n = " << n;
}

// The sample is not reordered: Median sorts a copy.
TEST(Median, LeavesTheSampleAlone) {
  const double v[] = {kNaN, 3, 1, 2, 0};
  const double before[] = {kNaN, 3, 1, 2, 0};
  EXPECT_EQ(Median(v, 4), 1.5);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(v[i], before[i]);
}

TEST(StDev, Examples) {
  EXPECT_EQ(Sample({1, 2, 3, 4}).eval(StDev), std::sqrt(5.0 / 3.0));
  EXPECT_EQ(Sample({5, 5}).eval(StDev), 0.0);
  EXPECT_EQ(Sample({-1, 1}).eval(StDev), std::sqrt(2.0));
  EXPECT_TRUE(std::isnan(Sample({1, kNaN, 3}).eval(StDev)));
}

// The mean is taken first and the squared deviations from it are summed in
// a second pass, so a large common offset does not spoil the result (a
// one-pass sum of squares would lose it entirely).
TEST(StDev, TwoPassesKeepALargeOffset) {
  EXPECT_EQ(Sample({1e9 + 1, 1e9 + 2, 1e9 + 3, 1e9 + 4}).eval(StDev), std::sqrt(5.0 / 3.0));
  EXPECT_EQ(Sample({1e15 + 2, 1e15 - 2}).eval(StDev), std::sqrt(8.0));
}

TEST(StDev, FewerThanTwoValuesIsFatal) {
  const double v[] = {kNaN, 1.0, 2.0};
  for (int n : {1, 0, -1, INT_MIN}) {
    const auto r = run_child([&] { std::printf("returned %g", StDev(v, n)); });
    EXPECT_TRUE(ends_fatally(r, "Sample size must be greater that 1 when calculating Stdev!")) << "n = " << n;
  }
}

// Median's scratch copy of a large sample is refused under a small
// address-space limit.  The sample is mapped by the parent and never
// touched; the refusal comes before it is read.
TEST(Median, RefusedScratchIsFatal) {
  TARVEL_SKIP_WITHOUT_ADDRESS_LIMIT();
  constexpr int kCount = 1 << 26;
  double *v = static_cast<double *>(std::calloc(std::size_t{kCount} + 1, sizeof(double)));
  ASSERT_NE(v, nullptr);
  const auto r = run_child([&] { std::printf("returned %g", Median(v, kCount)); },
                           tarvel_test::address_space_with_headroom(tarvel_test::kHeadroom));
  std::free(v);
  EXPECT_TRUE(ends_fatally(r, "allocation failure in dvector()"));
}

}  // namespace
