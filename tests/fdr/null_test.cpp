// The null distribution of the p-values: F0 of both families against the
// formulas written out in R, the coarse bins against a plain rule, the
// likelihood's derivatives against differences, recovery of (centre,
// spread) with standard errors that cover the truth, the empirical null's
// mapping, the warnings, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "fdr_support.h"
#include "lfdr_density.h"
#include "null.h"
#include "tarvel_fdr.h"

namespace {

using tarvel_fdr::NullBins;
using tarvel_fdr::NullEstimate;
using tarvel_fdr_test::bits;
using tarvel_fdr_test::FitPtr;
using tarvel_fdr_test::SplitMix;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct TallyDeleter {
  void operator()(tarvel_tally *t) const { tarvel_tally_free(t); }
};
using TallyPtr = std::unique_ptr<tarvel_tally, TallyDeleter>;

double normal(SplitMix &rng) {
  const double u = 1.0 - rng.unit();  // (0, 1]
  const double v = rng.unit();
  return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586477 * v);
}

double upper_tail(double z) { return 0.5 * std::erfc(z / std::sqrt(2.0)); }

// n p-values: a share pi0 of nulls whose z is N(mu, s^2), read one-sided
// (p = 1 - Phi(z)) or two-sided (p = 2 (1 - Phi(|z|))), the rest
// alternatives of the same sidedness with z ~ N(shift, 1).
std::vector<double> sample(SplitMix &rng, std::size_t n, int sides, double mu, double s, double pi0 = 1.0,
                           double shift = 3.0) {
  std::vector<double> p(n);
  for (double &v : p) {
    const double z = rng.chance(pi0) ? mu + s * normal(rng) : shift + normal(rng);
    v = sides == 1 ? upper_tail(z) : 2.0 * upper_tail(std::fabs(z));
  }
  return p;
}

FitPtr fit_of(const std::vector<double> &p, int null, tarvel_error *e = nullptr) {
  tarvel_settings s = tarvel_settings_default();
  s.null = null;
  tarvel_fit *f = nullptr;
  tarvel_fit_create(p.data(), p.size(), &s, &f, e);
  return FitPtr(f);
}

NullEstimate estimate_of(const std::vector<double> &p) { return tarvel_fdr::estimate_null_of_values(p.data(), p.size()); }

// F0 written out in R (qnorm and pnorm; the upper tail 1 - F0 from
// pnorm(..., lower.tail = FALSE), and for two sides as P(|X| < c)):
//   one-sided  pnorm((mu + qnorm(p)) / s)
//   two-sided  c = -qnorm(p / 2); pnorm((mu - c) / s) + pnorm((-c - mu) / s)
// F0 below 1/2 is compared relatively, above it through its upper tail.
TEST(NullCdf, MatchesTheFormulasWrittenOut) {
  const struct {
    int sides;
    double mu, s, p, f, g;
  } cases[] = {
      {1, 0.0, 1.0, 1e-300, 9.9999999999995261e-301, 1},
      {1, 0.0, 1.0, 1e-100, 1.0000000000001217e-100, 1},
      {1, 0.0, 1.0, 9.9999999999999995e-21, 1.0000000000000227e-20, 1},
      {1, 0.0, 1.0, 1e-08, 9.9999999999999324e-09, 0.99999998999999995},
      {1, 0.0, 1.0, 0.001, 0.0010000000000000013, 0.999},
      {1, 0.0, 1.0, 0.050000000000000003, 0.050000000000000017, 0.94999999999999996},
      {1, 0.0, 1.0, 0.1875, 0.18750000000000003, 0.8125},
      {1, 0.0, 1.0, 0.29999999999999999, 0.30000000000000004, 0.69999999999999996},
      {1, 0.0, 1.0, 0.5, 0.5, 0.5},
      {1, 0.0, 1.0, 0.69999999999999996, 0.69999999999999996, 0.30000000000000004},
      {1, 0.0, 1.0, 0.90000000000000002, 0.90000000000000002, 0.09999999999999995},
      {1, 0.0, 1.0, 0.98999999999999999, 0.98999999999999999, 0.010000000000000011},
      {1, 0.0, 1.0, 0.99999899999999997, 0.99999899999999997, 1.0000000000287489e-06},
      {1, 0.0, 1.0, 0.99999999999900002, 0.99999999999900002, 9.9997787827987607e-13},
      {1, 0.3, 1.2, 1e-300, 3.0635636803323718e-206, 1},
      {1, 0.3, 1.2, 1e-100, 1.0560710794041071e-68, 1},
      {1, 0.3, 1.2, 9.9999999999999995e-21, 4.0521099767066892e-14, 0.99999999999995948},
      {1, 0.3, 1.2, 1e-08, 4.784999240289231e-06, 0.99999521500075972},
      {1, 0.3, 1.2, 0.001, 0.010030805518309528, 0.98996919448169052},
      {1, 0.3, 1.2, 0.050000000000000003, 0.13120537344613109, 0.86879462655386885},
      {1, 0.3, 1.2, 0.1875, 0.31231862489379725, 0.68768137510620275},
      {1, 0.3, 1.2, 0.29999999999999999, 0.42583014897622357, 0.57416985102377649},
      {1, 0.3, 1.2, 0.5, 0.5987063256829237, 0.4012936743170763},
      {1, 0.3, 1.2, 0.69999999999999996, 0.75395877040823378, 0.24604122959176619},
      {1, 0.3, 1.2, 0.90000000000000002, 0.90624142014581466, 0.0937585798541853},
      {1, 0.3, 1.2, 0.98999999999999999, 0.98568788195284052, 0.01431211804715953},
      {1, 0.3, 1.2, 0.99999899999999997, 0.99998729837833111, 1.2701621668935232e-05},
      {1, 0.3, 1.2, 0.99999999999900002, 0.99999999950827234, 4.917276489794016e-10},
      {1, -0.5, 0.8, 1e-300, 0, 1},
      {1, -0.5, 0.8, 1e-100, 2.0537936558541335e-163, 1},
      {1, -0.5, 0.8, 9.9999999999999995e-21, 1.4992756132454829e-34, 1},
      {1, -0.5, 0.8, 1e-08, 1.0860955837197354e-14, 0.99999999999998912},
      {1, -0.5, 0.8, 0.001, 3.5982842228380587e-06, 0.99999640171577719},
      {1, -0.5, 0.8, 0.050000000000000003, 0.0036693906712662715, 0.99633060932873374},
      {1, -0.5, 0.8, 0.1875, 0.041464968256040652, 0.95853503174395938},
      {1, -0.5, 0.8, 0.29999999999999999, 0.10018455974671718, 0.89981544025328286},
      {1, -0.5, 0.8, 0.5, 0.26598552904870054, 0.73401447095129946},
      {1, -0.5, 0.8, 0.69999999999999996, 0.51216610886608072, 0.48783389113391934},
      {1, -0.5, 0.8, 0.90000000000000002, 0.83570043684063244, 0.16429956315936758},
      {1, -0.5, 0.8, 0.98999999999999999, 0.98878289663977192, 0.011217103360228027},
      {1, -0.5, 0.8, 0.99999899999999997, 0.99999994719029139, 5.280970862254196e-08},
      {1, -0.5, 0.8, 0.99999999999900002, 0.99999999999999989, 1.5663088283395015e-16},
      {1, 1.0, 2.0, 1e-300, 6.3655150548682049e-73, 1},
      {1, 1.0, 2.0, 1e-100, 1.8980323253683616e-24, 1},
      {1, 1.0, 2.0, 9.9999999999999995e-21, 1.8046073339744613e-05, 0.99998195392666023},
      {1, 1.0, 2.0, 1e-08, 0.010555298787763115, 0.98944470121223693},
      {1, 1.0, 2.0, 0.001, 0.14798464465473038, 0.85201535534526962},
      {1, 1.0, 2.0, 0.050000000000000003, 0.37356468686143252, 0.62643531313856748},
      {1, 1.0, 2.0, 0.1875, 0.52249906450601435, 0.47750093549398565},
      {1, 1.0, 2.0, 0.29999999999999999, 0.59398179124600559, 0.40601820875399447},
      {1, 1.0, 2.0, 0.5, 0.69146246127401301, 0.30853753872598694},
      {1, 1.0, 2.0, 0.69999999999999996, 0.77702975343442882, 0.22297024656557113},
      {1, 1.0, 2.0, 0.90000000000000002, 0.87301837957731077, 0.12698162042268921},
      {1, 1.0, 2.0, 0.98999999999999999, 0.95186118843845313, 0.048138811561546813},
      {1, 1.0, 2.0, 0.99999899999999997, 0.99799079015717462, 0.002009209842825415},
      {1, 1.0, 2.0, 0.99999999999900002, 0.99997055855840533, 2.9441441594692702e-05},
      {2, 0.0, 1.0, 1e-300, 1.0000000000003712e-300, 1},
      {2, 0.0, 1.0, 1e-100, 1.0000000000000508e-100, 1},
      {2, 0.0, 1.0, 9.9999999999999995e-21, 1.0000000000000154e-20, 1},
      {2, 0.0, 1.0, 1e-08, 1.0000000000000033e-08, 0.99999999000000006},
      {2, 0.0, 1.0, 0.001, 0.0010000000000000015, 0.99899999999999989},
      {2, 0.0, 1.0, 0.050000000000000003, 0.050000000000000058, 0.94999999999999996},
      {2, 0.0, 1.0, 0.1875, 0.18749999999999997, 0.8125},
      {2, 0.0, 1.0, 0.29999999999999999, 0.29999999999999999, 0.69999999999999996},
      {2, 0.0, 1.0, 0.5, 0.49999999999999994, 0.5},
      {2, 0.0, 1.0, 0.69999999999999996, 0.70000000000000007, 0.29999999999999988},
      {2, 0.0, 1.0, 0.90000000000000002, 0.90000000000000002, 0.099999999999999922},
      {2, 0.0, 1.0, 0.98999999999999999, 0.98999999999999999, 0.010000000000000009},
      {2, 0.0, 1.0, 0.99999899999999997, 0.99999899999999997, 1.0000000000842668e-06},
      {2, 0.0, 1.0, 0.99999999999900002, 0.99999999999900002, 1.0000333894311098e-12},
      {2, 0.0, 1.2, 1e-300, 1.7228274237864595e-209, 1},
      {2, 0.0, 1.2, 1e-100, 1.5781094727011722e-70, 1},
      {2, 0.0, 1.2, 9.9999999999999995e-21, 7.2503125935706807e-15, 0.99999999999999267},
      {2, 0.0, 1.2, 1e-08, 1.7916564592276186e-06, 0.99999820834354081},
      {2, 0.0, 1.2, 0.001, 0.0061046710490539283, 0.99389532895094601},
      {2, 0.0, 1.2, 0.050000000000000003, 0.10240521879520074, 0.8975947812047993},
      {2, 0.0, 1.2, 0.1875, 0.27205499764185653, 0.72794500235814352},
      {2, 0.0, 1.2, 0.29999999999999999, 0.38775574060817491, 0.61224425939182514},
      {2, 0.0, 1.2, 0.5, 0.57406506250990574, 0.42593493749009426},
      {2, 0.0, 1.2, 0.69999999999999996, 0.74813431577339196, 0.25186568422660804},
      {2, 0.0, 1.2, 0.90000000000000002, 0.91659974595424132, 0.083400254045758737},
      {2, 0.0, 1.2, 0.98999999999999999, 0.99166660000221118, 0.0083333999977888151},
      {2, 0.0, 1.2, 0.99999899999999997, 0.99999916666666666, 8.3333333339430382e-07},
      {2, 0.0, 1.2, 0.99999999999900002, 0.99999999999916667, 8.333334022836425e-13},
      {2, 0.0, 0.8, 1e-300, 0, 1},
      {2, 0.0, 0.8, 1e-100, 2.8602692405038238e-156, 1},
      {2, 0.0, 0.8, 9.9999999999999995e-21, 1.8130373149069994e-31, 1},
      {2, 0.0, 0.8, 1e-08, 7.8693911115685939e-13, 0.99999999999921307},
      {2, 0.0, 0.8, 0.001, 3.9028236812925714e-05, 0.99996097176318699},
      {2, 0.0, 0.8, 0.050000000000000003, 0.014287407697654816, 0.98571259230234509},
      {2, 0.0, 0.8, 0.1875, 0.099452518708666018, 0.90054748129133388},
      {2, 0.0, 0.8, 0.29999999999999999, 0.19513341318964841, 0.8048665868103515},
      {2, 0.0, 0.8, 0.5, 0.39916570307778154, 0.60083429692221846},
      {2, 0.0, 0.8, 0.69999999999999996, 0.63005418647886724, 0.3699458135211327},
      {2, 0.0, 0.8, 0.90000000000000002, 0.87518441327217289, 0.12481558672782711},
      {2, 0.0, 0.8, 0.98999999999999999, 0.9875001840810379, 0.012499815918962043},
      {2, 0.0, 0.8, 0.99999899999999997, 0.99999874999999994, 1.250000000008189e-06},
      {2, 0.0, 0.8, 0.99999999999900002, 0.99999999999875, 1.2499445922742325e-12},
      {2, 1.5, 1.1, 1e-300, 1.2209483802901752e-229, 1},
      {2, 1.5, 1.1, 1e-100, 8.8359151899718508e-73, 1},
      {2, 1.5, 1.1, 9.9999999999999995e-21, 5.2542522548052366e-13, 0.99999999999947453},
      {2, 1.5, 1.1, 1e-08, 6.000222530500529e-05, 0.999939997774695},
      {2, 1.5, 1.1, 0.001, 0.051795438855870256, 0.94820456114412977},
      {2, 1.5, 1.1, 0.050000000000000003, 0.33874830006903384, 0.66125169993096622},
      {2, 1.5, 1.1, 0.1875, 0.57090913166153479, 0.42909086833846516},
      {2, 1.5, 1.1, 0.29999999999999999, 0.67383686992743919, 0.32616313007256087},
      {2, 1.5, 1.1, 0.5, 0.79754392967228482, 0.20245607032771512},
      {2, 1.5, 1.1, 0.69999999999999996, 0.8878233099699131, 0.1121766900300869},
      {2, 1.5, 1.1, 0.90000000000000002, 0.96396113178918974, 0.036038868210810232},
      {2, 1.5, 1.1, 0.98999999999999999, 0.99641209802083253, 0.0035879019791675154},
      {2, 1.5, 1.1, 0.99999899999999997, 0.99999964122586749, 3.5877413250007262e-07},
      {2, 1.5, 1.1, 0.99999999999900002, 0.99999999999964118, 3.5876857040761934e-13}
  };
  for (const auto &c : cases) {
    const double f = tarvel_fdr::null_cdf(c.sides, c.mu, c.s, c.p);
    SCOPED_TRACE(testing::Message() << c.sides << " sides, mu " << c.mu << ", s " << c.s << ", p " << c.p);
    if (c.f <= 0.5) {
      EXPECT_NEAR(f, c.f, 1e-11 * c.f);
    } else {
      EXPECT_NEAR(1.0 - f, c.g, 4e-16 + 1e-11 * c.g);
    }
  }
  // The ends, and the uniform null of both families.
  for (int sides : {1, 2}) {
    EXPECT_EQ(tarvel_fdr::null_cdf(sides, 0.3, 1.2, 0.0), 0.0);
    EXPECT_EQ(tarvel_fdr::null_cdf(sides, 0.3, 1.2, 1.0), 1.0);
    EXPECT_EQ(tarvel_fdr::null_cdf(sides, 0.3, 1.2, 4.9e-324), sides == 2 ? 0.0 : tarvel_fdr::null_cdf(1, 0.3, 1.2, 4.9e-324));
    for (double p = 1e-300; p < 1.0; p *= 3.7) EXPECT_NEAR(tarvel_fdr::null_cdf(sides, 0.0, 1.0, p), p, 1e-11 * p);
  }
}

TEST(NullCdf, IsNonDecreasingAcrossTheWholeRange) {
  const double params[][3] = {{1, 0.0, 1.0}, {1, 0.7, 0.6}, {1, -1.0, 2.5}, {2, 0.0, 1.3}, {2, 2.0, 0.7}};
  for (const auto &q : params) {
    const int sides = static_cast<int>(q[0]);
    double last = 0.0;
    for (int i = 0; i <= 20000; ++i) {
      // Dense in log p below 1/2 and in log(1 - p) above it.
      const double t = i / 10000.0 - 1.0;
      const double p = t < 0 ? 0.5 * std::pow(1e-300, -t) : 1.0 - 0.5 * std::pow(1e-16, t);
      const double f = tarvel_fdr::null_cdf(sides, q[1], q[2], p);
      ASSERT_GE(f, last) << "p " << p;
      ASSERT_LE(f, 1.0);
      last = f;
    }
  }
}

// The coarse bin of a value by the rule the fine bins follow: below 1/2 a
// bin takes [e_j, e_{j+1}), above it (e_j, e_{j+1}], and 1/2 goes with the
// bin below it.
int plain_coarse(const std::vector<double> &e, double v) {
  if (v < e[0]) return -1;
  for (std::size_t j = 0; j + 1 < e.size(); ++j)
    if (v <= 0.5 ? (v >= e[j] && (v < e[j + 1] || (v == 0.5 && e[j + 1] == 0.5)))
                 : (v > e[j] && v <= e[j + 1]))
      return static_cast<int>(j);
  return -2;
}

TEST(NullBins, EdgesAreFineBinEdgesAndBothCountsAgree) {
  const NullBins bins(tarvel_fdr::kNullFrom);
  const std::vector<double> &e = bins.edges();
  ASSERT_GE(e.size(), 20u);
  EXPECT_EQ(e.front(), tarvel_fdr::kNullFrom);
  EXPECT_EQ(e.back(), 1.0);
  EXPECT_NE(std::find(e.begin(), e.end(), 0.5), e.end());
  std::vector<double> values;
  for (std::size_t j = 0; j < e.size(); ++j) {
    ASSERT_TRUE(j == 0 || e[j] > e[j - 1]);
    // A fine bin starts at each edge up to 1/2 and ends at each above it.
    const std::size_t at = tarvel_fdr::lfdr_bin_of(e[j]);
    if (e[j] <= 0.5) {
      EXPECT_NE(at, tarvel_fdr::lfdr_bin_of(std::nextafter(e[j], 0.0))) << e[j];
    } else if (e[j] < 1.0) {
      EXPECT_NE(at, tarvel_fdr::lfdr_bin_of(std::nextafter(e[j], 1.0))) << e[j];
    }
    values.push_back(e[j]);
    values.push_back(std::nextafter(e[j], 0.0));
    if (e[j] < 1.0) values.push_back(std::nextafter(e[j], 1.0));
  }
  SplitMix rng(11);
  for (int i = 0; i < 20000; ++i) values.push_back(rng.unit());
  for (int i = 0; i < 2000; ++i) values.push_back(1.0 - std::ldexp(rng.unit(), -static_cast<int>(rng.between(5, 50))));
  values.push_back(0.0);
  values.push_back(-0.0);
  std::vector<std::uint64_t> plain(bins.count(), 0);
  std::vector<std::uint64_t> fine(tarvel_fdr::lfdr_bin_count(), 0);
  for (double v : values) {
    const int j = plain_coarse(e, v);
    ASSERT_GE(j, -1) << v;
    if (j >= 0) ++plain[static_cast<std::size_t>(j)];
    EXPECT_EQ(bins.of_fine_bin(tarvel_fdr::lfdr_bin_of(v)), j) << v;
    ++fine[tarvel_fdr::lfdr_bin_of(v)];
  }
  EXPECT_EQ(bins.of_values(values.data(), values.size()), plain);
  EXPECT_EQ(bins.of_fine(fine.data()), plain);
}

// The gradient and Hessian in (centre, log spread) against central
// differences of the log-likelihood and of the gradient.
TEST(NullLikelihood, DerivativesMatchDifferences) {
  const NullBins bins(tarvel_fdr::kNullFrom);
  SplitMix rng(12);
  const std::vector<double> p = sample(rng, 20000, 2, 0.4, 1.1, 0.9);
  const std::vector<std::uint64_t> counts = bins.of_values(p.data(), p.size());
  const double points[][3] = {{1, 0.0, 1.0}, {1, 0.5, 0.7}, {1, -0.8, 1.6}, {2, 0.0, 1.0}, {2, 0.6, 0.9}, {2, 1.8, 1.3}};
  for (const auto &q : points) {
    const int sides = static_cast<int>(q[0]);
    SCOPED_TRACE(testing::Message() << sides << " sides at " << q[1] << ", " << q[2]);
    double g[2], h[4];
    const double l = tarvel_fdr::null_loglik(bins, counts.data(), sides, q[1], q[2], g, h);
    ASSERT_TRUE(std::isfinite(l));
    const double step = 1e-5;
    for (int d = 0; d < 2; ++d) {
      const double dm = d == 0 ? step : 0.0, dt = d == 1 ? step : 0.0;
      double gp[2], gm[2], hh[4];
      const double lp = tarvel_fdr::null_loglik(bins, counts.data(), sides, q[1] + dm, q[2] * std::exp(dt), gp, hh);
      const double lm = tarvel_fdr::null_loglik(bins, counts.data(), sides, q[1] - dm, q[2] * std::exp(-dt), gm, hh);
      const double scale = std::fabs(g[d]) + 1.0;
      EXPECT_NEAR(g[d], (lp - lm) / (2 * step), 1e-4 * scale) << "gradient " << d;
      for (int k = 0; k < 2; ++k)
        EXPECT_NEAR(h[2 * d + k], (gp[k] - gm[k]) / (2 * step), 1e-5 * (std::fabs(h[2 * d + k]) + 1.0))
            << "hessian " << d << k;
    }
  }
}

// Large samples of both families: the family, the centre and the spread
// recovered within four standard errors, the errors small (a free
// two-sided centre trades off against the spread, and both are less sure).
TEST(NullEstimate, RecoversBothFamilies) {
  const double cases[][5] = {{1, 0.0, 1.0, 0.02, 0.05}, {1, 0.4, 1.2, 0.02, 0.05}, {1, -0.3, 0.8, 0.02, 0.05},
                             {2, 0.0, 1.2, 0.02, 0.0},  {2, 0.0, 0.8, 0.02, 0.0},  {2, 1.5, 1.0, 0.05, 0.1}};
  SplitMix rng(13);
  for (const auto &c : cases) {
    const int sides = static_cast<int>(c[0]);
    SCOPED_TRACE(testing::Message() << sides << " sides, centre " << c[1] << ", spread " << c[2]);
    const NullEstimate e = estimate_of(sample(rng, 200000, sides, c[1], c[2]));
    // The uniform null is both families at once.
    if (c[1] != 0.0 || c[2] != 1.0) {
      EXPECT_EQ(e.sides, sides);
    }
    EXPECT_LT(e.spread_se, c[3]);
    EXPECT_NEAR(e.spread, c[2], 4 * e.spread_se);
    if (e.sides == 1 || c[1] != 0.0) {
      EXPECT_LT(e.centre_se, c[4]);
      EXPECT_NEAR(e.centre, c[1], 4 * e.centre_se);
    } else {
      // A two-sided centre held at 0: its error finite, at most the
      // search's bound.
      EXPECT_EQ(e.centre, 0.0);
      EXPECT_GT(e.centre_se, 0.0);
      EXPECT_LE(e.centre_se, 5.0);
    }
  }
}

// Over independent samples the interval of two standard errors of each
// family holds the truth about as often as it should (95%; all but 8 of 60
// here, four binomial standard deviations below).  A free two-sided centre
// of 1.5 leaves a ridge in the likelihood (centre and spread grow
// together) that a sample now and then follows out of bounds: no estimate
// rather than a wrong one.
TEST(NullEstimate, StandardErrorsCoverTheTruth) {
  const double cases[][3] = {{1, 0.2, 1.1}, {1, -0.3, 0.8}, {2, 0.0, 0.9}, {2, 0.0, 1.0}, {2, 1.5, 1.0}};
  const NullBins bins(tarvel_fdr::kNullFrom);
  SplitMix rng(14);
  for (const auto &c : cases) {
    const int sides = static_cast<int>(c[0]);
    int spread_in = 0, centre_in = 0, fits = 0;
    for (int rep = 0; rep < 60; ++rep) {
      const std::vector<double> p = sample(rng, 20000, sides, c[1], c[2]);
      const NullEstimate e = tarvel_fdr::estimate_null_family(bins, bins.of_values(p.data(), p.size()).data(), sides);
      if (e.sides == 0) continue;
      ++fits;
      spread_in += std::fabs(e.spread - c[2]) <= 2 * e.spread_se ? 1 : 0;
      centre_in += std::fabs(e.centre - c[1]) <= 2 * e.centre_se ? 1 : 0;
    }
    SCOPED_TRACE(testing::Message() << sides << " sides, centre " << c[1] << ", spread " << c[2]);
    EXPECT_GE(fits, c[1] == 1.5 ? 56 : 60);
    EXPECT_GE(spread_in, fits - 8);
    EXPECT_GE(centre_in, fits - 8);
  }
}

// The Kolmogorov distance of v from the uniform distribution.
double ks_uniform(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  double d = 0.0;
  const double n = static_cast<double>(v.size());
  for (std::size_t i = 0; i < v.size(); ++i)
    d = std::max(d, std::max(std::fabs(v[i] - i / n), std::fabs((i + 1) / n - v[i])));
  return d;
}

// When the null is one of the families, its mapped p-values are uniform,
// and the empirical fit's pi0 finds the nulls the theoretical one misses.
TEST(EmpiricalNull, MapsNullPValuesToUniform) {
  SplitMix rng(15);
  const double cases[][3] = {{1, 0.3, 1.2}, {2, 0.0, 1.25}};
  for (const auto &c : cases) {
    const int sides = static_cast<int>(c[0]);
    SCOPED_TRACE(testing::Message() << sides << " sides, centre " << c[1] << ", spread " << c[2]);
    const std::vector<double> p = sample(rng, 50000, sides, c[1], c[2]);
    tarvel_error e;
    const FitPtr fit = fit_of(p, TARVEL_NULL_EMPIRICAL, &e);
    ASSERT_NE(fit, nullptr) << e.message;
    std::vector<double> mapped(p.size());
    ASSERT_EQ(tarvel_fit_null_p(fit.get(), p.data(), p.size(), mapped.data(), &e), TARVEL_OK) << e.message;
    EXPECT_GT(ks_uniform(p), 0.03);
    EXPECT_LT(ks_uniform(mapped), 0.01);
    EXPECT_GT(tarvel_fit_pi0(fit.get()), 0.95);
    EXPECT_EQ(tarvel_fit_warnings(fit.get()) & TARVEL_WARN_PI0_ABOVE_ONE, 0u);
  }
  // A narrower null is seen (NULL_NARROW) but not mapped: the empirical
  // null only ever makes values larger, and the fit is the theoretical one.
  {
    const std::vector<double> p = sample(rng, 50000, 2, 0.0, 0.8);
    const FitPtr fit = fit_of(p, TARVEL_NULL_EMPIRICAL);
    ASSERT_NE(fit, nullptr);
    EXPECT_NE(tarvel_fit_warnings(fit.get()) & TARVEL_WARN_NULL_NARROW, 0u);
    EXPECT_EQ(tarvel_fit_null_used(fit.get()), TARVEL_NULL_THEORETICAL);
    EXPECT_NEAR(tarvel_fit_null_spread(fit.get()), 0.8, 0.05);
    std::vector<double> mapped(p.size());
    ASSERT_EQ(tarvel_fit_null_p(fit.get(), p.data(), p.size(), mapped.data(), nullptr), TARVEL_OK);
    EXPECT_EQ(mapped, p);
  }
  // With alternatives: pi0 of the empirical fit near the share of nulls.
  const std::vector<double> p = sample(rng, 50000, 2, 0.0, 1.2, 0.85, 4.0);
  const FitPtr emp = fit_of(p, TARVEL_NULL_EMPIRICAL);
  const FitPtr theo = fit_of(p, TARVEL_NULL_THEORETICAL);
  ASSERT_NE(emp, nullptr);
  EXPECT_NEAR(tarvel_fit_pi0(emp.get()), 0.85, 0.04);
  EXPECT_LT(tarvel_fit_pi0(theo.get()), 0.8);
}

// The empirical fit is the theoretical fit of the mapped values, and every
// function that takes p-values of the fit maps them first.
TEST(EmpiricalNull, IsTheFitOfTheMappedValues) {
  SplitMix rng(16);
  std::vector<double> p = sample(rng, 8000, 1, 0.2, 1.15, 0.9);
  p[17] = kNaN;
  p[18] = 1.0;
  p[19] = 0.0;
  tarvel_error e;
  const FitPtr emp = fit_of(p, TARVEL_NULL_EMPIRICAL, &e);
  ASSERT_NE(emp, nullptr) << e.message;
  EXPECT_EQ(tarvel_fit_settings(emp.get()).null, TARVEL_NULL_EMPIRICAL);
  std::vector<double> mapped(p.size());
  ASSERT_EQ(tarvel_fit_null_p(emp.get(), p.data(), p.size(), mapped.data(), nullptr), TARVEL_OK);
  EXPECT_TRUE(std::isnan(mapped[17]));
  EXPECT_EQ(mapped[18], 1.0);
  EXPECT_EQ(mapped[19], 0.0);
  const FitPtr plain = fit_of(mapped, TARVEL_NULL_THEORETICAL);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(tarvel_fit_r(emp.get()), tarvel_fit_r(plain.get()));
  EXPECT_EQ(tarvel_fit_k(emp.get()), tarvel_fit_k(plain.get()));
  EXPECT_EQ(bits(tarvel_fit_pi0_raw(emp.get())), bits(tarvel_fit_pi0_raw(plain.get())));
  EXPECT_EQ(bits(tarvel_fit_pi0_se(emp.get())), bits(tarvel_fit_pi0_se(plain.get())));
  const unsigned null_bits = TARVEL_WARN_NULL_WIDE | TARVEL_WARN_NULL_NARROW | TARVEL_WARN_NULL_SHIFTED;
  EXPECT_EQ(tarvel_fit_warnings(emp.get()) & ~null_bits, tarvel_fit_warnings(plain.get()) & ~null_bits);
  // The null's estimate and its warnings are of the values as given: the
  // theoretical fit of the same values reports the same.
  const FitPtr theo = fit_of(p, TARVEL_NULL_THEORETICAL);
  EXPECT_EQ(bits(tarvel_fit_null_spread(emp.get())), bits(tarvel_fit_null_spread(theo.get())));
  EXPECT_EQ(tarvel_fit_warnings(emp.get()) & null_bits, tarvel_fit_warnings(theo.get()) & null_bits);
  EXPECT_NE(tarvel_fit_warnings(emp.get()) & TARVEL_WARN_NULL_WIDE, 0u);
  // Under the theoretical null p is its own null p-value.
  std::vector<double> same(p.size());
  ASSERT_EQ(tarvel_fit_null_p(theo.get(), p.data(), p.size(), same.data(), nullptr), TARVEL_OK);
  for (std::size_t i = 0; i < p.size(); ++i) ASSERT_EQ(bits(same[i]), bits(p[i]));

  const std::size_t m = p.size();
  std::vector<double> got(m), want(m), in_place;
  for (int mode : {TARVEL_Q_SAFE, TARVEL_Q_ADAPTIVE, TARVEL_Q_BH}) {
    ASSERT_EQ(tarvel_fit_qvalues(emp.get(), mode, p.data(), m, got.data(), nullptr), TARVEL_OK);
    ASSERT_EQ(tarvel_qvalues(mapped.data(), m, tarvel_fit_pi0_of_mode(emp.get(), mode), want.data(), nullptr),
              TARVEL_OK);
    in_place = p;
    ASSERT_EQ(tarvel_fit_qvalues(emp.get(), mode, in_place.data(), m, in_place.data(), nullptr), TARVEL_OK);
    for (std::size_t i = 0; i < m; ++i) {
      ASSERT_EQ(bits(got[i]), bits(want[i])) << "mode " << mode << " at " << i;
      ASSERT_EQ(bits(in_place[i]), bits(want[i])) << "mode " << mode << " at " << i;
    }
  }
  // The local FDR: pi0 over the density of the mapped values at the mapped p.
  std::vector<double> density(m);
  ASSERT_EQ(tarvel_fit_density(emp.get(), TARVEL_DENSITY_LFDR, mapped.data(), m, density.data(), nullptr), TARVEL_OK);
  for (double pi0 : {tarvel_fit_pi0(emp.get()), 0.6}) {
    if (pi0 == 0.6)
      ASSERT_EQ(tarvel_lfdr_at_pi0(emp.get(), pi0, p.data(), m, got.data(), nullptr), TARVEL_OK);
    else
      ASSERT_EQ(tarvel_lfdr(emp.get(), p.data(), m, got.data(), nullptr), TARVEL_OK);
    in_place = p;
    ASSERT_EQ(tarvel_lfdr_at_pi0(emp.get(), pi0, in_place.data(), m, in_place.data(), nullptr), TARVEL_OK);
    for (std::size_t i = 0; i < m; ++i) {
      const double w = std::isnan(p[i]) ? kNaN : std::min(1.0, pi0 / density[i]);
      ASSERT_EQ(bits(got[i]), bits(w)) << "pi0 " << pi0 << " at " << i;
      ASSERT_EQ(bits(in_place[i]), bits(w)) << "pi0 " << pi0 << " at " << i;
    }
  }
}

// Which warning fires on which sample (seeded; each far from its bar).
TEST(NullWarnings, WhichFiresOnWhichSample) {
  const unsigned kWide = TARVEL_WARN_NULL_WIDE, kNarrow = TARVEL_WARN_NULL_NARROW, kShift = TARVEL_WARN_NULL_SHIFTED;
  const struct {
    const char *name;
    std::size_t n;
    int sides;
    double mu, s, pi0;
    unsigned want;
  } cases[] = {
      {"uniform", 20000, 1, 0.0, 1.0, 1.0, 0},
      {"two-sided mixture", 20000, 2, 0.0, 1.0, 0.8, 0},
      {"one-sided mixture", 20000, 1, 0.0, 1.0, 0.8, 0},
      {"one-sided, spread 1.3", 5000, 1, 0.0, 1.3, 1.0, kWide},
      {"one-sided, spread 0.7", 5000, 1, 0.0, 0.7, 0.9, kNarrow},
      {"two-sided, spread 1.3", 20000, 2, 0.0, 1.3, 1.0, kWide},
      {"two-sided, spread 0.7", 5000, 2, 0.0, 0.7, 0.9, kNarrow},
      {"one-sided, centre 0.6", 5000, 1, 0.6, 1.0, 1.0, kShift},
      {"one-sided, centre -0.6", 5000, 1, -0.6, 1.0, 1.0, kShift},
      {"two-sided, centre 1.5", 50000, 2, 1.5, 1.0, 1.0, kShift},
      {"too few for a warning", 300, 1, 0.0, 1.5, 1.0, 0},
  };
  SplitMix rng(17);
  for (const auto &c : cases) {
    const FitPtr fit = fit_of(sample(rng, c.n, c.sides, c.mu, c.s, c.pi0), TARVEL_NULL_THEORETICAL);
    ASSERT_NE(fit, nullptr);
    EXPECT_EQ(tarvel_fit_warnings(fit.get()) & (kWide | kNarrow | kShift), c.want)
        << c.name << ": sides " << tarvel_fit_null_sides(fit.get()) << ", centre " << tarvel_fit_null_centre(fit.get())
        << " (" << tarvel_fit_null_centre_se(fit.get()) << "), spread " << tarvel_fit_null_spread(fit.get()) << " ("
        << tarvel_fit_null_spread_se(fit.get()) << ")";
  }
  for (unsigned w : {kWide, kNarrow, kShift}) {
    EXPECT_NE(tarvel_warning_text(w), nullptr);
    EXPECT_NE(tarvel_warning_name(w), nullptr);
  }
}

// No estimate: too few values in the region, or all of them in too few
// bins.  The theoretical fit reports NaN and no null warning; the empirical
// one is refused with the reason.
TEST(EmpiricalNull, RefusesSamplesWithoutAnEstimate) {
  SplitMix rng(18);
  std::vector<double> few(2000);
  for (std::size_t i = 0; i < few.size(); ++i) few[i] = i < 40 ? 0.2 + 0.8 * rng.unit() : 0.18 * rng.unit();
  std::vector<double> narrow(2000);
  for (double &v : narrow) v = rng.chance(0.5) ? 0.1 * rng.unit() : 0.19 + 0.01 * rng.unit();
  const struct {
    const char *name;
    const std::vector<double> &p;
    const char *says;
  } cases[] = {{"40 values in the region", few, "40 values at or above 0.1875, the estimate of the null needs at least 50"},
               {"values in one bin", narrow, "fill fewer than 3 of its bins"}};
  for (const auto &c : cases) {
    const FitPtr theo = fit_of(c.p, TARVEL_NULL_THEORETICAL);
    ASSERT_NE(theo, nullptr) << c.name;
    EXPECT_EQ(tarvel_fit_null_sides(theo.get()), 0) << c.name;
    EXPECT_TRUE(std::isnan(tarvel_fit_null_centre(theo.get())));
    EXPECT_TRUE(std::isnan(tarvel_fit_null_centre_se(theo.get())));
    EXPECT_TRUE(std::isnan(tarvel_fit_null_spread(theo.get())));
    EXPECT_TRUE(std::isnan(tarvel_fit_null_spread_se(theo.get())));
    tarvel_error e;
    tarvel_fit *f = reinterpret_cast<tarvel_fit *>(&e);
    tarvel_settings s = tarvel_settings_default();
    s.null = TARVEL_NULL_EMPIRICAL;
    EXPECT_EQ(tarvel_fit_create(c.p.data(), c.p.size(), &s, &f, &e), TARVEL_EINVAL) << c.name;
    EXPECT_EQ(f, nullptr);
    EXPECT_NE(std::strstr(e.message, c.says), nullptr) << c.name << ": " << e.message;
    EXPECT_EQ(std::strncmp(e.message, "null = empirical: ", 18), 0) << e.message;
  }
  // Bad arguments of tarvel_fit_null_p; a NULL fit.
  const FitPtr fit = fit_of(sample(rng, 3000, 1, 0.0, 1.2), TARVEL_NULL_EMPIRICAL);
  ASSERT_NE(fit, nullptr);
  const double bad[] = {0.5, kNaN, 1.5};
  double out[3] = {7, 7, 7};
  tarvel_error e;
  EXPECT_EQ(tarvel_fit_null_p(fit.get(), bad, 3, out, &e), TARVEL_EINVAL);
  EXPECT_NE(std::strstr(e.message, "p[2] = 1.5"), nullptr) << e.message;
  EXPECT_EQ(out[0], 7.0);
  EXPECT_EQ(tarvel_fit_null_p(nullptr, bad, 1, out, &e), TARVEL_EINVAL);
  EXPECT_EQ(tarvel_fit_null_sides(nullptr), 0);
  EXPECT_TRUE(std::isnan(tarvel_fit_null_spread(nullptr)));
  EXPECT_EQ(tarvel_fit_qvalues(fit.get(), TARVEL_Q_SAFE, bad, 3, out, &e), TARVEL_EINVAL);
  EXPECT_NE(std::strstr(e.message, "p[2] = 1.5"), nullptr) << e.message;
  EXPECT_EQ(out[0], 7.0);
}

// A tally that holds its values fits like the values under the empirical
// null; one that counts them cannot be mapped and is refused, while its
// theoretical fit estimates the null from the bins.
TEST(EmpiricalNull, TalliesHeldFitCountedAreRefused) {
  SplitMix rng(19);
  tarvel_settings s = tarvel_settings_default();
  s.null = TARVEL_NULL_EMPIRICAL;
  for (std::size_t n : {std::size_t{3000}, std::size_t{30000}}) {
    const std::vector<double> p = sample(rng, n, 2, 0.0, 0.85, 0.9);
    tarvel_tally *made = nullptr;
    ASSERT_EQ(tarvel_tally_create(&s, &made, nullptr), TARVEL_OK);
    TallyPtr t(made);
    ASSERT_EQ(tarvel_tally_add(t.get(), p.data(), p.size(), nullptr), TARVEL_OK);
    tarvel_error e;
    tarvel_fit *f = nullptr;
    const tarvel_status st = tarvel_fit_from_tally(t.get(), &f, &e);
    FitPtr from_tally(f);
    const FitPtr direct = fit_of(p, TARVEL_NULL_EMPIRICAL);
    ASSERT_NE(direct, nullptr);
    if (n == 3000) {
      ASSERT_EQ(st, TARVEL_OK) << e.message;
      EXPECT_EQ(bits(tarvel_fit_pi0(from_tally.get())), bits(tarvel_fit_pi0(direct.get())));
      EXPECT_EQ(bits(tarvel_fit_null_spread(from_tally.get())), bits(tarvel_fit_null_spread(direct.get())));
      EXPECT_EQ(tarvel_fit_warnings(from_tally.get()), tarvel_fit_warnings(direct.get()));
    } else {
      EXPECT_EQ(st, TARVEL_EINVAL);
      EXPECT_EQ(f, nullptr);
      EXPECT_NE(std::strstr(e.message, "counts its 30000 values (mode 1), which cannot be mapped"),
                nullptr)
          << e.message;
      // The theoretical fit of the same counts reads the null from the bins.
      tarvel_settings theo = s;
      theo.null = TARVEL_NULL_THEORETICAL;
      ASSERT_EQ(tarvel_tally_create(&theo, &made, nullptr), TARVEL_OK);
      TallyPtr t2(made);
      ASSERT_EQ(tarvel_tally_add(t2.get(), p.data(), p.size(), nullptr), TARVEL_OK);
      ASSERT_EQ(tarvel_fit_from_tally(t2.get(), &f, &e), TARVEL_OK) << e.message;
      FitPtr counted(f);
      EXPECT_EQ(bits(tarvel_fit_null_spread(counted.get())), bits(tarvel_fit_null_spread(direct.get())));
      EXPECT_NE(tarvel_fit_warnings(counted.get()) & TARVEL_WARN_NULL_NARROW, 0u);
    }
  }
}

// A fit of the theoretical null estimates the null when its warnings or its
// null are first read.  Whatever is read first, and when several threads
// make the first read of one fit at once, the null is the estimate of the
// values (NaN left out) and the warnings are those of a fit that formed the
// estimate before the fit (the empirical null's, where it maps nothing),
// to the bit; tallies, which count their values, the same.
TEST(NullEstimate, FormedAtFirstReadIsTheEstimateOfTheValues) {
  struct Case {
    std::size_t n;
    int sides;
    double mu, s, pi0, shift;
    bool with_nan, rounded;
  };
  const Case cases[] = {
      {1000, 1, 0.0, 1.0, 1.0, 3.0, false, false},  // uniform
      {5000, 2, 0.0, 1.3, 0.9, 3.0, false, false},  // wide: null_wide
      {3000, 1, 0.6, 1.0, 1.0, 3.0, true, false},   // shifted, with NaN
      {2000, 2, 0.0, 0.75, 1.0, 3.0, false, false}, // narrow
      {4000, 1, 0.0, 1.0, 0.9, 3.0, false, true},   // ties: two decimals
      {300, 1, 0.0, 1.0, 0.1, 6.0, false, false},   // 50 to 500 in the region: no null warning
      {200, 1, 0.0, 1.0, 0.05, 8.0, false, false},  // below 50 in the region: no estimate
      {20000, 2, 0.4, 1.1, 0.8, 3.0, false, false},
  };
  SplitMix rng(31);
  for (const Case &c : cases) {
    std::vector<double> p = sample(rng, c.n, c.sides, c.mu, c.s, c.pi0, c.shift);
    if (c.rounded)
      for (double &v : p) v = std::round(v * 100.0) / 100.0;
    if (c.with_nan)
      for (std::size_t i = 0; i < p.size(); i += 17) p[i] = kNaN;
    std::vector<double> kept;
    for (double v : p)
      if (!std::isnan(v)) kept.push_back(v);
    const NullEstimate want = estimate_of(kept);
    const std::string label = "n " + std::to_string(c.n) + " sides " + std::to_string(c.sides) + " spread " +
                              std::to_string(c.s);
    auto null_of_fit = [](const tarvel_fit *f) {
      return std::vector<double>{static_cast<double>(tarvel_fit_null_sides(f)), tarvel_fit_null_centre(f),
                                 tarvel_fit_null_centre_se(f), tarvel_fit_null_spread(f),
                                 tarvel_fit_null_spread_se(f)};
    };
    const std::vector<double> wanted{static_cast<double>(want.sides), want.centre, want.centre_se, want.spread,
                                     want.spread_se};
    auto expect_null = [&](const std::vector<double> &got, const char *how) {
      for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(bits(got[i]), bits(wanted[i])) << label << ", " << how << ", field " << i;
    };

    // The null's warnings as the header states them, from the estimate.
    const unsigned null_bits = TARVEL_WARN_NULL_WIDE | TARVEL_WARN_NULL_NARROW | TARVEL_WARN_NULL_SHIFTED;
    unsigned want_null = 0;
    if (want.sides != 0 && want.region >= 500) {
      const double bar = std::max(0.15, 2.5 * want.spread_se);
      if (want.spread - 1.0 > bar) want_null |= TARVEL_WARN_NULL_WIDE;
      if (1.0 - want.spread > bar) want_null |= TARVEL_WARN_NULL_NARROW;
      if (std::fabs(want.centre) > std::max(0.3, 2.5 * want.centre_se)) want_null |= TARVEL_WARN_NULL_SHIFTED;
    }

    const FitPtr warnings_first = fit_of(p, TARVEL_NULL_THEORETICAL);
    ASSERT_NE(warnings_first, nullptr) << label;
    const unsigned warned = tarvel_fit_warnings(warnings_first.get());
    EXPECT_EQ(warned & null_bits, want_null) << label;
    expect_null(null_of_fit(warnings_first.get()), "warnings read first");

    const FitPtr null_first = fit_of(p, TARVEL_NULL_THEORETICAL);
    expect_null(null_of_fit(null_first.get()), "null read first");
    EXPECT_EQ(tarvel_fit_warnings(null_first.get()), warned) << label;

    // The empirical null's fit forms the estimate before the fit; where it
    // keeps the theoretical null its warnings are the same.
    const FitPtr eager = fit_of(p, TARVEL_NULL_EMPIRICAL);
    if (eager != nullptr && tarvel_fit_null_used(eager.get()) == TARVEL_NULL_THEORETICAL) {
      EXPECT_EQ(tarvel_fit_warnings(eager.get()), warned) << label;
      expect_null(null_of_fit(eager.get()), "estimated before the fit");
    }

    const FitPtr shared = fit_of(p, TARVEL_NULL_THEORETICAL);
    constexpr int kThreads = 4;
    std::vector<std::vector<double>> seen(kThreads);
    std::vector<unsigned> seen_warnings(kThreads);
    std::vector<std::thread> pool;
    for (int i = 0; i < kThreads; ++i)
      pool.emplace_back([&, i] {
        const std::size_t at = static_cast<std::size_t>(i);
        if (i % 2 == 0) seen_warnings[at] = tarvel_fit_warnings(shared.get());
        seen[at] = null_of_fit(shared.get());
        if (i % 2 == 1) seen_warnings[at] = tarvel_fit_warnings(shared.get());
      });
    for (std::thread &t : pool) t.join();
    for (int i = 0; i < kThreads; ++i) {
      expect_null(seen[static_cast<std::size_t>(i)], "threads at once");
      EXPECT_EQ(seen_warnings[static_cast<std::size_t>(i)], warned) << label;
    }

    // A tally holds a sample this small and counts a larger one; its null
    // is read from the fine bins either way.
    tarvel_tally *made = nullptr;
    ASSERT_EQ(tarvel_tally_create(nullptr, &made, nullptr), TARVEL_OK);
    TallyPtr t(made);
    ASSERT_EQ(tarvel_tally_add(t.get(), p.data(), p.size(), nullptr), TARVEL_OK);
    tarvel_fit *f = nullptr;
    ASSERT_EQ(tarvel_fit_from_tally(t.get(), &f, nullptr), TARVEL_OK) << label;
    const FitPtr of_tally(f);
    expect_null(null_of_fit(of_tally.get()), "tally");
  }
}

// Fits on several threads at once, the first of them the first use of the
// null's bins in the process: every thread gets the same bits.
TEST(EmpiricalNull, ThreadsGetTheSameBits) {
  SplitMix rng(20);
  const std::vector<double> p = sample(rng, 5000, 2, 0.0, 1.2, 0.9);
  constexpr int kThreads = 4;
  std::vector<std::vector<double>> q(kThreads, std::vector<double>(p.size()));
  std::vector<double> spread(kThreads);
  std::vector<std::thread> pool;
  for (int i = 0; i < kThreads; ++i)
    pool.emplace_back([&, i] {
      const FitPtr fit = fit_of(p, TARVEL_NULL_EMPIRICAL);
      if (fit == nullptr) return;
      spread[static_cast<std::size_t>(i)] = tarvel_fit_null_spread(fit.get());
      tarvel_fit_qvalues(fit.get(), TARVEL_Q_SAFE, p.data(), p.size(), q[static_cast<std::size_t>(i)].data(), nullptr);
    });
  for (std::thread &t : pool) t.join();
  for (int i = 1; i < kThreads; ++i) {
    EXPECT_EQ(bits(spread[static_cast<std::size_t>(i)]), bits(spread[0]));
    for (std::size_t j = 0; j < p.size(); ++j) ASSERT_EQ(bits(q[static_cast<std::size_t>(i)][j]), bits(q[0][j]));
  }
  EXPECT_GT(spread[0], 1.1);
}

}  // namespace
