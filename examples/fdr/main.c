/*
 * A C99 host of libtarvel_fdr: reads p-values from a file, fits pi0 with the
 * default settings and reports the fit and the discoveries at an FDR of 5%.
 *
 *   tarvel_fdr_example FILE
 *
 * FILE holds decimal numbers separated by white space or new lines; lines
 * whose first non-blank character is '#' are comments, and "nan" marks a
 * missing value.  Prints
 *
 *   n = N (M missing)
 *   r = R, k = K
 *   search path: P points  (the (r, k) at which the search's criterion was evaluated)
 *   pi0 = X +/- SE
 *   warning: TEXT          (one line per warning, or "warnings: none")
 *   q-values at pi0 = Y (REASON)
 *   discoveries at q <= 0.05: D
 *
 * and exits 0.  On any failure a message goes to standard error (the
 * library's own message when the library refused) and the exit status is 1.
 *
 * Build against an installed Tarvel, either with CMake (see CMakeLists.txt
 * beside this file) or in one line through pkg-config:
 *
 *   cc -std=c99 -o tarvel_fdr_example main.c $(pkg-config --cflags --libs tarvel-fdr)
 */
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tarvel_fdr.h>

/* A growing array of doubles. */
typedef struct {
    double *data;
    size_t size;
    size_t capacity;
} values;

static int push(values *v, double x)
{
    if (v->size == v->capacity) {
        size_t capacity = v->capacity == 0 ? 1024 : 2 * v->capacity;
        double *data;
        if (capacity > (size_t)-1 / sizeof *data)
            return 0;
        data = (double *)realloc(v->data, capacity * sizeof *data);
        if (data == NULL)
            return 0;
        v->data = data;
        v->capacity = capacity;
    }
    v->data[v->size++] = x;
    return 1;
}

/* Reads the numbers of one line into v.  Returns 0 and reports on standard
   error when a field is not a number or memory runs out. */
static int read_line(const char *name, unsigned long line_no, char *line, values *v)
{
    char *s = line;
    while (isspace((unsigned char)*s))
        ++s;
    if (*s == '#')
        return 1;
    while (*s != '\0') {
        char *end;
        double x;
        errno = 0;
        x = strtod(s, &end);
        if (end == s || (*end != '\0' && !isspace((unsigned char)*end))) {
            fprintf(stderr, "%s:%lu: not a number: \"%s\"\n", name, line_no, s);
            return 0;
        }
        if (!push(v, x)) {
            fprintf(stderr, "%s: out of memory\n", name);
            return 0;
        }
        s = end;
        while (isspace((unsigned char)*s))
            ++s;
    }
    return 1;
}

/* Reads the whole file into v; lines may be of any length. */
static int read_file(const char *name, values *v)
{
    FILE *in = fopen(name, "r");
    char *line = NULL;
    size_t cap = 0, len = 0;
    unsigned long line_no = 0;
    int ok = 1, c;
    if (in == NULL) {
        fprintf(stderr, "%s: %s\n", name, strerror(errno));
        return 0;
    }
    for (;;) {
        c = getc(in);
        if (len + 1 >= cap) {
            size_t grown = cap == 0 ? 256 : 2 * cap;
            char *p = (char *)realloc(line, grown);
            if (p == NULL) {
                fprintf(stderr, "%s: out of memory\n", name);
                ok = 0;
                break;
            }
            line = p;
            cap = grown;
        }
        if (c == EOF || c == '\n') {
            line[len] = '\0';
            ++line_no;
            if (!read_line(name, line_no, line, v)) {
                ok = 0;
                break;
            }
            len = 0;
            if (c == EOF)
                break;
        } else {
            line[len++] = (char)c;
        }
    }
    if (ok && ferror(in)) {
        fprintf(stderr, "%s: read error\n", name);
        ok = 0;
    }
    free(line);
    fclose(in);
    return ok;
}

int main(int argc, char **argv)
{
    values p = {NULL, 0, 0};
    double *q = NULL;
    tarvel_fit *fit = NULL;
    tarvel_error err;
    unsigned warnings, bit;
    size_t count = 0;
    double largest = 0.0;
    int status = 1;

    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argc > 0 ? argv[0] : "tarvel_fdr_example");
        return 1;
    }
    if (!read_file(argv[1], &p))
        goto done;

    /* NULL settings: the defaults of tarvel_settings_default(). */
    if (tarvel_fit_create(p.data, p.size, NULL, &fit, &err) != TARVEL_OK) {
        fprintf(stderr, "%s: %s\n", argv[1], err.message);
        goto done;
    }
    printf("n = %lu (%lu missing)\n", (unsigned long)tarvel_fit_n(fit), (unsigned long)tarvel_fit_n_missing(fit));
    printf("r = %d, k = %d\n", tarvel_fit_r(fit), tarvel_fit_k(fit));
    printf("search path: %lu points\n", (unsigned long)tarvel_fit_path_length(fit));
    printf("pi0 = %.6f +/- %.6f\n", tarvel_fit_pi0(fit), tarvel_fit_pi0_se(fit));
    warnings = tarvel_fit_warnings(fit);
    if (warnings == 0)
        printf("warnings: none\n");
    for (bit = 1; bit <= TARVEL_WARN_ALL; bit <<= 1)
        if (warnings & bit)
            printf("warning: %s\n", tarvel_warning_text(bit));

    /* q-values with the pi0 chosen for them (TARVEL_Q_SAFE), then the
       decision at an FDR of 5%. */
    q = (double *)malloc((p.size > 0 ? p.size : 1) * sizeof *q);
    if (q == NULL) {
        fprintf(stderr, "out of memory\n");
        goto done;
    }
    if (tarvel_fit_qvalues(fit, TARVEL_Q_SAFE, p.data, p.size, q, &err) != TARVEL_OK ||
        tarvel_discoveries(p.data, q, p.size, 0.05, &count, &largest, &err) != TARVEL_OK) {
        fprintf(stderr, "%s: %s\n", argv[1], err.message);
        goto done;
    }
    printf("q-values at pi0 = %.6f (%s)\n", tarvel_fit_pi0_of_mode(fit, TARVEL_Q_SAFE),
           tarvel_fit_pi0_of_mode_reason(fit, TARVEL_Q_SAFE));
    printf("discoveries at q <= 0.05: %lu\n", (unsigned long)count);
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "cannot write the output\n");
        goto done;
    }
    status = 0;

done:
    tarvel_fit_free(fit);
    free(q);
    free(p.data);
    return status;
}
