/*
 * qvalues_driver PI0 < p-values > q-values
 *
 * The q-values of tarvel_qvalues for a peer to compare with: one p-value
 * per line on standard input ("NA" or "nan" for a missing value), one
 * q-value per line on standard output with 17 significant digits ("NA" for
 * a missing value).  A refused call prints the library's message on
 * standard error and exits with status 1; unreadable input exits with 2.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tarvel_fdr.h"

static int read_number(const char *text, double *out) {
  char *end = NULL;
  if (strncmp(text, "NA", 2) == 0 && strspn(text + 2, " \t\r\n") == strlen(text + 2)) text = "nan";
  errno = 0;
  *out = strtod(text, &end);
  if (end == text || errno == ERANGE) return 0;
  while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
  return *end == '\0';
}

int main(int argc, char **argv) {
  double pi0;
  double *p = NULL;
  size_t m = 0, capacity = 0, i;
  char line[256];
  tarvel_error err;

  if (argc != 2 || !read_number(argv[1], &pi0)) {
    fprintf(stderr, "usage: qvalues_driver PI0 < p-values\n");
    return 2;
  }
  while (fgets(line, sizeof line, stdin) != NULL) {
    if (m == capacity) {
      double *grown;
      capacity = capacity == 0 ? 1024 : 2 * capacity;
      grown = (double *)realloc(p, capacity * sizeof *p);
      if (grown == NULL) {
        fprintf(stderr, "qvalues_driver: out of memory\n");
        free(p);
        return 2;
      }
      p = grown;
    }
    if (!read_number(line, &p[m])) {
      fprintf(stderr, "qvalues_driver: line %lu is not a number: %s", (unsigned long)(m + 1), line);
      free(p);
      return 2;
    }
    ++m;
  }
  if (tarvel_qvalues(p, m, pi0, p, &err) != TARVEL_OK) {
    fprintf(stderr, "qvalues_driver: %s\n", err.message);
    free(p);
    return 1;
  }
  for (i = 0; i < m; ++i) {
    if (p[i] != p[i])
      fputs("NA\n", stdout);
    else
      printf("%.17g\n", p[i]);
  }
  free(p);
  return fflush(stdout) == 0 ? 0 : 2;
}
