// Adjusted p-values against R's p.adjust and statsmodels' two-stage
// procedure (files written by tests/fdr/adjust_reference.R and .py), and
// Hommel's method against R's quadratic loop written out here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fdr_support.h"
#include "reference/plain_hommel.h"
#include "reference_cases.h"
#include "tarvel_fdr.h"

namespace {

using tarvel_fdr_test::bits;
using tarvel_fdr_test::SplitMix;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

std::vector<double> adjust(const std::vector<double> &p, int method, double alpha = 0.05) {
  std::vector<double> out(p.size(), -1.0);
  tarvel_error err;
  EXPECT_EQ(tarvel_adjust(p.data(), p.size(), method, alpha, out.data(), &err), TARVEL_OK) << err.message;
  return out;
}

// got against want: NaN at the same places, elsewhere equal bits or within
// `tolerance` relative.  Returns the number of values that differ in bits.
std::size_t expect_close(const std::vector<double> &got, const std::vector<double> &want, double tolerance,
                         const std::string &label) {
  EXPECT_EQ(got.size(), want.size()) << label;
  std::size_t differ = 0;
  for (std::size_t i = 0; i < got.size() && i < want.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << label << " [" << i << "] = " << got[i];
      continue;
    }
    if (got[i] == want[i]) continue;
    ++differ;
    EXPECT_LE(std::fabs(got[i] - want[i]), tolerance * std::fabs(want[i]))
        << label << " [" << i << "]: " << got[i] << " against " << want[i];
  }
  return differ;
}

int method_of(const std::string &name) {
  int method = -1;
  EXPECT_EQ(tarvel_adjust_parse(name.c_str(), &method, nullptr), TARVEL_OK) << name;
  return method;
}

// Bonferroni, Holm, Hochberg and BH evaluate R's products in R's order:
// the same bits.  BY's sum of 1/k (R's is in extended precision) and
// Hommel's minima (R's over rounded terms) may differ in the last bits.
TEST(Adjust, EqualsRsPadjust) {
  const auto cases = tarvel_fdr_test::read_reference_cases(TARVEL_ADJUST_REFERENCE);
  std::size_t compared = 0, differ = 0;
  for (const auto &c : cases) {
    for (const auto &[label, want] : c.vectors) {
      if (label == "p") continue;
      const int method = method_of(label);
      const bool exact = method != TARVEL_ADJUST_BY && method != TARVEL_ADJUST_HOMMEL;
      const std::size_t d = expect_close(adjust(c.at("p"), method), want, exact ? 0.0 : 1e-12, c.name + " " + label);
      compared += want.size();
      differ += d;
    }
  }
  EXPECT_GT(compared, 10000u);
  std::printf("R's p.adjust: %zu values compared, %zu differ in bits (each within 1e-12 relative)\n", compared,
              differ);
}

// statsmodels' multipletests "fdr_tsbh" (lines TSBH_alpha) and "fdr_tsbky"
// (TSBKY_alpha), among them samples with a value exactly on the first
// stage's threshold and one just above it.
TEST(Adjust, EqualsStatsmodelsTwoStage) {
  const auto cases = tarvel_fdr_test::read_reference_cases(TARVEL_ADJUST_TSBH_REFERENCE);
  std::size_t compared[2] = {0, 0}, differ[2] = {0, 0};
  for (const auto &c : cases) {
    for (const auto &[label, want] : c.vectors) {
      if (label == "p") continue;
      const std::size_t cut = label.find('_');
      ASSERT_NE(cut, std::string::npos) << label;
      const int method = method_of(label.substr(0, cut));
      ASSERT_TRUE(method == TARVEL_ADJUST_TSBH || method == TARVEL_ADJUST_TSBKY) << label;
      const double alpha = std::stod(label.substr(cut + 1));
      const int k = method == TARVEL_ADJUST_TSBKY;
      differ[k] += expect_close(adjust(c.at("p"), method, alpha), want, 1e-12, c.name + " " + label);
      compared[k] += want.size();
    }
  }
  EXPECT_GT(compared[0], 3000u);
  EXPECT_EQ(compared[0], compared[1]);
  std::printf("statsmodels' fdr_tsbh: %zu values compared, %zu differ in bits\n", compared[0], differ[0]);
  std::printf("statsmodels' fdr_tsbky: %zu values compared, %zu differ in bits\n", compared[1], differ[1]);
}

// The two procedures on one sorted sample, plainly: BH'(i) = min over j >= i
// of p_(j) / (j / n) (statsmodels' form of BH), r the first stage's
// rejections.  TSBH is BH' times the share of the values its first stage (at
// alpha) leaves as nulls; TSBKY rejects no more at its first stage (at
// alpha / (1 + alpha)) and multiplies by 1 + alpha too; the share is 1 when
// the first stage rejects none or all.
TEST(Adjust, TwoStageProceduresPlainly) {
  const std::vector<double> p = {0.001, 0.004, 0.012, 0.048, 0.2, 0.5, 0.8, 0.95};
  const std::size_t m = p.size();
  const double n = static_cast<double>(m);
  std::vector<double> bh(m);
  double running = 1.0;
  for (std::size_t j = m; j-- > 0;) bh[j] = running = std::min(running, p[j] / (static_cast<double>(j + 1) / n));
  struct Case {
    double alpha;
    std::size_t tsbh_rejected, tsbky_rejected;  // by the first stage, counted by hand
  } cases[] = {{0.05, 3, 3}, {0.1, 4, 3}, {0.0001, 0, 0}, {0.99, 8, 5}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.alpha);
    const std::vector<double> tsbh = adjust(p, TARVEL_ADJUST_TSBH, c.alpha);
    const std::vector<double> tsbky = adjust(p, TARVEL_ADJUST_TSBKY, c.alpha);
    auto share = [&](std::size_t r) { return r == 0 || r == m ? 1.0 : static_cast<double>(m - r) / n; };
    for (std::size_t i = 0; i < m; ++i) {
      EXPECT_EQ(tsbh[i], bh[i] * share(c.tsbh_rejected)) << i;
      EXPECT_EQ(tsbky[i], std::min(1.0, (bh[i] * share(c.tsbky_rejected)) * (1.0 + c.alpha))) << i;
    }
  }
}

// R's quadratic loop for Hommel's method on p (no NaN), in p's order.
std::vector<double> plain_hommel(const std::vector<double> &p) {
  const std::size_t n = p.size();
  if (n <= 1) return p;
  std::vector<std::size_t> o(n);
  for (std::size_t i = 0; i < n; ++i) o[i] = i;
  std::stable_sort(o.begin(), o.end(), [&](std::size_t a, std::size_t b) { return p[a] < p[b]; });
  std::vector<double> v(n);  // v[i - 1] = p_(i)
  for (std::size_t i = 0; i < n; ++i) v[i] = p[o[i]];
  const std::vector<double> pa = tarvel_test::plain_hommel_sorted(v);
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) out[o[i]] = pa[i];
  return out;
}

// Samples of every shape the minima meet: uniform, strong signals, values
// rounded into ties, exact 0 and 1, a run of equal values.
std::vector<double> sample(SplitMix &g, std::size_t n) {
  const int shape = static_cast<int>(g.between(0, 4));
  std::vector<double> p(n);
  for (double &x : p) {
    double u = g.unit();
    if (shape >= 1 && g.chance(0.3)) u = std::pow(u, 4.0 + 10.0 * shape);  // signals
    if (shape == 2) u = std::round(u * 50.0) / 50.0;                       // heavy ties
    if (shape == 3 && g.chance(0.1)) u = g.chance(0.5) ? 0.0 : 1.0;
    if (shape == 4 && g.chance(0.4)) u = 0.125;
    x = u;
  }
  return p;
}

TEST(Adjust, HommelEqualsRsLoopOnRandomSamples) {
  SplitMix g(2026);
  std::size_t compared = 0, differ = 0;
  for (int round = 0; round < 400; ++round) {
    const std::size_t n = static_cast<std::size_t>(round < 300 ? g.between(1, 40) : g.between(41, 400));
    const std::vector<double> p = sample(g, n);
    differ += expect_close(adjust(p, TARVEL_ADJUST_HOMMEL), plain_hommel(p), 1e-12, "round " + std::to_string(round));
    compared += n;
  }
  for (std::size_t n : {3000, 5000}) {
    const std::vector<double> p = sample(g, n);
    differ += expect_close(adjust(p, TARVEL_ADJUST_HOMMEL), plain_hommel(p), 1e-12, "n = " + std::to_string(n));
    compared += n;
  }
  std::printf("R's Hommel loop: %zu values compared, %zu differ in bits\n", compared, differ);
}

// NaN keeps its place and its bits, the others are adjusted as if it were
// not there; in place gives the same values.
TEST(Adjust, MissingValuesStayAndInPlaceIsTheSame) {
  const double payload = -std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> with = {0.04, kNaN, 0.001, 0.3, payload, 0.04, 0.9, -0.0};
  std::vector<double> without;
  for (double x : with)
    if (!std::isnan(x)) without.push_back(x);
  for (int method = 0; method < TARVEL_ADJUST_COUNT; ++method) {
    SCOPED_TRACE(tarvel_adjust_name(method));
    const std::vector<double> a = adjust(with, method, 0.1);
    const std::vector<double> b = adjust(without, method, 0.1);
    for (std::size_t i = 0, k = 0; i < with.size(); ++i) {
      if (std::isnan(with[i])) {
        EXPECT_EQ(bits(a[i]), bits(with[i]));
        continue;
      }
      EXPECT_EQ(bits(a[i]), bits(b[k++]));
      // The two-stage procedures scale by the estimated share of true
      // nulls, which may bring a value below its p.
      const bool two_stage = method == TARVEL_ADJUST_TSBH || method == TARVEL_ADJUST_TSBKY;
      EXPECT_TRUE((a[i] >= with[i] || two_stage) && a[i] >= 0.0 && a[i] <= 1.0);
    }
    EXPECT_EQ(bits(a.back()), bits(0.0));  // -0.0 comes out as 0
    std::vector<double> in_place = with;
    ASSERT_EQ(tarvel_adjust(in_place.data(), in_place.size(), method, 0.1, in_place.data(), nullptr), TARVEL_OK);
    for (std::size_t i = 0; i < with.size(); ++i) EXPECT_EQ(bits(in_place[i]), bits(a[i]));
  }
}

TEST(Adjust, RefusesBadArgumentsWritingNothing) {
  const double p[] = {0.1, 0.2, 0.3};
  const double bad[] = {0.1, 1.5, -0.2};
  const double infinite[] = {0.1, -kInf};
  struct Case {
    const char *label;
    const double *p;
    std::size_t m;
    int method;
    double alpha;
    bool out;
    const char *message;
  } cases[] = {
      {"p NULL", nullptr, 3, TARVEL_ADJUST_BH, 0.05, true, "p = NULL: must point to m = 3 values"},
      {"out NULL", p, 3, TARVEL_ADJUST_BH, 0.05, false, "out = NULL: must point to room for m = 3 values"},
      {"method -1", p, 3, -1, 0.05, true, "method = -1: must be 0 ... 7 (TARVEL_ADJUST_HOLM ... TARVEL_ADJUST_TSBKY)"},
      {"method 8", p, 3, 8, 0.05, true, "method = 8: must be 0 ... 7"},
      {"alpha 0", p, 3, TARVEL_ADJUST_TSBH, 0.0, true, "alpha = 0: the FDR level of TSBH must be in (0, 1)"},
      {"alpha 1", p, 3, TARVEL_ADJUST_TSBH, 1.0, true, "alpha = 1: the FDR level of TSBH must be in (0, 1)"},
      {"alpha NaN", p, 3, TARVEL_ADJUST_TSBH, kNaN, true, "alpha = nan: the FDR level"},
      {"alpha before values", bad, 3, TARVEL_ADJUST_TSBH, -0.5, true, "alpha = -0.5: the FDR level"},
      {"TSBKY alpha 0", p, 3, TARVEL_ADJUST_TSBKY, 0.0, true, "alpha = 0: the FDR level of TSBKY must be in (0, 1)"},
      {"TSBKY alpha 1", p, 3, TARVEL_ADJUST_TSBKY, 1.0, true, "alpha = 1: the FDR level of TSBKY must be in (0, 1)"},
      {"TSBKY alpha inf", p, 3, TARVEL_ADJUST_TSBKY, kInf, true, "alpha = inf: the FDR level of TSBKY"},
      {"value above 1", bad, 3, TARVEL_ADJUST_HOMMEL, 0.05, true,
       "p[1] = 1.5: must be in [0, 1] (NaN marks a missing value)"},
      {"infinite value", infinite, 2, TARVEL_ADJUST_BONFERRONI, 0.05, true, "p[1] = -inf: must be in [0, 1]"},
      {"one bad value", bad + 1, 1, TARVEL_ADJUST_HOLM, 0.05, true, "p[0] = 1.5: must be in [0, 1]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    double out[3] = {-7.0, -7.0, -7.0};
    tarvel_error err;
    EXPECT_EQ(tarvel_adjust(c.p, c.m, c.method, c.alpha, c.out ? out : nullptr, &err), TARVEL_EINVAL);
    EXPECT_EQ(err.status, TARVEL_EINVAL);
    EXPECT_EQ(std::string(err.message).rfind(c.message, 0), 0u) << err.message;
    for (double v : out) EXPECT_EQ(v, -7.0);
  }
  // alpha is read by TSBH and TSBKY alone; nothing to adjust is success.
  tarvel_error err;
  double out[3];
  EXPECT_EQ(tarvel_adjust(p, 3, TARVEL_ADJUST_BH, kNaN, out, &err), TARVEL_OK);
  EXPECT_EQ(tarvel_adjust(nullptr, 0, TARVEL_ADJUST_TSBH, 0.05, nullptr, &err), TARVEL_OK);
  EXPECT_EQ(tarvel_adjust(nullptr, 0, TARVEL_ADJUST_TSBKY, 0.05, nullptr, &err), TARVEL_OK);
  EXPECT_STREQ(err.message, "");
}

TEST(Adjust, NamesAndParsing) {
  const char *names[] = {"holm", "hochberg", "hommel", "bonferroni", "BH", "BY", "TSBH", "TSBKY"};
  static_assert(sizeof names / sizeof names[0] == TARVEL_ADJUST_COUNT, "a name for every method");
  for (int method = 0; method < TARVEL_ADJUST_COUNT; ++method) {
    EXPECT_STREQ(tarvel_adjust_name(method), names[method]);
    int parsed = -1;
    EXPECT_EQ(tarvel_adjust_parse(names[method], &parsed, nullptr), TARVEL_OK);
    EXPECT_EQ(parsed, method);
  }
  EXPECT_EQ(tarvel_adjust_name(-1), nullptr);
  EXPECT_EQ(tarvel_adjust_name(TARVEL_ADJUST_COUNT), nullptr);
  int parsed = -1;
  EXPECT_EQ(tarvel_adjust_parse("fdr", &parsed, nullptr), TARVEL_OK);
  EXPECT_EQ(parsed, TARVEL_ADJUST_BH);
  for (const char *bad : {"bh", "Holm", "none", "", "tsbh", "TSBKY ", static_cast<const char *>(nullptr)}) {
    tarvel_error err;
    parsed = -1;
    EXPECT_EQ(tarvel_adjust_parse(bad, &parsed, &err), TARVEL_EINVAL);
    EXPECT_EQ(parsed, -1);
    EXPECT_NE(std::string(err.message).find("must be holm, hochberg, hommel, bonferroni, BH, BY, fdr, TSBH or TSBKY"),
              std::string::npos);
  }
  EXPECT_EQ(tarvel_adjust_parse("BH", nullptr, nullptr), TARVEL_EINVAL);
}

}  // namespace
