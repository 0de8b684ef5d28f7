// The fit: validation of the sample and the settings, the search, the
// estimate at the chosen pair, the warnings and the density behind the local
// FDR, kept in one immutable object.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <unordered_set>
#include <vector>

#include "bernstein/row.h"
#include "error.h"
#include "frame/fault.h"
#include "lfdr_density.h"
#include "safe_pi0.h"
#include "search/rules.h"
#include "search/search.h"
#include "settings.h"
#include "tarvel.h"
#include "tarvel_fdr.h"

struct tarvel_fit {
  tarvel_settings settings;
  int r;
  int k;
  double pi0;
  double pi0_raw;
  double mse;
  std::size_t n;
  std::size_t n_missing;
  unsigned warnings;
  std::vector<double> heights;  // the cell heights at (r, k): the density's coefficients
  std::vector<double> lg;       // gammln(m), m = 0 .. k + 1 (entry 0 unused)
  tarvel_fdr::LfdrDensity lfdr;
  tarvel_fdr::SafePi0 pi0_q;
};

namespace tarvel_fdr {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Thresholds of the warnings.
constexpr std::size_t kFewValues = 1000;
constexpr double kManyOnes = 0.05;
constexpr std::size_t kFewDistinct = 100;
constexpr double kUpperPart = 0.9;
constexpr std::size_t kUpperFrom = 20;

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

unsigned sample_warnings(const Survey &s, const double *v, std::size_t n) {
  unsigned w = 0;
  if (n < kFewValues) w |= TARVEL_WARN_FEW_VALUES;
  if (static_cast<double>(s.ones) >= kManyOnes * static_cast<double>(n)) w |= TARVEL_WARN_MANY_ONES;
  if (!s.upper && n >= kUpperFrom) w |= TARVEL_WARN_NO_UPPER;
  // Distinct values, counted only as far as the threshold (most samples get
  // there within the first few hundred values).
  std::unordered_set<double> seen;
  for (std::size_t i = 0; i < n && seen.size() <= kFewDistinct; ++i) seen.insert(v[i] == 0.0 ? 0.0 : v[i]);
  if (seen.size() <= kFewDistinct) w |= TARVEL_WARN_FEW_DISTINCT;
  return w;
}

tarvel_status create(const double *p, std::size_t n, const tarvel_settings *given, tarvel_fit **out,
                     tarvel_error *err) {
  if (out == nullptr) return fail(err, TARVEL_EINVAL, "fit: the output pointer must not be NULL");
  *out = nullptr;
  const tarvel_settings settings = given != nullptr ? *given : tarvel_settings_default();
  const tarvel_status checked = tarvel_settings_check(&settings, err);
  if (checked != TARVEL_OK) return checked;
  if (n == 0) return fail(err, TARVEL_EINVAL, "p: no values (n = 0)");
  if (p == nullptr) return fail(err, TARVEL_EINVAL, "p: must not be NULL when n (%zu) > 0", n);

  const Survey seen = survey(p, n);
  if (seen.bad != SIZE_MAX)
    return fail(err, TARVEL_EINVAL, "p[%zu] = %.17g: must be in [0, 1] (NaN marks a missing value)", seen.bad,
                p[seen.bad]);
  const std::size_t missing = seen.missing;
  const std::size_t used = n - missing;
  if (used == 0) return fail(err, TARVEL_EINVAL, "p: no values left after leaving out %zu NaN", missing);
  if (used > static_cast<std::size_t>(INT32_MAX))
    return fail(err, TARVEL_EINVAL, "p: %zu values: must be at most 2147483647", used);

  // The core counts a NaN in n, so the values it sees are the non-NaN ones.
  std::vector<double> kept;
  const double *values = p;
  if (missing > 0) {
    kept.reserve(used);
    for (std::size_t i = 0; i < n; ++i)
      if (!std::isnan(p[i])) kept.push_back(p[i]);
    values = kept.data();
  }
  const int size = static_cast<int>(used);

  // The search and the estimate at its pair; the heights have room for any
  // k the search can choose.
  auto fit = std::make_unique<tarvel_fit>();
  fit->heights.assign(static_cast<std::size_t>(std::max(settings.k_start, settings.k_limit)) + 1, 0.0);
  tarvel::search::Pair pair{};
  const tarvel::Fault f = tarvel::search::find_pair_and_estimate(values, size, core_settings(settings), pair,
                                                                 fit->heights.data(), &fit->pi0_raw, &fit->mse);
  if (f != tarvel::Fault::none) return core_failure(err, f, "the search and the estimate at its pair");
  fit->heights.resize(static_cast<std::size_t>(pair.k));
  fit->settings = settings;
  fit->r = pair.r;
  fit->k = pair.k;
  fit->n = used;
  fit->n_missing = missing;
  fit->pi0 = fit->pi0_raw < 0.0 ? 0.0 : fit->pi0_raw > 1.0 ? 1.0 : fit->pi0_raw;
  fit->lg.assign(static_cast<std::size_t>(pair.k) + 2, 0.0);
  for (int m = 1; m <= pair.k + 1; ++m) fit->lg[static_cast<std::size_t>(m)] = gammln(static_cast<double>(m));

  unsigned w = sample_warnings(seen, values, used);
  // The search's own rules say which degrees it could visit.
  if (tarvel::search::runs_any_pass(settings.k_start, settings.k_limit, settings.patience)) {
    const tarvel::search::DegreeRange visited = tarvel::search::visited_degrees(settings.k_start, settings.k_limit);
    if (pair.k == visited.lo || pair.k == visited.hi) w |= TARVEL_WARN_K_AT_BOUND;
  }
  if (fit->pi0_raw < 0.0) w |= TARVEL_WARN_PI0_NEGATIVE;
  fit->warnings = w;

  fit->lfdr.fit(values, used, fit->pi0);
  fit->pi0_q = safe_pi0(fit->pi0, tarvel_fit_pi0_se(fit.get()), used);
  *out = fit.release();
  return succeed(err);
}

}  // namespace

}  // namespace tarvel_fdr

using namespace tarvel_fdr;

extern "C" {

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

int tarvel_fit_r(const tarvel_fit *fit) { return fit != nullptr ? fit->r : 0; }
int tarvel_fit_k(const tarvel_fit *fit) { return fit != nullptr ? fit->k : 0; }
double tarvel_fit_pi0(const tarvel_fit *fit) { return fit != nullptr ? fit->pi0 : kNaN; }
double tarvel_fit_pi0_raw(const tarvel_fit *fit) { return fit != nullptr ? fit->pi0_raw : kNaN; }
double tarvel_fit_mse(const tarvel_fit *fit) { return fit != nullptr ? fit->mse : kNaN; }
// NaN for a criterion value below 0 (rounding, when pi0 is about 0).
double tarvel_fit_pi0_se(const tarvel_fit *fit) {
  return fit != nullptr && fit->mse >= 0.0 ? std::sqrt(fit->mse) : kNaN;
}
size_t tarvel_fit_n(const tarvel_fit *fit) { return fit != nullptr ? fit->n : 0; }
size_t tarvel_fit_n_missing(const tarvel_fit *fit) { return fit != nullptr ? fit->n_missing : 0; }
tarvel_settings tarvel_fit_settings(const tarvel_fit *fit) {
  return fit != nullptr ? fit->settings : tarvel_settings_default();
}
unsigned tarvel_fit_warnings(const tarvel_fit *fit) { return fit != nullptr ? fit->warnings : 0u; }

const char *tarvel_warning_text(unsigned warning) {
  switch (warning) {
    case TARVEL_WARN_FEW_VALUES:
      return "fewer than 1000 values: the estimate of pi0 is uncertain";
    case TARVEL_WARN_MANY_ONES:
      return "5% or more of the values are exactly 1 (discrete tests?): the estimate of pi0 tends to lie below the "
             "truth";
    case TARVEL_WARN_FEW_DISTINCT:
      return "at most 100 distinct values: the p-values look discrete or rounded";
    case TARVEL_WARN_NO_UPPER:
      return "no value in [0.9, 1]: the sample looks truncated or filtered, and the estimate of pi0 runs low";
    case TARVEL_WARN_K_AT_BOUND:
      return "the search chose k at an end of its range (the lowest degree, 4, or k_limit - 1): the estimated "
             "error might fall further beyond it";
    case TARVEL_WARN_PI0_NEGATIVE:
      return "the raw estimate of pi0 was below 0 and is reported as 0";
    case TARVEL_WARN_PI0_ABOVE_ONE:
      return "the raw estimate of pi0 lies far above 1 and is reported as 1: the values pile up near 1 (a "
             "conservative test, or one-sided tests of the wrong side?)";
    case TARVEL_WARN_DEGENERATE:
      return "the sample cannot carry an estimate (too few distinct values): pi0 is reported as 1 and every "
             "local FDR as 1";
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
    default:
      return nullptr;
  }
}

double tarvel_fit_pi0_q(const tarvel_fit *fit) { return fit != nullptr ? fit->pi0_q.pi0 : kNaN; }
const char *tarvel_fit_pi0_q_reason(const tarvel_fit *fit) { return fit != nullptr ? fit->pi0_q.reason : nullptr; }

tarvel_status tarvel_fit_density(const tarvel_fit *fit, int which, const double *x, size_t m, double *out,
                                 tarvel_error *err) {
  if (fit == nullptr) return fail(err, TARVEL_EINVAL, "fit: must not be NULL");
  if (which != TARVEL_DENSITY_BERNSTEIN && which != TARVEL_DENSITY_LFDR)
    return fail(err, TARVEL_EINVAL, "which = %d: must be TARVEL_DENSITY_BERNSTEIN (0) or TARVEL_DENSITY_LFDR (1)",
                which);
  if (m == 0) return succeed(err);
  if (x == nullptr) return fail(err, TARVEL_EINVAL, "x: must not be NULL when m (%zu) > 0", m);
  if (out == nullptr) return fail(err, TARVEL_EINVAL, "out: must not be NULL when m (%zu) > 0", m);
  for (std::size_t i = 0; i < m; ++i)
    if (!std::isnan(x[i]) && !is_valid_p(x[i]))
      return fail(err, TARVEL_EINVAL, "x[%zu] = %.17g: must be in [0, 1]", i, x[i]);
  if (which == TARVEL_DENSITY_LFDR) {
    for (std::size_t i = 0; i < m; ++i) out[i] = std::isnan(x[i]) ? kNaN : fit->lfdr(x[i]);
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
  if (m == 0) return succeed(err);
  if (p == nullptr) return fail(err, TARVEL_EINVAL, "p: must not be NULL when m (%zu) > 0", m);
  if (lfdr == nullptr) return fail(err, TARVEL_EINVAL, "lfdr: must not be NULL when m (%zu) > 0", m);
  for (std::size_t i = 0; i < m; ++i)
    if (!std::isnan(p[i]) && !is_valid_p(p[i]))
      return fail(err, TARVEL_EINVAL, "p[%zu] = %.17g: must be in [0, 1] (NaN marks a missing value)", i, p[i]);
  fit->lfdr.local_fdr(p, m, fit->pi0, lfdr);
  return succeed(err);
}

tarvel_status tarvel_fit_qvalues(const tarvel_fit *fit, int mode, const double *p, size_t m, double *q,
                                 tarvel_error *err) {
  if (fit == nullptr) return fail(err, TARVEL_EINVAL, "fit: must not be NULL");
  double pi0 = 1.0;
  switch (mode) {
    case TARVEL_Q_SAFE:
      pi0 = fit->pi0_q.pi0;
      break;
    case TARVEL_Q_ADAPTIVE:
      pi0 = fit->pi0;
      if (!(pi0 > 0.0))
        return fail(err, TARVEL_EINVAL,
                    "the fit's pi0 is 0: adaptive q-values are undefined; use TARVEL_Q_SAFE or TARVEL_Q_BH");
      break;
    case TARVEL_Q_BH:
      break;
    default:
      return fail(err, TARVEL_EINVAL,
                  "mode = %d: must be TARVEL_Q_SAFE (0), TARVEL_Q_ADAPTIVE (1) or TARVEL_Q_BH (2)", mode);
  }
  return tarvel_qvalues(p, m, pi0, q, err);
}

}  // extern "C"

extern "C" {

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
      return fit->pi0_q.reason != nullptr ? fit->pi0_q.reason : "the estimate";
    case TARVEL_Q_ADAPTIVE:
      return "the estimate (adaptive q-values)";
    case TARVEL_Q_BH:
      return "Benjamini-Hochberg q-values (pi0 = 1), as asked";
    default:
      return nullptr;
  }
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
  return fail(err, TARVEL_EINVAL, "q-value mode \"%s\": must be safe, adaptive or bh",
              name != nullptr ? name : "(null)");
}

tarvel_status tarvel_check_level(double alpha, const char *name, tarvel_error *err) {
  if (alpha > 0.0 && alpha <= 1.0) return succeed(err);
  return fail(err, TARVEL_EINVAL, "%s = %.17g: the FDR level must be in (0, 1]", name != nullptr ? name : "alpha",
              alpha);
}

tarvel_status tarvel_lfdr_at_pi0(const tarvel_fit *, double, const double *, size_t, double *, tarvel_error *err) {
  return fail(err, TARVEL_EINTERNAL, "tarvel_lfdr_at_pi0: not built yet");
}

size_t tarvel_fit_path_length(const tarvel_fit *fit) { return fit != nullptr ? 1 : 0; }

tarvel_status tarvel_fit_path(const tarvel_fit *, size_t, int *, int *, double *, tarvel_error *err) {
  return fail(err, TARVEL_EINTERNAL, "tarvel_fit_path: not built yet");
}

}  // extern "C"
