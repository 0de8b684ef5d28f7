/*
 * Fits pi0 on a batch of samples through libtarvel_fdr, for the FDR-control
 * study.
 *
 *   fdr_driver IN OUT
 *
 * IN is binary, native doubles: for each sample its length n (a double
 * holding a whole number >= 1) followed by its n p-values.  OUT gets one
 * text line per sample, in the order of IN:
 *
 *   n pi0 pi0_raw se rmse pi0_q warnings ones safe05 safe10 adaptive05 adaptive10
 *
 * with pi0 = tarvel_fit_pi0, pi0_raw = tarvel_fit_pi0_raw, se =
 * tarvel_fit_pi0_se (the standard error of pi0 over independent samples),
 * rmse = tarvel_fit_rmse (the root of the search's criterion), pi0_q = tarvel_fit_pi0_q (the default
 * q-values' pi0),
 * warnings = tarvel_fit_warnings, ones the number of values exactly 1, and
 * the number of discoveries at FDR levels 0.05 and 0.1 made by the library
 * itself (tarvel_fit_qvalues, then tarvel_discoveries) with the default and
 * with the adaptive q-values (-1 when the adaptive ones are undefined, at
 * pi0 = 0).  A value that is not a number is written NaN, as R reads it.  The study recomputes every decision from the pi0 values and
 * checks that its counts agree with these.  Any other failure ends the run
 * with a message naming the sample.
 */
#include <stdio.h>
#include <stdlib.h>

#include "tarvel_fdr.h"

/* One number with a space before it; NaN spelled as R reads it. */
static void put(FILE *out, double x) {
  if (x != x)
    fputs(" NaN", out);
  else
    fprintf(out, " %.17g", x);
}

int main(int argc, char **argv) {
  FILE *in;
  FILE *out;
  double *p = NULL;
  double *q = NULL;
  size_t cap = 0;
  size_t sample = 0;
  double nd;
  if (argc != 3) {
    fprintf(stderr, "usage: fdr_driver IN OUT\n");
    return 2;
  }
  in = fopen(argv[1], "rb");
  if (in == NULL) {
    fprintf(stderr, "fdr_driver: cannot open %s\n", argv[1]);
    return 1;
  }
  out = fopen(argv[2], "w");
  if (out == NULL) {
    fprintf(stderr, "fdr_driver: cannot open %s\n", argv[2]);
    fclose(in);
    return 1;
  }
  while (fread(&nd, sizeof nd, 1, in) == 1) {
    static const double alphas[2] = {0.05, 0.1};
    size_t n, i, ones = 0;
    int mode, level;
    tarvel_fit *fit = NULL;
    tarvel_error err;
    if (!(nd >= 1.0 && nd <= 2147483647.0) || nd != (double)(size_t)nd) {
      fprintf(stderr, "fdr_driver: sample %zu: length %g is not a whole number in 1 ... 2147483647\n", sample, nd);
      return 1;
    }
    n = (size_t)nd;
    if (n > cap) {
      double *grown = realloc(p, n * sizeof *p);
      if (grown != NULL) p = grown;
      grown = grown != NULL ? realloc(q, n * sizeof *q) : NULL;
      if (grown == NULL) {
        fprintf(stderr, "fdr_driver: sample %zu: out of memory for %zu values\n", sample, n);
        return 1;
      }
      q = grown;
      cap = n;
    }
    if (fread(p, sizeof *p, n, in) != n) {
      fprintf(stderr, "fdr_driver: sample %zu: fewer than the %zu values announced\n", sample, n);
      return 1;
    }
    if (tarvel_fit_create(p, n, NULL, &fit, &err) != TARVEL_OK) {
      fprintf(stderr, "fdr_driver: sample %zu: %s: %s\n", sample, tarvel_status_text(err.status), err.message);
      return 1;
    }
    for (i = 0; i < n; ++i) ones += p[i] == 1.0;
    fprintf(out, "%zu", tarvel_fit_n(fit));
    put(out, tarvel_fit_pi0(fit));
    put(out, tarvel_fit_pi0_raw(fit));
    put(out, tarvel_fit_pi0_se(fit));
    put(out, tarvel_fit_rmse(fit));
    put(out, tarvel_fit_pi0_q(fit));
    fprintf(out, " %u %zu", tarvel_fit_warnings(fit), ones);
    for (mode = 0; mode < 2; ++mode) {
      const int which = mode == 0 ? TARVEL_Q_SAFE : TARVEL_Q_ADAPTIVE;
      if (which == TARVEL_Q_ADAPTIVE && !(tarvel_fit_pi0(fit) > 0.0)) {
        fprintf(out, " -1 -1");
        continue;
      }
      if (tarvel_fit_qvalues(fit, which, p, n, q, &err) != TARVEL_OK) {
        fprintf(stderr, "fdr_driver: sample %zu: q-values: %s\n", sample, err.message);
        return 1;
      }
      for (level = 0; level < 2; ++level) {
        size_t count;
        double largest;
        if (tarvel_discoveries(p, q, n, alphas[level], &count, &largest, &err) != TARVEL_OK) {
          fprintf(stderr, "fdr_driver: sample %zu: discoveries: %s\n", sample, err.message);
          return 1;
        }
        fprintf(out, " %zu", count);
      }
    }
    fputc('\n', out);
    tarvel_fit_free(fit);
    ++sample;
  }
  free(p);
  free(q);
  fclose(in);
  if (fclose(out) != 0) {
    fprintf(stderr, "fdr_driver: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
