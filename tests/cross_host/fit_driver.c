/*
 * The C host of the cross-host comparison: fits the p-values of a file of
 * native doubles (NaN marks a missing value) with the default settings and
 * writes, as one JSON document on standard output, what every host must
 * agree on, each double written with 17 significant digits (so it reads back
 * to the same bits) and null for a missing value:
 *
 *   r, k, pi0, pi0_se, rmse, null,     the fit, its estimate of the null, its
 *   qvalues, lfdr                      safe q-values and local FDR
 *   pi0_q {safe, adaptive, bh}         the pi0 the q-values of each mode use
 *   given {pi0, qvalues, lfdr}         q-values and local FDR at a given pi0
 *   adjusted {method, alpha, values}   adjusted p-values of one method
 *   path {r, k, criterion}             the search's path
 *   empirical {r, k, pi0, pi0_se, rmse, null, qvalues, lfdr, given_qvalues}
 *                                      the fit with the empirical null, and
 *                                      its q-values at the given pi0
 *
 *   cross_host_fit FILE GIVEN_PI0 METHOD ALPHA ITEMS
 *
 * ITEMS is a comma-separated list of the parts beyond the fit to write:
 * modes, given, adjusted, path, tally, empirical (the keys pi0_q, given,
 * adjusted, path, tally and tally_read, empirical).
 *
 * Exits 1 with a message on standard error when the file cannot be read or
 * the library refuses the sample.
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tarvel_fdr.h"

static void put_number(double x, const char *after)
{
    if (isnan(x))
        printf("null%s", after);
    else
        printf("%.17g%s", x, after);
}

/* Whether the comma-separated list items names item. */
static int wanted(const char *items, const char *item)
{
    size_t len = strlen(item);
    const char *at = items;
    while ((at = strstr(at, item)) != NULL) {
        if ((at == items || at[-1] == ',') && (at[len] == ',' || at[len] == '\0'))
            return 1;
        at += len;
    }
    return 0;
}

static void put_array(const char *name, const double *x, size_t n, const char *after)
{
    size_t i;
    printf("\"%s\": [", name);
    for (i = 0; i < n; ++i)
        put_number(x[i], i + 1 < n ? ", " : "");
    printf("]%s", after);
}

static void fail(const char *file, const tarvel_error *err)
{
    fprintf(stderr, "%s: %s\n", file, err->message);
    exit(1);
}

/* The figures every fit is compared on, r to the null's estimate, as the
   members of an object (no braces): the null as {used, sides (0 when the
   sample gives no estimate), centre, centre_se, spread, spread_se}. */
static void put_figures(const tarvel_fit *fit)
{
    printf("\"r\": %d, \"k\": %d, \"pi0\": ", tarvel_fit_r(fit), tarvel_fit_k(fit));
    put_number(tarvel_fit_pi0(fit), ", \"pi0_se\": ");
    put_number(tarvel_fit_pi0_se(fit), ", \"rmse\": ");
    put_number(tarvel_fit_rmse(fit), ", ");
    printf("\"null\": {\"used\": \"%s\", \"sides\": %d, \"centre\": ",
           tarvel_fit_null_used(fit) == TARVEL_NULL_EMPIRICAL ? "empirical" : "theoretical",
           tarvel_fit_null_sides(fit));
    put_number(tarvel_fit_null_centre(fit), ", \"centre_se\": ");
    put_number(tarvel_fit_null_centre_se(fit), ", \"spread\": ");
    put_number(tarvel_fit_null_spread(fit), ", \"spread_se\": ");
    put_number(tarvel_fit_null_spread_se(fit), "}, ");
}

/* The item "empirical": the fit with the empirical null, its safe q-values
   and local FDR, and its q-values at the given pi0 (those of the values
   under its null). */
static void put_empirical(const double *p, size_t n, double given, double *q, double *lfdr, const char *file)
{
    tarvel_settings settings = tarvel_settings_default();
    tarvel_error err;
    tarvel_fit *fit = NULL;
    settings.null = TARVEL_NULL_EMPIRICAL;
    if (tarvel_fit_create(p, n, &settings, &fit, &err) != TARVEL_OK ||
        tarvel_fit_qvalues(fit, TARVEL_Q_SAFE, p, n, q, &err) != TARVEL_OK ||
        tarvel_lfdr(fit, p, n, lfdr, &err) != TARVEL_OK)
        fail(file, &err);
    printf(",\n\"empirical\": {");
    put_figures(fit);
    put_array("qvalues", q, n, ", ");
    put_array("lfdr", lfdr, n, ", ");
    if (tarvel_fit_null_p(fit, p, n, lfdr, &err) != TARVEL_OK || tarvel_qvalues(lfdr, n, given, q, &err) != TARVEL_OK)
        fail(file, &err);
    put_array("given_qvalues", q, n, "}");
    tarvel_fit_free(fit);
}

/* The search's path: the pairs in the order the search visited them, and
   the criterion at each. */
static void put_path(const tarvel_fit *fit, const char *file)
{
    size_t length = tarvel_fit_path_length(fit), i;
    int *r = malloc((length + 1) * sizeof *r);
    int *k = malloc((length + 1) * sizeof *k);
    double *criterion = malloc((length + 1) * sizeof *criterion);
    tarvel_error err;
    if (r == NULL || k == NULL || criterion == NULL) {
        fprintf(stderr, "%s: no memory for the path\n", file);
        exit(1);
    }
    if (tarvel_fit_path(fit, length, r, k, criterion, &err) != TARVEL_OK)
        fail(file, &err);
    printf(",\n\"path\": {\"r\": [");
    for (i = 0; i < length; ++i)
        printf("%d%s", r[i], i + 1 < length ? ", " : "");
    printf("], \"k\": [");
    for (i = 0; i < length; ++i)
        printf("%d%s", k[i], i + 1 < length ? ", " : "");
    printf("], ");
    put_array("criterion", criterion, length, "}");
    free(r);
    free(k);
    free(criterion);
}

/* The figures of a tally's fit, as the object `name`. */
static void put_tally_fit(const char *name, const tarvel_tally *tally, const char *file)
{
    tarvel_error err;
    tarvel_fit *fit = NULL;
    if (tarvel_fit_from_tally(tally, &fit, &err) != TARVEL_OK)
        fail(file, &err);
    printf(",\n\"%s\": {\"r\": %d, \"k\": %d, \"pi0\": ", name, tarvel_fit_r(fit), tarvel_fit_k(fit));
    put_number(tarvel_fit_pi0(fit), ", \"pi0_se\": ");
    put_number(tarvel_fit_pi0_se(fit), ", \"rmse\": ");
    put_number(tarvel_fit_rmse(fit), ", \"pi0_q\": ");
    put_number(tarvel_fit_pi0_q(fit), ", ");
    printf("\"n\": %llu, \"n_missing\": %llu}", (unsigned long long)tarvel_tally_n(tally),
           (unsigned long long)tarvel_tally_n_missing(tally));
    tarvel_fit_free(fit);
}

/* The item "tally": the values added in three pieces (thirds, into three
   tallies merged into the first), keyed "p", written to FILE.c.tally and
   fitted; then the records of FILE.cli.tally (the command line's tallies
   of the same thirds) merged and fitted. */
static void put_tallies(const double *p, size_t n, const tarvel_settings *settings, const char *file)
{
    const size_t cut[4] = {0, n / 3, 2 * n / 3, n};
    tarvel_tally *part[3] = {NULL, NULL, NULL}, *read = NULL;
    tarvel_error err;
    char path[4096];
    unsigned char *bytes;
    size_t size = 0, at, record, i;
    FILE *io;
    long length;
    for (i = 0; i < 3; ++i)
        if (tarvel_tally_create(settings, &part[i], &err) != TARVEL_OK ||
            tarvel_tally_add(part[i], p + cut[i], cut[i + 1] - cut[i], &err) != TARVEL_OK ||
            (i > 0 && tarvel_tally_merge(part[0], part[i], &err) != TARVEL_OK))
            fail(file, &err);
    if (tarvel_tally_set_key(part[0], "p", &err) != TARVEL_OK ||
        tarvel_tally_write(part[0], NULL, &size, &err) != TARVEL_OK)
        fail(file, &err);
    bytes = malloc(size + 1);
    if (bytes == NULL || tarvel_tally_write(part[0], bytes, &size, &err) != TARVEL_OK)
        fail(file, &err);
    snprintf(path, sizeof path, "%s.c.tally", file);
    io = fopen(path, "wb");
    if (io == NULL || fwrite(bytes, 1, size, io) != size || fclose(io) != 0) {
        fprintf(stderr, "%s: cannot be written\n", path);
        exit(1);
    }
    free(bytes);
    put_tally_fit("tally", part[0], file);
    for (i = 0; i < 3; ++i)
        tarvel_tally_free(part[i]);

    snprintf(path, sizeof path, "%s.cli.tally", file);
    io = fopen(path, "rb");
    if (io == NULL || fseek(io, 0, SEEK_END) != 0 || (length = ftell(io)) < 0 || fseek(io, 0, SEEK_SET) != 0) {
        fprintf(stderr, "%s: cannot be read\n", path);
        exit(1);
    }
    size = (size_t)length;
    bytes = malloc(size + 1);
    if (bytes == NULL || fread(bytes, 1, size, io) != size) {
        fprintf(stderr, "%s: cannot be read\n", path);
        exit(1);
    }
    fclose(io);
    for (at = 0; at < size; at += record) {
        tarvel_tally *one = NULL;
        if (tarvel_tally_record_size(bytes + at, size - at, &record, &err) != TARVEL_OK ||
            tarvel_tally_read(bytes + at, record, &one, &err) != TARVEL_OK)
            fail(path, &err);
        if (read == NULL) {
            read = one;
            continue;
        }
        if (tarvel_tally_merge(read, one, &err) != TARVEL_OK)
            fail(path, &err);
        tarvel_tally_free(one);
    }
    free(bytes);
    if (read == NULL) {
        fprintf(stderr, "%s: no tally\n", path);
        exit(1);
    }
    put_tally_fit("tally_read", read, path);
    tarvel_tally_free(read);
}

int main(int argc, char **argv)
{
    static const int modes[] = {TARVEL_Q_SAFE, TARVEL_Q_ADAPTIVE, TARVEL_Q_BH};
    const size_t n_modes = sizeof modes / sizeof modes[0];
    FILE *in;
    long bytes;
    size_t n, i;
    double *p, *q, *lfdr;
    double given, alpha;
    int method;
    const char *file, *items;
    tarvel_settings settings = tarvel_settings_default();
    tarvel_error err;
    tarvel_fit *fit = NULL;

    if (argc != 6) {
        fprintf(stderr, "usage: cross_host_fit FILE GIVEN_PI0 METHOD ALPHA ITEMS\n");
        return 1;
    }
    file = argv[1];
    given = strtod(argv[2], NULL);
    alpha = strtod(argv[4], NULL);
    items = argv[5];
    if (tarvel_adjust_parse(argv[3], &method, &err) != TARVEL_OK)
        fail(argv[3], &err);
    in = fopen(file, "rb");
    if (in == NULL || fseek(in, 0, SEEK_END) != 0 || (bytes = ftell(in)) < 0 || fseek(in, 0, SEEK_SET) != 0) {
        fprintf(stderr, "%s: cannot be read\n", file);
        return 1;
    }
    n = (size_t)bytes / sizeof(double);
    p = malloc((n + 1) * sizeof *p);
    q = malloc((n + 1) * sizeof *q);
    lfdr = malloc((n + 1) * sizeof *lfdr);
    if (p == NULL || q == NULL || lfdr == NULL || fread(p, sizeof *p, n, in) != n) {
        fprintf(stderr, "%s: cannot be read\n", file);
        return 1;
    }
    fclose(in);

    if (tarvel_fit_create(p, n, &settings, &fit, &err) != TARVEL_OK ||
        tarvel_fit_qvalues(fit, TARVEL_Q_SAFE, p, n, q, &err) != TARVEL_OK ||
        tarvel_lfdr(fit, p, n, lfdr, &err) != TARVEL_OK)
        fail(file, &err);
    printf("{");
    put_figures(fit);
    put_array("qvalues", q, n, ", ");
    put_array("lfdr", lfdr, n, "");

    if (wanted(items, "modes")) {
        printf(",\n\"pi0_q\": {");
        for (i = 0; i < n_modes; ++i) {
            printf("\"%s\": ", tarvel_q_mode_name(modes[i]));
            put_number(tarvel_fit_pi0_of_mode(fit, modes[i]), i + 1 < n_modes ? ", " : "}");
        }
    }
    if (wanted(items, "given")) {
        if (tarvel_qvalues(p, n, given, q, &err) != TARVEL_OK ||
            tarvel_lfdr_at_pi0(fit, given, p, n, lfdr, &err) != TARVEL_OK)
            fail(file, &err);
        printf(",\n\"given\": {\"pi0\": ");
        put_number(given, ", ");
        put_array("qvalues", q, n, ", ");
        put_array("lfdr", lfdr, n, "}");
    }
    if (wanted(items, "adjusted")) {
        if (tarvel_adjust(p, n, method, alpha, q, &err) != TARVEL_OK)
            fail(file, &err);
        printf(",\n\"adjusted\": {\"method\": \"%s\", \"alpha\": ", tarvel_adjust_name(method));
        put_number(alpha, ", ");
        put_array("values", q, n, "}");
    }
    if (wanted(items, "path"))
        put_path(fit, file);
    if (wanted(items, "tally"))
        put_tallies(p, n, &settings, file);
    if (wanted(items, "empirical"))
        put_empirical(p, n, given, q, lfdr, file);
    printf("}\n");

    tarvel_fit_free(fit);
    free(p);
    free(q);
    free(lfdr);
    return 0;
}
