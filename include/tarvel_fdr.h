/*
 * tarvel_fdr.h - the host library of Tarvel: pi0 with its standard error,
 * q-values, local false discovery rates and decisions at an FDR level.
 *
 * Every host of Tarvel (C programs, the command line, the Python and R
 * packages) sits on this interface.  Its contract:
 *
 *  - It never writes to standard output or standard error and never ends
 *    the process, on any input.  Every failure is a status code; when the
 *    caller passes a tarvel_error, it also receives a message that names the
 *    argument, its value and the allowed range, e.g.
 *      "r_start = 1: must be 2 ... k_start (10)".
 *    Nothing is kept in global or thread-local state: the message lives in
 *    the caller's tarvel_error.  Refused memory is TARVEL_ENOMEM, a
 *    continued fraction that does not converge is TARVEL_ENOCONV.
 *  - Thread-safe: any number of threads may call it at once on different
 *    data, and on the same fit, of which no function changes a result
 *    after tarvel_fit_create has returned it (the local-FDR density is
 *    fitted at its first use and published once, without a lock: every
 *    thread reads the same density).  The library starts no threads.
 *  - Same bits: for any sample (NaN values left out) and settings, the fit's
 *    (r, k) are what est_rk of tarvel.h writes, and its raw pi0 is the mean
 *    of the smoothed Bernstein density at the r grid points below 1 at that
 *    pair, built as one pass of the search builds it.
 *  - On failure no output array is left half-written in a way a caller
 *    could mistake for a result: functions that fill an array validate all
 *    their input first, and a fit is either returned whole or not at all.
 *
 * Arrays are 0-based, lengths are size_t, and inputs are const.  NaN in a
 * p-value array means a missing value: it is left out of every count and
 * gives NaN at its own position in every per-value result.
 *
 * This header is valid C99 and C++.
 */
#ifndef TARVEL_FDR_H
#define TARVEL_FDR_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(TARVEL_FDR_BUILDING)
#    define TARVEL_FDR_API __declspec(dllexport)
#  else
#    define TARVEL_FDR_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__) && __GNUC__ >= 4
#  define TARVEL_FDR_API __attribute__((visibility("default")))
#else
#  define TARVEL_FDR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status and messages --------------------------------------------- */

typedef enum tarvel_status {
  TARVEL_OK = 0,
  TARVEL_EINVAL = 1,   /* an argument or a value outside its allowed range */
  TARVEL_ENOMEM = 2,   /* memory was refused */
  TARVEL_ENOCONV = 3,  /* a continued fraction did not converge */
  TARVEL_EINTERNAL = 4 /* a condition the checks should have excluded */
} tarvel_status;

#define TARVEL_MESSAGE_SIZE 256

/* Filled by every function that takes one (it may be NULL): the status
   returned and, on failure, a NUL-terminated message; on success the
   message is empty.  Messages longer than the buffer are cut short. */
typedef struct tarvel_error {
  tarvel_status status;
  char message[TARVEL_MESSAGE_SIZE];
} tarvel_error;

/* A short fixed text for a status ("success", "invalid argument", ...);
   "unknown status" for a value that is none of the above. */
TARVEL_FDR_API const char *tarvel_status_text(tarvel_status status);

/* The library's version, "MAJOR.MINOR.PATCH". */
TARVEL_FDR_API const char *tarvel_version(void);

/* ---- Settings of the search ------------------------------------------ */

#define TARVEL_CRITERION_DIRECT 0 /* the direct criterion (mse_pi0_est) */
#define TARVEL_CRITERION_APPROX 1 /* the approximate criterion (mse_pi0_approx) */
#define TARVEL_HEIGHTS_RAW 0      /* cell heights from the raw distribution function */
#define TARVEL_HEIGHTS_SMOOTHED 1 /* cell heights from its Bernstein smoothing */
#define TARVEL_NULL_THEORETICAL 0 /* null p-values uniform on [0, 1] */
#define TARVEL_NULL_EMPIRICAL 1   /* the null estimated from the sample, see
                                     tarvel_fit_null_spread */

/* The settings of the search of est_rk.  Start from
   tarvel_settings_default() and change fields, or set them by name with
   tarvel_settings_set. */
typedef struct tarvel_settings {
  int r_start;        /* first centre of the scans over r */
  int k_start;        /* first k of the downward phase */
  int k_limit;        /* k stays below k_limit in the upward phase */
  int rise_tolerance; /* error rises one scan over r tolerates */
  int patience;       /* passes without improvement one phase tolerates;
                         negative: no search, the starting pair is used */
  int criterion;      /* TARVEL_CRITERION_APPROX or TARVEL_CRITERION_DIRECT */
  int heights;        /* TARVEL_HEIGHTS_SMOOTHED or TARVEL_HEIGHTS_RAW */
  int null;           /* TARVEL_NULL_THEORETICAL or TARVEL_NULL_EMPIRICAL */
} tarvel_settings;

/* The library's defaults: today r_start 2, k_start 10, k_limit 100,
   rise_tolerance 2, patience 2, the approximate criterion, smoothed heights
   and the theoretical null.  Hosts take them from here (and describe them
   with tarvel_settings_info), never from a copy of their own. */
TARVEL_FDR_API tarvel_settings tarvel_settings_default(void);

/* The number of settings, and the name of setting i (0 <= i < count) in
   the order of the struct: "r_start", "k_start", "k_limit",
   "rise_tolerance", "patience", "criterion", "heights", "null".  NULL for i out of
   range. */
TARVEL_FDR_API size_t tarvel_settings_count(void);
TARVEL_FDR_API const char *tarvel_settings_name(size_t i);

/* The allowed range lo ... hi of the setting called name, given the other
   fields of *settings (the upper bound of r_start is k_start).  The
   criterion, heights and null take 0 ... 1.  Fails with TARVEL_EINVAL for an
   unknown name. */
TARVEL_FDR_API tarvel_status tarvel_settings_range(const tarvel_settings *settings, const char *name, long long *lo,
                                                   long long *hi, tarvel_error *err);

/* Sets the setting called name to value after checking it against its
   range (a value outside it leaves *settings unchanged).  The bound of
   r_start is checked against the current k_start, and k_start against
   the current r_start; set k_start first when raising both. */
TARVEL_FDR_API tarvel_status tarvel_settings_set(tarvel_settings *settings, const char *name, long long value,
                                                 tarvel_error *err);

/* The same from text, as a command line or a configuration file has it: a
   decimal integer, or for the criterion "approx" or "direct" and for the
   heights "smoothed" or "raw", for the null "theoretical" or "empirical". */
TARVEL_FDR_API tarvel_status tarvel_settings_set_text(tarvel_settings *settings, const char *name, const char *text,
                                                      tarvel_error *err);

/* Checks every field; the message names the first field out of range. */
TARVEL_FDR_API tarvel_status tarvel_settings_check(const tarvel_settings *settings, tarvel_error *err);

/* What a host shows of one setting in its help: the setting's default, the
   bounds every valid value lies within whatever the other settings are,
   and one line that says what it does.  The texts are fixed strings of the
   library (no final period or newline), valid for the life of the process. */
typedef struct tarvel_setting_info {
  const char *name;        /* the setting's name, as tarvel_settings_name gives it */
  const char *description; /* one line, e.g. "first k of the downward phase" */
  long long default_value; /* its value in tarvel_settings_default() */
  long long lo, hi;        /* every valid value lies in lo ... hi; INT_MIN or
                              INT_MAX where only the int bounds it */
  const char *lo_setting;  /* the setting that may raise the lower bound in
                              tarvel_settings_range ("r_start" for k_start),
                              NULL when none does */
  const char *hi_setting;  /* the setting the upper bound is ("k_start" for
                              r_start), NULL when it is fixed */
  int choice;              /* for a choice, its family (TARVEL_CHOICE_CRITERION,
                              _HEIGHTS, _NULL; lo ... hi are then 0 ... the
                              family's count - 1); -1 for a number */
} tarvel_setting_info;

/* Fills *info for the setting called name.  Fails with TARVEL_EINVAL, *info
   untouched, for an unknown or NULL name or a NULL info. */
TARVEL_FDR_API tarvel_status tarvel_settings_info(const char *name, tarvel_setting_info *info, tarvel_error *err);

/* ---- Choices and their words --------------------------------------------- */

/* Every enumerated choice of the library, as a family of values 0 ... count
   - 1, each with a word that hosts show and parse and a one-line
   description.  The families and their words:
     TARVEL_CHOICE_CRITERION  the settings' criterion: "direct", "approx"
                              (TARVEL_CRITERION_*)
     TARVEL_CHOICE_HEIGHTS    the settings' heights: "raw", "smoothed"
                              (TARVEL_HEIGHTS_*)
     TARVEL_CHOICE_NULL       the settings' null: "theoretical", "empirical"
                              (TARVEL_NULL_*)
     TARVEL_CHOICE_Q_MODE     the pi0 of tarvel_fit_qvalues: "safe",
                              "adaptive", "bh" (TARVEL_Q_*; tarvel_q_mode_name)
     TARVEL_CHOICE_DENSITY    tarvel_fit_density's: "bernstein", "lfdr"
                              (TARVEL_DENSITY_*)
     TARVEL_CHOICE_ADJUST     tarvel_adjust's methods: "holm", "hochberg",
                              "hommel", "bonferroni", "BH", "BY", "TSBH",
                              "TSBKY" (TARVEL_ADJUST_*; tarvel_adjust_name) */
#define TARVEL_CHOICE_CRITERION 0
#define TARVEL_CHOICE_HEIGHTS 1
#define TARVEL_CHOICE_NULL 2
#define TARVEL_CHOICE_Q_MODE 3
#define TARVEL_CHOICE_DENSITY 4
#define TARVEL_CHOICE_ADJUST 5
#define TARVEL_CHOICE_FAMILIES 6

/* The family's own name ("criterion", "heights", "null", "q-value mode",
   "density", "adjust method"), as messages name it; NULL for an unknown
   family. */
TARVEL_FDR_API const char *tarvel_choice_family(int family);

/* The number of values of the family; 0 for an unknown family. */
TARVEL_FDR_API int tarvel_choice_count(int family);

/* The word of a value, and a one-line description of it (a fixed string,
   no final period); NULL for an unknown family or value. */
TARVEL_FDR_API const char *tarvel_choice_name(int family, int value);
TARVEL_FDR_API const char *tarvel_choice_description(int family, int value);

/* The value a host takes when its caller names none: for the settings'
   families the one of tarvel_settings_default(), TARVEL_Q_SAFE for the
   q-value mode, TARVEL_DENSITY_BERNSTEIN and TARVEL_ADJUST_BH; -1 for an
   unknown family. */
TARVEL_FDR_API int tarvel_choice_default(int family);

/* The value of a word: the words exactly, except the q-value mode, whose
   words are taken in any case (as tarvel_q_mode_parse takes them), and the
   adjust methods, which also take R's alias "fdr" for BH (as
   tarvel_adjust_parse).  An unknown family, a NULL value, or a word that
   is none of the family's is TARVEL_EINVAL with a message that names the
   family and lists its words; *value is then untouched. */
TARVEL_FDR_API tarvel_status tarvel_choice_parse(int family, const char *text, int *value, tarvel_error *err);

/* ---- The fit ----------------------------------------------------------- */

typedef struct tarvel_fit tarvel_fit;

/* Validates settings (NULL: the defaults) and the sample p[0 .. n-1]:
   every value must lie in [0, 1] or be NaN; NaN values are left out and
   counted; at least one value must remain (there is no upper bound: above
   2147483647 values the fit is made as tarvel_fit_from_tally makes it).  Then
   runs the search, forms the estimate at the chosen pair and keeps what
   the density behind the local FDR is fitted from (the density itself is
   fitted when tarvel_lfdr, tarvel_lfdr_at_pi0 or tarvel_fit_density of
   TARVEL_DENSITY_LFDR first reads it, with the same bits; memory refused
   then is that call's TARVEL_ENOMEM, and the fit stays whole).  On
   success *fit receives a new fit, to be released with tarvel_fit_free; on
   failure *fit is set to NULL. */
TARVEL_FDR_API tarvel_status tarvel_fit_create(const double *p, size_t n, const tarvel_settings *settings,
                                               tarvel_fit **fit, tarvel_error *err);

/* Releases a fit; NULL is accepted and does nothing. */
TARVEL_FDR_API void tarvel_fit_free(tarvel_fit *fit);

/* ---- Workspaces: basis values kept across fits ----------------------------- */

/* Much of a fit's search goes to values of the Bernstein basis at points
   that depend only on the degree, not on the sample: the same for every
   fit, whatever its values or settings.  A fit keeps those of its own
   passes for the length of the call; a workspace keeps them from one fit to
   the next, so that many fits in a row (groups, samples of a simulation)
   evaluate each once.  A fit made with a workspace is the fit made without
   one, every bit; the workspace only saves time.  It matters most for
   small samples, whose search runs to large degrees (a fit of 3 values
   costs about as much as one of 10^3 with a warm workspace and many times
   more without); it holds at most 64 MB of values (about 8 MB for all the
   degrees of the default settings), and evaluates past that as a fit
   without it does.

   A workspace serves one call at a time: make one per thread.  A call that
   finds its workspace in use by another call at that moment does not wait
   and does not touch it: it fails with TARVEL_EINVAL and says so.  A fit
   holds nothing of the workspace, which may be freed while fits made with
   it live on.  The library never makes or keeps one on its own. */
typedef struct tarvel_workspace tarvel_workspace;

/* A new empty workspace (it takes memory as fits fill it), to be released
   with tarvel_workspace_free; on failure *ws is set to NULL. */
TARVEL_FDR_API tarvel_status tarvel_workspace_create(tarvel_workspace **ws, tarvel_error *err);

/* Releases a workspace; NULL is accepted and does nothing. */
TARVEL_FDR_API void tarvel_workspace_free(tarvel_workspace *ws);

/* The bytes of values the workspace holds (0 for NULL); not to be read
   while a call uses it. */
TARVEL_FDR_API size_t tarvel_workspace_bytes(const tarvel_workspace *ws);

/* tarvel_fit_create and tarvel_fit_from_tally with a workspace (NULL: none,
   as the plain calls): the same checks, results and failures, and the
   failure above when the workspace is in use. */
struct tarvel_tally;
TARVEL_FDR_API tarvel_status tarvel_fit_create_with(const double *p, size_t n, const tarvel_settings *settings,
                                                    tarvel_workspace *ws, tarvel_fit **fit, tarvel_error *err);
TARVEL_FDR_API tarvel_status tarvel_fit_from_tally_with(const struct tarvel_tally *tally, tarvel_workspace *ws,
                                                        tarvel_fit **fit, tarvel_error *err);

/* The chosen pair, as est_rk writes it. */
TARVEL_FDR_API int tarvel_fit_r(const tarvel_fit *fit);
TARVEL_FDR_API int tarvel_fit_k(const tarvel_fit *fit);

/* pi0: the raw estimate clamped to [0, 1] (1 on a degenerate sample, see
   TARVEL_WARN_DEGENERATE).  Raw pi0: the mean of the
   smoothed Bernstein density at the r grid points (k - r)/k ... (k - 1)/k,
   unclamped (about half the raw values lie above 1 when the true pi0 is 1,
   and a sample with no values near 1 can give a tiny negative value). */
TARVEL_FDR_API double tarvel_fit_pi0(const tarvel_fit *fit);
TARVEL_FDR_API double tarvel_fit_pi0_raw(const tarvel_fit *fit);

/* The standard error of the raw pi0 at the chosen pair.  The raw estimate
   is a fixed linear combination sum_j c_j F(j/k) of the empirical
   distribution function at the grid points, so over independent values its
   variance is sum_m P_m (d_m - pi0_raw)^2 / n, with P_m the share of values
   in grid cell m (the exact zeros, then (j-1)/k < v <= j/k) and d_m the
   weight that cell carries; the standard error is the square root of that
   variance with the observed shares.  It is what the spread of the
   estimate over repeated independent samples is at this pair: the choice
   of the pair from the same sample and the clamp to [0, 1] are not in it,
   nor dependence between the tests (a common factor widens the real
   spread well beyond it; see TARVEL_WARN_NULL_WIDE).  A tally gives the
   same bits.  NaN on a degenerate sample. */
TARVEL_FDR_API double tarvel_fit_pi0_se(const tarvel_fit *fit);

/* The criterion's estimated mean squared error of pi0 at the chosen pair:
   the value the search minimised (with a negative patience, the criterion
   at the starting pair), an estimate of bias^2 + variance; and its square
   root.  On a sample with (almost) nothing near 1 the criterion's variance
   term is of rounding size and may fall below 0 (about -1e-10): the MSE is
   then reported as it is and the root as NaN.  On a degenerate sample the
   MSE is reported as computed and the root as NaN. */
TARVEL_FDR_API double tarvel_fit_mse(const tarvel_fit *fit);
TARVEL_FDR_API double tarvel_fit_rmse(const tarvel_fit *fit);

/* The values used, and the NaN values left out. */
TARVEL_FDR_API size_t tarvel_fit_n(const tarvel_fit *fit);
TARVEL_FDR_API size_t tarvel_fit_n_missing(const tarvel_fit *fit);

/* The settings the fit was made with. */
TARVEL_FDR_API tarvel_settings tarvel_fit_settings(const tarvel_fit *fit);

/* ---- Warnings ------------------------------------------------------------ */

/* Samples on which the estimate should not be trusted as it stands.  A fit
   carries a set of these bits; each has a text for hosts to show. */
#define TARVEL_WARN_FEW_VALUES 0x01u    /* fewer than 1000 values */
#define TARVEL_WARN_MANY_ONES 0x02u     /* 5% or more of the values are exactly 1 */
#define TARVEL_WARN_FEW_DISTINCT 0x04u  /* ties: at most 100 distinct values, fewer
                                           than the values (discrete or rounded) */
#define TARVEL_WARN_NO_UPPER 0x08u      /* no value in [0.9, 1] among 20 or more */
#define TARVEL_WARN_K_AT_BOUND 0x10u    /* the chosen k is the lowest or highest
                                           the search could visit */
#define TARVEL_WARN_PI0_NEGATIVE 0x20u  /* the raw estimate was below 0 */
#define TARVEL_WARN_PI0_ABOVE_ONE 0x40u /* the raw estimate lies far above 1, by
                                           more than max(0.05, 2 standard errors):
                                           the values pile up near 1 (a conservative
                                           test, or one-sided tests misused) */
#define TARVEL_WARN_DEGENERATE 0x80u    /* the sample cannot carry an estimate:
                                           fewer than 3 distinct values, or n r < k
                                           (the r upper cells, where pi0 is read,
                                           would hold fewer than one value were all
                                           null).  pi0 is reported as 1 (pi0_q too,
                                           with a reason), its standard error as NaN,
                                           every local FDR as 1 and the density
                                           TARVEL_DENSITY_LFDR as the uniform 1;
                                           r, k, the raw pi0, the MSE and the path
                                           are those computed.  PI0_NEGATIVE and
                                           PI0_ABOVE_ONE are not set beside it. */
#define TARVEL_WARN_NULL_WIDE 0x100u    /* the null's z-values spread wider than
                                           N(0, 1), beyond the estimate's
                                           uncertainty: an anti-conservative
                                           test or a common factor */
#define TARVEL_WARN_NULL_NARROW 0x200u  /* narrower than N(0, 1): a conservative
                                           test or a common factor */
#define TARVEL_WARN_NULL_SHIFTED 0x400u /* the null's centre lies off 0 */
#define TARVEL_WARN_ALL 0x7ffu

TARVEL_FDR_API unsigned tarvel_fit_warnings(const tarvel_fit *fit);

/* The text of one warning bit (a sentence without a final newline); NULL
   for anything but one of the bits above. */
TARVEL_FDR_API const char *tarvel_warning_text(unsigned warning);

/* A short name of one warning bit, for tables and scripts: "few_values",
   "many_ones", "few_distinct", "no_upper", "k_at_bound", "pi0_negative",
   "pi0_above_one", "degenerate", "null_wide", "null_narrow", "null_shifted";
   NULL for anything but one of the bits above. */
TARVEL_FDR_API const char *tarvel_warning_name(unsigned warning);

/* ---- The null distribution --------------------------------------------- */

/* Every fit estimates the distribution of its null p-values from the part
   of the sample the nulls dominate, on the z-scale: either one-sided,
   z = Phi^-1(1 - p) ~ N(centre, spread^2), so that
   F0(p) = Phi((centre + Phi^-1(p)) / spread), or two-sided,
   z = Phi^-1(1 - p / 2) ~ |N(centre, spread^2)| with centre >= 0, so that
   F0(p) = Phi((centre - c) / spread) + Phi((-c - centre) / spread),
   c = -Phi^-1(p / 2).  The theoretical null, uniform p-values, is centre 0,
   spread 1 in both.

   How.  The values at or above 0.1875 are counted in 35 bins (1/32 wide up
   to 1 - 2^-5, then one per octave of 1 - p down to 2^-14, then the rest),
   and each family is fitted by maximum likelihood of that binned model
   truncated to [0.1875, 1]; the standard errors come from the observed
   information.  The two-sided centre is held at 0 unless freeing it raises
   the log-likelihood by more than 5: near 0 it changes the model exactly as
   the spread does, to first order in centre^2, so its standard error is
   then the centre at which the log-likelihood along that ridge has fallen
   by 1/2 (at most 5, the bound of the search: a centre the sample cannot
   bound).  The one-sided family is kept when its
   log-likelihood exceeds the two-sided one's by more than 5 (with its free
   centre it follows two-sided samples almost as closely as their own
   family); tarvel_fit_null_sides says which (1 or 2).  The estimate reads
   only the counts of those bins, so a fit of a tally gives the same bits.

   What it cannot tell apart.  Alternatives reach the region too: weak ones
   (z shifted by 1.5 or 2.5, or Beta(a, 1) p-values with a up to 0.5) in a
   sample with pi0 of 0.7 or less raise the density towards 0.1875 as a
   wider null does, and the estimate reads them as one (a spread of 1.08 to
   1.6, more where the centre moves too).  NULL_WIDE is then right about
   the p-values above 0.1875 but not about their cause, and the empirical
   null absorbs part of the signal.

   The warnings NULL_WIDE, NULL_NARROW and NULL_SHIFTED read the estimate
   and its standard errors, from 500 values in the region on: the spread
   beyond max(0.15, 2.5 standard errors) of 1, the centre beyond max(0.3,
   2.5 standard errors) of 0.  On uniform samples, and with pi0 = 0.9 and
   any of the alternatives above, one fires on about 1.5% of samples or
   fewer at any m; a null z of spread 1.2 is seen on 87% of one-sided
   samples of 2000 values but only about 20% of two-sided ones (90% from
   10^4), a spread of 0.8 on 90% or more of both from 2000 (fdr/fit.cpp has
   the figures).

   With settings.null = TARVEL_NULL_EMPIRICAL the estimate is used where it
   departs from N(0, 1) towards a wider or shifted null as those warnings
   test it (NULL_WIDE or NULL_SHIFTED is set), and the theoretical null is
   kept otherwise, so that the power the empirical null costs is paid only
   where the sample shows the theoretical null to be wrong;
   tarvel_fit_null_used says which null the fit used.  The null used is
   never narrower than N(0, 1): its spread is max(1, spread) and a
   one-sided centre max(0, centre), so F0(p) >= p where discoveries lie and
   the empirical null only takes discoveries away.  A narrow null is not
   mapped: discrete tests (Fisher's exact, rank-sums of few observations)
   read as one, and mapping them through it gave an FDR of 0.3 to 1 at a
   nominal 0.05.  A fit that uses the estimate is made of the values mapped
   through it, p' = F0(p) (the search, pi0, its
   standard error, the local-FDR density and the warnings of the sample),
   and tarvel_fit_qvalues, tarvel_lfdr, tarvel_lfdr_at_pi0 and
   tarvel_fit_null_p map their p the same way first; the null's estimate
   and its warnings are those of the values as given.  tarvel_fit_density
   takes its x on the mapped scale (it is the density of the mapped
   values), and the functions that take no fit (tarvel_qvalues,
   tarvel_qvalues_range, tarvel_discoveries) see plain values: a host that
   computes q-values with the pi0 of tarvel_fit_pi0_of_mode maps its values
   with tarvel_fit_null_p first.  A fit asked for the empirical null of a
   sample that gives no estimate (fewer than 50 values at or above 0.1875,
   fewer than 3 bins with values, or a likelihood that rises towards the
   bounds centre -5 ... 5, spread 0.25 ... 4) fails with TARVEL_EINVAL and
   says which; so does one of a tally that counts its values.
   NaN (0 for the sides) when the sample gives no estimate. */
TARVEL_FDR_API int tarvel_fit_null_sides(const tarvel_fit *fit);
/* TARVEL_NULL_EMPIRICAL when the fit is of the values mapped through the
   estimated null, TARVEL_NULL_THEORETICAL otherwise (also for a NULL fit). */
TARVEL_FDR_API int tarvel_fit_null_used(const tarvel_fit *fit);
TARVEL_FDR_API double tarvel_fit_null_centre(const tarvel_fit *fit);
TARVEL_FDR_API double tarvel_fit_null_centre_se(const tarvel_fit *fit);
TARVEL_FDR_API double tarvel_fit_null_spread(const tarvel_fit *fit);
TARVEL_FDR_API double tarvel_fit_null_spread_se(const tarvel_fit *fit);

/* p[0 .. m-1] as p-values under the null the fit uses: F0(p), the share of
   null p-values at or below p under the estimated null when the fit was
   made with the empirical null, p itself under the theoretical null.  NaN
   stays NaN; every other p must lie in [0, 1].  out may be p. */
TARVEL_FDR_API tarvel_status tarvel_fit_null_p(const tarvel_fit *fit, const double *p, size_t m, double *out,
                                               tarvel_error *err);

/* ---- Densities ------------------------------------------------------------ */

#define TARVEL_DENSITY_BERNSTEIN 0 /* the smoothed Bernstein density at (r, k) */
#define TARVEL_DENSITY_LFDR 1      /* the density behind tarvel_lfdr */

/* Writes the density `which` of the fit at x[0 .. m-1] into out.  Every x
   must lie in [0, 1] (NaN gives NaN).  The Bernstein density is the one
   whose mean over the r upper grid points is the raw pi0.  Both are
   densities of the values the fit was made of: under the empirical null,
   of the mapped values, at x on that scale (x = tarvel_fit_null_p of a
   p-value). */
TARVEL_FDR_API tarvel_status tarvel_fit_density(const tarvel_fit *fit, int which, const double *x, size_t m,
                                                double *out, tarvel_error *err);

/* ---- q-values ------------------------------------------------------------ */

/* Storey q-values of p[0 .. m-1] for a given pi0 in (0, 1]: with M the
   number of non-NaN values and p_(1) <= ... <= p_(M) their order, the
   q-value of p_(i) is min over j >= i of min(1, pi0 * M * p_(j) / j).
   Equal p get equal q; NaN stays NaN at its position; pi0 = 1 gives the
   Benjamini-Hochberg adjusted p-values.  Each term is evaluated as
   ((pi0 * M) * p_(j)) / j in doubles, so the bits are fixed.  q may be the
   same array as p.
   O(M) memory and O(M) time after a radix sort of the values. */
TARVEL_FDR_API tarvel_status tarvel_qvalues(const double *p, size_t m, double pi0, double *q, tarvel_error *err);

/* How tarvel_fit_qvalues chooses its pi0. */
#define TARVEL_Q_SAFE 0     /* the default: tarvel_fit_pi0_q, see below */
#define TARVEL_Q_ADAPTIVE 1 /* the plain estimate, tarvel_fit_pi0 */
#define TARVEL_Q_BH 2       /* pi0 = 1: Benjamini-Hochberg */

/* The pi0 that q-values use by default, chosen to keep the realised FDR at
   the nominal level on small and dependent samples: 1 (Benjamini-Hochberg)
   for fewer than 1000 values, else min(1, pi0 + 3 * tarvel_fit_pi0_se),
   and 1 when that standard error is not a finite number.  The reason is a
   fixed text that says which case applied, given when the value differs
   from tarvel_fit_pi0 or the sample is degenerate (NULL otherwise). */
TARVEL_FDR_API double tarvel_fit_pi0_q(const tarvel_fit *fit);
TARVEL_FDR_API const char *tarvel_fit_pi0_q_reason(const tarvel_fit *fit);

/* tarvel_qvalues with the pi0 that `mode` selects, of p mapped through the
   fit's null (tarvel_fit_null_p) when the fit was made with the empirical
   null. */
TARVEL_FDR_API tarvel_status tarvel_fit_qvalues(const tarvel_fit *fit, int mode, const double *p, size_t m, double *q,
                                                tarvel_error *err);

/* The pi0 that tarvel_fit_qvalues uses in `mode` (tarvel_fit_pi0_q for
   TARVEL_Q_SAFE, tarvel_fit_pi0 for TARVEL_Q_ADAPTIVE, 1 for TARVEL_Q_BH),
   and a fixed text that says why (for the safe mode the reason of
   tarvel_fit_pi0_q, or "the estimate of pi0" when it is the estimate).
   What a host reports as the pi0 of its q-values.  NaN and NULL for a NULL fit
   or an unknown mode. */
TARVEL_FDR_API double tarvel_fit_pi0_of_mode(const tarvel_fit *fit, int mode);
TARVEL_FDR_API const char *tarvel_fit_pi0_of_mode_reason(const tarvel_fit *fit, int mode);

/* The name of a q-value mode as hosts spell it ("safe", "adaptive", "bh";
   NULL for an unknown mode), and the mode of a name (case-insensitive);
   an unknown name is TARVEL_EINVAL with a message that lists the names. */
TARVEL_FDR_API const char *tarvel_q_mode_name(int mode);
TARVEL_FDR_API tarvel_status tarvel_q_mode_parse(const char *name, int *mode, tarvel_error *err);

/* Checks an FDR level: alpha must lie in (0, 1].  The message names the
   argument as `name` (e.g. "--fdr", "fdr.level"). */
TARVEL_FDR_API tarvel_status tarvel_check_level(double alpha, const char *name, tarvel_error *err);

/* The decision at FDR level alpha in (0, 1]: *count receives the number of
   non-NaN q[i] <= alpha and *largest_p the largest p[i] among them (NaN
   when there is none).  p and q are parallel arrays of m values. */
TARVEL_FDR_API tarvel_status tarvel_discoveries(const double *p, const double *q, size_t m, double alpha,
                                                size_t *count, double *largest_p, tarvel_error *err);

/* ---- Local false discovery rate ------------------------------------------ */

/* The local FDR at p[0 .. m-1]: min(1, pi0 / f(p)), with pi0 the fit's (1 for
   a sample of fewer than 1000 values, as for the default q-values) and f
   the density TARVEL_DENSITY_LFDR fitted to the fit's sample; under the
   empirical null min(1, pi0 / f(F0(p))), f the density of the mapped
   values.  It is non-decreasing in p.  Every p must lie in [0, 1] (NaN
   gives NaN); lfdr may be the same array as p. */
TARVEL_FDR_API tarvel_status tarvel_lfdr(const tarvel_fit *fit, const double *p, size_t m, double *lfdr,
                                         tarvel_error *err);

/* The same with a pi0 given by the caller in (0, 1] in place of the fit's:
   min(1, pi0 / f(p)), for q-values and local FDR at a stated pi0 (as
   qvalue's pi0 = argument).  A degenerate fit gives 1 at every p. */
TARVEL_FDR_API tarvel_status tarvel_lfdr_at_pi0(const tarvel_fit *fit, double pi0, const double *p, size_t m,
                                                double *lfdr, tarvel_error *err);

/* ---- The search's path ----------------------------------------------------- */

/* Every (r, k) at which the search evaluated its criterion, in the order it
   did, with the criterion's value there (an estimated mean squared error of
   pi0): what a plot of the criterion against k, one line per r, shows.
   Each (r, k) appears once (a pass visits each r once, the phases each k
   once).  The chosen pair is on the path with tarvel_fit_mse as its
   criterion, bit for bit: when the search never evaluated it (no pass ran,
   or none improved on the starting pair) it is the last point, with the
   criterion of the estimate.  The length is at least 1; with a negative
   patience the path is the starting pair alone.  tarvel_fit_path writes the whole path into
   r[0 .. size-1], k[0 .. size-1] and criterion[0 .. size-1]; size must be at
   least tarvel_fit_path_length (TARVEL_EINVAL otherwise, nothing written).
   Any of the three arrays may be NULL when it is not wanted. */
TARVEL_FDR_API size_t tarvel_fit_path_length(const tarvel_fit *fit);
TARVEL_FDR_API tarvel_status tarvel_fit_path(const tarvel_fit *fit, size_t size, int *r, int *k, double *criterion,
                                             tarvel_error *err);

/* ---- Groups: one fit per group in one call ------------------------------ */

/* Where tarvel_fit_groups writes its results, arrays owned by the caller.
   Per group (groups elements each): status is required; every other array
   may be NULL when it is not wanted.  Per value (n elements each, in the
   order of p): q and lfdr, NULL when not wanted.  No array may overlap p
   or another one. */
typedef struct tarvel_group_results {
  int *status;         /* the tarvel_status of the group's fit */
  char *messages;      /* groups * TARVEL_MESSAGE_SIZE bytes: group g's message,
                          NUL-terminated, at messages + g * TARVEL_MESSAGE_SIZE
                          (empty for a group fitted) */
  uint64_t *n;         /* the values used (NaN left out) */
  uint64_t *n_missing; /* the NaN values */
  int *r, *k;          /* the chosen pair */
  double *pi0, *pi0_raw, *pi0_se, *mse, *rmse;
  double *pi0_q;       /* the pi0 of the group's q-values: the given pi0,
                          else tarvel_fit_pi0_of_mode of q_mode */
  unsigned *warnings;  /* tarvel_fit_warnings */
  int *null_used;      /* tarvel_fit_null_used */
  double *q;           /* per value: the q-values within its group */
  double *lfdr;        /* per value: the local FDR within its group */
} tarvel_group_results;

/* One fit per group of a sample whose values are stored group after group:
   group g (0 <= g < groups) is p[offsets[g] .. offsets[g+1] - 1], so
   offsets holds groups + 1 entries, offsets[0] = 0, offsets[groups] = n, and
   never decreases.  Each group is fitted as tarvel_fit_create fits it alone,
   with the same settings (NULL: the defaults), and every result of a group
   is what the calls on that fit give, bit for bit:
     - with truncated_at NaN the group's values as they are; with
       truncated_at in (0, 1] the values divided by it, as
       tarvel_truncated_pvalues divides them (a value above it fails the
       group);
     - pi0 NaN: the q-values of tarvel_fit_qvalues in the mode q_mode and
       the local FDR of tarvel_lfdr; pi0 in (0, 1]: the q-values of
       tarvel_qvalues at that pi0 of the values as tarvel_fit_null_p maps
       them, and the local FDR of tarvel_lfdr_at_pi0 at that pi0.  q_mode
       is checked either way.
   A group that cannot be fitted (no values, a value outside [0, 1], an
   empirical null the group gives no estimate of) or whose q-values fail
   (the adaptive mode at a pi0 of 0) is a failure of that group alone: its
   status and message are those of the failing call (its positions counted
   within the group), its n and n_missing count its values, its r, k,
   warnings and null_used are 0, every other result NaN, and the other
   groups are fitted as ever.  *failed (when failed is not NULL) receives the
   number of groups that failed.

   The call itself fails, writing nothing, on bad arguments: out or
   out->status NULL, p NULL when n > 0, offsets NULL, offsets that do not
   start at 0, decrease or do not end at n, bad settings, q_mode, pi0 or
   truncated_at, overlapping arrays.  It returns TARVEL_OK once every group
   has its status, whether or not any group failed.

   Its groups' fits share one workspace (tarvel_workspace_create), made
   and freed within the call.  It keeps no state and starts no threads: the
   results do not depend on how a caller cuts the groups into ranges for
   calls on several threads at once (p + offsets[a] with offsets[a .. b] -
   offsets[a], and the result arrays from group a and value offsets[a] on). */
TARVEL_FDR_API tarvel_status tarvel_fit_groups(const double *p, size_t n, const size_t *offsets, size_t groups,
                                               const tarvel_settings *settings, int q_mode, double pi0,
                                               double truncated_at, const tarvel_group_results *out, size_t *failed,
                                               tarvel_error *err);

/* ---- Tallies: one fit over values seen in pieces ------------------------ */

/* A tally is what a fit reads of a sample, gathered from its values in any
   number of pieces: values added in any order and split, and tallies of
   disjoint pieces merged, give the same tally, and tarvel_fit_from_tally
   gives the fit that tarvel_fit_create gives on all the values at once, to
   the last bit (r, k, pi0, raw pi0, MSE, standard error, warnings, pi0 of
   every q-value mode, the path and both densities).  So a sample too large
   for one process, or spread over files, machines or the partitions of a
   cluster, is fitted from tallies made where its values are and merged
   (or written, moved and read back) in one place.

   What it holds.  While it has seen few values a tally keeps them (at
   most as many as its counts would take room for); past that it keeps
   counts: the number of values at or below every grid point j/k of the
   degrees the search may visit (k <= max(k_start, k_limit - 1)), the
   counts of the fine bins of the local-FDR density, the values that are
   NaN, exactly 1 or at least 0.9, and up to 101 distinct values.  Its
   size does not grow with the values: at most about 7 MB at the largest
   settings (k_limit = 1000), about 150 KB at the defaults.  Counts are
   64-bit; a fit of more than 2^31 - 1 values reads them as doubles, which
   are exact up to 2^53 values, with the same formulas.

   Thread-safe on distinct tallies; a tally that no thread changes may be
   read (merged from, written, fitted) by any number of threads at once. */
typedef struct tarvel_tally tarvel_tally;

/* A new empty tally for the settings (NULL: the defaults), which every
   tally merged into it must share and which its fit uses.  On failure
   *tally is set to NULL. */
TARVEL_FDR_API tarvel_status tarvel_tally_create(const tarvel_settings *settings, tarvel_tally **tally,
                                                 tarvel_error *err);

/* Releases a tally; NULL is accepted and does nothing. */
TARVEL_FDR_API void tarvel_tally_free(tarvel_tally *tally);

/* Adds p[0 .. n-1] (one pass over them).  NaN is counted as a missing
   value; a value outside [0, 1] is refused (TARVEL_EINVAL) with its
   position counted from the first value this tally has seen, NaN included
   (tarvel_tally_n + tarvel_tally_n_missing before the call, plus its index
   in p), and the tally is left as it was before the call. */
TARVEL_FDR_API tarvel_status tarvel_tally_add(tarvel_tally *tally, const double *p, size_t n, tarvel_error *err);

/* Adds the values tallied in `from` to `into` (from is not changed; it
   may not be into).  Tallies of other settings are refused with a message
   that names the first setting that differs and both values, and into is
   left as it was.  The key of into is kept.  O(size of a tally). */
TARVEL_FDR_API tarvel_status tarvel_tally_merge(tarvel_tally *into, const tarvel_tally *from, tarvel_error *err);

/* The values tallied (NaN left out), and the NaN values; 0 for NULL. */
TARVEL_FDR_API uint64_t tarvel_tally_n(const tarvel_tally *tally);
TARVEL_FDR_API uint64_t tarvel_tally_n_missing(const tarvel_tally *tally);

/* The settings of the tally (the defaults for NULL). */
TARVEL_FDR_API tarvel_settings tarvel_tally_settings(const tarvel_tally *tally);

/* A label carried with the tally and in its written form, e.g. the group
   or the column it tallies: any bytes but NUL, at most 65535 of them
   (NULL sets the empty key).  A new tally's key is empty; tarvel_tally_key
   never returns NULL for a tally. */
TARVEL_FDR_API tarvel_status tarvel_tally_set_key(tarvel_tally *tally, const char *key, tarvel_error *err);
TARVEL_FDR_API const char *tarvel_tally_key(const tarvel_tally *tally);

/* The tally in its written form (docs/tally-format.md): versioned, byte
   order fixed (little-endian), checksummed, the same bytes on every
   platform and for every split of the same values into adds and merges.
   *size is the room at buf on entry and the bytes written (or needed) on
   return: with buf NULL only the size is set; when the room is too small
   nothing is written, *size receives the size needed and the status is
   TARVEL_EINVAL.  A written tally is one record: records may be
   concatenated into one file and read back one by one (see
   tarvel_tally_record_size). */
TARVEL_FDR_API tarvel_status tarvel_tally_write(const tarvel_tally *tally, void *buf, size_t *size,
                                                tarvel_error *err);

/* Reads one written tally that fills buf[0 .. size-1] exactly.  A buffer
   that is truncated, corrupted (its checksum or its contents disagree),
   foreign (not a tally), of a newer format version or followed by other
   bytes is refused with a message that says which; it is never read as
   counts.  On failure *tally is set to NULL. */
TARVEL_FDR_API tarvel_status tarvel_tally_read(const void *buf, size_t size, tarvel_tally **tally,
                                               tarvel_error *err);

/* The length of the record that starts at buf, read from its header, for
   files that hold several written tallies one after another: refuses a
   foreign or newer header, and a record longer than size (truncated),
   as tarvel_tally_read would. */
TARVEL_FDR_API tarvel_status tarvel_tally_record_size(const void *buf, size_t size, size_t *record,
                                                      tarvel_error *err);

/* The fit of the tallied values: what tarvel_fit_create gives on them,
   every bit, with the tally's settings.  At least one value must have been
   tallied; there is no upper bound. */
TARVEL_FDR_API tarvel_status tarvel_fit_from_tally(const tarvel_tally *tally, tarvel_fit **fit, tarvel_error *err);

/* q-values in pieces, for samples held in pieces: the q-values of the
   values of one value range, the same bits as tarvel_qvalues (at the same
   pi0) on the whole sample.  Cut the values at any points b_1 < b_2 < ...
   into ranges (values equal to each other must fall into the same range)
   and take the ranges from the largest values down.  For one range:
     p[0 .. m-1]  its values, in any order (NaN stays NaN and takes no part);
     below        the number of non-NaN values of the whole sample below
                  the range;
     total        the number of non-NaN values of the whole sample, M;
     pi0          in (0, 1], the same for every range;
     carry        the smallest q-value of the ranges above (1 for the top
                  range, whose values include the largest), the *range_min
                  of the range above.
   Writes the values' q-values into q (q may be p) and into *range_min the
   smallest q-value of the range and those above it: the carry of the next
   range down (carry itself when the range holds no value).  Requires
   below + (non-NaN values in p) <= total and carry in [0, 1].  The result
   is exact when the arguments describe the sample; they cannot be checked
   against it.  O(m) memory and O(m) time after a radix sort. */
TARVEL_FDR_API tarvel_status tarvel_qvalues_range(const double *p, size_t m, uint64_t below, uint64_t total,
                                                  double pi0, double carry, double *q, double *range_min,
                                                  tarvel_error *err);

/* ---- Adjusted p-values ---------------------------------------------------- */

/* The methods of R's p.adjust, and two two-stage step-up procedures as
   statsmodels' multipletests computes them (fdrcorrection_twostage, one
   iteration): TSBH, the two-stage Benjamini-Hochberg procedure (method
   "fdr_tsbh": the first stage at alpha), and TSBKY, the two-stage
   Benjamini-Krieger-Yekutieli procedure (method "fdr_tsbky": the first
   stage at alpha / (1 + alpha), the results times 1 + alpha). */
#define TARVEL_ADJUST_HOLM 0
#define TARVEL_ADJUST_HOCHBERG 1
#define TARVEL_ADJUST_HOMMEL 2
#define TARVEL_ADJUST_BONFERRONI 3
#define TARVEL_ADJUST_BH 4
#define TARVEL_ADJUST_BY 5
#define TARVEL_ADJUST_TSBH 6
#define TARVEL_ADJUST_TSBKY 7
#define TARVEL_ADJUST_COUNT 8

/* The name of a method as R spells it ("holm", "hochberg", "hommel",
   "bonferroni", "BH", "BY"), "TSBH" and "TSBKY"; NULL for an unknown
   method.  Parsing takes these names exactly and R's alias "fdr" for BH; an
   unknown name is TARVEL_EINVAL with a message that lists the names. */
TARVEL_FDR_API const char *tarvel_adjust_name(int method);
TARVEL_FDR_API tarvel_status tarvel_adjust_parse(const char *name, int *method, tarvel_error *err);

/* Adjusted p-values of p[0 .. m-1] by `method`, as R's p.adjust(p, method)
   computes them with n the number of non-NaN values, each term evaluated in
   R's order of operations (e.g. BH's (n / i) * p_(i)), so that the results
   are R's to the last bits: NaN stays NaN at its position, every other p
   must lie in [0, 1]; -0.0 comes out as 0.  A single value is returned as
   it is, and Hommel's method on two values is Hochberg's, as in R.
   alpha in (0, 1), the FDR level, is read by TARVEL_ADJUST_TSBH and
   TARVEL_ADJUST_TSBKY alone (their results are statsmodels' on the non-NaN
   values, and may lie below p), and ignored by the others.  The checks run
   in this order: p and out not NULL (when m > 0), the method, alpha (for
   TSBH and TSBKY), the values (the first one outside [0, 1] is reported
   with its position); on failure nothing is written.  out may be the same
   array as p.  O(m log m) time for every method, Hommel's included, and
   O(m) memory. */
TARVEL_FDR_API tarvel_status tarvel_adjust(const double *p, size_t m, int method, double alpha, double *out,
                                           tarvel_error *err);

/* ---- Truncated and empirical p-values ------------------------------------- */

/* The p-values of a sample truncated at t in (0, 1] (every p <= t, as the
   top hits of a replication study): out[i] = p[i] / t, which is uniform on
   [0, 1] under the null.  A p above t is TARVEL_EINVAL with its position;
   NaN stays NaN.  out may be the same array as p. */
TARVEL_FDR_API tarvel_status tarvel_truncated_pvalues(const double *p, size_t n, double t, double *out,
                                                      tarvel_error *err);

/* Empirical p-values of the observed statistics stat[0 .. m-1] against the
   pooled null statistics null[0 .. n_null-1] (larger is more extreme), as
   qvalue's empPvals(stat, stat0, pool = TRUE) gives them, to the bit: the
   share of null statistics strictly above each observed one, at least
   1 / n_null, i.e. max(#{null > stat[i]}, 1) / n_null (a null statistic
   equal to the observed one is not counted, as in empPvals' order of ties).
   Every statistic must be a finite number or, in stat alone, NaN, which
   gives NaN (empPvals gives 1 there).  n_null must be at least 1.  The
   checks run in this order: stat and p not NULL (when m > 0), n_null > 0,
   null not NULL, the null values, the observed values; the first failing
   one is reported with its position.  p may be the same array as stat.
   O((m + n_null) log n_null) time. */
TARVEL_FDR_API tarvel_status tarvel_empirical_pvalues(const double *stat, size_t m, const double *null, size_t n_null,
                                                      double *p, tarvel_error *err);

/* ---- Column names ----------------------------------------------------------- */

#define TARVEL_COLUMN_OTHER 0    /* a name that says nothing of p-values */
#define TARVEL_COLUMN_P 1        /* the name of raw p-values: p, pvalue, P.Value, pval, ... */
#define TARVEL_COLUMN_ADJUSTED 2 /* the name of adjusted p-values or q-values: padj,
                                    adj.P.Val, FDR, qvalue, p_adj, BH, ... */

/* What a column's name says it holds: one list for every host that sees
   names (case and the separators ".", "_", "-", " " are ignored). */
TARVEL_FDR_API int tarvel_column_kind(const char *name);

/* The warning for a column chosen as p-values among a table's names: when
   the chosen name says it holds adjusted p-values or q-values, writes a
   sentence into message[0 .. size-1] (cut short to fit, NUL-terminated)
   that says so and names the first raw p-value column among names[0 ..
   count-1] when there is one, and returns 1; otherwise writes an empty
   message and returns 0.  names may be NULL when count is 0. */
TARVEL_FDR_API int tarvel_column_warning(const char *chosen, const char *const *names, size_t count, char *message,
                                         size_t size);

/* ---- The core's building blocks, with a status ---------------------------- */
/* The numerical building blocks of tarvel.h, for hosts that must never end:
   each gives the value of the tarvel.h routine of the same name, bit for bit
   (the same internal routines compute both), through *out.  Where the
   tarvel.h routine would end the process, the block refuses instead:
   TARVEL_EINVAL for an argument out of its range, with a message that names
   the argument, its value and the allowed range (e.g.
   "x = 1.5: must be 0 ... 1"), TARVEL_ENOCONV for a continued fraction that
   does not converge (a NaN argument never converges), naming the arguments,
   and TARVEL_ENOMEM for refused memory.  Everywhere else the block gives
   what the routine gives, also outside the domain its description states
   (betai of a negative a is the routine's NaN, not a refusal).

   Beyond tarvel.h, every array comes with its length, which is checked
   against what the routine reads (TARVEL_EINVAL when shorter), lengths
   above 2147483647 (the routines count in int) are refused, as are NULL
   arrays of a positive length and a NULL out.  The samples of Mean, Median
   and StDev are 0-based here: v[0 .. n-1] stands for the routine's
   v[1 .. n].  On a refusal a scalar *out holds NaN (0 for an int result),
   and an output array that was written holds NaN (pos[] 0) throughout, so
   that nothing half-written passes for a result; an array refused for its
   length or its address is not written at all. */

/* x below 0 is refused (gammln's series is that of x > 0; at 0 it gives
   +inf, the limit). */
TARVEL_FDR_API tarvel_status tarvel_block_gammln(double x, double *out, tarvel_error *err);
/* a or b of 0 or below is refused, where I_x(a, b) is not defined and the
   routines would return numbers that are not its value. */
TARVEL_FDR_API tarvel_status tarvel_block_betacf(double a, double b, double x, double *out, tarvel_error *err);
/* x outside [0, 1] is refused, and a or b of 0 or below, as for betacf. */
TARVEL_FDR_API tarvel_status tarvel_block_betai(double a, double b, double x, double *out, tarvel_error *err);
/* n <= 0 or m < 0 is refused. */
TARVEL_FDR_API tarvel_status tarvel_block_choose(int n, int m, int ordered, int *out, tarvel_error *err);

/* The comparators take the values themselves, not their addresses. */
TARVEL_FDR_API tarvel_status tarvel_block_fcompare(double a, double b, int *out, tarvel_error *err);
TARVEL_FDR_API tarvel_status tarvel_block_compare(int a, int b, int *out, tarvel_error *err);
TARVEL_FDR_API tarvel_status tarvel_block_fmax2(double a, double b, double *out, tarvel_error *err);
TARVEL_FDR_API tarvel_status tarvel_block_fmin2(double a, double b, double *out, tarvel_error *err);
TARVEL_FDR_API tarvel_status tarvel_block_imin2(int a, int b, int *out, tarvel_error *err);
TARVEL_FDR_API tarvel_status tarvel_block_imax2(int a, int b, int *out, tarvel_error *err);
/* pos[0 .. n-1] as forder and iorder write it. */
TARVEL_FDR_API tarvel_status tarvel_block_forder(const double *x, size_t n, int *pos, tarvel_error *err);
TARVEL_FDR_API tarvel_status tarvel_block_iorder(const int *x, size_t n, int *pos, tarvel_error *err);
TARVEL_FDR_API tarvel_status tarvel_block_Rank(double x, const double *v, size_t n, double *out, tarvel_error *err);

/* out[0 .. nx-1]; n = 0 gives NaN at every point, as ecdf does. */
TARVEL_FDR_API tarvel_status tarvel_block_ecdf(const double *sample, size_t n, const double *x, size_t nx, double *out,
                                               tarvel_error *err);
/* i outside 0 ... n (which Bernstein_polynom requires) is refused, and so is
   x outside [0, 1] for a middle value (0 < i < n). */
TARVEL_FDR_API tarvel_status tarvel_block_Bernstein_polynom(int i, int n, double x, double *out, tarvel_error *err);
/* out[0 .. nx-1] from m >= 1 coefficients (m = 0 is refused when nx > 0:
   Bf would write nothing); with m >= 3 a point outside [0, 1] is refused. */
TARVEL_FDR_API tarvel_status tarvel_block_Bf(const double *coef, size_t m, const double *x, size_t nx, double *out,
                                             tarvel_error *err);

/* 1 <= r <= k is required (hk ends the process otherwise). */
TARVEL_FDR_API tarvel_status tarvel_block_hk(int r, int k, double *out, tarvel_error *err);
/* mse_pi0_est from cdf_smooth[0 .. k] (cdf_length >= k + 1); the density,
   which mse_pi0_est does not read, is not asked for.  1 <= r <= k. */
TARVEL_FDR_API tarvel_status tarvel_block_mse_pi0_est(int n, int r, int k, const double *cdf_smooth, size_t cdf_length,
                                                      double *out, tarvel_error *err);
/* mse_pi0_approx from density[k-r .. k-1] (density_length >= k),
   slope[0 .. k-1] (slope_length >= k) and slope_rev[0] (slope_rev_length
   >= 1).  1 <= r <= k. */
TARVEL_FDR_API tarvel_status tarvel_block_mse_pi0_approx(int n, int r, int k, const double *density,
                                                         size_t density_length, const double *slope,
                                                         size_t slope_length, const double *slope_rev,
                                                         size_t slope_rev_length, double *out, tarvel_error *err);

/* Mean of v[0 .. n-1] (NaN for n = 0), Median (NaN for n = 0), StDev (n < 2
   is refused). */
TARVEL_FDR_API tarvel_status tarvel_block_Mean(const double *v, size_t n, double *out, tarvel_error *err);
TARVEL_FDR_API tarvel_status tarvel_block_Median(const double *v, size_t n, double *out, tarvel_error *err);
TARVEL_FDR_API tarvel_status tarvel_block_StDev(const double *v, size_t n, double *out, tarvel_error *err);

#ifdef __cplusplus
}
#endif

#endif
