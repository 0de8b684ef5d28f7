// The building blocks of the host library (tarvel_block_*) against the
// exports of libtarvel: the same bits wherever the export returns, and a
// refusal with a message naming the argument exactly where the export ends
// the process (each refused case is also run through the export, in a
// child, which must end with its three fatal lines).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tarvel.h"
#include "tarvel_fdr.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Comparing the copied bit pattern is stricter than ==. It tells 0.0 from -0.0 and catches a
// difference in the last place that a tolerance would let through. The copy goes through memcpy
// because reading a double through an integer pointer is undefined.
std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Same bits, or both NaN (the sign and payload of a NaN are not part of any
// result).
::testing::AssertionResult same(double block, double core) {
  // The first test alone would reject two NaNs with different payloads, and == alone would accept
  // 0.0 against -0.0, so both halves are needed.
  if (bits(block) == bits(core) || (std::isnan(block) && std::isnan(core))) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "block " << block << " (" << std::hexfloat << block << "), core " << core
                                       << " (" << core << ")";
}

// A scalar double block and its export, one case per row.
struct RealCase {
  const char *what;
  // Called twice per case: once with a tarvel_error to check that it is filled in, and once with
  // nullptr, which the block must accept.
  std::function<tarvel_status(double *, tarvel_error *)> block;
  // Gives the expected value directly. It runs in the test's own process, so a row may only hold
  // arguments for which the export returns. One that ends the process would take the whole test
  // run with it.
  std::function<double()> core;
};

// The test first gathers closures in one table and then runs them all in a single loop. The arrays
// below are captured by reference, so they must be declared before the table and stay unchanged
// until the loop is done, while loop variables such as n, r and k are captured by value because
// they are gone by then.
TEST(Blocks, RealValuesAreTheExportsBits) {
  const std::vector<double> coef{0.3, 1.7, -0.4, 2.5, 0.9};
  const std::vector<double> cdf{0.0, 0.3, 0.45, 0.7, 0.8, 1.0};
  const std::vector<double> dens{1.4, 1.1, 0.9, 0.85, 0.8};
  const std::vector<double> slope{-0.9, -0.6, -0.3, -0.1, -0.05};
  const std::vector<double> slope_rev{-0.2};
  const std::vector<double> sample{0.4, 0.1, 7.5, -2.0, 0.1, 3.25, 1e-300};
  // Mean, Median and StDev of the core count their values from index 1, whereas the blocks count
  // from 0. The copy therefore holds sample[0] = 0.4 at index 1, and the NaN in front would spoil
  // a sum that wrongly started at index 0.
  std::vector<double> one_based{kNaN};
  one_based.insert(one_based.end(), sample.begin(), sample.end());
  std::vector<double> with_nan{kNaN, 2.0, kNaN, -1.0};
  // The unused first slot is 0.0 here and not NaN, because NaN is part of the data in this case
  // and would not stand out as a stray read.
  std::vector<double> with_nan1{0.0};
  with_nan1.insert(with_nan1.end(), with_nan.begin(), with_nan.end());

  std::vector<RealCase> cases;
  // Both zeros, NaN and infinity belong to the accepted arguments. The block turns down only what
  // lies below 0, as the cases -0.5 and -1.5 of the refusal table show.
  for (double x : {0.5, 1.0, 2.5, 10.0, 171.3, 1e-8, 1e6, 0.0, -0.0, kNaN, kInf})
    cases.push_back({"gammln", [x](double *o, tarvel_error *e) { return tarvel_block_gammln(x, o, e); },
                     [x] { return gammln(x); }});
  // Rows are a, b and x. They include x at both ends of its range, 0.0 and 1.0, which are still
  // valid, and shapes as small as 1e-300, which are above 0 and so must not be refused.
  const double beta_args[][3] = {{2, 3, 0.4}, {0.5, 0.5, 0.1},  {30, 2, 0.99},  {1, 1, 0.0},
                                 {5, 7, 1.0}, {100, 80, 0.55}, {1e-3, 2, 0.3}, {2, 1e-300, 0.7}};
  for (const auto &a : beta_args) {
    const double p = a[0], q = a[1], x = a[2];
    cases.push_back({"betai", [=](double *o, tarvel_error *e) { return tarvel_block_betai(p, q, x, o, e); },
                     [=] { return betai(p, q, x); }});
    // The continued fraction is asked only for finite shapes above 0. A shape of 0 or below is a
    // refusal, not a value, and would fail the TARVEL_OK check of the loop.
    if (std::isfinite(p) && p > 0 && q > 0)
      cases.push_back({"betacf", [=](double *o, tarvel_error *e) { return tarvel_block_betacf(p, q, x, o, e); },
                       [=] { return betacf(p, q, x); }});
  }
  const struct {
    int i, n;
    // A point outside 0 ... 1, or NaN, appears only with i = 0 or i = n, as in {0, 4, 1.7} and {4,
    // 4, -0.5}. For an index strictly between, the same point ends the export in betai, so such
    // rows keep x inside the range, ends included.
    double x;
  } bern[] = {{0, 5, 0.3}, {5, 5, 0.3}, {2, 5, 0.3}, {1, 1, 0.7}, {0, 0, 0.2}, {3, 40, 0.0},
              {17, 40, 1.0}, {0, 4, 1.7}, {4, 4, -0.5}, {0, 3, kNaN}, {250, 999, 0.25}};
  for (const auto &b : bern)
    cases.push_back({"Bernstein_polynom",
                     [=](double *o, tarvel_error *e) { return tarvel_block_Bernstein_polynom(b.i, b.n, b.x, o, e); },
                     [=] { return Bernstein_polynom(b.i, b.n, b.x); }});
  // Ranks start at 1 and may not pass k, so k = 1 drops r = 2. The list {1, 2, k} repeats a rank
  // when k is 1 or 2, which only runs the same case twice.
  for (int k : {1, 2, 3, 10, 57})
    for (int r : {1, 2, k})
      if (r <= k)
        cases.push_back({"hk", [=](double *o, tarvel_error *e) { return tarvel_block_hk(r, k, o, e); },
                         [=] { return hk(r, k); }});
  // The largest k is 5 because cdf holds 6 values and needs k + 1 of them, while dens and slope
  // hold 5 and need k. A larger k here needs longer arrays, or the exports, which are given no
  // lengths, would read past the end.
  for (int n : {0, 100, 123456})
    for (int k : {1, 3, 5})
      for (int r : {1, 2, k}) {
        // An r above k ends the export in hk, so the pair k = 1, r = 2 must be left out.
        if (r > k) continue;
        // The block is told the length of cdf, k + 1, and has no density argument. The export is
        // also handed dens, and the two must still agree bit for bit.
        cases.push_back({"mse_pi0_est",
                         [&, n, r, k](double *o, tarvel_error *e) {
                           return tarvel_block_mse_pi0_est(n, r, k, cdf.data(), k + 1, o, e);
                         },
                         [&, n, r, k] { return mse_pi0_est(n, r, k, dens.data(), cdf.data()); }});
        // Each array travels with its own length in the block: k for dens, k for slope and 1 for
        // slope_rev. Shorter slope or slope_rev lengths are among the refusals below.
        cases.push_back({"mse_pi0_approx",
                         [&, n, r, k](double *o, tarvel_error *e) {
                           return tarvel_block_mse_pi0_approx(n, r, k, dens.data(), k, slope.data(), k,
                                                              slope_rev.data(), 1, o, e);
                         },
                         [&, n, r, k] { return mse_pi0_approx(n, r, k, dens.data(), slope.data(), slope_rev.data()); }});
      }
  // Lengths 0 and 1 are valid for Mean and Median. The lengths 6 and 7 give the median both an
  // even and an odd number of values.
  for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{6}, sample.size()}) {
    const int ni = static_cast<int>(n);
    cases.push_back({"Mean", [&, n](double *o, tarvel_error *e) { return tarvel_block_Mean(sample.data(), n, o, e); },
                     [&, ni] { return Mean(one_based.data(), ni); }});
    cases.push_back({"Median",
                     [&, n](double *o, tarvel_error *e) { return tarvel_block_Median(sample.data(), n, o, e); },
                     [&, ni] { return Median(one_based.data(), ni); }});
    // StDev needs two values. With fewer the export ends the process, so those lengths are tested
    // as refusals instead.
    if (n >= 2)
      cases.push_back({"StDev",
                       [&, n](double *o, tarvel_error *e) { return tarvel_block_StDev(sample.data(), n, o, e); },
                       [&, ni] { return StDev(one_based.data(), ni); }});
  }
  cases.push_back({"Median with NaN",
                   [&](double *o, tarvel_error *e) { return tarvel_block_Median(with_nan.data(), 4, o, e); },
                   [&] { return Median(with_nan1.data(), 4); }});
  // The points are a value that occurs twice in the sample (0.1), its largest value (7.5), one
  // that is absent (0.2), NaN and minus infinity. Rank takes the sample from index 0 on both
  // sides, unlike Mean and Median.
  for (double x : {0.1, 7.5, 0.2, kNaN, -kInf})
    cases.push_back({"Rank", [&, x](double *o, tarvel_error *e) { return tarvel_block_Rank(x, sample.data(), 7, o, e); },
                     [&, x] { return Rank(x, sample.data(), 7); }});
  // NaN is tried in either place and the zeros carry opposite signs, because the outcome of a
  // comparison can then depend on which operand is tested first. The block must pick the same
  // operand as the export.
  const double pairs[][2] = {{1, 2}, {2, 1}, {0.0, -0.0}, {kNaN, 1}, {1, kNaN}, {-kInf, kInf}};
  for (const auto &p : pairs) {
    const double a = p[0], b = p[1];
    cases.push_back({"fmax2", [=](double *o, tarvel_error *e) { return tarvel_block_fmax2(a, b, o, e); },
                     [=] { return fmax2(a, b); }});
    cases.push_back({"fmin2", [=](double *o, tarvel_error *e) { return tarvel_block_fmin2(a, b, o, e); },
                     [=] { return fmin2(a, b); }});
  }

  for (const auto &c : cases) {
    // The starting value and the TARVEL_EINTERNAL status are markers. A block that returned
    // TARVEL_OK without writing its result, or without resetting the status, would be caught by
    // the checks below.
    double out = 12345.0;
    tarvel_error err;
    err.status = TARVEL_EINTERNAL;
    EXPECT_EQ(c.block(&out, &err), TARVEL_OK) << c.what << ": " << err.message;
    EXPECT_EQ(err.status, TARVEL_OK) << c.what;
    EXPECT_STREQ(err.message, "") << c.what;
    EXPECT_TRUE(same(out, c.core())) << c.what;
    EXPECT_EQ(c.block(&out, nullptr), TARVEL_OK) << c.what << " without a tarvel_error";
  }
}

TEST(Blocks, IntValuesAndArraysAreTheExports) {
  // An m above n, as in {10, 11, 0}, is a valid question and not a refusal; only n below 1 or m
  // below 0 is turned down. The rows with n = 2147483647 probe the top of the int range.
  const struct {
    int n, m, ordered;
  } ch[] = {{5, 2, 0}, {5, 2, 1}, {1, 0, 0}, {10, 11, 0}, {10, 13, 1}, {40, 20, 0},
            {2147483647, 1, 0}, {2147483647, 2, 1}, {60, 30, 0}, {7, 7, 1}};
  for (const auto &c : ch) {
    int out = -1;
    ASSERT_EQ(tarvel_block_choose(c.n, c.m, c.ordered, &out, nullptr), TARVEL_OK);
    EXPECT_EQ(out, choose(c.n, c.m, c.ordered)) << c.n << " " << c.m << " " << c.ordered;
  }
  // The two fixed answers do not rely on the export, so a mistake shared by block and export would
  // still show.
  int v = 0;
  ASSERT_EQ(tarvel_block_choose(5, 2, 0, &v, nullptr), TARVEL_OK);
  EXPECT_EQ(v, 10);
  ASSERT_EQ(tarvel_block_choose(60, 30, 0, &v, nullptr), TARVEL_OK);
  // The true count is about 1.18e17, so the result stops at the largest int instead of wrapping
  // round.
  EXPECT_EQ(v, 2147483647);  // beyond the int range

  // Pairs such as INT_MIN with 1 and INT_MAX with -1 would overflow in a comparison done by
  // subtracting, and could give the wrong sign.
  const int ints[][2] = {{7, 2}, {2, 7}, {INT_MIN, 1}, {INT_MAX, -1}, {INT_MIN, INT_MAX}, {3, 3}};
  for (const auto &p : ints) {
    // The values are plain variables because the export's compare takes addresses, while the block
    // takes the ints themselves.
    int a = p[0], b = p[1], out = 99;
    ASSERT_EQ(tarvel_block_compare(a, b, &out, nullptr), TARVEL_OK);
    EXPECT_EQ(out, compare(&a, &b));
    ASSERT_EQ(tarvel_block_imin2(a, b, &out, nullptr), TARVEL_OK);
    EXPECT_EQ(out, imin2(a, b));
    ASSERT_EQ(tarvel_block_imax2(a, b, &out, nullptr), TARVEL_OK);
    EXPECT_EQ(out, imax2(a, b));
  }
  const double reals[][2] = {{1, 2}, {2, 1}, {kNaN, 1}, {kInf, kInf}, {-kInf, kInf}, {0.0, -0.0}};
  for (const auto &p : reals) {
    double a = p[0], b = p[1];
    int out = 99;
    ASSERT_EQ(tarvel_block_fcompare(a, b, &out, nullptr), TARVEL_OK);
    EXPECT_EQ(out, fcompare(&a, &b));
  }

  // The lists cover no values at all, a single one, ties, and NaN mixed with minus infinity. The
  // empty list must succeed even though its data pointer may be null.
  const std::vector<std::vector<double>> xs{{}, {0.3}, {0.3, 0.1, 0.2, 0.1}, {kNaN, 1.0, kNaN, -kInf, 1.0, 0.0}};
  for (const auto &x : xs) {
    // Both outputs start from the same impossible position, -7, so an entry that only one side
    // writes shows up as a difference.
    std::vector<int> block(x.size(), -7), core(x.size(), -7);
    ASSERT_EQ(tarvel_block_forder(x.data(), x.size(), block.data(), nullptr), TARVEL_OK);
    forder(x.data(), static_cast<int>(x.size()), core.data());
    EXPECT_EQ(block, core);
    std::vector<double> cdf(x.size(), -1.0), cdf_core(x.size(), -1.0);
    const std::vector<double> pts{-1.0, 0.1, 0.3, 1.0, kNaN};
    std::vector<double> at(pts.size()), at_core(pts.size());
    ASSERT_EQ(tarvel_block_ecdf(x.data(), x.size(), pts.data(), pts.size(), at.data(), nullptr), TARVEL_OK);
    // The export takes both arrays first and then both lengths, while the block puts each length
    // after its array.
    ecdf(x.data(), pts.data(), static_cast<int>(x.size()), static_cast<int>(pts.size()), at_core.data());
    for (size_t j = 0; j < pts.size(); ++j) EXPECT_TRUE(same(at[j], at_core[j])) << j;
  }
  const std::vector<int> ix{3, INT_MIN, 3, INT_MAX, -1, 0};
  std::vector<int> block(ix.size()), core(ix.size());
  ASSERT_EQ(tarvel_block_iorder(ix.data(), ix.size(), block.data(), nullptr), TARVEL_OK);
  iorder(ix.data(), static_cast<int>(ix.size()), core.data());
  EXPECT_EQ(block, core);
  // Positions count from 1 and ties keep their input order. The smallest value, INT_MIN, stands at
  // position 2, then come -1 at 5, 0 at 6, the two 3s at 1 and 3, and INT_MAX at 4.
  EXPECT_EQ(block, (std::vector<int>{2, 5, 6, 1, 3, 4}));

  // Bf at points inside [0, 1] for every number of coefficients, and at
  // any points with one or two.
  const std::vector<double> coef{0.3, 1.7, -0.4, 2.5, 0.9, 1.1};
  // With m coefficients the basis has degree m - 1. One or two coefficients leave only the first
  // and last index, which take any point. From three on there is a middle index, which goes
  // through betai and needs x in 0 ... 1.
  for (size_t m = 1; m <= coef.size(); ++m) {
    const std::vector<double> pts = m <= 2 ? std::vector<double>{-0.5, 0.0, 0.37, 1.0, 2.0, kNaN}
                                           : std::vector<double>{0.0, 0.37, 0.5, 0.999, 1.0};
    std::vector<double> out(pts.size()), out_core(pts.size());
    ASSERT_EQ(tarvel_block_Bf(coef.data(), m, pts.data(), pts.size(), out.data(), nullptr), TARVEL_OK) << m;
    Bf(coef.data(), static_cast<int>(m), pts.data(), static_cast<int>(pts.size()), out_core.data());
    for (size_t j = 0; j < pts.size(); ++j) EXPECT_TRUE(same(out[j], out_core[j])) << m << " " << j;
  }
}

// A refusal: the block's call, its status, words its message must hold, and
// the export's call in a child, which must end with the core's message (NULL
// where the export has no such condition: lengths and addresses).
struct Refusal {
  const char *what;
  std::function<tarvel_status(tarvel_error *)> block;
  tarvel_status status;
  // Each entry must occur somewhere in the message, in no fixed order, so the rest of the wording
  // may change freely.
  std::vector<std::string> words;
  std::function<void()> core;
  // Google Test searches the child's error output for this as a regular expression, so a new
  // message with brackets or other special characters would need escaping.
  const char *core_message;
};

TEST(Blocks, RefusalsNameTheArgumentWhereTheExportEnds) {
  // These arrays are static so that the core closures, which capture nothing, can still name them.
  static const double cdf[4] = {0.0, 0.4, 0.7, 1.0};
  static const double three[3] = {1.0, 1.0, 1.0};
  static const double coef[3] = {0.1, 0.2, 0.3};
  static const double pts[3] = {0.2, 1.5, 0.4};
  static const double nan_pts[2] = {0.2, kNaN};
  static double sink[4];
  // One value in both layouts: the export gets the array itself and reads from index 1, the block
  // gets the address one further on.
  static const double one_value[2] = {kNaN, 3.0};
  double out = 0.0;
  int iout = 0;
  // TARVEL_EINVAL marks an argument outside its range, TARVEL_ENOCONV an evaluation that does not
  // settle. A NaN x is of the second kind, since the export too ends in betacf and not at its
  // range check. For hk(-2, 0) the message must name k, not r. The forder case claims 2147483648
  // values for an array of three, so the length must be refused before anything is read.
  const std::vector<Refusal> cases{
      {"betai x above 1", [&](tarvel_error *e) { return tarvel_block_betai(2, 3, 1.5, &out, e); }, TARVEL_EINVAL,
       {"x = 1.5", "0 ... 1"}, [] { betai(2, 3, 1.5); }, "Bad x in Routine betai"},
      {"betai x below 0", [&](tarvel_error *e) { return tarvel_block_betai(2, 3, -1e-300, &out, e); }, TARVEL_EINVAL,
       {"x = -1e-300", "0 ... 1"}, [] { betai(2, 3, -1e-300); }, "Bad x in Routine betai"},
      {"betai NaN x", [&](tarvel_error *e) { return tarvel_block_betai(2, 3, kNaN, &out, e); }, TARVEL_ENOCONV,
       {"betai(a = 2, b = 3, x = nan)", "does not converge"}, [] { betai(2, 3, kNaN); },
       "a or b too big, or MAXIT too small in betacf"},
      {"betai NaN a", [&](tarvel_error *e) { return tarvel_block_betai(kNaN, 3, 0.5, &out, e); }, TARVEL_ENOCONV,
       {"a = nan", "does not converge"}, [] { betai(kNaN, 3, 0.5); }, "a or b too big, or MAXIT too small in betacf"},
      {"betai infinite a", [&](tarvel_error *e) { return tarvel_block_betai(kInf, 2, 0.5, &out, e); }, TARVEL_ENOCONV,
       {"betai(a = inf, b = 2, x = 0.5)", "does not converge"}, [] { betai(kInf, 2, 0.5); },
       "a or b too big, or MAXIT too small in betacf"},
      // Shapes of 0 or below, where the exports return numbers that are not
      // I_x(a, b) (NaN, or finite values): refused, though the exports do
      // not end there.
      {"betai negative a", [&](tarvel_error *e) { return tarvel_block_betai(-1, 2, 0.5, &out, e); }, TARVEL_EINVAL,
       {"a = -1", "above 0"}, nullptr, nullptr},
      {"betai a in (-2, -1)", [&](tarvel_error *e) { return tarvel_block_betai(-1.5, 2, 0.5, &out, e); },
       TARVEL_EINVAL, {"a = -1.5", "above 0"}, nullptr, nullptr},
      {"betai b 0", [&](tarvel_error *e) { return tarvel_block_betai(3, 0, 0.5, &out, e); }, TARVEL_EINVAL,
       {"b = 0", "above 0"}, nullptr, nullptr},
      {"betai a 0", [&](tarvel_error *e) { return tarvel_block_betai(0, 3, 0.2, &out, e); }, TARVEL_EINVAL,
       {"a = 0", "above 0"}, nullptr, nullptr},
      {"betai negative b", [&](tarvel_error *e) { return tarvel_block_betai(2, -0.5, 0.7, &out, e); }, TARVEL_EINVAL,
       {"b = -0.5", "above 0"}, nullptr, nullptr},
      {"betacf negative b", [&](tarvel_error *e) { return tarvel_block_betacf(2, -0.5, 0.25, &out, e); },
       TARVEL_EINVAL, {"b = -0.5", "above 0"}, nullptr, nullptr},
      {"gammln negative", [&](tarvel_error *e) { return tarvel_block_gammln(-1.5, &out, e); }, TARVEL_EINVAL,
       {"x = -1.5", "0 or above"}, nullptr, nullptr},
      {"gammln just below 0", [&](tarvel_error *e) { return tarvel_block_gammln(-0.5, &out, e); }, TARVEL_EINVAL,
       {"x = -0.5", "0 or above"}, nullptr, nullptr},
      {"betacf huge a and b", [&](tarvel_error *e) { return tarvel_block_betacf(1e12, 1e12, 0.5, &out, e); },
       TARVEL_ENOCONV, {"betacf(a = 1000000000000, b = 1000000000000, x = 0.5)", "does not converge"},
       [] { betacf(1e12, 1e12, 0.5); }, "a or b too big, or MAXIT too small in betacf"},
      {"choose n 0", [&](tarvel_error *e) { return tarvel_block_choose(0, 0, 0, &iout, e); }, TARVEL_EINVAL,
       {"n = 0", "1 ... 2147483647"}, [] { choose(0, 0, 0); }, "n<=0 or m<0!"},
      {"choose m negative", [&](tarvel_error *e) { return tarvel_block_choose(5, -1, 1, &iout, e); }, TARVEL_EINVAL,
       {"m = -1", "0 ... 2147483647"}, [] { choose(5, -1, 1); }, "n<=0 or m<0!"},
      {"Bernstein middle x", [&](tarvel_error *e) { return tarvel_block_Bernstein_polynom(1, 3, 1.25, &out, e); },
       TARVEL_EINVAL, {"x = 1.25", "0 ... 1"}, [] { Bernstein_polynom(1, 3, 1.25); }, "Bad x in Routine betai"},
      {"Bernstein NaN x", [&](tarvel_error *e) { return tarvel_block_Bernstein_polynom(1, 3, kNaN, &out, e); },
       TARVEL_ENOCONV, {"Bernstein_polynom(i = 1, n = 3, x = nan)"}, [] { Bernstein_polynom(1, 3, kNaN); },
       "a or b too big, or MAXIT too small in betacf"},
      {"Bernstein i above n", [&](tarvel_error *e) { return tarvel_block_Bernstein_polynom(4, 3, 0.5, &out, e); },
       TARVEL_EINVAL, {"i = 4", "0 ... n (3)"}, nullptr, nullptr},
      {"Bernstein i negative", [&](tarvel_error *e) { return tarvel_block_Bernstein_polynom(-1, 3, 0.5, &out, e); },
       TARVEL_EINVAL, {"i = -1", "0 ... n (3)"}, nullptr, nullptr},
      {"Bf point outside", [&](tarvel_error *e) { return tarvel_block_Bf(coef, 3, pts, 3, sink, e); }, TARVEL_EINVAL,
       {"x[1] = 1.5", "0 ... 1"}, [] { Bf(coef, 3, pts, 3, sink); }, "Bad x in Routine betai"},
      {"Bf NaN point", [&](tarvel_error *e) { return tarvel_block_Bf(coef, 3, nan_pts, 2, sink, e); }, TARVEL_ENOCONV,
       {"x[1] = nan", "does not converge"}, [] { Bf(coef, 3, nan_pts, 2, sink); },
       "a or b too big, or MAXIT too small in betacf"},
      {"Bf no coefficients", [&](tarvel_error *e) { return tarvel_block_Bf(coef, 0, pts, 3, sink, e); }, TARVEL_EINVAL,
       {"coef: 0 values", "at least 1"}, nullptr, nullptr},
      {"hk r above k", [&](tarvel_error *e) { return tarvel_block_hk(4, 3, &out, e); }, TARVEL_EINVAL,
       {"r = 4", "1 ... k (3)"}, [] { hk(4, 3); }, "r is greater than k in hk"},
      {"hk r 0", [&](tarvel_error *e) { return tarvel_block_hk(0, 3, &out, e); }, TARVEL_EINVAL, {"r = 0", "1 ... k (3)"},
       [] { hk(0, 3); }, "Zero r or k value in hk"},
      {"hk k 0", [&](tarvel_error *e) { return tarvel_block_hk(-2, 0, &out, e); }, TARVEL_EINVAL,
       {"k = 0", "1 ... 2147483647"}, [] { hk(-2, 0); }, "Zero r or k value in hk"},
      {"mse_pi0_est k 0", [&](tarvel_error *e) { return tarvel_block_mse_pi0_est(10, 1, 0, cdf, 4, &out, e); },
       TARVEL_EINVAL, {"k = 0"}, [] { mse_pi0_est(10, 1, 0, cdf, cdf); }, "r is greater than k in hk"},
      {"mse_pi0_est short", [&](tarvel_error *e) { return tarvel_block_mse_pi0_est(10, 2, 3, cdf, 3, &out, e); },
       TARVEL_EINVAL, {"cdf_smooth: 3 values", "k + 1 = 4"}, nullptr, nullptr},
      {"mse_pi0_approx r above k",
       [&](tarvel_error *e) { return tarvel_block_mse_pi0_approx(10, 4, 3, three, 3, three, 3, three, 1, &out, e); },
       TARVEL_EINVAL, {"r = 4"}, [] { mse_pi0_approx(10, 4, 3, three, three, three); }, "r is greater than k in hk"},
      {"mse_pi0_approx short slope",
       [&](tarvel_error *e) { return tarvel_block_mse_pi0_approx(10, 2, 3, three, 3, three, 2, three, 1, &out, e); },
       TARVEL_EINVAL, {"slope: 2 values", "k = 3"}, nullptr, nullptr},
      {"mse_pi0_approx no slope_rev",
       [&](tarvel_error *e) { return tarvel_block_mse_pi0_approx(10, 2, 3, three, 3, three, 3, three, 0, &out, e); },
       TARVEL_EINVAL, {"slope_rev: 0 values"}, nullptr, nullptr},
      {"StDev one value", [&](tarvel_error *e) { return tarvel_block_StDev(one_value + 1, 1, &out, e); }, TARVEL_EINVAL,
       {"v: 1 values", "at least 2"}, [] { StDev(one_value, 1); },
       "Sample size must be greater that 1 when calculating Stdev!"},
      {"StDev none", [&](tarvel_error *e) { return tarvel_block_StDev(nullptr, 0, &out, e); }, TARVEL_EINVAL,
       {"v: 0 values"}, [] { StDev(one_value, 0); }, "Sample size must be greater that 1 when calculating Stdev!"},
      {"Mean NULL values", [&](tarvel_error *e) { return tarvel_block_Mean(nullptr, 2, &out, e); }, TARVEL_EINVAL,
       {"v is NULL"}, nullptr, nullptr},
      {"forder too long", [&](tarvel_error *e) { return tarvel_block_forder(three, size_t{1} << 31, nullptr, e); },
       TARVEL_EINVAL, {"x: 2147483648 values", "0 ... 2147483647"}, nullptr, nullptr},
      {"ecdf NULL out", [&](tarvel_error *e) { return tarvel_block_ecdf(three, 3, three, 3, nullptr, e); },
       TARVEL_EINVAL, {"out is NULL"}, nullptr, nullptr},
      {"gammln NULL out", [&](tarvel_error *e) { return tarvel_block_gammln(1.0, nullptr, e); }, TARVEL_EINVAL,
       {"out is NULL"}, nullptr, nullptr},
  };
  for (const auto &c : cases) {
    tarvel_error err;
    err.status = TARVEL_OK;
    // Old text and a TARVEL_OK status are planted so that a refusal which fails to overwrite them
    // is noticed.
    std::strcpy(err.message, "stale");
    out = 1.0;
    EXPECT_EQ(c.block(&err), c.status) << c.what;
    EXPECT_EQ(err.status, c.status) << c.what;
    for (const auto &w : c.words) EXPECT_NE(std::string(err.message).find(w), std::string::npos) << c.what << ": " << err.message;
    // A refusal may leave the result alone or set it to NaN, but never store a number that could
    // be taken for an answer. Cases that write to iout or an array leave out at 1.0 and pass.
    EXPECT_TRUE(out == 1.0 || std::isnan(out)) << c.what << ": a refusal left a value " << out;
    EXPECT_EQ(c.block(nullptr), c.status) << c.what << " without a tarvel_error";
    // An empty function means the export does not end the process for this condition, so there is
    // nothing to run.
    if (c.core) {
      // The call runs in a child process, which must end with exit code 1; the test itself carries
      // on.
      EXPECT_EXIT(c.core(), ::testing::ExitedWithCode(1), c.core_message) << c.what;
    }
  }
  // A refused Bf leaves no value of the points before the failing one.
  double filled[3] = {5.0, 5.0, 5.0};
  ASSERT_EQ(tarvel_block_Bf(coef, 3, nan_pts, 2, filled, nullptr), TARVEL_ENOCONV);
  // The first point, 0.2, could be evaluated by itself, yet it is NaN too because the second one
  // fails.
  EXPECT_TRUE(std::isnan(filled[0]) && std::isnan(filled[1]));
  // Only two points were passed, so the third slot must keep its 5.0.
  EXPECT_EQ(filled[2], 5.0);
}

}  // namespace
