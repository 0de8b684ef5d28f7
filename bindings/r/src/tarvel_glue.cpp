// Glue between R and Tarvel.
//
// The fit, the q-values, the local FDR and the densities come from the host
// library (tarvel_fdr.h), which checks every setting and value itself and
// reports a refusal as a status and a message; the glue hands such a message
// back to R as a character string, which the R functions raise as an error.
//
// The building blocks come from the host library too (tarvel_block_*): the
// core routines' bits, and a refusal with the library's message where the
// core would end the process.  The glue includes only public headers, and
// the package links nothing that prints or ends the process.  Every routine
// R calls is entered through Guarded (see the registration), which turns
// refused C++ memory into an R error once no C++ frame is left to unwind.
//
// An R error unwinds by a long jump, which skips C++ destructors: no routine
// here holds an object with a destructor when it can raise one, and the fit
// is owned by an external pointer, whose finalizer releases it whatever
// happens.  A tally is owned the same way (see "tallies" below).
#define R_NO_REMAP
#define R_NO_REMAP_RMATH
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "tarvel_fdr.h"
#include "tarvel_version.h"
#include "replace_file.h"

#if defined(__FAST_MATH__)
#error "Tarvel's results are fixed to the bit: compile it without -ffast-math"
#endif


namespace {

// ---- messages of the host library -------------------------------------------

// The host library counts positions from 0 ("p[4] = 1.5: ..."); R counts
// from 1.  The first "name[i]" of a message is rewritten to i + 1.
void one_based_message(const char *in, char *out, std::size_t size) {
  const char *open = std::strchr(in, '[');
  bool rewritten = false;
  if (open != nullptr && open != in) {
    bool name_ok = true;
    for (const char *c = in; c < open; ++c)
      name_ok = name_ok && (*c == '_' || *c == '.' || (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                            (*c >= '0' && *c <= '9'));
    char *end = nullptr;
    errno = 0;
    const unsigned long long i = std::strtoull(open + 1, &end, 10);
    if (name_ok && end != open + 1 && *end == ']' && errno == 0 && i < ULLONG_MAX) {
      std::snprintf(out, size, "%.*s[%llu%s", static_cast<int>(open - in), in, i + 1, end);
      rewritten = true;
    }
  }
  if (!rewritten) std::snprintf(out, size, "%s", in);
}

// A refusal handed back to R: the message as a character string of class
// "tarvel_refusal", which the R side raises as an error.
SEXP refusal(const char *message) {
  char text[TARVEL_MESSAGE_SIZE + 32];
  one_based_message(message, text, sizeof text);
  SEXP out = PROTECT(Rf_mkString(text));
  Rf_setAttrib(out, R_ClassSymbol, Rf_mkString("tarvel_refusal"));
  UNPROTECT(1);
  return out;
}

SEXP refusal(const tarvel_error &err) {
  return refusal(err.message[0] != '\0' ? err.message : tarvel_status_text(err.status));
}

// ---- settings ------------------------------------------------------------------

// Whether the setting called name is a choice, taken by its word; the
// library says (an unknown name is refused before this is asked).
bool is_choice(const char *name) {
  tarvel_setting_info info;
  return tarvel_settings_info(name, &info, nullptr) == TARVEL_OK && info.choice >= 0;
}

// One setting from its R value into *s through the library, which checks
// its range; false with *err filled on a refusal.  Numbers must be single
// whole numbers and choices single strings: that much is R's side of the
// bargain, every bound is the library's.
bool set_one(tarvel_settings *s, const char *name, SEXP value, tarvel_error *err) {
  const auto refuse = [&](const char *what) {
    err->status = TARVEL_EINVAL;
    std::snprintf(err->message, sizeof err->message, "%s: %s", name, what);
    return false;
  };
  // An unknown name gets the library's message, whatever its value.
  if (tarvel_settings_range(s, name, nullptr, nullptr, err) != TARVEL_OK) return false;
  if (is_choice(name)) {
    if (TYPEOF(value) != STRSXP || XLENGTH(value) != 1 || STRING_ELT(value, 0) == NA_STRING)
      return refuse("must be a single string");
    return tarvel_settings_set_text(s, name, Rf_translateCharUTF8(STRING_ELT(value, 0)), err) == TARVEL_OK;
  }
  if ((TYPEOF(value) != INTSXP && TYPEOF(value) != REALSXP) || Rf_inherits(value, "factor"))
    return refuse("must be a single whole number");
  if (XLENGTH(value) != 1) return refuse("must be a single whole number, not a vector");
  if (TYPEOF(value) == INTSXP) {
    if (INTEGER(value)[0] == NA_INTEGER) return refuse("must be a whole number, not NA");
    return tarvel_settings_set(s, name, INTEGER(value)[0], err) == TARVEL_OK;
  }
  const double v = REAL(value)[0];
  if (std::isnan(v)) return refuse("must be a whole number, not NA");
  if (!std::isfinite(v) || v != std::floor(v)) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g: must be a whole number", v);
    err->status = TARVEL_EINVAL;
    std::snprintf(err->message, sizeof err->message, "%s = %s", name, text);
    return false;
  }
  // Beyond long long the library reads the number as text, and names its
  // range as it does for any value outside it.
  if (std::fabs(v) < 9.2e18) return tarvel_settings_set(s, name, static_cast<long long>(v), err) == TARVEL_OK;
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", v);
  return tarvel_settings_set_text(s, name, text, err) == TARVEL_OK;
}

// The settings from a named list; NULL elements keep the library's default.
// k_start is set first: the library checks r_start against the current
// k_start and k_start against the current r_start, and the default r_start
// is the lowest there is, so this order accepts every valid pair.
bool settings_from(SEXP list, tarvel_settings *s, tarvel_error *err) {
  *s = tarvel_settings_default();
  if (Rf_isNull(list)) return true;
  if (TYPEOF(list) != VECSXP) Rf_error("the settings must come as a list");
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  const R_xlen_t n = XLENGTH(list);
  if (n > 0 && (TYPEOF(names) != STRSXP || XLENGTH(names) != n)) Rf_error("the settings must be named");
  for (int pass = 0; pass < 2; ++pass) {
    for (R_xlen_t i = 0; i < n; ++i) {
      const char *name = CHAR(STRING_ELT(names, i));
      const bool is_k_start = std::strcmp(name, "k_start") == 0;
      if ((pass == 0) != is_k_start) continue;
      SEXP value = VECTOR_ELT(list, i);
      if (Rf_isNull(value)) continue;
      if (!set_one(s, name, value, err)) return false;
    }
  }
  return tarvel_settings_check(s, err) == TARVEL_OK;
}

const char *null_word(int null) { return tarvel_choice_name(TARVEL_CHOICE_NULL, null); }

// The settings as a named list in the library's order, numbers as integers
// and choices by the library's words.
SEXP settings_list(const tarvel_settings &s) {
  const int values[] = {s.r_start, s.k_start, s.k_limit, s.rise_tolerance, s.patience, s.criterion, s.heights,
                        s.null};
  const R_xlen_t n = static_cast<R_xlen_t>(tarvel_settings_count());
  SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
  SEXP nm = PROTECT(Rf_allocVector(STRSXP, n));
  for (R_xlen_t i = 0; i < n && i < 8; ++i) {
    tarvel_setting_info info;
    tarvel_settings_info(tarvel_settings_name(static_cast<std::size_t>(i)), &info, nullptr);
    SET_STRING_ELT(nm, i, Rf_mkChar(info.name));
    SET_VECTOR_ELT(out, i, info.choice >= 0 ? Rf_mkString(tarvel_choice_name(info.choice, values[i]))
                                            : Rf_ScalarInteger(values[i]));
  }
  Rf_setAttrib(out, R_NamesSymbol, nm);
  UNPROTECT(2);
  return out;
}

// The settings as the library checks them: the list of all eight, or a
// refusal.
SEXP glue_settings(SEXP list) {
  tarvel_settings s;
  tarvel_error err;
  if (!settings_from(list, &s, &err)) return refusal(err);
  return settings_list(s);
}

// ---- the fit -------------------------------------------------------------------

// The session's workspace: R calls the glue from one thread, one call at a
// time, so one workspace keeps the basis values of every fit of the session
// (at most about 8 MB at the default settings, 64 MB at any); made at the
// first fit, released when the package is unloaded.  NULL (fits without
// one, the same bits) when it cannot be made.
tarvel_workspace *session_ws = nullptr;
bool session_ws_tried = false;

tarvel_workspace *session_workspace() {
  if (session_ws == nullptr && !session_ws_tried) {
    session_ws_tried = true;
    if (tarvel_workspace_create(&session_ws, nullptr) != TARVEL_OK) session_ws = nullptr;
  }
  return session_ws;
}

void release_fit(SEXP holder) {
  tarvel_fit_free(static_cast<tarvel_fit *>(R_ExternalPtrAddr(holder)));
  R_ClearExternalPtr(holder);
}

SEXP real_or_na(double v) { return Rf_ScalarReal(std::isnan(v) ? NA_REAL : v); }

// A count as an integer where it fits, otherwise as a double.
SEXP count(std::size_t n) {
  return n <= static_cast<std::size_t>(INT_MAX) ? Rf_ScalarInteger(static_cast<int>(n))
                                                : Rf_ScalarReal(static_cast<double>(n));
}

// NA (R's missing value, not any NaN) wherever p is missing.
void mark_missing(const double *p, double *out, R_xlen_t n) {
  for (R_xlen_t i = 0; i < n; ++i)
    if (std::isnan(p[i])) out[i] = NA_REAL;
}

// The element `name` of the list `options`, or NULL when it has none.
SEXP option(SEXP options, const char *name) {
  if (Rf_isNull(options)) return R_NilValue;
  if (TYPEOF(options) != VECSXP) Rf_error("the options must come as a list");
  SEXP names = Rf_getAttrib(options, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP) Rf_error("the options must be named");
  for (R_xlen_t i = 0; i < XLENGTH(options); ++i)
    if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(options, i);
  return R_NilValue;
}

// The q-value mode's name among `options` (NULL when none is given): a
// single string, or an R error.
SEXP mode_option(SEXP options) {
  SEXP v = option(options, "mode");
  if (!Rf_isNull(v) && (TYPEOF(v) != STRSXP || XLENGTH(v) != 1 || STRING_ELT(v, 0) == NA_STRING))
    Rf_error("mode must be a single string");
  return v;
}

// The mode the name gives, through the library; *mode is left as it was
// (the library's default) for NULL.  False with the library's message in
// err for an unknown name.
bool q_mode_from(SEXP mode_name, int *mode, tarvel_error *err) {
  return Rf_isNull(mode_name) ||
         tarvel_q_mode_parse(Rf_translateCharUTF8(STRING_ELT(mode_name, 0)), mode, err) == TARVEL_OK;
}

// A single double option (R checks the shape; the library the range).
bool double_option(SEXP options, const char *name, double *value) {
  SEXP v = option(options, name);
  if (Rf_isNull(v)) return false;
  if (TYPEOF(v) != REALSXP || XLENGTH(v) != 1) Rf_error("%s must be a single double", name);
  *value = REAL(v)[0];
  return true;
}

// What a fit's list carries besides the fit's own figures: the pi0 of the
// q-values (a mode, or a pi0 given by the caller), the per-value results and
// densities asked for (R_NilValue when not), and the decision at an FDR
// level.
struct FitOutputs {
  int mode = tarvel_choice_default(TARVEL_CHOICE_Q_MODE);
  bool pi0_given = false;
  double given_pi0 = 1.0;
  SEXP qvalues = R_NilValue;
  SEXP lfdr = R_NilValue;
  SEXP density_bernstein = R_NilValue;
  SEXP density_lfdr = R_NilValue;
  SEXP fitted = R_NilValue;  // the sample under the fit's null, when asked
  bool want_decision = false;
  std::size_t discoveries = 0;
  double largest_p = NA_REAL;
};

// The list R receives for a fit: its pair, estimates, counts, warnings,
// settings, path and the outputs; or a refusal when the path cannot be
// read.  The fit stays owned by the caller (an external pointer), so an R
// allocation that fails here leaves nothing behind; the SEXPs of `outputs`
// must be protected by the caller.
SEXP fit_result(const tarvel_fit *fit, const FitOutputs &outputs) {
  tarvel_error err;
  // The search's path: every pair it judged, in its order.
  const std::size_t path_length = tarvel_fit_path_length(fit);
  if (path_length > static_cast<std::size_t>(INT_MAX)) Rf_error("the search's path is too long for R");
  SEXP path = PROTECT(Rf_allocVector(VECSXP, 3));
  SET_VECTOR_ELT(path, 0, Rf_allocVector(INTSXP, static_cast<R_xlen_t>(path_length)));
  SET_VECTOR_ELT(path, 1, Rf_allocVector(INTSXP, static_cast<R_xlen_t>(path_length)));
  SET_VECTOR_ELT(path, 2, Rf_allocVector(REALSXP, static_cast<R_xlen_t>(path_length)));
  if (tarvel_fit_path(fit, path_length, INTEGER(VECTOR_ELT(path, 0)), INTEGER(VECTOR_ELT(path, 1)),
                      REAL(VECTOR_ELT(path, 2)), &err) != TARVEL_OK) {
    UNPROTECT(1);
    return refusal(err);
  }
  const int mode = outputs.mode;
  const char *names[] = {"r",        "k",           "pi0",     "pi0_raw",  "pi0_se",   "mse",
                         "n",        "n_missing",   "pi0_q",   "pi0_q_reason", "warnings", "settings",
                         "qvalues",  "lfdr",        "density_bernstein", "density_lfdr", "discoveries",
                         "largest_p", "path",       "q_values", "rmse",    "null",     "fitted"};
  const int count_names = sizeof names / sizeof names[0];
  SEXP out = PROTECT(Rf_allocVector(VECSXP, count_names));
  SEXP nm = PROTECT(Rf_allocVector(STRSXP, count_names));
  for (int i = 0; i < count_names; ++i) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
  Rf_setAttrib(out, R_NamesSymbol, nm);
  SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(tarvel_fit_r(fit)));
  SET_VECTOR_ELT(out, 1, Rf_ScalarInteger(tarvel_fit_k(fit)));
  SET_VECTOR_ELT(out, 2, Rf_ScalarReal(tarvel_fit_pi0(fit)));
  SET_VECTOR_ELT(out, 3, Rf_ScalarReal(tarvel_fit_pi0_raw(fit)));
  SET_VECTOR_ELT(out, 4, real_or_na(tarvel_fit_pi0_se(fit)));
  SET_VECTOR_ELT(out, 5, Rf_ScalarReal(tarvel_fit_mse(fit)));
  SET_VECTOR_ELT(out, 6, count(tarvel_fit_n(fit)));
  SET_VECTOR_ELT(out, 7, count(tarvel_fit_n_missing(fit)));
  // The pi0 the q-values used, and why.
  SET_VECTOR_ELT(out, 8,
                 Rf_ScalarReal(outputs.pi0_given ? outputs.given_pi0 : tarvel_fit_pi0_of_mode(fit, mode)));
  const char *reason = outputs.pi0_given ? "given by the caller" : tarvel_fit_pi0_of_mode_reason(fit, mode);
  SET_VECTOR_ELT(out, 9, reason != nullptr ? Rf_mkString(reason) : Rf_ScalarString(NA_STRING));
  // The warnings in the order of their bits, texts named by their names.
  const unsigned bits = tarvel_fit_warnings(fit);
  int nw = 0;
  for (unsigned b = 1; b <= TARVEL_WARN_ALL; b <<= 1) nw += (bits & b) != 0;
  SEXP warnings = PROTECT(Rf_allocVector(STRSXP, nw));
  SEXP warning_names = PROTECT(Rf_allocVector(STRSXP, nw));
  int w = 0;
  for (unsigned b = 1; b <= TARVEL_WARN_ALL; b <<= 1) {
    if ((bits & b) == 0) continue;
    SET_STRING_ELT(warnings, w, Rf_mkChar(tarvel_warning_text(b)));
    SET_STRING_ELT(warning_names, w, Rf_mkChar(tarvel_warning_name(b)));
    ++w;
  }
  Rf_setAttrib(warnings, R_NamesSymbol, warning_names);
  SET_VECTOR_ELT(out, 10, warnings);
  SET_VECTOR_ELT(out, 11, settings_list(tarvel_fit_settings(fit)));
  SET_VECTOR_ELT(out, 12, outputs.qvalues);
  SET_VECTOR_ELT(out, 13, outputs.lfdr);
  SET_VECTOR_ELT(out, 14, outputs.density_bernstein);
  SET_VECTOR_ELT(out, 15, outputs.density_lfdr);
  if (outputs.want_decision) {
    SET_VECTOR_ELT(out, 16, count(outputs.discoveries));
    SET_VECTOR_ELT(out, 17, real_or_na(outputs.largest_p));
  }
  SET_VECTOR_ELT(out, 18, path);
  SET_VECTOR_ELT(out, 19, Rf_mkString(tarvel_q_mode_name(mode)));
  SET_VECTOR_ELT(out, 20, real_or_na(tarvel_fit_rmse(fit)));
  // The null the fit used and the estimate of the null (NA where the
  // sample gives none).
  const char *null_names[] = {"used", "sides", "centre", "centre_se", "spread", "spread_se"};
  SEXP null = PROTECT(Rf_allocVector(VECSXP, 6));
  SEXP null_nm = PROTECT(Rf_allocVector(STRSXP, 6));
  for (int i = 0; i < 6; ++i) SET_STRING_ELT(null_nm, i, Rf_mkChar(null_names[i]));
  Rf_setAttrib(null, R_NamesSymbol, null_nm);
  SET_VECTOR_ELT(null, 0, Rf_mkString(null_word(tarvel_fit_null_used(fit))));
  const int sides = tarvel_fit_null_sides(fit);
  SET_VECTOR_ELT(null, 1, Rf_ScalarInteger(sides == 1 || sides == 2 ? sides : NA_INTEGER));
  SET_VECTOR_ELT(null, 2, real_or_na(tarvel_fit_null_centre(fit)));
  SET_VECTOR_ELT(null, 3, real_or_na(tarvel_fit_null_centre_se(fit)));
  SET_VECTOR_ELT(null, 4, real_or_na(tarvel_fit_null_spread(fit)));
  SET_VECTOR_ELT(null, 5, real_or_na(tarvel_fit_null_spread_se(fit)));
  SET_VECTOR_ELT(out, 21, null);
  SET_VECTOR_ELT(out, 22, outputs.fitted);
  UNPROTECT(7);
  return out;
}

// The fit of p (doubles, NA or NaN for missing values) with the settings of
// the list, and what `want` asks for: want[0] the q-values, want[1] the
// local FDR, each aligned with p.  `grid`, when not NULL, gives points in
// [0, 1] at which both densities of the fit are returned.  `alpha`, when not
// NULL, is an FDR level: the discoveries at q <= alpha are counted (with the
// q-values).  `options` (a named list, or NULL) may hold
//   mode:         the q-value mode by name (the library's default when absent);
//   pi0:          a pi0 in (0, 1] for the q-values and the local FDR in
//                 place of the fit's (the fit is still made);
//   truncated_at: t in (0, 1]: the sample is truncated at t, and the fit,
//                 the q-values and the local FDR are those of p / t;
//   fitted:       TRUE: the result's "fitted" holds the sample as the fit
//                 is of it (p, or p / t, under the fit's null: mapped
//                 through the estimated null when it is the empirical one).
// The decision counts q <= alpha and names the largest of the fitted values
// among them (p / t for a truncated sample, as every host reports it).  One
// list with everything, or a refusal.
SEXP glue_fit(SEXP p, SEXP settings, SEXP want, SEXP grid, SEXP alpha, SEXP options) {
  if (TYPEOF(p) != REALSXP) Rf_error("p must be stored as doubles");
  if (TYPEOF(want) != LGLSXP || XLENGTH(want) != 2) Rf_error("want must be two logical values");
  const bool want_q = LOGICAL(want)[0] == TRUE, want_lfdr = LOGICAL(want)[1] == TRUE;
  if (!Rf_isNull(grid) && TYPEOF(grid) != REALSXP) Rf_error("grid must be stored as doubles");
  const bool want_decision = !Rf_isNull(alpha);
  if (want_decision && (TYPEOF(alpha) != REALSXP || XLENGTH(alpha) != 1 || !want_q))
    Rf_error("alpha must be a single double, with the q-values");
  SEXP mode_name = mode_option(options);
  double given_pi0 = 1.0, t = 1.0;
  const bool pi0_given = double_option(options, "pi0", &given_pi0);
  const bool truncated = double_option(options, "truncated_at", &t);
  SEXP fitted_option = option(options, "fitted");
  const bool want_fitted = !Rf_isNull(fitted_option) && TYPEOF(fitted_option) == LGLSXP &&
                           XLENGTH(fitted_option) == 1 && LOGICAL(fitted_option)[0] == TRUE;
  const R_xlen_t n = XLENGTH(p);
  const std::size_t un = static_cast<std::size_t>(n);
  tarvel_settings s;
  tarvel_error err;
  if (!settings_from(settings, &s, &err)) return refusal(err);
  // Every choice and level is checked by the library before the fit (no
  // values yet), so a refused one costs no search.
  int mode = tarvel_choice_default(TARVEL_CHOICE_Q_MODE);
  if (!q_mode_from(mode_name, &mode, &err)) return refusal(err);
  if (pi0_given && tarvel_qvalues(nullptr, 0, given_pi0, nullptr, &err) != TARVEL_OK) return refusal(err);
  if (truncated && tarvel_truncated_pvalues(nullptr, 0, t, nullptr, &err) != TARVEL_OK) return refusal(err);
  std::size_t discoveries = 0;
  double largest_p = NA_REAL;
  if (want_decision &&
      tarvel_discoveries(nullptr, nullptr, 0, REAL(alpha)[0], &discoveries, &largest_p, &err) != TARVEL_OK)
    return refusal(err);

  // Every R allocation comes before the fit or while the external pointer
  // owns it.
  int nprotect = 0;
  SEXP x = p;  // the sample the fit is of: p, or p / t
  if (truncated) {
    x = PROTECT(Rf_allocVector(REALSXP, n)), ++nprotect;
    if (tarvel_truncated_pvalues(REAL(p), un, t, REAL(x), &err) != TARVEL_OK) {
      UNPROTECT(nprotect);
      return refusal(err);
    }
  }
  SEXP q = R_NilValue, lfdr = R_NilValue, bernstein = R_NilValue, lfdr_density = R_NilValue;
  if (want_q) q = PROTECT(Rf_allocVector(REALSXP, n)), ++nprotect;
  if (want_lfdr) lfdr = PROTECT(Rf_allocVector(REALSXP, n)), ++nprotect;
  // The sample under the fit's null: for the q-values at a given pi0
  // (those of the fit map the values themselves) and when asked for.
  SEXP fitted = R_NilValue;
  if (want_fitted || (want_q && pi0_given)) fitted = PROTECT(Rf_allocVector(REALSXP, n)), ++nprotect;
  const R_xlen_t m = Rf_isNull(grid) ? 0 : XLENGTH(grid);
  if (!Rf_isNull(grid)) {
    bernstein = PROTECT(Rf_allocVector(REALSXP, m)), ++nprotect;
    lfdr_density = PROTECT(Rf_allocVector(REALSXP, m)), ++nprotect;
  }
  SEXP holder = PROTECT(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
  ++nprotect;
  R_RegisterCFinalizerEx(holder, release_fit, TRUE);

  tarvel_fit *fit = nullptr;
  if (tarvel_fit_create_with(REAL(x), un, &s, session_workspace(), &fit, &err) != TARVEL_OK) {
    UNPROTECT(nprotect);
    return refusal(err);
  }
  R_SetExternalPtrAddr(holder, fit);
  const bool missing = tarvel_fit_n_missing(fit) > 0;
  bool ok = true;
  if (!Rf_isNull(fitted)) {
    ok = tarvel_fit_null_p(fit, REAL(x), un, REAL(fitted), &err) == TARVEL_OK;
    if (ok && missing) mark_missing(REAL(x), REAL(fitted), n);
  }
  if (ok && want_q) {
    ok = (pi0_given ? tarvel_qvalues(REAL(fitted), un, given_pi0, REAL(q), &err)
                    : tarvel_fit_qvalues(fit, mode, REAL(x), un, REAL(q), &err)) == TARVEL_OK;
    if (ok && missing) mark_missing(REAL(x), REAL(q), n);
  }
  if (ok && want_decision)
    ok = tarvel_discoveries(REAL(x), REAL(q), un, REAL(alpha)[0], &discoveries, &largest_p, &err) == TARVEL_OK;
  if (ok && want_lfdr) {
    ok = (pi0_given ? tarvel_lfdr_at_pi0(fit, given_pi0, REAL(x), un, REAL(lfdr), &err)
                    : tarvel_lfdr(fit, REAL(x), un, REAL(lfdr), &err)) == TARVEL_OK;
    if (ok && missing) mark_missing(REAL(x), REAL(lfdr), n);
  }
  if (ok && m > 0) {
    const std::size_t mm = static_cast<std::size_t>(m);
    ok = tarvel_fit_density(fit, TARVEL_DENSITY_BERNSTEIN, REAL(grid), mm, REAL(bernstein), &err) == TARVEL_OK &&
         tarvel_fit_density(fit, TARVEL_DENSITY_LFDR, REAL(grid), mm, REAL(lfdr_density), &err) == TARVEL_OK;
    if (ok) {
      mark_missing(REAL(grid), REAL(bernstein), m);
      mark_missing(REAL(grid), REAL(lfdr_density), m);
    }
  }
  if (!ok) {
    release_fit(holder);
    UNPROTECT(nprotect);
    return refusal(err);
  }
  FitOutputs outputs;
  outputs.mode = mode;
  outputs.pi0_given = pi0_given;
  outputs.given_pi0 = given_pi0;
  outputs.qvalues = q;
  outputs.lfdr = lfdr;
  outputs.density_bernstein = bernstein;
  outputs.density_lfdr = lfdr_density;
  if (want_fitted) outputs.fitted = fitted;
  outputs.want_decision = want_decision;
  outputs.discoveries = discoveries;
  outputs.largest_p = largest_p;
  SEXP out = fit_result(fit, outputs);
  release_fit(holder);
  UNPROTECT(nprotect);
  return out;
}

// ---- the fits of groups --------------------------------------------------------

// One fit per group of p, whose values are stored group after group: group g
// is p[offsets[g] .. offsets[g+1] - 1] (offsets as doubles, G + 1 of them,
// from 0 to length(p)), all with the settings of the list and the options
// of glue_fit (mode, pi0, truncated_at), in one call of tarvel_fit_groups.
// A list of per-group vectors (status, message, n, n_missing, r, k, pi0,
// pi0_raw, pi0_se, mse, rmse, pi0_q, warnings as the names of the set
// bits joined by ",", null_used) and, when values is TRUE, the q-values and
// local FDR per value (NA where p is missing and in a group that failed);
// or a refusal of the settings or the options.
SEXP glue_fit_groups(SEXP p, SEXP offsets, SEXP settings, SEXP options, SEXP values) {
  if (TYPEOF(p) != REALSXP) Rf_error("p must be stored as doubles");
  if (TYPEOF(offsets) != REALSXP || XLENGTH(offsets) < 1) Rf_error("offsets must be doubles, at least one");
  if (TYPEOF(values) != LGLSXP || XLENGTH(values) != 1) Rf_error("values must be a single logical");
  const bool want_values = LOGICAL(values)[0] == TRUE;
  SEXP mode_name = mode_option(options);
  double pi0 = std::numeric_limits<double>::quiet_NaN(), t = std::numeric_limits<double>::quiet_NaN();
  double_option(options, "pi0", &pi0);
  double_option(options, "truncated_at", &t);
  tarvel_settings s;
  tarvel_error err;
  if (!settings_from(settings, &s, &err)) return refusal(err);
  int mode = tarvel_choice_default(TARVEL_CHOICE_Q_MODE);
  if (!q_mode_from(mode_name, &mode, &err)) return refusal(err);

  const R_xlen_t n = XLENGTH(p);
  const std::size_t un = static_cast<std::size_t>(n);
  const std::size_t groups = static_cast<std::size_t>(XLENGTH(offsets)) - 1;
  std::vector<std::size_t> at(groups + 1);
  for (std::size_t g = 0; g <= groups; ++g) {
    const double v = REAL(offsets)[g];
    if (!(v >= 0.0 && v <= static_cast<double>(n)) || v != std::floor(v)) Rf_error("offsets must lie in 0 ... n");
    at[g] = static_cast<std::size_t>(v);
  }
  const R_xlen_t G = static_cast<R_xlen_t>(groups);
  const char *names[] = {"status", "message", "n",     "n_missing", "r",     "k",         "pi0",      "pi0_raw",
                         "pi0_se", "mse",     "rmse",  "pi0_q",     "warnings", "null_used", "qvalues", "lfdr"};
  const int count_names = sizeof names / sizeof names[0];
  SEXP out = PROTECT(Rf_allocVector(VECSXP, count_names));
  SEXP nm = PROTECT(Rf_allocVector(STRSXP, count_names));
  for (int i = 0; i < count_names; ++i) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
  Rf_setAttrib(out, R_NamesSymbol, nm);
  SEXP status = Rf_allocVector(INTSXP, G);
  SET_VECTOR_ELT(out, 0, status);
  SEXP r = Rf_allocVector(INTSXP, G);
  SET_VECTOR_ELT(out, 4, r);
  SEXP k = Rf_allocVector(INTSXP, G);
  SET_VECTOR_ELT(out, 5, k);
  SEXP reals[6];
  for (int i = 0; i < 6; ++i) {
    reals[i] = Rf_allocVector(REALSXP, G);
    SET_VECTOR_ELT(out, 6 + i, reals[i]);
  }
  SEXP q = R_NilValue, lfdr = R_NilValue;
  if (want_values) {
    q = Rf_allocVector(REALSXP, n);
    SET_VECTOR_ELT(out, 14, q);
    lfdr = Rf_allocVector(REALSXP, n);
    SET_VECTOR_ELT(out, 15, lfdr);
  }
  std::vector<char> messages(groups * TARVEL_MESSAGE_SIZE);
  std::vector<std::uint64_t> used(groups), missing(groups);
  std::vector<unsigned> warnings(groups);
  std::vector<int> null_used(groups);
  tarvel_group_results res{};
  res.status = INTEGER(status);
  res.messages = messages.data();
  res.n = used.data();
  res.n_missing = missing.data();
  res.r = INTEGER(r);
  res.k = INTEGER(k);
  res.pi0 = REAL(reals[0]);
  res.pi0_raw = REAL(reals[1]);
  res.pi0_se = REAL(reals[2]);
  res.mse = REAL(reals[3]);
  res.rmse = REAL(reals[4]);
  res.pi0_q = REAL(reals[5]);
  res.warnings = warnings.data();
  res.null_used = null_used.data();
  if (want_values) {
    res.q = REAL(q);
    res.lfdr = REAL(lfdr);
  }
  std::size_t failed = 0;
  if (tarvel_fit_groups(REAL(p), un, at.data(), groups, &s, mode, pi0, t, &res, &failed, &err) != TARVEL_OK) {
    UNPROTECT(2);
    return refusal(err);
  }
  SEXP message = Rf_allocVector(STRSXP, G);
  SET_VECTOR_ELT(out, 1, message);
  SEXP n_used = Rf_allocVector(REALSXP, G);
  SET_VECTOR_ELT(out, 2, n_used);
  SEXP n_missing = Rf_allocVector(REALSXP, G);
  SET_VECTOR_ELT(out, 3, n_missing);
  SEXP warning_names = Rf_allocVector(STRSXP, G);
  SET_VECTOR_ELT(out, 12, warning_names);
  SEXP null_words = Rf_allocVector(STRSXP, G);
  SET_VECTOR_ELT(out, 13, null_words);
  for (std::size_t g = 0; g < groups; ++g) {
    const R_xlen_t i = static_cast<R_xlen_t>(g);
    const bool ok = INTEGER(status)[g] == TARVEL_OK;
    if (ok) {
      SET_STRING_ELT(message, i, NA_STRING);
    } else {
      char one_based[TARVEL_MESSAGE_SIZE];
      one_based_message(messages.data() + g * TARVEL_MESSAGE_SIZE, one_based, sizeof one_based);
      SET_STRING_ELT(message, i, Rf_mkCharCE(one_based, CE_UTF8));
    }
    REAL(n_used)[g] = static_cast<double>(used[g]);
    REAL(n_missing)[g] = static_cast<double>(missing[g]);
    std::string words;
    for (unsigned b = 1; ok && b <= TARVEL_WARN_ALL; b <<= 1)
      if ((warnings[g] & b) != 0) {
        if (!words.empty()) words += ",";
        words += tarvel_warning_name(b);
      }
    SET_STRING_ELT(warning_names, i, ok ? Rf_mkChar(words.c_str()) : NA_STRING);
    SET_STRING_ELT(null_words, i, ok ? Rf_mkChar(null_word(null_used[g])) : NA_STRING);
    if (!ok) {
      INTEGER(r)[g] = NA_INTEGER;
      INTEGER(k)[g] = NA_INTEGER;
    }
    for (int j = 0; j < 6; ++j) {
      double &v = REAL(reals[j])[g];
      if (!ok || std::isnan(v)) v = NA_REAL;
    }
    if (want_values)
      for (std::size_t v = at[g]; v < at[g + 1]; ++v) {
        if (!ok || std::isnan(REAL(p)[v])) {
          REAL(q)[v] = NA_REAL;
          REAL(lfdr)[v] = NA_REAL;
        }
      }
  }
  UNPROTECT(2);
  return out;
}

// q-values of p for a given pi0, or a refusal.
SEXP glue_qvalues(SEXP p, SEXP pi0) {
  if (TYPEOF(p) != REALSXP) Rf_error("p must be stored as doubles");
  if (TYPEOF(pi0) != REALSXP || XLENGTH(pi0) != 1) Rf_error("pi0 must be a single double");
  const R_xlen_t n = XLENGTH(p);
  SEXP q = PROTECT(Rf_allocVector(REALSXP, n));
  tarvel_error err;
  if (tarvel_qvalues(REAL(p), static_cast<std::size_t>(n), REAL(pi0)[0], REAL(q), &err) != TARVEL_OK) {
    UNPROTECT(1);
    return refusal(err);
  }
  mark_missing(REAL(p), REAL(q), n);
  UNPROTECT(1);
  return q;
}

// Adjusted p-values of p by the method of that name (NULL: the library's
// default method), or a refusal.  alpha is the FDR level of the two-stage
// procedure (the others do not read it).
SEXP glue_adjust(SEXP p, SEXP method, SEXP alpha) {
  if (TYPEOF(p) != REALSXP) Rf_error("p must be stored as doubles");
  if (!Rf_isNull(method) && (TYPEOF(method) != STRSXP || XLENGTH(method) != 1 || STRING_ELT(method, 0) == NA_STRING))
    Rf_error("method must be a single string");
  if (TYPEOF(alpha) != REALSXP || XLENGTH(alpha) != 1) Rf_error("alpha must be a single double");
  tarvel_error err;
  int which = tarvel_choice_default(TARVEL_CHOICE_ADJUST);
  if (!Rf_isNull(method) &&
      tarvel_choice_parse(TARVEL_CHOICE_ADJUST, Rf_translateCharUTF8(STRING_ELT(method, 0)), &which, &err) !=
          TARVEL_OK)
    return refusal(err);
  const R_xlen_t n = XLENGTH(p);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
  if (tarvel_adjust(REAL(p), static_cast<std::size_t>(n), which, REAL(alpha)[0], REAL(out), &err) != TARVEL_OK) {
    UNPROTECT(1);
    return refusal(err);
  }
  mark_missing(REAL(p), REAL(out), n);
  UNPROTECT(1);
  return out;
}

// Empirical p-values of the statistics against the pooled null ones, or a
// refusal.
SEXP glue_empirical(SEXP stat, SEXP null) {
  if (TYPEOF(stat) != REALSXP || TYPEOF(null) != REALSXP) Rf_error("the statistics must be stored as doubles");
  const R_xlen_t n = XLENGTH(stat);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
  tarvel_error err;
  if (tarvel_empirical_pvalues(REAL(stat), static_cast<std::size_t>(n), REAL(null),
                               static_cast<std::size_t>(XLENGTH(null)), REAL(out), &err) != TARVEL_OK) {
    UNPROTECT(1);
    return refusal(err);
  }
  mark_missing(REAL(stat), REAL(out), n);
  UNPROTECT(1);
  return out;
}

// What each column name says it holds (TARVEL_COLUMN_*); NA names say
// nothing.
SEXP glue_column_kind(SEXP names) {
  if (TYPEOF(names) != STRSXP) Rf_error("the names must be strings");
  const R_xlen_t n = XLENGTH(names);
  SEXP out = PROTECT(Rf_allocVector(INTSXP, n));
  for (R_xlen_t i = 0; i < n; ++i)
    INTEGER(out)[i] = STRING_ELT(names, i) == NA_STRING
                          ? TARVEL_COLUMN_OTHER
                          : tarvel_column_kind(Rf_translateCharUTF8(STRING_ELT(names, i)));
  UNPROTECT(1);
  return out;
}

// The library's warning for the column `chosen` among `names`, or NULL when
// it has none.
SEXP glue_column_warning(SEXP chosen, SEXP names) {
  if (TYPEOF(chosen) != STRSXP || XLENGTH(chosen) != 1 || STRING_ELT(chosen, 0) == NA_STRING)
    Rf_error("the chosen name must be a single string");
  if (TYPEOF(names) != STRSXP) Rf_error("the names must be strings");
  const R_xlen_t n = XLENGTH(names);
  const char **list = reinterpret_cast<const char **>(R_alloc(static_cast<std::size_t>(n) + 1, sizeof(char *)));
  for (R_xlen_t i = 0; i < n; ++i)
    list[i] = STRING_ELT(names, i) == NA_STRING ? "" : Rf_translateCharUTF8(STRING_ELT(names, i));
  char message[2 * TARVEL_MESSAGE_SIZE];
  if (tarvel_column_warning(Rf_translateCharUTF8(STRING_ELT(chosen, 0)), list, static_cast<std::size_t>(n), message,
                            sizeof message) == 0)
    return R_NilValue;
  return Rf_mkString(message);
}

// Every warning the library knows, in the order of its bits: the texts,
// named by the short names.
SEXP glue_warnings() {
  int nw = 0;
  for (unsigned b = 1; b <= TARVEL_WARN_ALL; b <<= 1) nw += tarvel_warning_name(b) != nullptr;
  SEXP texts = PROTECT(Rf_allocVector(STRSXP, nw));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, nw));
  int w = 0;
  for (unsigned b = 1; b <= TARVEL_WARN_ALL; b <<= 1) {
    if (tarvel_warning_name(b) == nullptr) continue;
    SET_STRING_ELT(texts, w, Rf_mkChar(tarvel_warning_text(b)));
    SET_STRING_ELT(names, w, Rf_mkChar(tarvel_warning_name(b)));
    ++w;
  }
  Rf_setAttrib(texts, R_NamesSymbol, names);
  UNPROTECT(2);
  return texts;
}

// The version the build wrote into tarvel_version.h, and the one the host
// library reports; configure takes both from DESCRIPTION.
SEXP glue_version() {
  SEXP out = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(out, 0, Rf_mkChar(TARVEL_VERSION_STRING));
  SET_STRING_ELT(out, 1, Rf_mkChar(tarvel_version()));
  UNPROTECT(1);
  return out;
}

// ---- tallies ----------------------------------------------------------------------

// A tally lives in R as an external pointer (its "handle") whose tag is the
// symbol tarvel_tally and whose protected value is the tally's written form,
// a raw vector.  R never changes a tally: adding values or merging makes a
// new one, so the bytes of a handle always describe the tally it points to.
// serialize() and saveRDS() keep the tag and the bytes but not the address;
// a handle read back that way points nowhere, and its tally is read from its
// bytes the first time it is needed (see tally_of).

SEXP tally_tag() { return Rf_install("tarvel_tally"); }

void release_tally(SEXP handle) {
  tarvel_tally_free(static_cast<tarvel_tally *>(R_ExternalPtrAddr(handle)));
  R_ClearExternalPtr(handle);
}

SEXP checked_handle(SEXP handle) {
  if (TYPEOF(handle) != EXTPTRSXP || R_ExternalPtrTag(handle) != tally_tag()) Rf_error("not a tally's handle");
  return handle;
}

// The tally behind a handle, read back from the handle's bytes when the
// handle has lost its address; nullptr with *err filled when those bytes are
// refused (an .rds file changed by hand, say).
const tarvel_tally *tally_of(SEXP handle, tarvel_error *err) {
  checked_handle(handle);
  const auto *t = static_cast<const tarvel_tally *>(R_ExternalPtrAddr(handle));
  if (t != nullptr) return t;
  SEXP bytes = R_ExternalPtrProtected(handle);
  if (TYPEOF(bytes) != RAWSXP) Rf_error("a tally's handle without its bytes");
  tarvel_tally *read = nullptr;
  if (tarvel_tally_read(RAW(bytes), static_cast<std::size_t>(XLENGTH(bytes)), &read, err) != TARVEL_OK)
    return nullptr;
  R_SetExternalPtrAddr(handle, read);
  R_RegisterCFinalizerEx(handle, release_tally, TRUE);
  return read;
}

// A handle that owns no tally yet, with its finalizer: made before the tally
// it will own, so that the tally has an owner from the moment it exists
// whatever R does next.  Protected by the caller.
SEXP new_handle() {
  SEXP handle = PROTECT(R_MakeExternalPtr(nullptr, tally_tag(), R_NilValue));
  R_RegisterCFinalizerEx(handle, release_tally, TRUE);
  UNPROTECT(1);
  return handle;
}

// Writes the handle's tally into its bytes.
bool store_bytes(SEXP handle, tarvel_error *err) {
  const auto *t = static_cast<const tarvel_tally *>(R_ExternalPtrAddr(handle));
  std::size_t size = 0;
  if (tarvel_tally_write(t, nullptr, &size, err) != TARVEL_OK) return false;
  if (size > static_cast<std::size_t>(R_XLEN_T_MAX)) Rf_error("a tally too large for R");
  SEXP bytes = PROTECT(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(size)));
  std::size_t room = size;
  const bool ok = tarvel_tally_write(t, RAW(bytes), &room, err) == TARVEL_OK;
  if (ok) R_SetExternalPtrProtected(handle, bytes);
  UNPROTECT(1);
  return ok;
}

// Gives the (new, empty) handle a tally equal to `from`: its settings, its
// values and its key.
bool copy_into(SEXP handle, const tarvel_tally *from, tarvel_error *err) {
  const tarvel_settings s = tarvel_tally_settings(from);
  tarvel_tally *t = nullptr;
  if (tarvel_tally_create(&s, &t, err) != TARVEL_OK) return false;
  R_SetExternalPtrAddr(handle, t);
  return tarvel_tally_merge(t, from, err) == TARVEL_OK && tarvel_tally_set_key(t, tarvel_tally_key(from), err) == TARVEL_OK;
}

tarvel_tally *owned(SEXP handle) { return static_cast<tarvel_tally *>(R_ExternalPtrAddr(handle)); }

// A key from R: one string, NA refused.
const char *key_text(SEXP key) {
  if (TYPEOF(key) != STRSXP || XLENGTH(key) != 1 || STRING_ELT(key, 0) == NA_STRING)
    Rf_error("the key must be a single string");
  return Rf_translateCharUTF8(STRING_ELT(key, 0));
}

// A new tally for the settings of the list, with the key.
SEXP glue_tally_create(SEXP settings, SEXP key) {
  tarvel_settings s;
  tarvel_error err;
  if (!settings_from(settings, &s, &err)) return refusal(err);
  const char *k = key_text(key);
  SEXP handle = PROTECT(new_handle());
  tarvel_tally *t = nullptr;
  bool ok = tarvel_tally_create(&s, &t, &err) == TARVEL_OK;
  if (ok) {
    R_SetExternalPtrAddr(handle, t);
    ok = tarvel_tally_set_key(t, k, &err) == TARVEL_OK && store_bytes(handle, &err);
  }
  UNPROTECT(1);
  return ok ? handle : refusal(err);
}

// The tally with the values p added, as a new tally (NA and NaN are missing
// values).
SEXP glue_tally_add(SEXP handle, SEXP p) {
  if (TYPEOF(p) != REALSXP) Rf_error("p must be stored as doubles");
  tarvel_error err;
  const tarvel_tally *from = tally_of(handle, &err);
  if (from == nullptr) return refusal(err);
  SEXP out = PROTECT(new_handle());
  const bool ok = copy_into(out, from, &err) &&
                  tarvel_tally_add(owned(out), REAL(p), static_cast<std::size_t>(XLENGTH(p)), &err) == TARVEL_OK &&
                  store_bytes(out, &err);
  UNPROTECT(1);
  return ok ? out : refusal(err);
}

// The message of a refusal that concerns one tally of several, led by its
// label (how the R call names it).
SEXP labelled_refusal(SEXP labels, R_xlen_t i, const tarvel_error &err) {
  char text[TARVEL_MESSAGE_SIZE + 128];
  std::snprintf(text, sizeof text, "%s: %s", Rf_translateChar(STRING_ELT(labels, i)),
                err.message[0] != '\0' ? err.message : tarvel_status_text(err.status));
  SEXP out = PROTECT(Rf_mkString(text));
  Rf_setAttrib(out, R_ClassSymbol, Rf_mkString("tarvel_refusal"));
  UNPROTECT(1);
  return out;
}

// The tallies of the list merged into a new tally, with the key of the
// first.  labels[i] names tally i in a refusal.
SEXP glue_tally_merge(SEXP handles, SEXP labels) {
  if (TYPEOF(handles) != VECSXP || XLENGTH(handles) < 1) Rf_error("the tallies must come as a list");
  if (TYPEOF(labels) != STRSXP || XLENGTH(labels) != XLENGTH(handles)) Rf_error("one label per tally");
  tarvel_error err;
  const R_xlen_t n = XLENGTH(handles);
  for (R_xlen_t i = 0; i < n; ++i)
    if (tally_of(VECTOR_ELT(handles, i), &err) == nullptr) return labelled_refusal(labels, i, err);
  SEXP out = PROTECT(new_handle());
  if (!copy_into(out, tally_of(VECTOR_ELT(handles, 0), &err), &err)) {
    UNPROTECT(1);
    return labelled_refusal(labels, 0, err);
  }
  for (R_xlen_t i = 1; i < n; ++i) {
    if (tarvel_tally_merge(owned(out), tally_of(VECTOR_ELT(handles, i), &err), &err) != TARVEL_OK) {
      UNPROTECT(1);
      return labelled_refusal(labels, i, err);
    }
  }
  const bool ok = store_bytes(out, &err);
  UNPROTECT(1);
  return ok ? out : refusal(err);
}

// The tally with another key, as a new tally.
SEXP glue_tally_set_key(SEXP handle, SEXP key) {
  const char *k = key_text(key);
  tarvel_error err;
  const tarvel_tally *from = tally_of(handle, &err);
  if (from == nullptr) return refusal(err);
  SEXP out = PROTECT(new_handle());
  const bool ok = copy_into(out, from, &err) && tarvel_tally_set_key(owned(out), k, &err) == TARVEL_OK &&
                  store_bytes(out, &err);
  UNPROTECT(1);
  return ok ? out : refusal(err);
}

// Whether s[0 .. n-1] is well-formed UTF-8 (no overlong forms, surrogates
// or code points above U+10FFFF).
bool valid_utf8(const unsigned char *s, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    const unsigned c = s[i];
    std::size_t len = 0;
    unsigned lo = 0x80, hi = 0xbf;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xc2 && c <= 0xdf) {
      len = 1;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 2;
      if (c == 0xe0) lo = 0xa0;
      if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 3;
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;
    } else {
      return false;
    }
    if (n - i <= len) return false;
    for (std::size_t j = 1; j <= len; ++j) {
      const unsigned d = s[i + j];
      if (d < (j == 1 ? lo : 0x80u) || d > (j == 1 ? hi : 0xbfu)) return false;
    }
    i += len + 1;
  }
  return true;
}

// A key as an R string: UTF-8 when it is UTF-8, else bytes.
SEXP key_string(const char *key) {
  const std::size_t n = std::strlen(key);
  const bool utf8 = valid_utf8(reinterpret_cast<const unsigned char *>(key), n);
  return Rf_ScalarString(Rf_mkCharLenCE(key, static_cast<int>(n), utf8 ? CE_UTF8 : CE_BYTES));
}

// What a tally is: n, n_missing, key, settings and the size of its bytes.
SEXP glue_tally_info(SEXP handle) {
  tarvel_error err;
  const tarvel_tally *t = tally_of(handle, &err);
  if (t == nullptr) return refusal(err);
  const char *names[] = {"n", "n_missing", "key", "settings", "size"};
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 5));
  SEXP nm = PROTECT(Rf_allocVector(STRSXP, 5));
  for (int i = 0; i < 5; ++i) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
  Rf_setAttrib(out, R_NamesSymbol, nm);
  SET_VECTOR_ELT(out, 0, count(tarvel_tally_n(t)));
  SET_VECTOR_ELT(out, 1, count(tarvel_tally_n_missing(t)));
  SET_VECTOR_ELT(out, 2, key_string(tarvel_tally_key(t)));
  SET_VECTOR_ELT(out, 3, settings_list(tarvel_tally_settings(t)));
  SET_VECTOR_ELT(out, 4, count(static_cast<std::size_t>(XLENGTH(R_ExternalPtrProtected(handle)))));
  UNPROTECT(2);
  return out;
}

// The written form of the tallies of the list, one record after another.
SEXP glue_tally_bytes(SEXP handles) {
  if (TYPEOF(handles) != VECSXP) Rf_error("the tallies must come as a list");
  const R_xlen_t n = XLENGTH(handles);
  R_xlen_t total = 0;
  for (R_xlen_t i = 0; i < n; ++i) {
    SEXP bytes = R_ExternalPtrProtected(checked_handle(VECTOR_ELT(handles, i)));
    if (TYPEOF(bytes) != RAWSXP) Rf_error("a tally's handle without its bytes");
    if (XLENGTH(bytes) > R_XLEN_T_MAX - total) Rf_error("the tallies are too large for one raw vector");
    total += XLENGTH(bytes);
  }
  SEXP out = PROTECT(Rf_allocVector(RAWSXP, total));
  R_xlen_t at = 0;
  for (R_xlen_t i = 0; i < n; ++i) {
    SEXP bytes = R_ExternalPtrProtected(VECTOR_ELT(handles, i));
    if (XLENGTH(bytes) > 0) std::memcpy(RAW(out) + at, RAW(bytes), static_cast<std::size_t>(XLENGTH(bytes)));
    at += XLENGTH(bytes);
  }
  UNPROTECT(1);
  return out;
}

// The tallies written one after another in `bytes`, as a list of handles
// named by their keys; `what` names the bytes in a refusal (a file, say).
// Every record is read and checked before the list is returned, and a
// refusal names the record (counted from 1) and the byte it starts at.
SEXP glue_tally_parse(SEXP bytes, SEXP what) {
  if (TYPEOF(bytes) != RAWSXP) Rf_error("the bytes must be a raw vector");
  if (TYPEOF(what) != STRSXP || XLENGTH(what) != 1) Rf_error("what must be a single string");
  const char *label = Rf_translateChar(STRING_ELT(what, 0));
  const unsigned char *buf = RAW(bytes);
  const std::size_t size = static_cast<std::size_t>(XLENGTH(bytes));
  char text[TARVEL_MESSAGE_SIZE + 256];
  if (size == 0) {
    std::snprintf(text, sizeof text, "%s: empty, not a tally (0 bytes)", label);
    return refusal(text);
  }
  // First the records' bounds, then the tallies: no R allocation while a
  // tally is owned by nothing.
  tarvel_error err;
  std::size_t count_records = 0;
  for (std::size_t at = 0; at < size;) {
    std::size_t record = 0;
    if (tarvel_tally_record_size(buf + at, size - at, &record, &err) != TARVEL_OK || record == 0 ||
        record > size - at) {
      std::snprintf(text, sizeof text, "%s: record %zu (at byte %zu of %zu): %s", label, count_records + 1, at, size,
                    err.status != TARVEL_OK && err.message[0] != '\0' ? err.message : "not a tally");
      return refusal(text);
    }
    at += record;
    ++count_records;
  }
  if (count_records > static_cast<std::size_t>(R_XLEN_T_MAX)) Rf_error("too many records");
  SEXP out = PROTECT(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(count_records)));
  SEXP keys = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(count_records)));
  std::size_t at = 0;
  for (std::size_t i = 0; i < count_records; ++i) {
    std::size_t record = 0;
    tarvel_tally_record_size(buf + at, size - at, &record, &err);
    SEXP handle = new_handle();
    SET_VECTOR_ELT(out, static_cast<R_xlen_t>(i), handle);
    tarvel_tally *t = nullptr;
    if (tarvel_tally_read(buf + at, record, &t, &err) != TARVEL_OK) {
      std::snprintf(text, sizeof text, "%s: record %zu (at byte %zu of %zu): %s", label, i + 1, at, size,
                    err.message[0] != '\0' ? err.message : tarvel_status_text(err.status));
      UNPROTECT(2);
      return refusal(text);
    }
    R_SetExternalPtrAddr(handle, t);
    if (!store_bytes(handle, &err)) {
      UNPROTECT(2);
      return refusal(err);
    }
    SET_STRING_ELT(keys, static_cast<R_xlen_t>(i), STRING_ELT(key_string(tarvel_tally_key(t)), 0));
    at += record;
  }
  Rf_setAttrib(out, R_NamesSymbol, keys);
  UNPROTECT(2);
  return out;
}

// The fit of a tally, with the q-value mode or a given pi0 of `options`
// (as glue_fit has them) and the densities at `grid` when it is not NULL.
// No per-value result: a tally holds no values to give them for.
SEXP glue_tally_fit(SEXP handle, SEXP grid, SEXP options) {
  if (!Rf_isNull(grid) && TYPEOF(grid) != REALSXP) Rf_error("grid must be stored as doubles");
  SEXP mode_name = mode_option(options);
  FitOutputs outputs;
  outputs.pi0_given = double_option(options, "pi0", &outputs.given_pi0);
  tarvel_error err;
  if (!q_mode_from(mode_name, &outputs.mode, &err)) return refusal(err);
  if (outputs.pi0_given && tarvel_qvalues(nullptr, 0, outputs.given_pi0, nullptr, &err) != TARVEL_OK)
    return refusal(err);
  const tarvel_tally *t = tally_of(handle, &err);
  if (t == nullptr) return refusal(err);
  int nprotect = 0;
  const R_xlen_t m = Rf_isNull(grid) ? 0 : XLENGTH(grid);
  if (!Rf_isNull(grid)) {
    outputs.density_bernstein = PROTECT(Rf_allocVector(REALSXP, m)), ++nprotect;
    outputs.density_lfdr = PROTECT(Rf_allocVector(REALSXP, m)), ++nprotect;
  }
  SEXP holder = PROTECT(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
  ++nprotect;
  R_RegisterCFinalizerEx(holder, release_fit, TRUE);
  tarvel_fit *fit = nullptr;
  if (tarvel_fit_from_tally_with(t, session_workspace(), &fit, &err) != TARVEL_OK) {
    UNPROTECT(nprotect);
    return refusal(err);
  }
  R_SetExternalPtrAddr(holder, fit);
  if (m > 0) {
    const std::size_t mm = static_cast<std::size_t>(m);
    if (tarvel_fit_density(fit, TARVEL_DENSITY_BERNSTEIN, REAL(grid), mm, REAL(outputs.density_bernstein), &err) !=
            TARVEL_OK ||
        tarvel_fit_density(fit, TARVEL_DENSITY_LFDR, REAL(grid), mm, REAL(outputs.density_lfdr), &err) != TARVEL_OK) {
      release_fit(holder);
      UNPROTECT(nprotect);
      return refusal(err);
    }
    mark_missing(REAL(grid), REAL(outputs.density_bernstein), m);
    mark_missing(REAL(grid), REAL(outputs.density_lfdr), m);
  }
  SEXP out = fit_result(fit, outputs);
  release_fit(holder);
  UNPROTECT(nprotect);
  return out;
}

// ---- files ------------------------------------------------------------------------

#ifndef _WIN32

// A file is written whole or not at all, as the command line writes its
// outputs (replace_file.h): a target that exists but is not a regular file
// (a pipe, a terminal) is written directly.  R handles no interrupt while
// this runs (a .Call checks for none), so an interrupt cannot leave the
// temporary behind either.

bool write_all(int fd, const unsigned char *data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Writes data[0 .. size-1] to path; "" on success, else why not.
std::string write_whole(const std::string &path, const unsigned char *data, std::size_t size) {
  struct stat existing;
  const bool exists = stat(path.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    const bool ok = write_all(fd, data, size);
    const int saved = errno;
    if (close(fd) != 0 && ok) return std::strerror(errno);
    return ok ? std::string() : std::strerror(saved);
  }
  using namespace tarvel_files;
  std::string target;
  if (!follow_links(path, target)) return std::strerror(errno);
  if (exists) {
    const std::string refusal = refusal_to_replace(target, existing);
    if (!refusal.empty()) return refusal;
  }
  const std::string folder = folder_of(target), base = base_of(target);
  remove_stale_temporaries(folder, base);
  std::string tmp = folder + "/" + base + ".tmp-" + std::to_string(getpid()) + "-XXXXXX";
  const int fd = mkstemp(&tmp[0]);
  if (fd < 0) return temporary_refusal(folder, errno);
  const mode_t mode = take_over(fd, exists, existing);
  bool ok = write_all(fd, data, size) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && std::rename(tmp.c_str(), target.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    unlink(tmp.c_str());
    return std::strerror(saved);
  }
  flush_folder(folder);
  return std::string();
}

#endif

// Writes the raw vector to the file (an expanded path), whole or not at all;
// NULL on success, else a refusal "cannot write WHAT PATH: REASON".
SEXP glue_write_file(SEXP path, SEXP bytes, SEXP what) {
  if (TYPEOF(path) != STRSXP || XLENGTH(path) != 1 || STRING_ELT(path, 0) == NA_STRING)
    Rf_error("the path must be a single string");
  if (TYPEOF(bytes) != RAWSXP) Rf_error("the bytes must be a raw vector");
  if (TYPEOF(what) != STRSXP || XLENGTH(what) != 1) Rf_error("what must be a single string");
#ifdef _WIN32
  Rf_error("no careful write on Windows");
#else
  // The strings live in a block of their own: no R call that may raise an
  // error runs while they do.
  const char *name = Rf_translateChar(STRING_ELT(path, 0));
  const char *label = Rf_translateChar(STRING_ELT(what, 0));
  char text[2 * PATH_MAX + 512];
  {
    const std::string why = write_whole(name, RAW(bytes), static_cast<std::size_t>(XLENGTH(bytes)));
    if (why.empty()) return R_NilValue;
    std::snprintf(text, sizeof text, "cannot write %s %s: %s", label, name, why.c_str());
  }
  SEXP out = PROTECT(Rf_mkString(text));
  Rf_setAttrib(out, R_ClassSymbol, Rf_mkString("tarvel_refusal"));
  UNPROTECT(1);
  return out;
#endif
}

// ---- building blocks ------------------------------------------------------------------
//
// Every block goes through the host library's tarvel_block_* of the same
// name, which gives the core routine's bits and refuses, with a message
// naming the argument and its range, where the core routine would end the
// process.  R hands over vectors of one storage mode and (for the
// element-wise blocks) one length; the glue checks that much, and every
// range is the library's.  A refusal comes back as a "tarvel_refusal",
// naming the element (1-based) when there is more than one.

int scalar_int(SEXP x, const char *what) {
  if (TYPEOF(x) != INTSXP || XLENGTH(x) != 1 || INTEGER(x)[0] == NA_INTEGER)
    Rf_error("'%s' must be a single integer", what);
  return INTEGER(x)[0];
}

void need_type(SEXP x, int type, const char *what) {
  if (TYPEOF(x) != type) Rf_error("'%s' has the wrong storage mode", what);
}

// The element-wise routines take vectors of one common length.
R_xlen_t common_length(SEXP a, SEXP b, SEXP c = R_NilValue) {
  const R_xlen_t n = XLENGTH(a);
  if (XLENGTH(b) != n || (c != R_NilValue && XLENGTH(c) != n)) Rf_error("arguments differ in length");
  return n;
}

// The refusal of element i of n (0-based), as R counts it.
SEXP element_refusal(const tarvel_error &err, R_xlen_t i, R_xlen_t n) {
  if (n <= 1) return refusal(err);
  char text[TARVEL_MESSAGE_SIZE + 48];
  std::snprintf(text, sizeof text, "%s (element %lld)", err.message[0] != '\0' ? err.message : "refused",
                static_cast<long long>(i) + 1);
  return refusal(text);
}

// A vector of `type` and length n whose element i is the block's result for
// element i; the first refusal is returned instead.
template <SEXPTYPE type, class Call>
SEXP elementwise(R_xlen_t n, Call call) {
  SEXP out = PROTECT(Rf_allocVector(type, n));
  tarvel_error err;
  for (R_xlen_t i = 0; i < n; ++i) {
    const tarvel_status s = type == REALSXP ? call(i, REAL(out) + i, nullptr, &err)
                                            : call(i, nullptr, INTEGER(out) + i, &err);
    if (s != TARVEL_OK) {
      UNPROTECT(1);
      return element_refusal(err, i, n);
    }
  }
  UNPROTECT(1);
  return out;
}

// One double result of a block, or its refusal.
template <class Call>
SEXP one_real(Call call) {
  double v;
  tarvel_error err;
  if (call(&v, &err) != TARVEL_OK) return refusal(err);
  return Rf_ScalarReal(v);
}

// ---- special functions --------------------------------------------------------------

SEXP glue_gammln(SEXP x) {
  need_type(x, REALSXP, "x");
  return elementwise<REALSXP>(XLENGTH(x), [&](R_xlen_t i, double *o, int *, tarvel_error *e) {
    return tarvel_block_gammln(REAL(x)[i], o, e);
  });
}

SEXP glue_beta3(SEXP a, SEXP b, SEXP x, bool incomplete_beta) {
  need_type(a, REALSXP, "a");
  need_type(b, REALSXP, "b");
  need_type(x, REALSXP, "x");
  return elementwise<REALSXP>(common_length(a, b, x), [&](R_xlen_t i, double *o, int *, tarvel_error *e) {
    return incomplete_beta ? tarvel_block_betai(REAL(a)[i], REAL(b)[i], REAL(x)[i], o, e)
                           : tarvel_block_betacf(REAL(a)[i], REAL(b)[i], REAL(x)[i], o, e);
  });
}

SEXP glue_betacf(SEXP a, SEXP b, SEXP x) { return glue_beta3(a, b, x, false); }
SEXP glue_betai(SEXP a, SEXP b, SEXP x) { return glue_beta3(a, b, x, true); }

SEXP glue_choose(SEXP n, SEXP m, SEXP ordered) {
  need_type(n, INTSXP, "n");
  need_type(m, INTSXP, "m");
  need_type(ordered, INTSXP, "ordered");
  return elementwise<INTSXP>(common_length(n, m, ordered), [&](R_xlen_t i, double *, int *o, tarvel_error *e) {
    return tarvel_block_choose(INTEGER(n)[i], INTEGER(m)[i], INTEGER(ordered)[i], o, e);
  });
}

// ---- comparators, minimum and maximum ---------------------------------------------------

SEXP glue_fcompare(SEXP a, SEXP b) {
  need_type(a, REALSXP, "a");
  need_type(b, REALSXP, "b");
  return elementwise<INTSXP>(common_length(a, b), [&](R_xlen_t i, double *, int *o, tarvel_error *e) {
    return tarvel_block_fcompare(REAL(a)[i], REAL(b)[i], o, e);
  });
}

// As doubles: the saturated difference can be INT_MIN, which R reads as an
// integer NA.
SEXP glue_compare(SEXP a, SEXP b) {
  need_type(a, INTSXP, "a");
  need_type(b, INTSXP, "b");
  return elementwise<REALSXP>(common_length(a, b), [&](R_xlen_t i, double *o, int *, tarvel_error *e) {
    int c = 0;
    const tarvel_status s = tarvel_block_compare(INTEGER(a)[i], INTEGER(b)[i], &c, e);
    *o = c;
    return s;
  });
}

using RealPick = tarvel_status (*)(double, double, double *, tarvel_error *);
using IntPick = tarvel_status (*)(int, int, int *, tarvel_error *);

SEXP glue_pick_real(SEXP a, SEXP b, RealPick f) {
  need_type(a, REALSXP, "a");
  need_type(b, REALSXP, "b");
  return elementwise<REALSXP>(common_length(a, b), [&](R_xlen_t i, double *o, int *, tarvel_error *e) {
    return f(REAL(a)[i], REAL(b)[i], o, e);
  });
}

SEXP glue_pick_int(SEXP a, SEXP b, IntPick f) {
  need_type(a, INTSXP, "a");
  need_type(b, INTSXP, "b");
  return elementwise<INTSXP>(common_length(a, b), [&](R_xlen_t i, double *, int *o, tarvel_error *e) {
    return f(INTEGER(a)[i], INTEGER(b)[i], o, e);
  });
}

SEXP glue_fmax2(SEXP a, SEXP b) { return glue_pick_real(a, b, tarvel_block_fmax2); }
SEXP glue_fmin2(SEXP a, SEXP b) { return glue_pick_real(a, b, tarvel_block_fmin2); }
SEXP glue_imin2(SEXP a, SEXP b) { return glue_pick_int(a, b, tarvel_block_imin2); }
SEXP glue_imax2(SEXP a, SEXP b) { return glue_pick_int(a, b, tarvel_block_imax2); }

// ---- ordering and ranking -------------------------------------------------------------

SEXP glue_forder(SEXP x) {
  need_type(x, REALSXP, "x");
  SEXP out = PROTECT(Rf_allocVector(INTSXP, XLENGTH(x)));
  tarvel_error err;
  const tarvel_status s =
      tarvel_block_forder(REAL(x), static_cast<size_t>(XLENGTH(x)), INTEGER(out), &err);
  UNPROTECT(1);
  return s == TARVEL_OK ? out : refusal(err);
}

SEXP glue_iorder(SEXP x) {
  need_type(x, INTSXP, "x");
  SEXP out = PROTECT(Rf_allocVector(INTSXP, XLENGTH(x)));
  tarvel_error err;
  const tarvel_status s =
      tarvel_block_iorder(INTEGER(x), static_cast<size_t>(XLENGTH(x)), INTEGER(out), &err);
  UNPROTECT(1);
  return s == TARVEL_OK ? out : refusal(err);
}

SEXP glue_Rank(SEXP x, SEXP v) {
  need_type(x, REALSXP, "x");
  need_type(v, REALSXP, "v");
  const size_t n = static_cast<size_t>(XLENGTH(v));
  return elementwise<REALSXP>(XLENGTH(x), [&](R_xlen_t i, double *o, int *, tarvel_error *e) {
    return tarvel_block_Rank(REAL(x)[i], REAL(v), n, o, e);
  });
}

// ---- Bernstein estimation -------------------------------------------------------------

SEXP glue_ecdf(SEXP sample, SEXP x) {
  need_type(sample, REALSXP, "sample");
  need_type(x, REALSXP, "x");
  SEXP out = PROTECT(Rf_allocVector(REALSXP, XLENGTH(x)));
  tarvel_error err;
  const tarvel_status s = tarvel_block_ecdf(REAL(sample), static_cast<size_t>(XLENGTH(sample)), REAL(x),
                                            static_cast<size_t>(XLENGTH(x)), REAL(out), &err);
  UNPROTECT(1);
  return s == TARVEL_OK ? out : refusal(err);
}

SEXP glue_Bernstein_polynom(SEXP i, SEXP n, SEXP x) {
  need_type(i, INTSXP, "i");
  need_type(n, INTSXP, "n");
  need_type(x, REALSXP, "x");
  return elementwise<REALSXP>(common_length(i, n, x), [&](R_xlen_t j, double *o, int *, tarvel_error *e) {
    return tarvel_block_Bernstein_polynom(INTEGER(i)[j], INTEGER(n)[j], REAL(x)[j], o, e);
  });
}

SEXP glue_Bf(SEXP coef, SEXP x) {
  need_type(coef, REALSXP, "coef");
  need_type(x, REALSXP, "x");
  SEXP out = PROTECT(Rf_allocVector(REALSXP, XLENGTH(x)));
  tarvel_error err;
  const tarvel_status s = tarvel_block_Bf(REAL(coef), static_cast<size_t>(XLENGTH(coef)), REAL(x),
                                          static_cast<size_t>(XLENGTH(x)), REAL(out), &err);
  UNPROTECT(1);
  return s == TARVEL_OK ? out : refusal(err);
}

// ---- error criteria ------------------------------------------------------------------

SEXP glue_hk(SEXP r_, SEXP k_) {
  const int r = scalar_int(r_, "r"), k = scalar_int(k_, "k");
  return one_real([&](double *o, tarvel_error *e) { return tarvel_block_hk(r, k, o, e); });
}

// The direct criterion does not read the density: R's density argument is
// not handed on.
SEXP glue_mse_pi0_est(SEXP n_, SEXP r_, SEXP k_, SEXP cdf_smooth) {
  const int n = scalar_int(n_, "n"), r = scalar_int(r_, "r"), k = scalar_int(k_, "k");
  need_type(cdf_smooth, REALSXP, "cdf_smooth");
  return one_real([&](double *o, tarvel_error *e) {
    return tarvel_block_mse_pi0_est(n, r, k, REAL(cdf_smooth), static_cast<size_t>(XLENGTH(cdf_smooth)), o, e);
  });
}

SEXP glue_mse_pi0_approx(SEXP n_, SEXP r_, SEXP k_, SEXP density, SEXP slope, SEXP slope_rev) {
  const int n = scalar_int(n_, "n"), r = scalar_int(r_, "r"), k = scalar_int(k_, "k");
  need_type(density, REALSXP, "density");
  need_type(slope, REALSXP, "slope");
  need_type(slope_rev, REALSXP, "slope_rev");
  return one_real([&](double *o, tarvel_error *e) {
    return tarvel_block_mse_pi0_approx(n, r, k, REAL(density), static_cast<size_t>(XLENGTH(density)), REAL(slope),
                                       static_cast<size_t>(XLENGTH(slope)), REAL(slope_rev),
                                       static_cast<size_t>(XLENGTH(slope_rev)), o, e);
  });
}

// ---- descriptive statistics -------------------------------------------------------------

using Statistic = tarvel_status (*)(const double *, size_t, double *, tarvel_error *);

SEXP glue_statistic(SEXP x, Statistic f) {
  need_type(x, REALSXP, "x");
  return one_real([&](double *o, tarvel_error *e) { return f(REAL(x), static_cast<size_t>(XLENGTH(x)), o, e); });
}

SEXP glue_Mean(SEXP x) { return glue_statistic(x, tarvel_block_Mean); }
SEXP glue_Median(SEXP x) { return glue_statistic(x, tarvel_block_Median); }
SEXP glue_StDev(SEXP x) { return glue_statistic(x, tarvel_block_StDev); }

}  // namespace

// ---- registration --------------------------------------------------------------------------

// Guarded<F>::call is F behind a catch of refused memory (a std::string of
// the file writer, say): the R error is raised after the catch, when no C++
// frame is left to unwind.
template <class Signature, Signature F>
struct Guarded;

template <class... Args, SEXP (*F)(Args...)>
struct Guarded<SEXP (*)(Args...), F> {
  static SEXP call(Args... args) {
    try {
      return F(args...);
    } catch (const std::bad_alloc &) {
    }
    Rf_error("memory was refused");
  }
};

#define ENTRY(name, nargs) \
  {"C_" #name, reinterpret_cast<DL_FUNC>(&Guarded<decltype(&glue_##name), &glue_##name>::call), nargs}

static const R_CallMethodDef call_methods[] = {
    ENTRY(settings, 1),
    ENTRY(fit, 6),
    ENTRY(fit_groups, 5),
    ENTRY(qvalues, 2),
    ENTRY(adjust, 3),
    ENTRY(empirical, 2),
    ENTRY(column_kind, 1),
    ENTRY(column_warning, 2),
    ENTRY(warnings, 0),
    ENTRY(version, 0),
    ENTRY(tally_create, 2),
    ENTRY(tally_add, 2),
    ENTRY(tally_merge, 2),
    ENTRY(tally_set_key, 2),
    ENTRY(tally_info, 1),
    ENTRY(tally_bytes, 1),
    ENTRY(tally_parse, 2),
    ENTRY(tally_fit, 3),
    ENTRY(write_file, 3),
    ENTRY(gammln, 1),
    ENTRY(betacf, 3),
    ENTRY(betai, 3),
    ENTRY(choose, 3),
    ENTRY(fcompare, 2),
    ENTRY(compare, 2),
    ENTRY(fmax2, 2),
    ENTRY(fmin2, 2),
    ENTRY(imin2, 2),
    ENTRY(imax2, 2),
    ENTRY(forder, 1),
    ENTRY(iorder, 1),
    ENTRY(Rank, 2),
    ENTRY(ecdf, 2),
    ENTRY(Bernstein_polynom, 3),
    ENTRY(Bf, 2),
    ENTRY(hk, 2),
    ENTRY(mse_pi0_est, 4),
    ENTRY(mse_pi0_approx, 6),
    ENTRY(Mean, 1),
    ENTRY(Median, 1),
    ENTRY(StDev, 1),
    {nullptr, nullptr, 0}};

extern "C" attribute_visible void R_unload_tarvel(DllInfo *) {
  tarvel_workspace_free(session_ws);
  session_ws = nullptr;
  session_ws_tried = false;
}

extern "C" attribute_visible void R_init_tarvel(DllInfo *dll) {
  R_registerRoutines(dll, nullptr, call_methods, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
}
