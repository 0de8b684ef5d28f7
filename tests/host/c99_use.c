/* A C99 translation unit that includes the public headers together and
   calls a few exports of both libraries; built with -std=c99
   -pedantic-errors -Werror. */
#include <stdlib.h>
#include <string.h>

#include "tarvel.h"
#include "tarvel_fdr.h"
#include "tarvel_version.h"

int c99_binomial(void) { return choose(5, 2, 0); }

double c99_mean_of_offset_vector(void) {
  double *v = dvector(1, 3);
  double m;
  v[1] = 1.0;
  v[2] = 2.0;
  v[3] = 6.0;
  m = Mean(v, 3);
  free_dvector(v, 1);
  return m;
}

/* fcompare has the type that qsort expects. */
double c99_smallest_after_qsort(void) {
  double x[3] = {2.0, 0.5, 1.0};
  qsort(x, 3, sizeof x[0], fcompare);
  return x[0];
}

int c99_first_position(void) {
  const double x[3] = {2.0, 0.5, 1.0};
  int pos[3];
  forder(x, 3, pos);
  return pos[0];
}

/* The host library's defaults and version, from C. */
int c99_fdr_default_k_start(void) {
  tarvel_settings s = tarvel_settings_default();
  return s.k_start;
}

int c99_fdr_version_matches_header(void) { return strcmp(tarvel_version(), TARVEL_VERSION_STRING) == 0; }
