// The host library on arbitrary input: settings drawn from the whole int
// range (most of them refused), samples of any doubles (NaN, infinities,
// values outside [0, 1], negative zero, ties), and every call made on the
// result.  Nothing may crash, print or end the process.  Invariants: a call
// either succeeds or returns a status with a message; a fit has 2 <= r <= k,
// pi0 in [0, 1], a finite MSE (below 0 only by rounding, with pi0 about 0,
// and then a NaN standard error) and n + n_missing equal to the input's
// size; q-values, local FDRs and null p-values lie in [0, 1] (NaN exactly
// where p is NaN) and are non-decreasing in p, under either null.
//
// The same samples go through the functions that need no fit: adjusted
// p-values by every method (refused exactly when a value lies outside
// [0, 1]; in [0, 1], NaN where p is, non-decreasing in p, the in-place
// result the same, Hommel's equal to R's quadratic loop, and the orders
// between methods that hold for every sample), truncated p-values,
// empirical p-values of one half of the sample against the other (equal to
// the plain count), and a column name made of the input's bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "reference/plain_hommel.h"

#include "fuzz_common.h"
#include "tarvel_fdr.h"

namespace {

double any_double(FuzzedDataProvider &in) {
  switch (in.ConsumeIntegralInRange<int>(0, 11)) {
    case 0:
      return std::numeric_limits<double>::quiet_NaN();
    case 1:
      return in.ConsumeBool() ? 0.0 : 1.0;
    case 2:
      return -0.0;
    case 3:
      return static_cast<double>(in.ConsumeIntegralInRange<int>(0, 20)) / 20.0;
    case 4: {
      // Any bit pattern, rarely: most samples stay valid.
      std::uint64_t bits = in.ConsumeIntegral<std::uint64_t>();
      double v;
      std::memcpy(&v, &bits, sizeof v);
      return v;
    }
    default:
      return in.ConsumeProbability<double>();
  }
}

int setting(FuzzedDataProvider &in, int lo, int hi) {
  // Mostly in a range that runs quickly, sometimes anywhere.
  if (in.ConsumeIntegralInRange<int>(0, 15) == 0) return in.ConsumeIntegral<int>();
  return in.ConsumeIntegralInRange<int>(lo, hi);
}

// Checks that out is in [0, 1], NaN exactly where p is, and non-decreasing
// in p.
void check_monotone(const std::vector<double> &p, const std::vector<double> &out) {
  std::vector<std::size_t> idx;
  for (std::size_t i = 0; i < p.size(); ++i) {
    FUZZ_CHECK(std::isnan(p[i]) == std::isnan(out[i]));
    if (!std::isnan(p[i])) {
      FUZZ_CHECK(out[i] >= 0.0 && out[i] <= 1.0);
      idx.push_back(i);
    }
  }
  std::sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) { return p[a] < p[b]; });
  for (std::size_t j = 1; j < idx.size(); ++j) FUZZ_CHECK(out[idx[j - 1]] <= out[idx[j]]);
}

bool valid_p(const std::vector<double> &p, double hi) {
  for (double v : p)
    if (!std::isnan(v) && !(v >= 0.0 && v <= hi)) return false;
  return true;
}

void check_adjust(const std::vector<double> &p, double alpha) {
  const std::size_t n = p.size();
  const bool valid = valid_p(p, 1.0);
  std::vector<std::vector<double>> out(TARVEL_ADJUST_COUNT, std::vector<double>(n));
  tarvel_error err;
  for (int method = 0; method < TARVEL_ADJUST_COUNT; ++method) {
    const tarvel_status st = tarvel_adjust(p.data(), n, method, alpha, out[method].data(), &err);
    FUZZ_CHECK(err.status == st);
    const bool two_stage = method == TARVEL_ADJUST_TSBH || method == TARVEL_ADJUST_TSBKY;
    const bool alpha_ok = !two_stage || (alpha > 0.0 && alpha < 1.0);
    FUZZ_CHECK((st == TARVEL_OK) == (valid && alpha_ok));
    if (st != TARVEL_OK) {
      FUZZ_CHECK(st == TARVEL_EINVAL && err.message[0] != '\0');
      out[method].clear();
      continue;
    }
    check_monotone(p, out[method]);
    std::vector<double> in_place = p;
    FUZZ_CHECK(tarvel_adjust(in_place.data(), n, method, alpha, in_place.data(), nullptr) == TARVEL_OK);
    for (std::size_t i = 0; i < n; ++i) FUZZ_CHECK(std::memcmp(&in_place[i], &out[method][i], sizeof(double)) == 0);
    if (!two_stage)
      for (std::size_t i = 0; i < n; ++i) FUZZ_CHECK(std::isnan(p[i]) || out[method][i] >= p[i]);
  }
  if (!valid) return;
  const auto &holm = out[TARVEL_ADJUST_HOLM], &hochberg = out[TARVEL_ADJUST_HOCHBERG];
  const auto &bonferroni = out[TARVEL_ADJUST_BONFERRONI], &bh = out[TARVEL_ADJUST_BH], &by = out[TARVEL_ADJUST_BY];
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isnan(p[i])) continue;
    FUZZ_CHECK(hochberg[i] <= holm[i] && holm[i] <= bonferroni[i]);
    FUZZ_CHECK(bh[i] <= hochberg[i] && bh[i] <= by[i]);
    // TSBH is BH (in statsmodels' order of operations, within a rounding
    // of R's) times a share of at most 1.
    if (!out[TARVEL_ADJUST_TSBH].empty()) FUZZ_CHECK(out[TARVEL_ADJUST_TSBH][i] <= bh[i] * (1.0 + 1e-12));
  }
  // Hommel's against the quadratic loop, by rank.
  std::vector<std::size_t> idx;
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isnan(p[i])) idx.push_back(i);
  std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) { return p[a] < p[b]; });
  std::vector<double> sorted(idx.size());
  for (std::size_t j = 0; j < idx.size(); ++j) sorted[j] = p[idx[j]] + 0.0;
  const std::vector<double> want = tarvel_test::plain_hommel_sorted(sorted);
  for (std::size_t j = 0; j < idx.size(); ++j) {
    const double got = out[TARVEL_ADJUST_HOMMEL][idx[j]];
    FUZZ_CHECK(std::fabs(got - want[j]) <= 1e-12 * want[j]);
  }
}

void check_truncated(const std::vector<double> &p, double t) {
  std::vector<double> out(p.size());
  const tarvel_status st = tarvel_truncated_pvalues(p.data(), p.size(), t, out.data(), nullptr);
  const bool t_ok = t > 0.0 && t <= 1.0;
  FUZZ_CHECK((st == TARVEL_OK) == (t_ok && (p.empty() || valid_p(p, t))));
  if (st != TARVEL_OK) return;
  for (std::size_t i = 0; i < p.size(); ++i)
    FUZZ_CHECK(std::isnan(p[i]) ? std::isnan(out[i]) : (out[i] == p[i] / t && out[i] <= 1.0));
}

void check_empirical(const std::vector<double> &all) {
  const std::size_t m = all.size() / 2;
  const std::vector<double> stat(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(m));
  const std::vector<double> null(all.begin() + static_cast<std::ptrdiff_t>(m), all.end());
  std::vector<double> p(m);
  tarvel_error err;
  const tarvel_status st = tarvel_empirical_pvalues(stat.data(), m, null.data(), null.size(), p.data(), &err);
  bool valid = !null.empty();
  for (double v : null) valid = valid && std::isfinite(v);
  for (double v : stat) valid = valid && (std::isfinite(v) || std::isnan(v));
  FUZZ_CHECK((st == TARVEL_OK) == valid);
  if (st != TARVEL_OK) {
    FUZZ_CHECK(err.message[0] != '\0');
    return;
  }
  for (std::size_t i = 0; i < m; ++i) {
    if (std::isnan(stat[i])) {
      FUZZ_CHECK(std::isnan(p[i]));
      continue;
    }
    std::size_t above = 0;
    for (double v : null) above += v > stat[i] ? 1 : 0;
    FUZZ_CHECK(p[i] == static_cast<double>(std::max<std::size_t>(above, 1)) / static_cast<double>(null.size()));
  }
}

void check_column(const std::string &name) {
  const int kind = tarvel_column_kind(name.c_str());
  FUZZ_CHECK(kind == TARVEL_COLUMN_OTHER || kind == TARVEL_COLUMN_P || kind == TARVEL_COLUMN_ADJUSTED);
  const char *names[] = {"gene", name.c_str(), "P.Value"};
  char message[TARVEL_MESSAGE_SIZE];
  const int warned = tarvel_column_warning(name.c_str(), names, 3, message, sizeof message);
  FUZZ_CHECK(warned == (kind == TARVEL_COLUMN_ADJUSTED ? 1 : 0));
  FUZZ_CHECK(std::memchr(message, '\0', sizeof message) != nullptr);
  FUZZ_CHECK((message[0] != '\0') == (warned == 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  tarvel_settings s = tarvel_settings_default();
  s.r_start = setting(in, 1, 12);
  s.k_start = setting(in, 2, 30);
  s.k_limit = setting(in, -3, 40);
  s.rise_tolerance = setting(in, -1, 5);
  s.patience = setting(in, -2, 4);
  s.criterion = setting(in, -1, 2);
  s.heights = setting(in, -1, 2);
  s.null = setting(in, -1, 2);
  const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 300);
  std::vector<double> p(n);
  for (double &v : p) v = any_double(in);

  check_adjust(p, in.ConsumeBool() ? 0.05 : any_double(in));
  check_truncated(p, in.ConsumeBool() ? 1.0 : any_double(in));
  check_empirical(p);
  check_column(in.ConsumeRandomLengthString(24));

  // Valid settings with a large k make a search of seconds: the search's
  // cost, not its behaviour, so such inputs stop here.
  if (tarvel_settings_check(&s, nullptr) == TARVEL_OK && (s.k_start > 64 || s.k_limit > 64)) return 0;

  tarvel_error err;
  std::memset(&err, 0x5a, sizeof err);
  tarvel_fit *fit = nullptr;
  const tarvel_status st = tarvel_fit_create(p.data(), n, &s, &fit, &err);
  FUZZ_CHECK(err.status == st);
  FUZZ_CHECK(std::memchr(err.message, '\0', sizeof err.message) != nullptr);
  if (st != TARVEL_OK) {
    FUZZ_CHECK(fit == nullptr);
    FUZZ_CHECK(err.message[0] != '\0');
    return 0;
  }
  FUZZ_CHECK(fit != nullptr);
  const int r = tarvel_fit_r(fit);
  const int k = tarvel_fit_k(fit);
  FUZZ_CHECK(r >= 2 && r <= k);
  const double pi0 = tarvel_fit_pi0(fit);
  FUZZ_CHECK(pi0 >= 0.0 && pi0 <= 1.0);
  // The criterion's value may fall below 0 by rounding when pi0 is about 0;
  // its root is then NaN, never a number below 0.
  const double mse = tarvel_fit_mse(fit);
  const double rmse = tarvel_fit_rmse(fit);
  const double se = tarvel_fit_pi0_se(fit);
  FUZZ_CHECK(std::isfinite(mse));
  // A degenerate sample reports pi0 = 1 with NaN errors.
  const bool degenerate = (tarvel_fit_warnings(fit) & TARVEL_WARN_DEGENERATE) != 0;
  FUZZ_CHECK(degenerate ? (std::isnan(se) && std::isnan(rmse) && pi0 == 1.0)
                        : mse >= 0.0 ? rmse == std::sqrt(mse) : (std::isnan(rmse) && mse > -1e-6 && pi0 < 0.01));
  FUZZ_CHECK(degenerate || (std::isfinite(se) && se >= 0.0));
  FUZZ_CHECK(tarvel_fit_n(fit) + tarvel_fit_n_missing(fit) == n);
  const double pq = tarvel_fit_pi0_q(fit);
  FUZZ_CHECK(pq > 0.0 && pq <= 1.0);

  // The null: no estimate (sides 0, NaN), or one of the two families with
  // a positive spread; a fit made with the empirical null has one.  Its
  // null p-values are F0 of p: in [0, 1], NaN where p is, non-decreasing.
  const int sides = tarvel_fit_null_sides(fit);
  FUZZ_CHECK(sides >= 0 && sides <= 2);
  if (sides == 0) {
    FUZZ_CHECK(std::isnan(tarvel_fit_null_spread(fit)) && std::isnan(tarvel_fit_null_centre(fit)));
    FUZZ_CHECK(s.null == TARVEL_NULL_THEORETICAL);
  } else {
    const double spread = tarvel_fit_null_spread(fit);
    FUZZ_CHECK(spread > 0.0 && std::isfinite(spread) && std::isfinite(tarvel_fit_null_centre(fit)));
    FUZZ_CHECK(tarvel_fit_null_spread_se(fit) >= 0.0 && tarvel_fit_null_centre_se(fit) >= 0.0);
  }
  std::vector<double> out(n);
  FUZZ_CHECK(tarvel_fit_null_p(fit, p.data(), n, out.data(), &err) == TARVEL_OK);
  check_monotone(p, out);
  for (int mode : {TARVEL_Q_SAFE, TARVEL_Q_BH}) {
    FUZZ_CHECK(tarvel_fit_qvalues(fit, mode, p.data(), n, out.data(), &err) == TARVEL_OK);
    check_monotone(p, out);
  }
  FUZZ_CHECK(tarvel_lfdr(fit, p.data(), n, out.data(), &err) == TARVEL_OK);
  check_monotone(p, out);
  // In place, the same values.
  std::vector<double> in_place = p;
  FUZZ_CHECK(tarvel_lfdr(fit, in_place.data(), n, in_place.data(), &err) == TARVEL_OK);
  for (std::size_t i = 0; i < n; ++i) FUZZ_CHECK(std::memcmp(&in_place[i], &out[i], sizeof out[i]) == 0);

  const double grid[] = {0.0, 0.25, 0.5, 0.75, 1.0};
  double dens[5];
  for (int which : {TARVEL_DENSITY_BERNSTEIN, TARVEL_DENSITY_LFDR}) {
    FUZZ_CHECK(tarvel_fit_density(fit, which, grid, 5, dens, &err) == TARVEL_OK);
    for (double d : dens) FUZZ_CHECK(std::isfinite(d));
  }
  std::size_t count = 0;
  double largest = 0.0;
  FUZZ_CHECK(tarvel_fit_qvalues(fit, TARVEL_Q_SAFE, p.data(), n, out.data(), &err) == TARVEL_OK);
  FUZZ_CHECK(tarvel_discoveries(p.data(), out.data(), n, 0.05, &count, &largest, &err) == TARVEL_OK);
  FUZZ_CHECK(count <= tarvel_fit_n(fit));
  FUZZ_CHECK(count == 0 ? std::isnan(largest) : (largest >= 0.0 && largest <= 1.0));
  tarvel_fit_free(fit);
  return 0;
}
