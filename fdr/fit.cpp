// The fit: validation of the sample and the settings, the search with its
// path, the estimate at the chosen pair, the warnings and the density behind
// the local FDR, kept in one immutable object; and what is read off a fit:
// the densities, the local FDR, the q-values of each mode and their pi0.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <unordered_set>
#include <vector>

#include "bernstein/basis_store.h"
#include "bernstein/row.h"
#include "error.h"
#include "frame/fault.h"
#include "lfdr_density.h"
#include "null.h"
#include "pi0_se.h"
#include "safe_pi0.h"
#include "search/path.h"
#include "search/rules.h"
#include "search/search.h"
#include "settings.h"
#include "tally.h"
#include "search/prepared_sample.h"
#include "tarvel.h"
#include "tarvel_fdr.h"

struct tarvel_fit {
  tarvel_settings settings;
  int r;
  int k;
  double pi0;      // what is reported: the raw estimate clamped to [0, 1], or 1 for a degenerate sample
  double pi0_raw;  // as the search's pass formed it
  double mse;      // the criterion at (r, k)
  double pi0_se;   // the standard error of pi0_raw over independent samples at (r, k)
  std::size_t n;
  std::size_t n_missing;
  unsigned warnings;  // all but those on the null, which are read off the null's estimate
  bool degenerate;              // TARVEL_WARN_DEGENERATE: no estimate is read off the sample
  std::vector<double> heights;  // the cell heights at (r, k): the density's coefficients
  std::vector<double> lg;       // gammln(m), m = 0 .. k + 1 (entry 0 unused)
  tarvel::search::Path path;    // every (r, k, criterion) the search evaluated, in order
  tarvel_fdr::LazyLfdrDensity lfdr;  // fitted when the local FDR or its density is first read
  tarvel_fdr::SafePi0 pi0_q;
  tarvel_fdr::LazyNullEstimate null;  // of the values as given, before any mapping; formed at its first use
  bool mapped = false;            // the fit is of the values mapped through the estimated null
};

// Basis values kept across the fits of one caller (tarvel_workspace_create),
// and whether a call is using them: a workspace serves one call at a time.
struct tarvel_workspace {
  explicit tarvel_workspace(std::uint64_t budget) : store(budget) {}
  tarvel::BasisStore store;
  std::atomic<bool> busy{false};
};

namespace tarvel_fdr {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Thresholds of the warnings.
constexpr std::size_t kFewValues = 1000;
constexpr double kManyOnes = 0.05;
constexpr std::size_t kUpperFrom = 20;

// The most bytes of basis values a fit keeps for its own passes and its
// standard error (the default settings' degrees, up to 99, take about 8
// MB), and a workspace across fits.  Degrees past them are evaluated as
// they are needed.
constexpr std::uint64_t kFitStoreBudget = std::uint64_t{8} << 20;
constexpr std::uint64_t kWorkspaceBudget = std::uint64_t{64} << 20;

// A workspace claimed for the length of one call; held is false when
// another call holds it.
class Claim {
 public:
  explicit Claim(tarvel_workspace *ws)
      : ws_(ws), held_(ws == nullptr || !ws->busy.exchange(true, std::memory_order_acquire)) {}
  ~Claim() {
    if (ws_ != nullptr && held_) ws_->busy.store(false, std::memory_order_release);
  }
  Claim(const Claim &) = delete;
  Claim &operator=(const Claim &) = delete;
  bool held() const { return held_; }
  tarvel::BasisStore *store() const { return ws_ != nullptr ? &ws_->store : nullptr; }

 private:
  tarvel_workspace *ws_;
  bool held_;
};

tarvel_status workspace_in_use(tarvel_error *err) {
  return fail(err, TARVEL_EINVAL,
              "workspace: in use by another call (a workspace serves one call at a time: one per thread)");
}

// A degenerate sample holds fewer than this many distinct values (or is too
// small for its pair, see is_degenerate).
constexpr std::size_t kDegenerateBelow = 3;

// TARVEL_WARN_PI0_ABOVE_ONE: the raw estimate exceeds 1 by more than
// max(kAboveOneMargin, kAboveOneErrors * se).  Measured on simulated samples
// (default settings): over 20000 uniform samples at each n of 10, 20, 50,
// 100, 200, 500, 1000, 2000, 5000 and 10000, 4000 at 10^5 and 1000 at 10^6,
// and 5000 samples at each of 10, 50, 200, 1000, 5000, 10^4 (1000 at 10^5,
// 200 at 10^6) of uniform values rounded to 2 or 3 decimals and of a 95%
// null mixture, the warning fired on at most 0.02% of the samples at any n
// (0.01% on plain uniform samples), never on a mixture with pi0 = 0.8.  On
// p-values that pile up near 1 it fires on 87% or more of the samples from
// 200 values on for p = U^(1/2) (raw pi0 about 1.8) and 92% for U^(1/3)
// (about 2.6), on 99% from 500 values on for a two-sided z-test whose
// statistic has standard deviation 0.7 (about 1.4), and on 99% from 5000
// values on for one of standard deviation 0.9 (about 1.1).  One standard
// error less (1.5) raised the false alarms to 0.18%.
constexpr double kAboveOneMargin = 0.05;
constexpr double kAboveOneErrors = 2.0;

// Whether the estimated null departs from the theoretical one beyond its
// uncertainty: what the null warnings test, and what decides whether a fit
// asked for the empirical null maps its values (see departs()).
//
// The null warnings: NULL_WIDE when s - 1 > max(kNullSpreadMargin,
// kNullErrors se(s)), NULL_NARROW when 1 - s > max(kNullSpreadMargin,
// kNullErrors se(s)), NULL_SHIFTED when |mu| > max(kNullCentreMargin,
// kNullErrors se(mu)), read from kNullWarnFrom values in the region
// (p >= 0.1875) on.  Measured with bench/null_warnings.cpp (seeded, default
// settings; 1000 samples at m = 200, 1000 and 2000, 400 at 10^4, 60 at 10^5
// and 8 at 10^6), the share of samples with any null warning:
//  - uniform samples: at most 0.6% at any m (none at 200 values, where no
//    warning is read);
//  - pi0 = 0.9 with one- or two-sided normal shifts of 1.5, 2.5 or 3.5 or
//    Beta(0.2, 0.35 or 0.5, 1) alternatives: at most 1.5% (a one-sided
//    shift of 1.5 at 2000 values; 1 of 60 at 10^5 twice);
//  - pi0 = 0.7 and 0.5 with shifts of 3.5: at most 1.5%;
//  - pi0 = 0.7 and 0.5 with the weak alternatives (shifts of 1.5 and 2.5,
//    the Beta ones): NULL_WIDE on up to every sample from 10^4 values on
//    (0 to 57% at 2000), the spread estimated at 1.08 to 1.6 (up to 2.5,
//    with the centre moved as well, for a one-sided shift of 1.5 at
//    pi0 = 0.5).  Such alternatives put into the region what a wider null
//    does, and no margin that still lets a spread of 1.2 be seen tells them
//    apart.
// On nulls whose z has spread 1.2 (pi0 1 and 0.9, alternatives shifted by
// 3): NULL_WIDE on 79 to 82% of one-sided samples of 1000 values, 87 to 88%
// at 2000 and 99% or more from 10^4; on two-sided ones 19 to 24% at 2000,
// 90 to 96% at 10^4 and all from 10^5.  Spread 0.8: NULL_NARROW on 97 to
// 99% (one-sided) and 90 to 95% (two-sided) at 2000, 98.8% or more from
// 10^4.
// With two standard errors in place of 2.5 the two-sided spread of 1.2 is
// seen on 58 to 70% of samples of 2000 values, but a one-sided shift of 1.5
// at pi0 = 0.9 then warns on 12% (its two-sided spread is 1.08 at any m);
// and at 2 standard errors about 6% of uniform samples of 200 values warn,
// which with 2.5 is still 3%: hence no warning below 500 values in the
// region.  The spread's margin of 0.15 covers that 1.08 and its kind at
// pi0 = 0.9 (1.02 to 1.05 for the other alternatives); the centre's 0.3
// covers the one-sided centre that weak alternatives give (0.23 for a
// shift of 1.5 at pi0 = 0.7, at any m).
constexpr double kNullSpreadMargin = 0.15;
constexpr double kNullCentreMargin = 0.3;
constexpr double kNullErrors = 2.5;
constexpr std::uint64_t kNullWarnFrom = 500;

// Why the pi0 of a mode is what it is.
constexpr const char *kReasonEstimate = "the estimate of pi0";
constexpr const char *kReasonAdaptive = "the estimate of pi0 (adaptive q-values)";
constexpr const char *kReasonBh = "pi0 = 1: Benjamini-Hochberg q-values, as asked";
constexpr const char *kReasonDegenerate =
    "the sample cannot carry an estimate: pi0 = 1, Benjamini-Hochberg q-values";

tarvel_status core_failure(tarvel_error *err, tarvel::Fault f, const char *during) {
  if (tarvel::is_memory(f)) return fail(err, TARVEL_ENOMEM, "out of memory during %s", during);
  if (f == tarvel::Fault::betacf)
    return fail(err, TARVEL_ENOCONV, "the incomplete beta function did not converge during %s", during);
  return fail(err, TARVEL_EINTERNAL, "internal error during %s: %s", during, tarvel::message_of(f));
}

bool is_valid_p(double v) { return v >= 0.0 && v <= 1.0; }

// What one pass over the sample learns: the NaN values, the first value
// outside [0, 1], the values exactly 1 and whether any lies in the upper
// part.  The validation and the warnings share it, so a fit reads the
// caller's array once before the search.
struct Survey {
  std::size_t missing = 0;
  std::size_t ones = 0;
  bool upper = false;
  std::size_t bad = SIZE_MAX;  // index of the first value outside [0, 1]
};

// What the warnings and the degenerate case read of a sample, from an
// array (survey) or from a tally.
struct SampleFacts {
  std::uint64_t n = 0;      // values used
  std::uint64_t ones = 0;   // values equal to 1
  std::uint64_t upper = 0;  // values >= kUpperPart (only whether any is read)
  std::size_t distinct = 0; // distinct values, exact up to kFewDistinct + 1
};

Survey survey(const double *p, std::size_t n) {
  Survey s;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = p[i];
    if (std::isnan(v)) {
      ++s.missing;
      continue;
    }
    if (!is_valid_p(v)) {
      s.bad = i;
      return s;
    }
    s.ones += v == 1.0 ? 1 : 0;
    s.upper = s.upper || v >= kUpperPart;
  }
  return s;
}

// The number of distinct values among v[0 .. n-1] (-0.0 counted as 0.0),
// exact up to kFewDistinct + 1 and kFewDistinct + 1 beyond: most samples
// get there within the first few hundred values.
std::size_t distinct_up_to_threshold(const double *v, std::size_t n) {
  std::unordered_set<double> seen;
  for (std::size_t i = 0; i < n && seen.size() <= kFewDistinct; ++i) seen.insert(v[i] == 0.0 ? 0.0 : v[i]);
  return seen.size();
}

// Whether the sample cannot carry an estimate at the pair (r, k): fewer than
// kDegenerateBelow distinct values, or so few values that the r upper cells
// [1 - r/k, 1], where pi0 is read, would hold fewer than one of them even if
// every value were null (n r < k).  On such samples the estimate is an
// artefact of the search (e.g. pi0 = 3.5e-10 with a standard error of 6e-5
// for one value, or for a few uniform values whose search runs to large k);
// of 20000 samples of uniform values per size, the second condition met
// 2.8% at 10 values and 0.1% at 20, nearly all with a raw pi0 of about 0,
// and none from 50 values on.
bool is_degenerate(std::size_t distinct, std::uint64_t n, int r, int k) {
  // n r < k, without overflow for any n: k <= 1000 and r >= 1.
  return distinct < kDegenerateBelow || (n < static_cast<std::uint64_t>(k) &&
                                         n * static_cast<std::uint64_t>(r) < static_cast<std::uint64_t>(k));
}

unsigned sample_warnings(const SampleFacts &s) {
  unsigned w = 0;
  if (s.n < kFewValues) w |= TARVEL_WARN_FEW_VALUES;
  if (static_cast<double>(s.ones) >= kManyOnes * static_cast<double>(s.n)) w |= TARVEL_WARN_MANY_ONES;
  if (s.upper == 0 && s.n >= kUpperFrom) w |= TARVEL_WARN_NO_UPPER;
  // Ties among few distinct values; a small sample of distinct values is
  // no sign of discrete or rounded p-values.
  if (s.distinct <= kFewDistinct && s.distinct < s.n) w |= TARVEL_WARN_FEW_DISTINCT;
  return w;
}

// The warnings on the estimate itself.  A degenerate sample reports pi0 as
// 1 whatever its raw estimate, so the two warnings on how the raw estimate
// was clamped do not apply to it.
unsigned estimate_warnings(const tarvel_fit &fit) {
  unsigned w = 0;
  // The search's own rules say which degrees it could visit.
  const tarvel_settings &s = fit.settings;
  if (tarvel::search::runs_any_pass(s.k_start, s.k_limit, s.patience)) {
    const tarvel::search::DegreeRange visited = tarvel::search::visited_degrees(s.k_start, s.k_limit);
    if (fit.k == visited.lo || fit.k == visited.hi) w |= TARVEL_WARN_K_AT_BOUND;
  }
  if (fit.degenerate) return w | TARVEL_WARN_DEGENERATE;
  if (fit.pi0_raw < 0.0) w |= TARVEL_WARN_PI0_NEGATIVE;
  // Measured with the criterion's root, which it keeps.
  const double rmse = tarvel_fit_rmse(&fit);
  if (std::isfinite(rmse) && fit.pi0_raw > 1.0 + std::max(kAboveOneMargin, kAboveOneErrors * rmse))
    w |= TARVEL_WARN_PI0_ABOVE_ONE;
  return w;
}

// The warnings on the estimated null (see kNullSpreadMargin).
unsigned null_warnings(const NullEstimate &e) {
  if (e.sides == 0 || e.region < kNullWarnFrom) return 0;
  unsigned w = 0;
  const double spread_bar = std::max(kNullSpreadMargin, kNullErrors * e.spread_se);
  if (e.spread - 1.0 > spread_bar) w |= TARVEL_WARN_NULL_WIDE;
  if (1.0 - e.spread > spread_bar) w |= TARVEL_WARN_NULL_NARROW;
  // A centre held at 0 (two-sided) has an infinite standard error at worst,
  // which the comparison treats as it should.
  if (std::fabs(e.centre) > std::max(kNullCentreMargin, kNullErrors * e.centre_se)) w |= TARVEL_WARN_NULL_SHIFTED;
  return w;
}

// F0(p) of the fit: p itself unless the fit maps its values.
// A fit asked for the empirical null maps its values through the estimate
// only where the estimate departs from N(0, 1) as the warnings test it, and
// otherwise keeps the theoretical null.  Mapping on every sample cost power
// wherever the theoretical null is right, because alternatives in the region
// widen the estimate (spread 1.02 to 1.05 at pi0 = 0.9 with normal shifts of
// 2.5, 1.08 to 1.13 at pi0 = 0.7): on 60 samples a cell with the default
// q-values at 0.05, one- and two-sided shifts of 2.5 at pi0 = 0.9 lost 15 to
// 23% of their power (0.355 to 0.295-0.303, 0.235-0.244 to 0.189-0.190) and
// at pi0 = 0.7 31 to 50%, against none and at most 13% (two-sided, 20000
// values, where NULL_WIDE fires) with this rule.  On nulls of spread 1.2 and
// one factor shared by all tests (weight 0.3) the realised FDR was the same
// with both rules where the warnings fire (0.014 to 0.045 at 20000 values),
// and higher with this one where they often do not (two-sided spread 1.2 at
// 2000 values: 0.165 against 0.040).
//
// The null the values are mapped through never makes them smaller: its
// spread is at least 1 and a one-sided centre at least 0 (a two-sided centre
// is), so F0(p) >= p wherever a value can be a discovery, and the empirical
// null only ever takes discoveries away.  A narrower null is not mapped:
// discrete tests (Fisher's exact, rank-sum tests with few observations) read
// as one (spread 0.48 and 0.81), and their ties and heavier tail are not a
// normal's; mapped through the narrow estimate, the default q-values' FDR
// at 0.05 was 0.30 to 1.00 on Fisher's tests of 2000 and 20000 values and
// 0.11 to 0.22 on rank-sum tests, against 0.003 to 0.02 unmapped.
NullEstimate mapped_null(const NullEstimate &e) {
  NullEstimate used = e;
  used.spread = std::max(1.0, e.spread);
  if (e.sides == 1) used.centre = std::max(0.0, e.centre);
  return used;
}

bool departs(const NullEstimate &e) {
  if ((null_warnings(e) & (TARVEL_WARN_NULL_WIDE | TARVEL_WARN_NULL_SHIFTED)) == 0) return false;
  const NullEstimate used = mapped_null(e);
  return used.spread > 1.0 || used.centre > 0.0;
}

double null_of(const tarvel_fit &fit, double p) {
  if (!fit.mapped) return p;
  const NullEstimate used = mapped_null(fit.null.get());
  return null_cdf(used.sides, used.centre, used.spread, p);
}

// out[i] = F0(p[i]) under the null a fit that maps its values uses (NaN
// stays NaN; every p in [0, 1]); out may be p.
void map_through_null(const NullEstimate &e, const double *p, std::size_t m, double *out) {
  const NullEstimate used = mapped_null(e);
  for (std::size_t i = 0; i < m; ++i)
    out[i] = std::isnan(p[i]) ? p[i] : null_cdf(used.sides, used.centre, used.spread, p[i]);
}

// The part of a fit that follows the search: the reported pi0, the
// warnings, what the density behind the local FDR is fitted from (the
// density itself is fitted at its first use) and the pi0 of the q-values.
// The density is fitted from the fine-bin counts of the values fitted
// (lfdr_bin_count() of them), or, given values[0 .. n-1] of a small
// sample, from the fine bins of the values kept in their place (fine is
// then not read).
void finish(tarvel_fit &fit, const SampleFacts &facts, std::vector<std::uint64_t> fine,
            const double *values = nullptr) {
  fit.lg.assign(static_cast<std::size_t>(fit.k) + 2, 0.0);
  for (int m = 1; m <= fit.k + 1; ++m) fit.lg[static_cast<std::size_t>(m)] = gammln(static_cast<double>(m));
  fit.degenerate = is_degenerate(facts.distinct, facts.n, fit.r, fit.k);
  fit.pi0 = fit.degenerate ? 1.0 : fit.pi0_raw < 0.0 ? 0.0 : fit.pi0_raw > 1.0 ? 1.0 : fit.pi0_raw;
  fit.warnings = sample_warnings(facts) | estimate_warnings(fit);
  if (fit.degenerate) {
    // No density is fitted: the local FDR is 1 everywhere.
    fit.pi0_q = SafePi0{1.0, kReasonDegenerate};
  } else {
    if (values != nullptr)
      fit.lfdr.keep_values(values, static_cast<std::size_t>(facts.n), fit.pi0);
    else
      fit.lfdr.keep(std::move(fine), static_cast<std::size_t>(facts.n), fit.pi0);
    fit.pi0_q = safe_pi0(fit.pi0, tarvel_fit_pi0_se(&fit), static_cast<std::size_t>(facts.n));
  }
}

// A new fit with its settings and room for the heights of any k the search
// can choose.
std::unique_ptr<tarvel_fit> new_fit(const tarvel_settings &settings, std::uint64_t n, std::uint64_t missing) {
  auto fit = std::make_unique<tarvel_fit>();
  fit->heights.assign(static_cast<std::size_t>(std::max(settings.k_start, settings.k_limit)) + 1, 0.0);
  fit->settings = settings;
  fit->n = static_cast<std::size_t>(n);
  fit->n_missing = static_cast<std::size_t>(missing);
  return fit;
}

// The fit of values[0 .. used-1] (no NaN, every value in [0, 1], 1 <= used
// <= 2^31 - 1), `missing` NaN values having been left out.
// The counts of values[0 .. n-1] in the fine bins of the local-FDR density:
// what both the null's estimate and the density read, so a fit of values
// that are not mapped counts them once for the two.
std::vector<std::uint64_t> fine_counts(const double *values, std::size_t n) {
  std::vector<std::uint64_t> fine(lfdr_bin_count(), 0);
  lfdr_count_bins(values, n, fine.data());
  return fine;
}

// fine: the fine-bin counts of the values when the caller has them, or
// empty (they are counted here then): the density is fitted from them, the
// same bits as from the values.  null: the null's estimate when it is known
// already, or nullptr: it is then formed from the fine-bin counts of the
// values when it is first read.
tarvel_status fit_values(const double *values, std::size_t used, std::size_t missing, const SampleFacts &facts,
                         const tarvel_settings &settings, const NullEstimate *null, bool mapped,
                         std::vector<std::uint64_t> fine, tarvel_fit **out, tarvel_error *err,
                         tarvel::BasisStore *store) {
  tarvel::BasisStore own(kFitStoreBudget);
  if (store == nullptr) store = &own;
  auto fit = new_fit(settings, used, missing);
  if (null != nullptr) {
    fit->null.set(*null);
  } else {
    if (fine.empty()) fine = fine_counts(values, used);
    fit->null.keep_fine(fine.data());
  }
  fit->mapped = mapped;
  tarvel::search::Pair pair{};
  // The counts at the pair's grid points, for the standard error, come
  // from the search's own reading of the sample (the same counts as
  // grid_counts).
  std::vector<std::uint64_t> at_or_below(fit->heights.size() + 1);
  const tarvel::Fault f = tarvel::search::find_pair_and_estimate(
      values, static_cast<int>(used), core_settings(settings), pair, fit->heights.data(), &fit->pi0_raw, &fit->mse,
      &fit->path, at_or_below.data(), store);
  if (f != tarvel::Fault::none) return core_failure(err, f, "the search and the estimate at its pair");
  fit->heights.resize(static_cast<std::size_t>(pair.k));
  fit->r = pair.r;
  fit->k = pair.k;
  fit->pi0_se = pi0_standard_error(at_or_below.data(), static_cast<double>(used), pair.r, pair.k,
                                   settings.heights == TARVEL_HEIGHTS_SMOOTHED, store);
  // A small sample keeps the fine bin of each value (2 bytes a value) for
  // its density rather than the counts of every bin (about 75 KB).
  if (used <= LazyLfdrDensity::kValuesKeptUpTo) {
    finish(*fit, facts, {}, values);
  } else {
    if (fine.empty()) fine = fine_counts(values, used);
    finish(*fit, facts, std::move(fine));
  }
  *out = fit.release();
  return succeed(err);
}

// The fit of a tally that counts its values: the search reads the
// distribution function from the grid counts, the density from the bins.
// null: as fit_values has it, the tally's fine bins read in its place.
tarvel_status fit_counted(const tarvel_tally &t, const SampleFacts &facts, const tarvel_settings &settings,
                          const NullEstimate *null, bool mapped, tarvel_fit **out, tarvel_error *err,
                          tarvel::BasisStore *store) {
  tarvel::BasisStore own(kFitStoreBudget);
  if (store == nullptr) store = &own;
  auto fit = new_fit(settings, t.n, t.n_missing);
  if (null != nullptr)
    fit->null.set(*null);
  else
    fit->null.keep_fine(t.bins.data());
  fit->mapped = mapped;
  tarvel::Fault f = tarvel::Fault::none;
  tarvel::PreparedSample prepared;
  if (!prepared.prepare_counts(*t.points, t.grid.data(), f)) return core_failure(err, f, "the tally's counts");
  tarvel::search::Pair pair{};
  f = tarvel::search::find_pair_and_estimate_counts(prepared, static_cast<double>(t.n), core_settings(t.settings),
                                                    pair, fit->heights.data(), &fit->pi0_raw, &fit->mse,
                                                    &fit->path, store);
  if (f != tarvel::Fault::none) return core_failure(err, f, "the search and the estimate at its pair");
  fit->heights.resize(static_cast<std::size_t>(pair.k));
  fit->r = pair.r;
  fit->k = pair.k;
  std::vector<std::uint64_t> at_or_below(static_cast<std::size_t>(pair.k) + 1);
  for (int j = 0; j <= pair.k; ++j)
    at_or_below[static_cast<std::size_t>(j)] =
        prepared.count_le(static_cast<double>(j) / static_cast<double>(pair.k));
  fit->pi0_se = pi0_standard_error(at_or_below.data(), static_cast<double>(t.n), pair.r, pair.k,
                                   t.settings.heights == TARVEL_HEIGHTS_SMOOTHED, store);
  finish(*fit, facts, t.bins);
  *out = fit.release();
  return succeed(err);
}

// What the warnings read of values[0 .. n-1] (no NaN), for values mapped
// through the null.
SampleFacts facts_of(const double *values, std::size_t n) {
  SampleFacts f;
  f.n = n;
  for (std::size_t i = 0; i < n; ++i) {
    f.ones += values[i] == 1.0 ? 1 : 0;
    f.upper += values[i] >= kUpperPart ? 1 : 0;
  }
  f.upper = f.upper > 0 ? 1 : 0;
  f.distinct = distinct_up_to_threshold(values, n);
  return f;
}

// Why a fit asked for the empirical null has none.
tarvel_status no_null(tarvel_error *err, const NullEstimate &e) {
  if (e.region < kNullMinRegion)
    return fail(err, TARVEL_EINVAL,
                "null = empirical: %llu values at or above %g, the estimate of the null needs at least %llu",
                static_cast<unsigned long long>(e.region), kNullFrom,
                static_cast<unsigned long long>(kNullMinRegion));
  return fail(err, TARVEL_EINVAL,
              "null = empirical: the %llu values at or above %g give no estimate of the null (they fill fewer than 3 "
              "of its bins, or fit neither family within centre -5 ... 5 and spread 0.25 ... 4)",
              static_cast<unsigned long long>(e.region), kNullFrom);
}

// The fit of a tally.  given: the null to record in place of the tally's
// own estimate; the tally then counts values already mapped through it and
// the fit records `recorded` as its settings (a fit of more values than the
// core counts, see create_large).
tarvel_status from_tally_with(const tarvel_tally *t, const NullEstimate *given, const tarvel_settings *recorded,
                              tarvel_fit **out, tarvel_error *err, tarvel::BasisStore *store = nullptr) {
  if (out == nullptr) return fail(err, TARVEL_EINVAL, "fit: the output pointer must not be NULL");
  *out = nullptr;
  if (t == nullptr) return fail(err, TARVEL_EINVAL, "tally: must not be NULL");
  if (t->n == 0)
    return fail(err, TARVEL_EINVAL, "tally: no values (n = 0, %llu NaN left out)",
                static_cast<unsigned long long>(t->n_missing));
  const bool empirical = t->settings.null == TARVEL_NULL_EMPIRICAL;
  SampleFacts facts;
  facts.n = t->n;
  facts.ones = t->ones;
  facts.upper = t->upper;
  facts.distinct = std::min(t->distinct.size(), kDistinctKept);
  if (!t->counted) {
    std::vector<std::uint64_t> fine = fine_counts(t->held.data(), t->held.size());
    // The theoretical null's fit estimates the null when it is first read.
    if (!empirical)
      return fit_values(t->held.data(), t->held.size(), static_cast<std::size_t>(t->n_missing), facts, t->settings,
                        nullptr, false, std::move(fine), out, err, store);
    const NullEstimate null = estimate_null_of_fine(fine.data());
    if (null.sides == 0) return no_null(err, null);
    if (!departs(null))
      return fit_values(t->held.data(), t->held.size(), static_cast<std::size_t>(t->n_missing), facts, t->settings,
                        &null, false, std::move(fine), out, err, store);
    std::vector<double> mapped(t->held.size());
    map_through_null(null, t->held.data(), t->held.size(), mapped.data());
    return fit_values(mapped.data(), mapped.size(), static_cast<std::size_t>(t->n_missing),
                      facts_of(mapped.data(), mapped.size()), t->settings, &null, true, {}, out, err, store);
  }
  if (empirical)
    return fail(err, TARVEL_EINVAL,
                "null = empirical: this tally counts its %llu values (mode 1), which cannot be mapped through the "
                "estimated null; fit the values, or the tally with the theoretical null (which estimates the null "
                "too)",
                static_cast<unsigned long long>(t->n));
  if (given != nullptr) return fit_counted(*t, facts, *recorded, given, departs(*given), out, err, store);
  return fit_counted(*t, facts, t->settings, nullptr, false, out, err, store);
}

tarvel_status from_tally(const tarvel_tally *t, tarvel_fit **out, tarvel_error *err,
                         tarvel::BasisStore *store = nullptr) {
  return from_tally_with(t, nullptr, nullptr, out, err, store);
}

// More values than the core's int counts: the fit of their tally, the same
// formulas with the counts as doubles.  With the empirical null the null is
// estimated from the values first and the tally counts the mapped values.
tarvel_status create_large(const double *p, std::size_t n, const tarvel_settings &settings, tarvel_fit **out,
                           tarvel_error *err) {
  const bool empirical = settings.null == TARVEL_NULL_EMPIRICAL;
  NullEstimate null;
  tarvel_settings counted = settings;
  if (empirical) {
    null = estimate_null_of_values(p, n);  // NaN lies below the region
    if (null.sides == 0) return no_null(err, null);
    counted.null = TARVEL_NULL_THEORETICAL;
  }
  const bool mapping = empirical && departs(null);
  std::unique_ptr<tarvel_tally, void (*)(tarvel_tally *)> tally(nullptr, tarvel_tally_free);
  tarvel_tally *made = nullptr;
  tarvel_status st = tarvel_tally_create(&counted, &made, err);
  tally.reset(made);
  if (st != TARVEL_OK) return st;
  if (!mapping) {
    st = tarvel_tally_add(tally.get(), p, n, err);
    if (st != TARVEL_OK) return st;
    return empirical ? from_tally_with(tally.get(), &null, &settings, out, err) : from_tally(tally.get(), out, err);
  }
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  std::vector<double> chunk(kChunk);
  for (std::size_t from = 0; from < n; from += kChunk) {
    const std::size_t m = std::min(kChunk, n - from);
    map_through_null(null, p + from, m, chunk.data());
    st = tarvel_tally_add(tally.get(), chunk.data(), m, err);
    if (st != TARVEL_OK) return st;
  }
  return from_tally_with(tally.get(), &null, &settings, out, err);
}

tarvel_status create(const double *p, std::size_t n, const tarvel_settings *given, tarvel_fit **out,
                     tarvel_error *err, tarvel::BasisStore *store = nullptr) {
  if (out == nullptr) return fail(err, TARVEL_EINVAL, "fit: the output pointer must not be NULL");
  *out = nullptr;
  const tarvel_settings settings = given != nullptr ? *given : tarvel_settings_default();
  const tarvel_status checked = tarvel_settings_check(&settings, err);
  if (checked != TARVEL_OK) return checked;
  if (n == 0) return fail(err, TARVEL_EINVAL, "p: no values (n = 0)");
  if (p == nullptr) return fail(err, TARVEL_EINVAL, "p: must not be NULL when n (%zu) > 0", n);

  const Survey seen = survey(p, n);
  if (seen.bad != SIZE_MAX)
    return fail(err, TARVEL_EINVAL, "p[%zu] = %s: must be in [0, 1] (NaN marks a missing value)", seen.bad,
                Shown(p[seen.bad]).text);
  const std::size_t missing = seen.missing;
  const std::size_t used = n - missing;
  if (used == 0) return fail(err, TARVEL_EINVAL, "p: no values left after leaving out %zu NaN", missing);
  if (used > static_cast<std::size_t>(INT32_MAX)) return create_large(p, n, settings, out, err);

  // The core counts a NaN in n, so the values it sees are the non-NaN ones.
  std::vector<double> kept;
  const double *values = p;
  if (missing > 0) {
    kept.reserve(used);
    for (std::size_t i = 0; i < n; ++i)
      if (!std::isnan(p[i])) kept.push_back(p[i]);
    values = kept.data();
  }
  std::vector<std::uint64_t> fine = fine_counts(values, used);
  // The theoretical null's fit estimates the null when it is first read;
  // the empirical null's reads it before the fit.
  const bool empirical = settings.null == TARVEL_NULL_EMPIRICAL;
  NullEstimate null;
  if (empirical) {
    null = estimate_null_of_fine(fine.data());
    if (null.sides == 0) return no_null(err, null);
  }
  if (empirical && departs(null)) {
    // The fit of the mapped values: in place of the copy without NaN, or in
    // a new array.
    if (kept.empty()) kept.resize(used);
    map_through_null(null, values, used, kept.data());
    return fit_values(kept.data(), used, missing, facts_of(kept.data(), used), settings, &null, true, {}, out,
                      err, store);
  }
  SampleFacts facts;
  facts.n = used;
  facts.ones = seen.ones;
  facts.upper = seen.upper ? 1 : 0;
  facts.distinct = distinct_up_to_threshold(values, used);
  return fit_values(values, used, missing, facts, settings, empirical ? &null : nullptr, false, std::move(fine), out,
                    err, store);
}

// The checks tarvel_lfdr and tarvel_lfdr_at_pi0 share.
tarvel_status check_points(const char *name, const double *x, std::size_t m, const double *out,
                           const char *out_name, tarvel_error *err) {
  if (x == nullptr) return fail(err, TARVEL_EINVAL, "%s: must not be NULL when m (%zu) > 0", name, m);
  if (out == nullptr) return fail(err, TARVEL_EINVAL, "%s: must not be NULL when m (%zu) > 0", out_name, m);
  for (std::size_t i = 0; i < m; ++i)
    if (!std::isnan(x[i]) && !is_valid_p(x[i]))
      return fail(err, TARVEL_EINVAL, "%s[%zu] = %s: must be in [0, 1]%s", name, i, Shown(x[i]).text,
                  name[0] == 'p' ? " (NaN marks a missing value)" : "");
  return TARVEL_OK;
}

// The local FDR at a validated pi0 in (0, 1]: 1 at every value of a
// degenerate fit, NaN stays NaN.
tarvel_status local_fdr(const tarvel_fit *fit, double pi0, const double *p, std::size_t m, double *lfdr,
                        tarvel_error *err) {
  if (m == 0) return succeed(err);
  const tarvel_status checked = check_points("p", p, m, lfdr, "lfdr", err);
  if (checked != TARVEL_OK) return checked;
  if (fit->degenerate) {
    for (std::size_t i = 0; i < m; ++i) lfdr[i] = std::isnan(p[i]) ? kNaN : 1.0;
    return succeed(err);
  }
  // The density first (it is fitted at its first use), so that a refusal
  // leaves lfdr as it was.
  const LfdrDensity *density = nullptr;
  try {
    density = &fit->lfdr.get();
  } catch (const std::bad_alloc &) {
    return fail(err, TARVEL_ENOMEM, "out of memory while fitting the local-FDR density");
  }
  if (fit->mapped) {
    // The density is of the mapped values: map p first, into lfdr (which
    // may be p), and read the local FDR there in place.
    map_through_null(fit->null.get(), p, m, lfdr);
    density->local_fdr(lfdr, m, pi0, lfdr);
  } else {
    density->local_fdr(p, m, pi0, lfdr);
  }
  return succeed(err);
}

}  // namespace

}  // namespace tarvel_fdr

using namespace tarvel_fdr;

extern "C" {

// ---- the fit and its accessors --------------------------------------------

tarvel_status tarvel_fit_create(const double *p, size_t n, const tarvel_settings *settings, tarvel_fit **fit,
                                tarvel_error *err) {
  try {
    return create(p, n, settings, fit, err);
  } catch (const std::bad_alloc &) {
    return fail(err, TARVEL_ENOMEM, "out of memory while fitting %zu values", n);
  } catch (...) {
    return fail(err, TARVEL_EINTERNAL, "internal error while fitting %zu values", n);
  }
}

void tarvel_fit_free(tarvel_fit *fit) { delete fit; }

tarvel_status tarvel_workspace_create(tarvel_workspace **ws, tarvel_error *err) {
  if (ws == nullptr) return fail(err, TARVEL_EINVAL, "workspace: the output pointer must not be NULL");
  *ws = new (std::nothrow) tarvel_workspace(kWorkspaceBudget);
  if (*ws == nullptr) return fail(err, TARVEL_ENOMEM, "out of memory while making a workspace");
  return succeed(err);
}

void tarvel_workspace_free(tarvel_workspace *ws) { delete ws; }

size_t tarvel_workspace_bytes(const tarvel_workspace *ws) {
  return ws != nullptr ? static_cast<std::size_t>(ws->store.bytes()) : 0;
}

tarvel_status tarvel_fit_create_with(const double *p, size_t n, const tarvel_settings *settings,
                                     tarvel_workspace *ws, tarvel_fit **fit, tarvel_error *err) {
  const Claim claim(ws);
  if (!claim.held()) {
    if (fit != nullptr) *fit = nullptr;
    return workspace_in_use(err);
  }
  try {
    return create(p, n, settings, fit, err, claim.store());
  } catch (const std::bad_alloc &) {
    return fail(err, TARVEL_ENOMEM, "out of memory while fitting %zu values", n);
  } catch (...) {
    return fail(err, TARVEL_EINTERNAL, "internal error while fitting %zu values", n);
  }
}

tarvel_status tarvel_fit_from_tally_with(const tarvel_tally *tally, tarvel_workspace *ws, tarvel_fit **fit,
                                         tarvel_error *err) {
  const Claim claim(ws);
  if (!claim.held()) {
    if (fit != nullptr) *fit = nullptr;
    return workspace_in_use(err);
  }
  try {
    return from_tally(tally, fit, err, claim.store());
  } catch (const std::bad_alloc &) {
    return fail(err, TARVEL_ENOMEM, "out of memory while fitting a tally of %llu values",
                static_cast<unsigned long long>(tally->n));
  } catch (...) {
    return fail(err, TARVEL_EINTERNAL, "internal error while fitting a tally");
  }
}

tarvel_status tarvel_fit_from_tally(const tarvel_tally *tally, tarvel_fit **fit, tarvel_error *err) {
  try {
    return from_tally(tally, fit, err);
  } catch (const std::bad_alloc &) {
    return fail(err, TARVEL_ENOMEM, "out of memory while fitting a tally of %llu values",
                static_cast<unsigned long long>(tally->n));
  } catch (...) {
    return fail(err, TARVEL_EINTERNAL, "internal error while fitting a tally");
  }
}

int tarvel_fit_r(const tarvel_fit *fit) { return fit != nullptr ? fit->r : 0; }
int tarvel_fit_k(const tarvel_fit *fit) { return fit != nullptr ? fit->k : 0; }
double tarvel_fit_pi0(const tarvel_fit *fit) { return fit != nullptr ? fit->pi0 : kNaN; }
double tarvel_fit_pi0_raw(const tarvel_fit *fit) { return fit != nullptr ? fit->pi0_raw : kNaN; }
double tarvel_fit_mse(const tarvel_fit *fit) { return fit != nullptr ? fit->mse : kNaN; }
// NaN for a criterion value below 0 (rounding, when pi0 is about 0), and for
// a degenerate sample, whose criterion says nothing of the pi0 reported.
double tarvel_fit_rmse(const tarvel_fit *fit) {
  return fit != nullptr && !fit->degenerate && fit->mse >= 0.0 ? std::sqrt(fit->mse) : kNaN;
}
double tarvel_fit_pi0_se(const tarvel_fit *fit) {
  return fit != nullptr && !fit->degenerate ? fit->pi0_se : kNaN;
}

// ---- the null distribution ---------------------------------------------------

int tarvel_fit_null_sides(const tarvel_fit *fit) { return fit != nullptr ? fit->null.get().sides : 0; }
int tarvel_fit_null_used(const tarvel_fit *fit) {
  return fit != nullptr && fit->mapped ? TARVEL_NULL_EMPIRICAL : TARVEL_NULL_THEORETICAL;
}
double tarvel_fit_null_centre(const tarvel_fit *fit) { return fit != nullptr ? fit->null.get().centre : kNaN; }
double tarvel_fit_null_centre_se(const tarvel_fit *fit) { return fit != nullptr ? fit->null.get().centre_se : kNaN; }
double tarvel_fit_null_spread(const tarvel_fit *fit) { return fit != nullptr ? fit->null.get().spread : kNaN; }
double tarvel_fit_null_spread_se(const tarvel_fit *fit) { return fit != nullptr ? fit->null.get().spread_se : kNaN; }

tarvel_status tarvel_fit_null_p(const tarvel_fit *fit, const double *p, size_t m, double *out, tarvel_error *err) {
  if (fit == nullptr) return fail(err, TARVEL_EINVAL, "fit: must not be NULL");
  if (m == 0) return succeed(err);
  const tarvel_status checked = check_points("p", p, m, out, "out", err);
  if (checked != TARVEL_OK) return checked;
  for (std::size_t i = 0; i < m; ++i) out[i] = std::isnan(p[i]) ? p[i] : null_of(*fit, p[i]);
  return succeed(err);
}
size_t tarvel_fit_n(const tarvel_fit *fit) { return fit != nullptr ? fit->n : 0; }
size_t tarvel_fit_n_missing(const tarvel_fit *fit) { return fit != nullptr ? fit->n_missing : 0; }
tarvel_settings tarvel_fit_settings(const tarvel_fit *fit) {
  return fit != nullptr ? fit->settings : tarvel_settings_default();
}

// ---- warnings ----------------------------------------------------------------

// The null's warnings are read off its estimate, which a fit forms at the
// first read (none are given below kNullWarnFrom values in the region).
unsigned tarvel_fit_warnings(const tarvel_fit *fit) {
  if (fit == nullptr) return 0u;
  if (fit->null.region() < kNullWarnFrom) return fit->warnings;
  return fit->warnings | null_warnings(fit->null.get());
}

const char *tarvel_warning_text(unsigned warning) {
  switch (warning) {
    case TARVEL_WARN_FEW_VALUES:
      return "fewer than 1000 values: the estimate of pi0 is uncertain (at 200 values its spread over samples reached "
             "twice its standard error), and the default q-values are Benjamini-Hochberg's";
    case TARVEL_WARN_MANY_ONES:
      return "5% or more of the values are exactly 1 (discrete tests?): their null p-values are conservative and the "
             "estimate of pi0 tends to lie above the truth (by 0.08 to 0.20 at pi0 = 0.8 on Fisher's exact and "
             "rank-sum tests), so the q-values are conservative";
    case TARVEL_WARN_FEW_DISTINCT:
      return "the values hold ties and at most 100 of them are distinct: the p-values look discrete or rounded (on "
             "discrete tests pi0 lay above the truth and the FDR well below its level)";
    case TARVEL_WARN_NO_UPPER:
      return "no value in [0.9, 1]: the sample looks truncated or filtered (or shares one strong common factor), and the "
             "estimate of pi0 runs low";
    case TARVEL_WARN_K_AT_BOUND:
      return "the search chose k at an end of the degrees it could visit (4 at the low end; k_limit - 1 at the "
             "high end, or k_start when k_limit <= k_start + 1): the estimated error might fall further beyond it";
    case TARVEL_WARN_PI0_NEGATIVE:
      return "the raw estimate of pi0 was below 0 and is reported as 0";
    case TARVEL_WARN_PI0_ABOVE_ONE:
      return "the raw estimate of pi0 lies far above 1 and is reported as 1: the values pile up near 1 (a "
             "conservative test, a common factor among the tests, or one-sided tests of the wrong side?)";
    case TARVEL_WARN_DEGENERATE:
      return "the sample cannot carry an estimate (fewer than 3 distinct values, or fewer than one value expected "
             "in the upper cells where pi0 is read, n r < k): pi0 is reported as 1, its standard error as NaN, and "
             "every local FDR as 1";
    case TARVEL_WARN_NULL_WIDE:
      return "the p-values at or above 0.1875 look like null z-values spread wider than N(0, 1): an anti-conservative test, a "
             "common factor among the tests, or many weak effects (pi0 well below 1); with the theoretical null the "
             "q-values and local FDR run too small if the null is wide, and the empirical null would absorb weak "
             "effects";
    case TARVEL_WARN_NULL_NARROW:
      return "the p-values at or above 0.1875 look like null z-values spread narrower than N(0, 1): a conservative or "
             "discrete test (Fisher's exact, rank-sums of few observations), or a common factor among the tests; the "
             "q-values and local FDR run too large (conservative), and the empirical null does not map a narrower null";
    case TARVEL_WARN_NULL_SHIFTED:
      return "the p-values at or above 0.1875 look like null z-values centred off 0 (a common factor among the tests, or a "
             "biased test): consider the empirical null";
    default:
      return nullptr;
  }
}

const char *tarvel_warning_name(unsigned warning) {
  switch (warning) {
    case TARVEL_WARN_FEW_VALUES:
      return "few_values";
    case TARVEL_WARN_MANY_ONES:
      return "many_ones";
    case TARVEL_WARN_FEW_DISTINCT:
      return "few_distinct";
    case TARVEL_WARN_NO_UPPER:
      return "no_upper";
    case TARVEL_WARN_K_AT_BOUND:
      return "k_at_bound";
    case TARVEL_WARN_PI0_NEGATIVE:
      return "pi0_negative";
    case TARVEL_WARN_PI0_ABOVE_ONE:
      return "pi0_above_one";
    case TARVEL_WARN_DEGENERATE:
      return "degenerate";
    case TARVEL_WARN_NULL_WIDE:
      return "null_wide";
    case TARVEL_WARN_NULL_NARROW:
      return "null_narrow";
    case TARVEL_WARN_NULL_SHIFTED:
      return "null_shifted";
    default:
      return nullptr;
  }
}

// ---- densities and the local FDR ------------------------------------------

tarvel_status tarvel_fit_density(const tarvel_fit *fit, int which, const double *x, size_t m, double *out,
                                 tarvel_error *err) {
  if (fit == nullptr) return fail(err, TARVEL_EINVAL, "fit: must not be NULL");
  if (which != TARVEL_DENSITY_BERNSTEIN && which != TARVEL_DENSITY_LFDR)
    return fail(err, TARVEL_EINVAL, "which = %d: must be TARVEL_DENSITY_BERNSTEIN (0) or TARVEL_DENSITY_LFDR (1)",
                which);
  if (m == 0) return succeed(err);
  const tarvel_status checked = check_points("x", x, m, out, "out", err);
  if (checked != TARVEL_OK) return checked;
  if (which == TARVEL_DENSITY_LFDR) {
    // A degenerate fit has no density of its own: the uniform one, under
    // which every local FDR is 1.
    if (fit->degenerate) {
      for (std::size_t i = 0; i < m; ++i) out[i] = std::isnan(x[i]) ? kNaN : 1.0;
      return succeed(err);
    }
    const LfdrDensity *density = nullptr;
    try {
      density = &fit->lfdr.get();
    } catch (const std::bad_alloc &) {
      return fail(err, TARVEL_ENOMEM, "out of memory while fitting the local-FDR density");
    }
    for (std::size_t i = 0; i < m; ++i) out[i] = std::isnan(x[i]) ? kNaN : (*density)(x[i]);
    return succeed(err);
  }
  // The Bernstein polynomial of degree k - 1 with the cell heights as
  // coefficients, summed as Bf sums it.
  const tarvel::IntLogGamma lg(fit->lg.data());
  tarvel::Fault f = tarvel::Fault::none;
  for (std::size_t i = 0; i < m; ++i) {
    const double v = x[i];
    out[i] = std::isnan(v) ? kNaN : tarvel::bernstein_sum(fit->heights.data(), fit->k, v, lg, f);
  }
  if (f != tarvel::Fault::none) return core_failure(err, f, "the Bernstein density");
  return succeed(err);
}

tarvel_status tarvel_lfdr(const tarvel_fit *fit, const double *p, size_t m, double *lfdr, tarvel_error *err) {
  if (fit == nullptr) return fail(err, TARVEL_EINVAL, "fit: must not be NULL");
  // Below kSafeAdaptiveFrom values the local FDR, like the default q-values,
  // uses pi0 = 1: there the estimate's error is large and, at pi0 near 1,
  // mostly downward (it is 0 for about one uniform sample of 5 values in
  // ten), and a downward error lowers the local FDR of every value.
  return local_fdr(fit, fit->n < kSafeAdaptiveFrom ? 1.0 : fit->pi0, p, m, lfdr, err);
}

tarvel_status tarvel_lfdr_at_pi0(const tarvel_fit *fit, double pi0, const double *p, size_t m, double *lfdr,
                                 tarvel_error *err) {
  if (fit == nullptr) return fail(err, TARVEL_EINVAL, "fit: must not be NULL");
  if (!(pi0 > 0.0 && pi0 <= 1.0)) return fail(err, TARVEL_EINVAL, "pi0 = %s: must be in (0, 1]", Shown(pi0).text);
  return local_fdr(fit, pi0, p, m, lfdr, err);
}

// ---- q-values and the pi0 of each mode ------------------------------------

double tarvel_fit_pi0_q(const tarvel_fit *fit) { return fit != nullptr ? fit->pi0_q.pi0 : kNaN; }
const char *tarvel_fit_pi0_q_reason(const tarvel_fit *fit) { return fit != nullptr ? fit->pi0_q.reason : nullptr; }

double tarvel_fit_pi0_of_mode(const tarvel_fit *fit, int mode) {
  if (fit == nullptr) return kNaN;
  switch (mode) {
    case TARVEL_Q_SAFE:
      return fit->pi0_q.pi0;
    case TARVEL_Q_ADAPTIVE:
      return fit->pi0;
    case TARVEL_Q_BH:
      return 1.0;
    default:
      return kNaN;
  }
}

const char *tarvel_fit_pi0_of_mode_reason(const tarvel_fit *fit, int mode) {
  if (fit == nullptr) return nullptr;
  switch (mode) {
    case TARVEL_Q_SAFE:
      return fit->pi0_q.reason != nullptr ? fit->pi0_q.reason : kReasonEstimate;
    case TARVEL_Q_ADAPTIVE:
      return fit->degenerate ? kReasonDegenerate : kReasonAdaptive;
    case TARVEL_Q_BH:
      return kReasonBh;
    default:
      return nullptr;
  }
}

tarvel_status tarvel_fit_qvalues(const tarvel_fit *fit, int mode, const double *p, size_t m, double *q,
                                 tarvel_error *err) {
  if (fit == nullptr) return fail(err, TARVEL_EINVAL, "fit: must not be NULL");
  if (mode != TARVEL_Q_SAFE && mode != TARVEL_Q_ADAPTIVE && mode != TARVEL_Q_BH)
    return fail(err, TARVEL_EINVAL, "mode = %d: must be TARVEL_Q_SAFE (0), TARVEL_Q_ADAPTIVE (1) or TARVEL_Q_BH (2)",
                mode);
  const double pi0 = tarvel_fit_pi0_of_mode(fit, mode);
  if (!(pi0 > 0.0))
    return fail(err, TARVEL_EINVAL,
                "the fit's pi0 is 0: adaptive q-values are undefined; use TARVEL_Q_SAFE or TARVEL_Q_BH");
  if (!fit->mapped || m == 0) return tarvel_qvalues(p, m, pi0, q, err);
  // The q-values of the mapped values: mapped into q (which may be p),
  // then the q-values of q in place.
  const tarvel_status checked = check_points("p", p, m, q, "q", err);
  if (checked != TARVEL_OK) return checked;
  map_through_null(fit->null.get(), p, m, q);
  return tarvel_qvalues(q, m, pi0, q, err);
}

const char *tarvel_q_mode_name(int mode) {
  switch (mode) {
    case TARVEL_Q_SAFE:
      return "safe";
    case TARVEL_Q_ADAPTIVE:
      return "adaptive";
    case TARVEL_Q_BH:
      return "bh";
    default:
      return nullptr;
  }
}

tarvel_status tarvel_q_mode_parse(const char *name, int *mode, tarvel_error *err) {
  if (mode == nullptr) return fail(err, TARVEL_EINVAL, "mode = NULL: must point to an int for the result");
  if (name != nullptr)
    for (int m = TARVEL_Q_SAFE; m <= TARVEL_Q_BH; ++m) {
      const char *want = tarvel_q_mode_name(m);
      std::size_t i = 0;
      while (want[i] != '\0' && std::tolower(static_cast<unsigned char>(name[i])) == want[i]) ++i;
      if (want[i] == '\0' && name[i] == '\0') {
        *mode = m;
        return succeed(err);
      }
    }
  if (name == nullptr) return fail(err, TARVEL_EINVAL, "q-value mode NULL: must be safe, adaptive or bh");
  return fail(err, TARVEL_EINVAL, "q-value mode \"%.64s\": must be safe, adaptive or bh", name);
}

tarvel_status tarvel_check_level(double alpha, const char *name, tarvel_error *err) {
  if (alpha > 0.0 && alpha <= 1.0) return succeed(err);
  return fail(err, TARVEL_EINVAL, "%.64s = %s: the FDR level must be in (0, 1]", name != nullptr ? name : "alpha",
              Shown(alpha).text);
}

// ---- the search's path -----------------------------------------------------

size_t tarvel_fit_path_length(const tarvel_fit *fit) { return fit != nullptr ? fit->path.size() : 0; }

tarvel_status tarvel_fit_path(const tarvel_fit *fit, size_t size, int *r, int *k, double *criterion,
                              tarvel_error *err) {
  if (fit == nullptr) return fail(err, TARVEL_EINVAL, "fit: must not be NULL");
  const std::size_t length = fit->path.size();
  if (size < length)
    return fail(err, TARVEL_EINVAL, "size = %zu: must be at least the path's length (%zu)", size, length);
  for (std::size_t i = 0; i < length; ++i) {
    const tarvel::search::PathPoint &point = fit->path[i];
    if (r != nullptr) r[i] = point.r;
    if (k != nullptr) k[i] = point.k;
    if (criterion != nullptr) criterion[i] = point.criterion;
  }
  return succeed(err);
}

}  // extern "C"
