/*
 * Fits a batch of samples through libtarvel_fdr twice, with the theoretical
 * and with the empirical null, for the uncertainty study.
 *
 *   uncertainty_driver IN SUMMARY LFDR
 *   uncertainty_driver --warnings
 *
 * IN is binary, native doubles: for each sample its length n (a double
 * holding a whole number >= 1) followed by its n p-values.  SUMMARY gets,
 * per sample in the order of IN, FIELDS native doubles:
 *
 *   n ones  then, for the fit with the theoretical null and then for the
 *   fit with the empirical null (settings.null = TARVEL_NULL_EMPIRICAL):
 *   pi0 pi0_raw pi0_se rmse pi0_q warnings r k
 *   null_sides null_centre null_centre_se null_spread null_spread_se
 *   safe_count safe_largest adaptive_count adaptive_largest null_used
 *
 * where ones is the number of values exactly 1, pi0 ... k are the fit's
 * accessors (tarvel_fit_pi0, _pi0_raw, _pi0_se, _rmse, _pi0_q, _warnings,
 * _r, _k), the null_ fields its estimate of the null, null_used
 * tarvel_fit_null_used (1 when the fit is of the values mapped through the
 * estimated null), and the counts the
 * discoveries at FDR level 0.05 of the fit's own q-values
 * (tarvel_fit_qvalues with TARVEL_Q_SAFE and TARVEL_Q_ADAPTIVE, then
 * tarvel_discoveries), with the largest p-value among them (NaN when there
 * is none; both NaN for the adaptive q-values when pi0 is 0, where they are
 * undefined).  Since a fit's q-values do not decrease as p grows, the
 * discoveries are exactly the values at or below that largest p-value.
 * LFDR gets, per sample, the n local FDRs of the theoretical fit and then
 * the n of the empirical fit (tarvel_lfdr), as native doubles.
 *
 * When the empirical fit is refused (TARVEL_EINVAL: the sample holds too
 * few values for an estimate of the null) its fields and local FDRs are NaN.
 *
 * --warnings prints one line "bit name" for every warning bit, the names of
 * tarvel_warning_name.  A failure ends the run with a message naming the
 * sample.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tarvel_fdr.h"

#define FIT_FIELDS 18
#define FIELDS (2 + 2 * FIT_FIELDS)

static const double kAlpha = 0.05;

/* The fit's fields of SUMMARY into row[0 .. FIT_FIELDS-1] and its local FDRs
   into lfdr; q is room for n q-values. */
static int describe(const tarvel_fit *fit, const double *p, size_t n, double *q, double *row, double *lfdr,
                    size_t sample) {
  tarvel_error err;
  int mode;
  row[0] = tarvel_fit_pi0(fit);
  row[1] = tarvel_fit_pi0_raw(fit);
  row[2] = tarvel_fit_pi0_se(fit);
  row[3] = tarvel_fit_rmse(fit);
  row[4] = tarvel_fit_pi0_q(fit);
  row[5] = (double)tarvel_fit_warnings(fit);
  row[6] = (double)tarvel_fit_r(fit);
  row[7] = (double)tarvel_fit_k(fit);
  row[8] = (double)tarvel_fit_null_sides(fit);
  row[9] = tarvel_fit_null_centre(fit);
  row[10] = tarvel_fit_null_centre_se(fit);
  row[11] = tarvel_fit_null_spread(fit);
  row[12] = tarvel_fit_null_spread_se(fit);
  for (mode = 0; mode < 2; ++mode) {
    const int which = mode == 0 ? TARVEL_Q_SAFE : TARVEL_Q_ADAPTIVE;
    size_t count;
    double largest;
    if (which == TARVEL_Q_ADAPTIVE && !(tarvel_fit_pi0(fit) > 0.0)) {
      row[13 + 2 * mode] = row[14 + 2 * mode] = strtod("NAN", NULL);
      continue;
    }
    if (tarvel_fit_qvalues(fit, which, p, n, q, &err) != TARVEL_OK ||
        tarvel_discoveries(p, q, n, kAlpha, &count, &largest, &err) != TARVEL_OK) {
      fprintf(stderr, "uncertainty_driver: sample %zu: q-values (%s): %s\n", sample, tarvel_q_mode_name(which),
              err.message);
      return 1;
    }
    row[13 + 2 * mode] = (double)count;
    row[14 + 2 * mode] = largest;
  }
  row[17] = (double)tarvel_fit_null_used(fit);
  if (tarvel_lfdr(fit, p, n, lfdr, &err) != TARVEL_OK) {
    fprintf(stderr, "uncertainty_driver: sample %zu: local FDR: %s\n", sample, err.message);
    return 1;
  }
  return 0;
}

static int print_warnings(void) {
  unsigned bit;
  for (bit = 1; bit != 0 && bit <= TARVEL_WARN_ALL; bit <<= 1) {
    const char *name = tarvel_warning_name(bit);
    if ((bit & TARVEL_WARN_ALL) != 0) printf("%u %s\n", bit, name != NULL ? name : "unnamed");
  }
  return fflush(stdout) != 0;
}

int main(int argc, char **argv) {
  FILE *in, *summary, *lfdr_out;
  double *p = NULL, *q = NULL, *lfdr = NULL;
  size_t cap = 0, sample = 0;
  double nd;
  tarvel_settings empirical = tarvel_settings_default();
  tarvel_error err;
  if (argc == 2 && strcmp(argv[1], "--warnings") == 0) return print_warnings();
  if (argc != 4) {
    fprintf(stderr, "usage: uncertainty_driver IN SUMMARY LFDR | --warnings\n");
    return 2;
  }
  if (tarvel_settings_set_text(&empirical, "null", "empirical", &err) != TARVEL_OK) {
    fprintf(stderr, "uncertainty_driver: %s\n", err.message);
    return 1;
  }
  in = fopen(argv[1], "rb");
  summary = fopen(argv[2], "wb");
  lfdr_out = fopen(argv[3], "wb");
  if (in == NULL || summary == NULL || lfdr_out == NULL) {
    fprintf(stderr, "uncertainty_driver: cannot open %s\n",
            in == NULL ? argv[1] : summary == NULL ? argv[2] : argv[3]);
    return 1;
  }
  while (fread(&nd, sizeof nd, 1, in) == 1) {
    double row[FIELDS];
    size_t n, i, ones = 0;
    int which;
    if (!(nd >= 1.0 && nd <= 2147483647.0) || nd != (double)(size_t)nd) {
      fprintf(stderr, "uncertainty_driver: sample %zu: length %g is not a whole number in 1 ... 2147483647\n",
              sample, nd);
      return 1;
    }
    n = (size_t)nd;
    if (n > cap) {
      free(p);
      free(q);
      free(lfdr);
      p = malloc(n * sizeof *p);
      q = malloc(n * sizeof *q);
      lfdr = malloc(2 * n * sizeof *lfdr);
      if (p == NULL || q == NULL || lfdr == NULL) {
        fprintf(stderr, "uncertainty_driver: sample %zu: out of memory for %zu values\n", sample, n);
        return 1;
      }
      cap = n;
    }
    if (fread(p, sizeof *p, n, in) != n) {
      fprintf(stderr, "uncertainty_driver: sample %zu: fewer than the %zu values announced\n", sample, n);
      return 1;
    }
    for (i = 0; i < n; ++i) ones += p[i] == 1.0;
    row[0] = (double)n;
    row[1] = (double)ones;
    for (which = 0; which < 2; ++which) {
      tarvel_fit *fit = NULL;
      if (tarvel_fit_create(p, n, which == 0 ? NULL : &empirical, &fit, &err) != TARVEL_OK) {
        if (which == 1 && err.status == TARVEL_EINVAL) {
          /* The sample cannot carry an estimate of the null (too few values
             where the nulls dominate): the empirical fit is refused, which
             the study counts. */
          const double nan = strtod("NAN", NULL);
          for (i = 0; i < FIT_FIELDS; ++i) row[2 + FIT_FIELDS + i] = nan;
          for (i = 0; i < n; ++i) lfdr[n + i] = nan;
          continue;
        }
        fprintf(stderr, "uncertainty_driver: sample %zu: %s: %s\n", sample, tarvel_status_text(err.status),
                err.message);
        return 1;
      }
      if (describe(fit, p, n, q, row + 2 + which * FIT_FIELDS, lfdr + which * n, sample) != 0) return 1;
      tarvel_fit_free(fit);
    }
    if (fwrite(row, sizeof *row, FIELDS, summary) != FIELDS || fwrite(lfdr, sizeof *lfdr, 2 * n, lfdr_out) != 2 * n) {
      fprintf(stderr, "uncertainty_driver: cannot write the results of sample %zu\n", sample);
      return 1;
    }
    ++sample;
  }
  if (ferror(in)) {
    fprintf(stderr, "uncertainty_driver: cannot read %s after sample %zu\n", argv[1], sample);
    return 1;
  }
  free(p);
  free(q);
  free(lfdr);
  fclose(in);
  if (fclose(summary) != 0 || fclose(lfdr_out) != 0) {
    fprintf(stderr, "uncertainty_driver: cannot write %s or %s\n", argv[2], argv[3]);
    return 1;
  }
  return 0;
}
