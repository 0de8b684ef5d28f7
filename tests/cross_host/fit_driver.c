/*
 * The C host of the cross-host comparison: fits the p-values of a file of
 * native doubles (NaN marks a missing value) with the default settings and
 * writes, as one JSON document on standard output, what every host must
 * agree on: r, k, pi0, its standard error, the safe q-values and the local
 * FDR, each double written with 17 significant digits (so it reads back to
 * the same bits) and null for a missing value.
 *
 *   cross_host_fit FILE
 *
 * Exits 1 with a message on standard error when the file cannot be read or
 * the library refuses the sample.
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "tarvel_fdr.h"

static void put_number(double x, const char *after)
{
    if (isnan(x))
        printf("null%s", after);
    else
        printf("%.17g%s", x, after);
}

static void put_array(const char *name, const double *x, size_t n, const char *after)
{
    size_t i;
    printf("\"%s\": [", name);
    for (i = 0; i < n; ++i)
        put_number(x[i], i + 1 < n ? ", " : "");
    printf("]%s", after);
}

int main(int argc, char **argv)
{
    FILE *in;
    long bytes;
    size_t n;
    double *p, *q, *lfdr;
    tarvel_settings settings = tarvel_settings_default();
    tarvel_error err;
    tarvel_fit *fit = NULL;

    if (argc != 2) {
        fprintf(stderr, "usage: cross_host_fit FILE\n");
        return 1;
    }
    in = fopen(argv[1], "rb");
    if (in == NULL || fseek(in, 0, SEEK_END) != 0 || (bytes = ftell(in)) < 0 || fseek(in, 0, SEEK_SET) != 0) {
        fprintf(stderr, "%s: cannot be read\n", argv[1]);
        return 1;
    }
    n = (size_t)bytes / sizeof(double);
    p = malloc((n + 1) * sizeof *p);
    q = malloc((n + 1) * sizeof *q);
    lfdr = malloc((n + 1) * sizeof *lfdr);
    if (p == NULL || q == NULL || lfdr == NULL || fread(p, sizeof *p, n, in) != n) {
        fprintf(stderr, "%s: cannot be read\n", argv[1]);
        return 1;
    }
    fclose(in);

    if (tarvel_fit_create(p, n, &settings, &fit, &err) != TARVEL_OK ||
        tarvel_fit_qvalues(fit, TARVEL_Q_SAFE, p, n, q, &err) != TARVEL_OK ||
        tarvel_lfdr(fit, p, n, lfdr, &err) != TARVEL_OK) {
        fprintf(stderr, "%s: %s\n", argv[1], err.message);
        return 1;
    }
    printf("{\"r\": %d, \"k\": %d, ", tarvel_fit_r(fit), tarvel_fit_k(fit));
    printf("\"pi0\": ");
    put_number(tarvel_fit_pi0(fit), ", ");
    printf("\"pi0_se\": ");
    put_number(tarvel_fit_pi0_se(fit), ", ");
    put_array("qvalues", q, n, ", ");
    put_array("lfdr", lfdr, n, "}\n");
    tarvel_fit_free(fit);
    free(p);
    free(q);
    free(lfdr);
    return 0;
}
