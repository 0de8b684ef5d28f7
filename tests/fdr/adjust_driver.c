/*
 * adjust_driver METHOD ALPHA < samples > adjusted
 *
 * Adjusted p-values of tarvel_adjust for a peer to compare with.  Standard
 * input holds samples one after another: one p-value per line ("NA" or
 * "nan" for a missing value), each sample ended by a line "end".  Standard
 * output holds the adjusted p-values the same way, with 17 significant
 * digits ("NA" for a missing value).  METHOD is a name tarvel_adjust_parse
 * takes.  A refused call prints the library's message on standard error and
 * exits with status 1; unreadable input exits with 2.
 */
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tarvel_fdr.h"

static int read_number(const char *text, double *out) {
  char *end = NULL;
  if (strncmp(text, "NA", 2) == 0 && strspn(text + 2, " \t\r\n") == strlen(text + 2)) text = "nan";
  errno = 0;
  *out = strtod(text, &end);
  /* Values below the normal range read back as they were written (strtod
     reports ERANGE for them too); only an overflow is refused. */
  if (end == text || (errno == ERANGE && (*out == HUGE_VAL || *out == -HUGE_VAL))) return 0;
  while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
  return *end == '\0';
}

static int write_sample(const double *p, size_t m) {
  size_t i;
  for (i = 0; i < m; ++i) {
    if (p[i] != p[i])
      fputs("NA\n", stdout);
    else
      printf("%.17g\n", p[i]);
  }
  fputs("end\n", stdout);
  return 1;
}

int main(int argc, char **argv) {
  int method;
  double alpha;
  double *p = NULL;
  size_t m = 0, capacity = 0, line_number = 0;
  char line[256];
  tarvel_error err;

  if (argc != 3 || tarvel_adjust_parse(argv[1], &method, &err) != TARVEL_OK || !read_number(argv[2], &alpha)) {
    fprintf(stderr, "usage: adjust_driver METHOD ALPHA < samples\n");
    return 2;
  }
  while (fgets(line, sizeof line, stdin) != NULL) {
    ++line_number;
    if (strcmp(line, "end\n") == 0) {
      if (tarvel_adjust(p, m, method, alpha, p, &err) != TARVEL_OK) {
        fprintf(stderr, "adjust_driver: %s\n", err.message);
        free(p);
        return 1;
      }
      write_sample(p, m);
      m = 0;
      continue;
    }
    if (m == capacity) {
      double *grown;
      capacity = capacity == 0 ? 1024 : 2 * capacity;
      grown = (double *)realloc(p, capacity * sizeof *p);
      if (grown == NULL) {
        fprintf(stderr, "adjust_driver: out of memory\n");
        free(p);
        return 2;
      }
      p = grown;
    }
    if (!read_number(line, &p[m])) {
      fprintf(stderr, "adjust_driver: line %lu is not a number: %s", (unsigned long)line_number, line);
      free(p);
      return 2;
    }
    ++m;
  }
  free(p);
  if (m != 0) {
    fprintf(stderr, "adjust_driver: the last sample has no line \"end\"\n");
    return 2;
  }
  return fflush(stdout) == 0 ? 0 : 2;
}
