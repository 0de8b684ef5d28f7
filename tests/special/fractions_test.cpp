// The continued fractions of a Bernstein row taken several at a time
// (continued_fractions, TailWalk::tails) against the one-at-a-time routines
// they must reproduce: the same bits for every value, and the same fault at
// the same first index, with NaN from there on; in lanes of every width the
// processor has.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "bernstein/row.h"
#include "special/special_internal.h"
#include "tarvel.h"

namespace {

using tarvel::Fault;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The forms of the fractions in lanes: the one continued_fractions takes,
// two lanes to a vector, and four where the processor has them.
struct Kernel {
  const char *name;
  int (*run)(const double *, const double *, const double *, int, double *);
};

std::vector<Kernel> kernels() {
  std::vector<Kernel> k{{"chosen", tarvel::continued_fractions}, {"two lanes", tarvel::continued_fractions_portable}};
  if (tarvel::wide_fractions_available()) k.push_back({"four lanes", tarvel::continued_fractions_wide});
  return k;
}

struct Args {
  std::vector<double> a, b, x;
  void add(double va, double vb, double vx) {
    a.push_back(va);
    b.push_back(vb);
    x.push_back(vx);
  }
};

// The fractions of Bernstein rows as betai_parts takes them (direct or
// exchanged), degrees 2 .. 150 at the grid points of the degree and at
// points near 0, 1/2 and 1; then shapes from a wide range at random x.
Args row_and_random_args() {
  Args g;
  for (int n : {2, 3, 7, 10, 25, 60, 99, 150})
    for (int j = 0; j <= n + 4; ++j) {
      const double x = j <= n ? static_cast<double>(j) / n : j == n + 1 ? 1e-12 : j == n + 2 ? 0.5 : 1.0 - 1e-12;
      for (int i = 1; i <= n; ++i) {
        const double a = i, b = static_cast<double>(n - i) + 1.0;
        if (tarvel::betai_exchanged(a, b, x))
          g.add(b, a, 1.0 - x);
        else
          g.add(a, b, x);
      }
    }
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int t = 0; t < 4000; ++t) g.add(std::pow(10.0, -2.0 + 6.0 * unit(rng)), std::pow(10.0, -2.0 + 6.0 * unit(rng)),
                                       unit(rng));
  return g;
}

TEST(ContinuedFractions, SameBitsAsOneAtATimeForEveryCountAndOffset) {
  const Args g = row_and_random_args();
  const int total = static_cast<int>(g.a.size());
  std::vector<double> one(g.a.size());
  for (int j = 0; j < total; ++j) {
    Fault f = Fault::none;
    one[j] = tarvel::continued_fraction(g.a[j], g.b[j], g.x[j], f);
    ASSERT_EQ(f, Fault::none) << "j = " << j;
  }
  // Every count from 1 to 11 (full and partial groups of lanes), at every
  // offset of the arguments, and the whole list at once.
  for (const Kernel &kernel : kernels()) {
    SCOPED_TRACE(kernel.name);
    std::vector<double> cf(g.a.size());
    for (int count = 1; count <= 11; ++count)
      for (int from = 0; from + count <= total; from += count) {
        ASSERT_EQ(kernel.run(&g.a[from], &g.b[from], &g.x[from], count, &cf[from]), count);
        for (int j = from; j < from + count; ++j)
          ASSERT_TRUE(same_bits(cf[j], one[j])) << "count " << count << ", j " << j;
      }
    ASSERT_EQ(kernel.run(g.a.data(), g.b.data(), g.x.data(), total, cf.data()), total);
    for (int j = 0; j < total; ++j) ASSERT_TRUE(same_bits(cf[j], one[j])) << "j = " << j;
  }
}

// A NaN argument never converges: the first such index is returned, and the
// values before it are those of the fractions one at a time, whatever
// converges or fails after it.
TEST(ContinuedFractions, FirstFractionThatFailsIsReported) {
  for (const Kernel &kernel : kernels()) {
    for (int count : {1, 2, 3, 4, 5, 9}) {
      for (int bad = 0; bad < count; ++bad) {
        Args g;
        for (int j = 0; j < count; ++j) g.add(2.0 + j, 5.0, j == bad ? kNaN : 0.3);
        if (bad + 2 < count) g.x[bad + 2] = kNaN;  // a later failure changes nothing
        std::vector<double> cf(count);
        ASSERT_EQ(kernel.run(g.a.data(), g.b.data(), g.x.data(), count, cf.data()), bad)
            << kernel.name << ", count " << count;
        for (int j = 0; j < bad; ++j) {
          Fault f = Fault::none;
          ASSERT_TRUE(same_bits(cf[j], tarvel::continued_fraction(g.a[j], g.b[j], g.x[j], f)));
        }
      }
    }
  }
}

// A row's tails in batches are the tails one at a time, with the same fault.
TEST(TailWalk, BatchesGiveTheValuesAndFaultsOfSingleTails) {
  std::vector<double> lg(203);
  for (int m = 1; m <= 202; ++m) lg[m] = gammln(m);
  struct Point {
    int n;
    double x;
    Fault fault;
  };
  const Point points[] = {{2, 0.5, Fault::none},    {5, 0.0, Fault::none},     {5, 1.0, Fault::none},
                          {40, 0.37, Fault::none},  {77, 0.999, Fault::none},  {200, 0.41, Fault::none},
                          {33, kNaN, Fault::betacf}, {12, 1.5, Fault::betai},   {12, -0.25, Fault::betai}};
  for (const Point &pt : points) {
    SCOPED_TRACE("n = " + std::to_string(pt.n) + ", x = " + std::to_string(pt.x));
    Fault single = Fault::none, batched = Fault::none;
    const tarvel::TailWalk one(pt.n, pt.x, tarvel::IntLogGamma(lg.data()), single);
    const tarvel::TailWalk many(pt.n, pt.x, tarvel::IntLogGamma(lg.data()), batched);
    std::vector<double> a(pt.n + 1), b(pt.n + 1);
    for (int i = 1; i <= pt.n; ++i) a[i] = one.tail(i);
    for (int first = 1; first <= pt.n; first += tarvel::TailWalk::kBatch)
      many.tails(first, std::min(tarvel::TailWalk::kBatch, pt.n - first + 1), &b[first]);
    EXPECT_EQ(single, pt.fault);
    EXPECT_EQ(batched, pt.fault);
    for (int i = 1; i <= pt.n; ++i) ASSERT_TRUE(same_bits(a[i], b[i]) || (std::isnan(a[i]) && std::isnan(b[i])))
        << "i = " << i << ": " << a[i] << " against " << b[i];
  }
}

}  // namespace
