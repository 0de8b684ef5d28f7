// ecdf: the share of the sample at or below each point.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tarvel.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// One row of the table test: points and expected run in parallel, so both must have the same
// length.
struct EcdfCase {
  const char *name;
  std::vector<double> sample;
  std::vector<double> points;
  std::vector<double> expected;
};

TEST(Ecdf, SharesOfTheSampleAtOrBelowEachPoint) {
  const EcdfCase cases[] = {
      {"values equal to a point count", {0.2, 0.5, 0.5, 0.9}, {0.0, 0.5, 1.0}, {0.0, 0.75, 1.0}},
      {"a NaN counts in n but never as <=", {kNaN, 0.1}, {0.0, 0.5, 1.0}, {0.0, 0.5, 0.5}},
      {"unsorted sample and points", {0.9, 0.1, 0.6, 0.3, 0.6}, {0.6, 0.0, 0.3, 1.0, 0.59}, {0.8, 0.0, 0.4, 1.0, 0.4}},
      {"points outside [0, 1]", {0.25, 0.75}, {-1.0, 2.0}, {0.0, 1.0}},
      {"a NaN point counts nothing", {0.0, 0.5}, {kNaN, 0.5}, {0.0, 1.0}},
      {"sample values outside [0, 1]", {-0.5, 1.5, 0.5}, {0.0, 1.0, 1.5}, {1.0 / 3.0, 2.0 / 3.0, 1.0}},
  };
  for (const EcdfCase &c : cases) {
    SCOPED_TRACE(c.name);
    // A share lies between 0 and 1, so an entry still holding -7.0 shows a point that got no
    // value.
    std::vector<double> out(c.points.size(), -7.0);
    ecdf(c.sample.data(), c.points.data(), static_cast<int>(c.sample.size()), static_cast<int>(c.points.size()),
         out.data());
    // Exact comparison works because a count divided by the sample size rounds once: in the
    // unsorted row, 4 of 5 values are at or below 0.6, giving the double written 0.8.
    for (std::size_t j = 0; j < out.size(); ++j) EXPECT_EQ(out[j], c.expected[j]) << "point " << j;
  }
}

TEST(Ecdf, EmptySampleGivesNaNAtEveryPoint) {
  const double points[] = {0.0, 0.5, 1.0};
  double out[3] = {-7.0, -7.0, -7.0};
  // With n = 0 there is no sample value to read, so a null pointer will do; the share is 0/0,
  // hence NaN and not 0.
  ecdf(nullptr, points, 0, 3, out);
  for (double v : out) EXPECT_TRUE(std::isnan(v)) << v;
}

TEST(Ecdf, NoPointsWritesNothing) {
  const double sample[] = {0.3, 0.7};
  const double points[] = {0.5};
  for (int nx : {0, -1, -100}) {
    double out[2] = {-7.0, -7.0};
    ecdf(sample, points, 2, nx, out);
    EXPECT_EQ(out[0], -7.0) << "nx = " << nx;
    EXPECT_EQ(out[1], -7.0) << "nx = " << nx;
  }
}

}  // namespace
