// Glue between R and Tarvel.
//
// The fit, the q-values, the local FDR and the densities come from the host
// library (tarvel_fdr.h), which checks every setting and value itself and
// reports a refusal as a status and a message; the glue hands such a message
// back to R as a character string, which the R functions raise as an error.
//
// The building blocks reach the core's routines directly.  Their arguments
// are checked first (in R, and here where memory depends on it), so the
// core's fatal path is reached only when memory is refused or a continued
// fraction does not converge.  In the package that path throws the fault
// (tarvel::die below; the core's own, which prints and ends the process, is
// never linked), so the core's frames unwind with their destructors; every
// routine R calls is entered through Guarded (see the registration), which
// catches the fault and raises it as an R error with the core's message
// once the core has unwound.
//
// An R error unwinds by a long jump, which skips C++ destructors: no routine
// here holds an object with a destructor when it can raise one, and the fit
// is owned by an external pointer, whose finalizer releases it whatever
// happens.
#define R_NO_REMAP
#define R_NO_REMAP_RMATH
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/fault.h"
#include "special/special_internal.h"
#include "tarvel.h"
#include "tarvel_fdr.h"
#include "tarvel_version.h"

#if defined(__FAST_MATH__)
#error "Tarvel's results are fixed to the bit: compile it without -ffast-math"
#endif

namespace tarvel {

// The core's fatal path in the package: the fault, thrown.
struct CoreFault {
  Fault fault;
};

[[noreturn]] void die(Fault f) { throw CoreFault{f}; }

}  // namespace tarvel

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

bool is_choice(const char *name) { return std::strcmp(name, "criterion") == 0 || std::strcmp(name, "heights") == 0; }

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

SEXP settings_list(const tarvel_settings &s) {
  const char *names[] = {"r_start", "k_start", "k_limit", "rise_tolerance", "patience", "criterion", "heights"};
  const int values[] = {s.r_start, s.k_start, s.k_limit, s.rise_tolerance, s.patience};
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 7));
  SEXP nm = PROTECT(Rf_allocVector(STRSXP, 7));
  for (int i = 0; i < 7; ++i) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
  for (int i = 0; i < 5; ++i) SET_VECTOR_ELT(out, i, Rf_ScalarInteger(values[i]));
  SET_VECTOR_ELT(out, 5, Rf_mkString(s.criterion == TARVEL_CRITERION_APPROX ? "approx" : "direct"));
  SET_VECTOR_ELT(out, 6, Rf_mkString(s.heights == TARVEL_HEIGHTS_SMOOTHED ? "smoothed" : "raw"));
  Rf_setAttrib(out, R_NamesSymbol, nm);
  UNPROTECT(2);
  return out;
}

// The settings as the library checks them: the list of all seven, or a
// refusal.
SEXP glue_settings(SEXP list) {
  tarvel_settings s;
  tarvel_error err;
  if (!settings_from(list, &s, &err)) return refusal(err);
  return settings_list(s);
}

// ---- the fit -------------------------------------------------------------------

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

// A single double option (R checks the shape; the library the range).
bool double_option(SEXP options, const char *name, double *value) {
  SEXP v = option(options, name);
  if (Rf_isNull(v)) return false;
  if (TYPEOF(v) != REALSXP || XLENGTH(v) != 1) Rf_error("%s must be a single double", name);
  *value = REAL(v)[0];
  return true;
}

// The fit of p (doubles, NA or NaN for missing values) with the settings of
// the list, and what `want` asks for: want[0] the q-values, want[1] the
// local FDR, each aligned with p.  `grid`, when not NULL, gives points in
// [0, 1] at which both densities of the fit are returned.  `alpha`, when not
// NULL, is an FDR level: the discoveries at q <= alpha are counted (with the
// q-values).  `options` (a named list, or NULL) may hold
//   mode:         the q-value mode by name ("safe" when absent);
//   pi0:          a pi0 in (0, 1] for the q-values and the local FDR in
//                 place of the fit's (the fit is still made);
//   truncated_at: t in (0, 1]: the sample is truncated at t, and the fit,
//                 the q-values and the local FDR are those of p / t.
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
  SEXP mode_name = option(options, "mode");
  if (!Rf_isNull(mode_name) && (TYPEOF(mode_name) != STRSXP || XLENGTH(mode_name) != 1 ||
                                STRING_ELT(mode_name, 0) == NA_STRING))
    Rf_error("mode must be a single string");
  double given_pi0 = 1.0, t = 1.0;
  const bool pi0_given = double_option(options, "pi0", &given_pi0);
  const bool truncated = double_option(options, "truncated_at", &t);
  const R_xlen_t n = XLENGTH(p);
  const std::size_t un = static_cast<std::size_t>(n);
  tarvel_settings s;
  tarvel_error err;
  if (!settings_from(settings, &s, &err)) return refusal(err);
  // Every choice and level is checked by the library before the fit (no
  // values yet), so a refused one costs no search.
  int mode = TARVEL_Q_SAFE;
  if (!Rf_isNull(mode_name) &&
      tarvel_q_mode_parse(Rf_translateCharUTF8(STRING_ELT(mode_name, 0)), &mode, &err) != TARVEL_OK)
    return refusal(err);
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
  const R_xlen_t m = Rf_isNull(grid) ? 0 : XLENGTH(grid);
  if (!Rf_isNull(grid)) {
    bernstein = PROTECT(Rf_allocVector(REALSXP, m)), ++nprotect;
    lfdr_density = PROTECT(Rf_allocVector(REALSXP, m)), ++nprotect;
  }
  SEXP holder = PROTECT(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
  ++nprotect;
  R_RegisterCFinalizerEx(holder, release_fit, TRUE);

  tarvel_fit *fit = nullptr;
  if (tarvel_fit_create(REAL(x), un, &s, &fit, &err) != TARVEL_OK) {
    UNPROTECT(nprotect);
    return refusal(err);
  }
  R_SetExternalPtrAddr(holder, fit);
  const bool missing = tarvel_fit_n_missing(fit) > 0;
  bool ok = true;
  if (want_q) {
    ok = (pi0_given ? tarvel_qvalues(REAL(x), un, given_pi0, REAL(q), &err)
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
  // The search's path: every pair it judged, in its order.
  const std::size_t path_length = tarvel_fit_path_length(fit);
  if (path_length > static_cast<std::size_t>(INT_MAX)) Rf_error("the search's path is too long for R");
  SEXP path = PROTECT(Rf_allocVector(VECSXP, 3));
  ++nprotect;
  SET_VECTOR_ELT(path, 0, Rf_allocVector(INTSXP, static_cast<R_xlen_t>(path_length)));
  SET_VECTOR_ELT(path, 1, Rf_allocVector(INTSXP, static_cast<R_xlen_t>(path_length)));
  SET_VECTOR_ELT(path, 2, Rf_allocVector(REALSXP, static_cast<R_xlen_t>(path_length)));
  if (ok)
    ok = tarvel_fit_path(fit, path_length, INTEGER(VECTOR_ELT(path, 0)), INTEGER(VECTOR_ELT(path, 1)),
                         REAL(VECTOR_ELT(path, 2)), &err) == TARVEL_OK;
  if (!ok) {
    release_fit(holder);
    UNPROTECT(nprotect);
    return refusal(err);
  }

  const char *names[] = {"r",        "k",           "pi0",     "pi0_raw",  "pi0_se",   "mse",
                         "n",        "n_missing",   "pi0_q",   "pi0_q_reason", "warnings", "settings",
                         "qvalues",  "lfdr",        "density_bernstein", "density_lfdr", "discoveries",
                         "largest_p", "path",       "q_values"};
  const int count_names = sizeof names / sizeof names[0];
  SEXP out = PROTECT(Rf_allocVector(VECSXP, count_names));
  ++nprotect;
  SEXP nm = PROTECT(Rf_allocVector(STRSXP, count_names));
  ++nprotect;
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
  SET_VECTOR_ELT(out, 8, Rf_ScalarReal(pi0_given ? given_pi0 : tarvel_fit_pi0_of_mode(fit, mode)));
  const char *reason = pi0_given ? "given by the caller" : tarvel_fit_pi0_of_mode_reason(fit, mode);
  SET_VECTOR_ELT(out, 9, reason != nullptr ? Rf_mkString(reason) : Rf_ScalarString(NA_STRING));
  // The warnings in the order of their bits, texts named by their names.
  const unsigned bits = tarvel_fit_warnings(fit);
  int nw = 0;
  for (unsigned b = 1; b <= TARVEL_WARN_ALL; b <<= 1) nw += (bits & b) != 0;
  SEXP warnings = PROTECT(Rf_allocVector(STRSXP, nw));
  SEXP warning_names = PROTECT(Rf_allocVector(STRSXP, nw));
  nprotect += 2;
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
  SET_VECTOR_ELT(out, 12, q);
  SET_VECTOR_ELT(out, 13, lfdr);
  SET_VECTOR_ELT(out, 14, bernstein);
  SET_VECTOR_ELT(out, 15, lfdr_density);
  if (want_decision) {
    SET_VECTOR_ELT(out, 16, count(discoveries));
    SET_VECTOR_ELT(out, 17, real_or_na(largest_p));
  }
  SET_VECTOR_ELT(out, 18, path);
  SET_VECTOR_ELT(out, 19, Rf_mkString(tarvel_q_mode_name(mode)));
  release_fit(holder);
  UNPROTECT(nprotect);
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

// Adjusted p-values of p by the method of that name, or a refusal.  alpha is
// the FDR level of the two-stage procedure (the others do not read it).
SEXP glue_adjust(SEXP p, SEXP method, SEXP alpha) {
  if (TYPEOF(p) != REALSXP) Rf_error("p must be stored as doubles");
  if (TYPEOF(method) != STRSXP || XLENGTH(method) != 1 || STRING_ELT(method, 0) == NA_STRING)
    Rf_error("method must be a single string");
  if (TYPEOF(alpha) != REALSXP || XLENGTH(alpha) != 1) Rf_error("alpha must be a single double");
  tarvel_error err;
  int which = 0;
  if (tarvel_adjust_parse(Rf_translateCharUTF8(STRING_ELT(method, 0)), &which, &err) != TARVEL_OK)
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

// ---- building blocks: common checks ------------------------------------------------

int scalar_int(SEXP x, const char *what) {
  if (TYPEOF(x) != INTSXP || XLENGTH(x) != 1 || INTEGER(x)[0] == NA_INTEGER)
    Rf_error("'%s' must be a single integer", what);
  return INTEGER(x)[0];
}

void need_type(SEXP x, int type, const char *what) {
  if (TYPEOF(x) != type) Rf_error("'%s' has the wrong storage mode", what);
}

int int_length(SEXP x, const char *what) {
  if (XLENGTH(x) > INT_MAX) Rf_error("'%s' is too long", what);
  return static_cast<int>(XLENGTH(x));
}

// A copy of x behind a slot 0 that is never read: the descriptive
// statistics take their values at positions 1..n.
const double *one_based(SEXP x, int n) {
  double *buf = reinterpret_cast<double *>(R_alloc(static_cast<std::size_t>(n) + 1, sizeof(double)));
  buf[0] = NA_REAL;
  if (n > 0) std::memcpy(buf + 1, REAL(x), static_cast<std::size_t>(n) * sizeof(double));
  return buf;
}

// The three-argument routines take vectors of one common length.
R_xlen_t common_length3(SEXP a, SEXP b, SEXP x) {
  const R_xlen_t n = XLENGTH(a);
  if (XLENGTH(b) != n || XLENGTH(x) != n) Rf_error("arguments differ in length");
  return n;
}

// ---- special functions --------------------------------------------------------------

SEXP glue_gammln(SEXP x) {
  need_type(x, REALSXP, "x");
  const R_xlen_t n = XLENGTH(x);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
  for (R_xlen_t i = 0; i < n; ++i) REAL(out)[i] = gammln(REAL(x)[i]);
  UNPROTECT(1);
  return out;
}

void did_not_converge(const char *fn, double a, double b, double x, R_xlen_t i) {
  Rf_error("%s: the continued fraction does not converge at a = %.17g, b = %.17g, x = %.17g (element %lld): %s", fn,
           a, b, x, static_cast<long long>(i) + 1, tarvel::message_of(tarvel::Fault::betacf));
}

// betacf and betai through the core's fraction, which reports a fraction
// that does not converge as a fault instead of ending the process.  betai is
// formed as the export forms it (betai_parts with the same log-gamma
// values), so the bits are the export's.
SEXP glue_beta3(SEXP a, SEXP b, SEXP x, bool incomplete_beta) {
  need_type(a, REALSXP, "a");
  need_type(b, REALSXP, "b");
  need_type(x, REALSXP, "x");
  const R_xlen_t n = common_length3(a, b, x);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
  for (R_xlen_t i = 0; i < n; ++i) {
    const double ai = REAL(a)[i], bi = REAL(b)[i], xi = REAL(x)[i];
    tarvel::Fault fault = tarvel::Fault::none;
    const double v = incomplete_beta ? tarvel::betai_parts(ai, bi, tarvel::point_logs(xi), gammln(ai + bi),
                                                           gammln(ai), gammln(bi), fault)
                                     : tarvel::continued_fraction(ai, bi, xi, fault);
    if (fault == tarvel::Fault::betacf) did_not_converge(incomplete_beta ? "betai" : "betacf", ai, bi, xi, i);
    if (fault != tarvel::Fault::none) Rf_error("%s", tarvel::message_of(fault));
    REAL(out)[i] = v;
  }
  UNPROTECT(1);
  return out;
}

SEXP glue_betacf(SEXP a, SEXP b, SEXP x) { return glue_beta3(a, b, x, false); }
SEXP glue_betai(SEXP a, SEXP b, SEXP x) { return glue_beta3(a, b, x, true); }

SEXP glue_choose(SEXP n, SEXP m, SEXP ordered) {
  need_type(n, INTSXP, "n");
  need_type(m, INTSXP, "m");
  need_type(ordered, INTSXP, "ordered");
  const R_xlen_t len = common_length3(n, m, ordered);
  SEXP out = PROTECT(Rf_allocVector(INTSXP, len));
  for (R_xlen_t i = 0; i < len; ++i) {
    const int ni = INTEGER(n)[i], mi = INTEGER(m)[i];
    if (ni == NA_INTEGER || mi == NA_INTEGER || ni <= 0 || mi < 0) Rf_error("choose needs n > 0 and m >= 0");
    INTEGER(out)[i] = choose(ni, mi, INTEGER(ordered)[i]);
  }
  UNPROTECT(1);
  return out;
}

// ---- minimum and maximum ------------------------------------------------------------

// A new vector of storage `out_type` whose element i is set by
// put(out, i), for two vectors a and b of storage `in_type` and one length.
template <class Put>
SEXP pairwise(SEXP a, SEXP b, SEXPTYPE in_type, SEXPTYPE out_type, Put put) {
  need_type(a, in_type, "a");
  need_type(b, in_type, "b");
  const R_xlen_t n = XLENGTH(a);
  if (XLENGTH(b) != n) Rf_error("arguments differ in length");
  SEXP out = PROTECT(Rf_allocVector(out_type, n));
  for (R_xlen_t i = 0; i < n; ++i) put(out, i);
  UNPROTECT(1);
  return out;
}

SEXP glue_pick_real(SEXP a, SEXP b, double (*f)(double, double)) {
  return pairwise(a, b, REALSXP, REALSXP, [&](SEXP out, R_xlen_t i) { REAL(out)[i] = f(REAL(a)[i], REAL(b)[i]); });
}

SEXP glue_pick_int(SEXP a, SEXP b, int (*f)(int, int)) {
  return pairwise(a, b, INTSXP, INTSXP,
                  [&](SEXP out, R_xlen_t i) { INTEGER(out)[i] = f(INTEGER(a)[i], INTEGER(b)[i]); });
}

// The qsort comparators, element by element through the addresses they take.
SEXP glue_fcompare(SEXP a, SEXP b) {
  return pairwise(a, b, REALSXP, INTSXP,
                  [&](SEXP out, R_xlen_t i) { INTEGER(out)[i] = fcompare(REAL(a) + i, REAL(b) + i); });
}

// As doubles: the saturated difference can be INT_MIN, which R reads as an
// integer NA.
SEXP glue_compare(SEXP a, SEXP b) {
  return pairwise(a, b, INTSXP, REALSXP,
                  [&](SEXP out, R_xlen_t i) { REAL(out)[i] = compare(INTEGER(a) + i, INTEGER(b) + i); });
}

SEXP glue_fmax2(SEXP a, SEXP b) { return glue_pick_real(a, b, fmax2); }
SEXP glue_fmin2(SEXP a, SEXP b) { return glue_pick_real(a, b, fmin2); }
SEXP glue_imin2(SEXP a, SEXP b) { return glue_pick_int(a, b, imin2); }
SEXP glue_imax2(SEXP a, SEXP b) { return glue_pick_int(a, b, imax2); }

// ---- ordering and ranking -------------------------------------------------------------

SEXP glue_forder(SEXP x) {
  need_type(x, REALSXP, "x");
  const int n = int_length(x, "x");
  SEXP out = PROTECT(Rf_allocVector(INTSXP, n));
  if (n > 0) forder(REAL(x), n, INTEGER(out));
  UNPROTECT(1);
  return out;
}

SEXP glue_iorder(SEXP x) {
  need_type(x, INTSXP, "x");
  const int n = int_length(x, "x");
  SEXP out = PROTECT(Rf_allocVector(INTSXP, n));
  if (n > 0) iorder(INTEGER(x), n, INTEGER(out));
  UNPROTECT(1);
  return out;
}

SEXP glue_Rank(SEXP x, SEXP v) {
  need_type(x, REALSXP, "x");
  need_type(v, REALSXP, "v");
  const int n = int_length(v, "v");
  const R_xlen_t nx = XLENGTH(x);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, nx));
  for (R_xlen_t i = 0; i < nx; ++i) REAL(out)[i] = Rank(REAL(x)[i], REAL(v), n);
  UNPROTECT(1);
  return out;
}

// ---- Bernstein estimation -------------------------------------------------------------

SEXP glue_ecdf(SEXP sample, SEXP x) {
  need_type(sample, REALSXP, "sample");
  need_type(x, REALSXP, "x");
  const int n = int_length(sample, "sample"), nx = int_length(x, "x");
  SEXP out = PROTECT(Rf_allocVector(REALSXP, nx));
  if (nx > 0) ecdf(REAL(sample), REAL(x), n, nx, REAL(out));
  UNPROTECT(1);
  return out;
}

bool in_unit(double x) { return x >= 0.0 && x <= 1.0; }

SEXP glue_Bernstein_polynom(SEXP i, SEXP n, SEXP x) {
  need_type(i, INTSXP, "i");
  need_type(n, INTSXP, "n");
  need_type(x, REALSXP, "x");
  const R_xlen_t len = common_length3(i, n, x);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, len));
  for (R_xlen_t j = 0; j < len; ++j) {
    const int ij = INTEGER(i)[j], nj = INTEGER(n)[j];
    const double xj = REAL(x)[j];
    if (ij == NA_INTEGER || nj == NA_INTEGER || ij < 0 || ij > nj || !in_unit(xj))
      Rf_error("Bernstein_polynom needs 0 <= i <= n and x in [0, 1]");
    REAL(out)[j] = Bernstein_polynom(ij, nj, xj);
  }
  UNPROTECT(1);
  return out;
}

SEXP glue_Bf(SEXP coef, SEXP x) {
  need_type(coef, REALSXP, "coef");
  need_type(x, REALSXP, "x");
  const int m = int_length(coef, "coef"), nx = int_length(x, "x");
  if (m < 1) Rf_error("'coef' holds no values");
  for (int j = 0; j < nx; ++j)
    if (!in_unit(REAL(x)[j])) Rf_error("'x' must lie within [0, 1]");
  SEXP out = PROTECT(Rf_allocVector(REALSXP, nx));
  if (nx > 0) Bf(REAL(coef), m, REAL(x), nx, REAL(out));
  UNPROTECT(1);
  return out;
}

// ---- error criteria ------------------------------------------------------------------

void check_pair(int r, int k) {
  if (k < 1 || r < 1 || r > k) Rf_error("the criteria need 1 <= r <= k");
}

SEXP glue_hk(SEXP r_, SEXP k_) {
  const int r = scalar_int(r_, "r"), k = scalar_int(k_, "k");
  check_pair(r, k);
  return Rf_ScalarReal(hk(r, k));
}

SEXP glue_mse_pi0_est(SEXP n_, SEXP r_, SEXP k_, SEXP density, SEXP cdf_smooth) {
  const int n = scalar_int(n_, "n"), r = scalar_int(r_, "r"), k = scalar_int(k_, "k");
  check_pair(r, k);
  need_type(cdf_smooth, REALSXP, "cdf_smooth");
  if (XLENGTH(cdf_smooth) != static_cast<R_xlen_t>(k) + 1) Rf_error("'cdf_smooth' must hold k + 1 values");
  // The direct criterion does not read the density; without one it gets a
  // placeholder of the size the search would pass.
  const double *dens;
  if (TYPEOF(density) == REALSXP && XLENGTH(density) == static_cast<R_xlen_t>(k) + 1) {
    dens = REAL(density);
  } else {
    double *placeholder = reinterpret_cast<double *>(R_alloc(static_cast<std::size_t>(k) + 1, sizeof(double)));
    for (int j = 0; j <= k; ++j) placeholder[j] = NA_REAL;
    dens = placeholder;
  }
  return Rf_ScalarReal(mse_pi0_est(n, r, k, dens, REAL(cdf_smooth)));
}

SEXP glue_mse_pi0_approx(SEXP n_, SEXP r_, SEXP k_, SEXP density, SEXP slope, SEXP slope_rev) {
  const int n = scalar_int(n_, "n"), r = scalar_int(r_, "r"), k = scalar_int(k_, "k");
  check_pair(r, k);
  need_type(density, REALSXP, "density");
  need_type(slope, REALSXP, "slope");
  need_type(slope_rev, REALSXP, "slope_rev");
  if (XLENGTH(density) != static_cast<R_xlen_t>(k) + 1) Rf_error("'density' must hold k + 1 values");
  if (XLENGTH(slope) != static_cast<R_xlen_t>(k)) Rf_error("'slope' must hold k values");
  if (XLENGTH(slope_rev) < 1) Rf_error("'slope_rev' holds no values");
  return Rf_ScalarReal(mse_pi0_approx(n, r, k, REAL(density), REAL(slope), REAL(slope_rev)));
}

// ---- descriptive statistics -------------------------------------------------------------

SEXP glue_Mean(SEXP x) {
  need_type(x, REALSXP, "x");
  const int n = int_length(x, "x");
  return Rf_ScalarReal(Mean(one_based(x, n), n));
}

SEXP glue_Median(SEXP x) {
  need_type(x, REALSXP, "x");
  const int n = int_length(x, "x");
  if (n < 1) Rf_error("the median needs at least one value");
  return Rf_ScalarReal(Median(one_based(x, n), n));
}

SEXP glue_StDev(SEXP x) {
  need_type(x, REALSXP, "x");
  const int n = int_length(x, "x");
  if (n < 2) Rf_error("the standard deviation needs at least two values");
  return Rf_ScalarReal(StDev(one_based(x, n), n));
}

}  // namespace

// ---- registration --------------------------------------------------------------------------

// Guarded<F>::call is F behind a catch of the core's fault: the R error is
// raised after the catch, when no C++ frame of the core is left to unwind.
template <class Signature, Signature F>
struct Guarded;

template <class... Args, SEXP (*F)(Args...)>
struct Guarded<SEXP (*)(Args...), F> {
  static SEXP call(Args... args) {
    tarvel::Fault fault = tarvel::Fault::none;
    try {
      return F(args...);
    } catch (const tarvel::CoreFault &e) {
      fault = e.fault;
    }
    Rf_error("%s", tarvel::message_of(fault));
  }
};

#define ENTRY(name, nargs) \
  {"C_" #name, reinterpret_cast<DL_FUNC>(&Guarded<decltype(&glue_##name), &glue_##name>::call), nargs}

static const R_CallMethodDef call_methods[] = {
    ENTRY(settings, 1),
    ENTRY(fit, 6),
    ENTRY(qvalues, 2),
    ENTRY(adjust, 3),
    ENTRY(empirical, 2),
    ENTRY(column_kind, 1),
    ENTRY(column_warning, 2),
    ENTRY(warnings, 0),
    ENTRY(version, 0),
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
    ENTRY(mse_pi0_est, 5),
    ENTRY(mse_pi0_approx, 6),
    ENTRY(Mean, 1),
    ENTRY(Median, 1),
    ENTRY(StDev, 1),
    {nullptr, nullptr, 0}};

extern "C" attribute_visible void R_init_tarvel(DllInfo *dll) {
  R_registerRoutines(dll, nullptr, call_methods, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
}
