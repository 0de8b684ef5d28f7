/* gen_pvalues: seeded p-values for the benchmarks of whole programs, fast
 * enough not to hold back what reads them.  80% uniform, 20% u^6 (a signal
 * near 0), and 1% of all the values exact 1s, each written with nine
 * decimals (12 bytes a line).
 *
 *   gen_pvalues N [--header NAME] [--seed S] > values.txt
 *   gen_pvalues N --groups G [--blocks] [--ids] [--header NAME] [--seed S] > table.tsv
 *
 * --groups G writes a tab-separated table instead, with a header line: a
 * column g of group names (g0 ... g<G-1>, zero-padded to one width) before
 * the p-values (column NAME, p by default).  Every group gets N / G rows
 * (the first N mod G groups one more); the rows of the groups are shuffled
 * by a seeded permutation, or with --blocks written group after group.
 * --ids adds a first column id (r1 ... rN), with or without groups.  The
 * p-values are the same sequence, value for value, whatever the columns:
 * the groups are drawn from a generator of their own.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static uint64_t next(uint64_t *state)
{
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

static double unit(uint64_t *state) { return (double)(next(state) >> 11) * 0x1.0p-53; }

/* Writes v in decimal, zero-padded to width digits, at s; returns the
 * number of bytes written. */
static size_t put_uint(char *s, uint64_t v, int width)
{
    char digits[24];
    int used = 0;
    do {
        digits[used++] = (char)('0' + (int)(v % 10));
        v /= 10;
    } while (v != 0);
    while (used < width)
        digits[used++] = '0';
    for (int i = 0; i < used; ++i)
        s[i] = digits[used - 1 - i];
    return (size_t)used;
}

static int usage(void)
{
    fprintf(stderr, "usage: gen_pvalues N [--header NAME] [--seed S] [--groups G [--blocks]] [--ids]\n");
    return 2;
}

int main(int argc, char **argv)
{
    static char out[1 << 20];
    const char *header = NULL;
    uint64_t state = 20261226, n, groups = 0;
    int blocks = 0, ids = 0, width = 1;
    uint32_t *label = NULL;
    size_t used = 0;
    int i;
    char *end;
    if (argc < 2)
        return usage();
    n = strtoull(argv[1], &end, 10);
    if (*end != '\0' || argv[1][0] == '-')
        return usage();
    for (i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "--blocks") == 0)
            blocks = 1;
        else if (strcmp(argv[i], "--ids") == 0)
            ids = 1;
        else if (i + 1 < argc && strcmp(argv[i], "--header") == 0)
            header = argv[++i];
        else if (i + 1 < argc && strcmp(argv[i], "--seed") == 0)
            state = strtoull(argv[++i], NULL, 10);
        else if (i + 1 < argc && strcmp(argv[i], "--groups") == 0) {
            groups = strtoull(argv[++i], &end, 10);
            if (*end != '\0' || groups == 0 || groups > UINT32_MAX) {
                fprintf(stderr, "gen_pvalues: --groups wants a count from 1 to %u\n", (unsigned)UINT32_MAX);
                return 2;
            }
        } else
            return usage();
    }
    if (blocks && groups == 0)
        return usage();
    if (groups != 0) {
        if (n > UINT32_MAX) {
            fprintf(stderr, "gen_pvalues: a table with groups holds at most %u rows\n", (unsigned)UINT32_MAX);
            return 2;
        }
        /* Row k of the blocks belongs to group k * G / N; a Fisher-Yates
         * shuffle with a generator of its own mixes the rows. */
        label = malloc((size_t)(n ? n : 1) * sizeof *label);
        if (label == NULL) {
            fprintf(stderr, "gen_pvalues: out of memory\n");
            return 1;
        }
        for (uint64_t k = 0, g = 0, left = n / groups + (0 < n % groups); k < n; ++k) {
            if (left == 0) {
                ++g;
                left = n / groups + (g < n % groups);
            }
            label[k] = (uint32_t)g;
            --left;
        }
        if (!blocks) {
            uint64_t mix = state ^ 0x5DEECE66Dull;
            for (uint64_t k = n; k > 1; --k) {
                const uint64_t j = ((next(&mix) >> 32) * k) >> 32;
                const uint32_t t = label[k - 1];
                label[k - 1] = label[j];
                label[j] = t;
            }
        }
        for (uint64_t g = groups - 1; g >= 10; g /= 10)
            ++width;
    }
    if (groups != 0 || ids)
        printf("%s%s%s\n", ids ? "id\t" : "", groups != 0 ? "g\t" : "", header != NULL ? header : "p");
    else if (header != NULL)
        printf("%s\n", header);
    fflush(stdout);
    for (uint64_t k = 0; k < n; ++k) {
        double p = unit(&state);
        const double kind = unit(&state);
        char *s;
        if (kind < 0.01)
            p = 1.0;
        else if (kind < 0.21)
            p = p * p * p * p * p * p;
        if (used + 64 > sizeof out) {
            if (fwrite(out, 1, used, stdout) != used)
                return 1;
            used = 0;
        }
        if (ids) {
            out[used++] = 'r';
            used += put_uint(out + used, k + 1, 1);
            out[used++] = '\t';
        }
        if (groups != 0) {
            out[used++] = 'g';
            used += put_uint(out + used, label[k], width);
            out[used++] = '\t';
        }
        /* nine decimals, rounded: "0.123456789" or "1.000000000" */
        uint64_t digits = (uint64_t)(p * 1e9 + 0.5);
        s = out + used;
        s[0] = (char)('0' + (int)(digits / 1000000000u));
        s[1] = '.';
        digits %= 1000000000u;
        for (int d = 10; d >= 2; --d) {
            s[d] = (char)('0' + (int)(digits % 10));
            digits /= 10;
        }
        s[11] = '\n';
        used += 12;
    }
    free(label);
    if (fwrite(out, 1, used, stdout) != used || fflush(stdout) != 0)
        return 1;
    return 0;
}
