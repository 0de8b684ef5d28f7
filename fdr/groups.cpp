// One fit per group in one call (tarvel_fit_groups): the groups' values
// stored one group after another, each group fitted by tarvel_fit_create and
// read through the same accessors a caller of the single fit uses, so that a
// group's results are those of its own fit to the last bit.
//
// The arguments are checked in full before any result is written; after
// that every group is fitted on its own, and a group that fails leaves its
// status and message and blank results (NaN, 0) in its place while the
// others go on.  The groups' fits share one workspace (tarvel_fit_create_with),
// made for the call and freed at its end.  Nothing is kept between calls and
// no thread is started: a
// caller that wants the groups fitted on several threads cuts them into
// ranges and calls this once per range on each thread.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "error.h"
#include "tarvel_fdr.h"

namespace {

using tarvel_fdr::fail;
using tarvel_fdr::Shown;
using tarvel_fdr::succeed;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct FitDeleter {
  void operator()(tarvel_fit *fit) const { tarvel_fit_free(fit); }
};
using FitPtr = std::unique_ptr<tarvel_fit, FitDeleter>;

struct WorkspaceDeleter {
  void operator()(tarvel_workspace *ws) const { tarvel_workspace_free(ws); }
};

// An array the results name, as a byte range, for the overlap check.
struct Span {
  const char *name;
  const void *begin;
  std::size_t bytes;
};

bool overlap(const Span &a, const Span &b) {
  if (a.begin == nullptr || b.begin == nullptr || a.bytes == 0 || b.bytes == 0) return false;
  // std::less gives a total order of pointers into different arrays.
  const char *a0 = static_cast<const char *>(a.begin);
  const char *b0 = static_cast<const char *>(b.begin);
  const std::less<const char *> below;
  return below(a0, b0 + b.bytes) && below(b0, a0 + a.bytes);
}

tarvel_status check_overlaps(const double *p, std::size_t n, std::size_t groups, const tarvel_group_results &out,
                             tarvel_error *err) {
  const std::size_t g8 = groups * sizeof(double);
  const std::size_t g64 = groups * sizeof(std::uint64_t);
  const std::size_t gi = groups * sizeof(int);
  const Span spans[] = {
      {"p", p, n * sizeof(double)},
      {"status", out.status, gi},
      {"messages", out.messages, groups * TARVEL_MESSAGE_SIZE},
      {"n", out.n, g64},
      {"n_missing", out.n_missing, g64},
      {"r", out.r, gi},
      {"k", out.k, gi},
      {"pi0", out.pi0, g8},
      {"pi0_raw", out.pi0_raw, g8},
      {"pi0_se", out.pi0_se, g8},
      {"mse", out.mse, g8},
      {"rmse", out.rmse, g8},
      {"pi0_q", out.pi0_q, g8},
      {"warnings", out.warnings, groups * sizeof(unsigned)},
      {"null_used", out.null_used, gi},
      {"q", out.q, n * sizeof(double)},
      {"lfdr", out.lfdr, n * sizeof(double)},
  };
  const std::size_t count = sizeof spans / sizeof spans[0];
  for (std::size_t i = 0; i < count; ++i)
    for (std::size_t j = i + 1; j < count; ++j)
      if (overlap(spans[i], spans[j]))
        return fail(err, TARVEL_EINVAL, "out->%s overlaps %s%s: the arrays must be distinct", spans[j].name,
                    i == 0 ? "" : "out->", spans[i].name);
  return TARVEL_OK;
}

// The checks of the arguments, in the order the header lists them.
tarvel_status check_arguments(const double *p, std::size_t n, const std::size_t *offsets, std::size_t groups,
                              const tarvel_settings *settings, int q_mode, double pi0, double truncated_at,
                              const tarvel_group_results *out, std::size_t *longest, tarvel_error *err) {
  if (out == nullptr) return fail(err, TARVEL_EINVAL, "out: must not be NULL");
  if (out->status == nullptr) return fail(err, TARVEL_EINVAL, "out->status: must not be NULL");
  if (p == nullptr && n > 0) return fail(err, TARVEL_EINVAL, "p: must not be NULL when n (%zu) > 0", n);
  if (offsets == nullptr)
    return fail(err, TARVEL_EINVAL, "offsets: must not be NULL (groups + 1 = %zu offsets)", groups + 1);
  if (offsets[0] != 0) return fail(err, TARVEL_EINVAL, "offsets[0] = %zu: must be 0", offsets[0]);
  std::size_t widest = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    if (offsets[g + 1] < offsets[g])
      return fail(err, TARVEL_EINVAL, "offsets[%zu] = %zu: below offsets[%zu] = %zu (offsets must not decrease)",
                  g + 1, offsets[g + 1], g, offsets[g]);
    if (offsets[g + 1] > n)
      return fail(err, TARVEL_EINVAL, "offsets[%zu] = %zu: above n = %zu, the number of values", g + 1,
                  offsets[g + 1], n);
    const std::size_t m = offsets[g + 1] - offsets[g];
    if (m > widest) widest = m;
  }
  if (offsets[groups] != n)
    return fail(err, TARVEL_EINVAL, "offsets[%zu] = %zu (offsets[groups]): must be n = %zu, the number of values",
                groups, offsets[groups], n);
  if (settings != nullptr) {
    const tarvel_status st = tarvel_settings_check(settings, err);
    if (st != TARVEL_OK) return st;
  }
  if (q_mode != TARVEL_Q_SAFE && q_mode != TARVEL_Q_ADAPTIVE && q_mode != TARVEL_Q_BH)
    return fail(err, TARVEL_EINVAL,
                "q_mode = %d: must be TARVEL_Q_SAFE (0), TARVEL_Q_ADAPTIVE (1) or TARVEL_Q_BH (2)", q_mode);
  if (!std::isnan(pi0) && !(pi0 > 0.0 && pi0 <= 1.0))
    return fail(err, TARVEL_EINVAL, "pi0 = %s: must be in (0, 1], or NaN for the pi0 of q_mode", Shown(pi0).text);
  if (!std::isnan(truncated_at) && !(truncated_at > 0.0 && truncated_at <= 1.0))
    return fail(err, TARVEL_EINVAL, "truncated_at = %s: must be in (0, 1], or NaN for values as they are",
                Shown(truncated_at).text);
  const tarvel_status st = check_overlaps(p, n, groups, *out, err);
  if (st != TARVEL_OK) return st;
  *longest = widest;
  return TARVEL_OK;
}

template <class T>
void put(T *array, std::size_t g, T value) {
  if (array != nullptr) array[g] = value;
}

void fill_nan(double *array, std::size_t from, std::size_t count) {
  if (array == nullptr) return;
  for (std::size_t i = 0; i < count; ++i) array[from + i] = kNaN;
}

// Group g's message, the rest of its room zeroed, so that every byte a
// call writes is its result's.
void write_message(const tarvel_group_results &out, std::size_t g, const char *text) {
  if (out.messages == nullptr) return;
  char *message = out.messages + g * TARVEL_MESSAGE_SIZE;
  std::size_t length = 0;
  while (length + 1 < TARVEL_MESSAGE_SIZE && text[length] != '\0') ++length;
  std::memcpy(message, text, length);
  std::memset(message + length, 0, TARVEL_MESSAGE_SIZE - length);
}

// The blank results of a group that failed, with the counts of its values.
void blank_group(const tarvel_group_results &out, std::size_t g, const double *v, std::size_t from, std::size_t m,
                 const tarvel_error &e) {
  std::size_t missing = 0;
  for (std::size_t i = 0; i < m; ++i) missing += std::isnan(v[i]) ? 1 : 0;
  out.status[g] = e.status;
  write_message(out, g, e.message);
  put<std::uint64_t>(out.n, g, m - missing);
  put<std::uint64_t>(out.n_missing, g, missing);
  put(out.r, g, 0);
  put(out.k, g, 0);
  put(out.pi0, g, kNaN);
  put(out.pi0_raw, g, kNaN);
  put(out.pi0_se, g, kNaN);
  put(out.mse, g, kNaN);
  put(out.rmse, g, kNaN);
  put(out.pi0_q, g, kNaN);
  put(out.warnings, g, 0u);
  put(out.null_used, g, 0);
  fill_nan(out.q, from, m);
  fill_nan(out.lfdr, from, m);
}

// The per-value results of group g's fit, in q + from and lfdr + from.
tarvel_status per_value(const tarvel_fit *fit, int q_mode, double pi0, const double *v, std::size_t from,
                        std::size_t m, const tarvel_group_results &out, tarvel_error *e) {
  const bool given = !std::isnan(pi0);
  if (out.q != nullptr) {
    double *q = out.q + from;
    tarvel_status st;
    if (given) {
      // The values under the fit's null, then their q-values at the given
      // pi0 in place.
      st = tarvel_fit_null_p(fit, v, m, q, e);
      if (st == TARVEL_OK) st = tarvel_qvalues(q, m, pi0, q, e);
    } else {
      st = tarvel_fit_qvalues(fit, q_mode, v, m, q, e);
    }
    if (st != TARVEL_OK) return st;
  }
  if (out.lfdr != nullptr) {
    double *lfdr = out.lfdr + from;
    const tarvel_status st = given ? tarvel_lfdr_at_pi0(fit, pi0, v, m, lfdr, e) : tarvel_lfdr(fit, v, m, lfdr, e);
    if (st != TARVEL_OK) return st;
  }
  return TARVEL_OK;
}

// Fits group g (values p[from .. from + m - 1]) and writes its results; the
// status of the group.
tarvel_status fit_group(const double *p, std::size_t from, std::size_t m, std::size_t g,
                        const tarvel_settings &settings, int q_mode, double pi0, double truncated_at,
                        std::vector<double> &scratch, tarvel_workspace *ws, const tarvel_group_results &out) {
  tarvel_error e;
  e.status = TARVEL_OK;
  e.message[0] = '\0';
  const double *given = m > 0 ? p + from : nullptr;
  const double *v = given;
  tarvel_status st = TARVEL_OK;
  if (!std::isnan(truncated_at) && m > 0) {
    st = tarvel_truncated_pvalues(given, m, truncated_at, scratch.data(), &e);
    v = scratch.data();
  }
  tarvel_fit *made = nullptr;
  if (st == TARVEL_OK) st = tarvel_fit_create_with(v, m, &settings, ws, &made, &e);
  const FitPtr fit(made);
  if (st == TARVEL_OK) st = per_value(fit.get(), q_mode, pi0, v, from, m, out, &e);
  if (st != TARVEL_OK) {
    if (e.status == TARVEL_OK) e.status = st;
    blank_group(out, g, given, from, m, e);
    return st;
  }
  out.status[g] = TARVEL_OK;
  write_message(out, g, "");
  put<std::uint64_t>(out.n, g, tarvel_fit_n(fit.get()));
  put<std::uint64_t>(out.n_missing, g, tarvel_fit_n_missing(fit.get()));
  put(out.r, g, tarvel_fit_r(fit.get()));
  put(out.k, g, tarvel_fit_k(fit.get()));
  put(out.pi0, g, tarvel_fit_pi0(fit.get()));
  put(out.pi0_raw, g, tarvel_fit_pi0_raw(fit.get()));
  put(out.pi0_se, g, tarvel_fit_pi0_se(fit.get()));
  put(out.mse, g, tarvel_fit_mse(fit.get()));
  put(out.rmse, g, tarvel_fit_rmse(fit.get()));
  put(out.pi0_q, g, std::isnan(pi0) ? tarvel_fit_pi0_of_mode(fit.get(), q_mode) : pi0);
  put(out.warnings, g, tarvel_fit_warnings(fit.get()));
  put(out.null_used, g, tarvel_fit_null_used(fit.get()));
  return TARVEL_OK;
}

tarvel_status fit_groups(const double *p, std::size_t n, const std::size_t *offsets, std::size_t groups,
                         const tarvel_settings *given, int q_mode, double pi0, double truncated_at,
                         const tarvel_group_results *out, std::size_t *failed, tarvel_error *err) {
  std::size_t longest = 0;
  const tarvel_status checked =
      check_arguments(p, n, offsets, groups, given, q_mode, pi0, truncated_at, out, &longest, err);
  if (checked != TARVEL_OK) return checked;
  const tarvel_settings settings = given != nullptr ? *given : tarvel_settings_default();
  // The values of one group divided by the truncation point, made before
  // any result is written.
  std::vector<double> scratch;
  if (!std::isnan(truncated_at)) scratch.resize(longest);
  // The basis values the groups' searches share, for this call alone (the
  // fits are the same bits without it, so a refused one only costs time).
  tarvel_workspace *made = nullptr;
  if (groups > 1) tarvel_workspace_create(&made, nullptr);
  const std::unique_ptr<tarvel_workspace, WorkspaceDeleter> ws(made);
  std::size_t count = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t from = offsets[g];
    if (fit_group(p, from, offsets[g + 1] - from, g, settings, q_mode, pi0, truncated_at, scratch, ws.get(), *out) !=
        TARVEL_OK)
      ++count;
  }
  if (failed != nullptr) *failed = count;
  return succeed(err);
}

}  // namespace

extern "C" tarvel_status tarvel_fit_groups(const double *p, size_t n, const size_t *offsets, size_t groups,
                                           const tarvel_settings *settings, int q_mode, double pi0,
                                           double truncated_at, const tarvel_group_results *out, size_t *failed,
                                           tarvel_error *err) {
  try {
    return fit_groups(p, n, offsets, groups, settings, q_mode, pi0, truncated_at, out, failed, err);
  } catch (const std::bad_alloc &) {
    return fail(err, TARVEL_ENOMEM, "out of memory while fitting %zu groups", groups);
  } catch (...) {
    return fail(err, TARVEL_EINTERNAL, "internal error while fitting %zu groups", groups);
  }
}
