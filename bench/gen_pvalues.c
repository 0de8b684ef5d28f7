/* gen_pvalues: seeded p-values for the benchmarks of whole programs, fast
 * enough not to hold back what reads them.  80% uniform, 20% u^6 (a signal
 * near 0), and 1% of all the values exact 1s, each written with nine
 * decimals (12 bytes a line).
 *
 *   gen_pvalues N [--header NAME] [--seed S] > values.txt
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

int main(int argc, char **argv)
{
    static char out[1 << 20];
    const char *header = NULL;
    uint64_t state = 20261226, n;
    size_t used = 0;
    int i;
    if (argc < 2) {
        fprintf(stderr, "usage: gen_pvalues N [--header NAME] [--seed S]\n");
        return 2;
    }
    n = strtoull(argv[1], NULL, 10);
    for (i = 2; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--header") == 0)
            header = argv[i + 1];
        else if (strcmp(argv[i], "--seed") == 0)
            state = strtoull(argv[i + 1], NULL, 10);
    }
    if (header != NULL)
        printf("%s\n", header);
    fflush(stdout);
    for (uint64_t k = 0; k < n; ++k) {
        double p = unit(&state);
        const double kind = unit(&state);
        if (kind < 0.01)
            p = 1.0;
        else if (kind < 0.21)
            p = p * p * p * p * p * p;
        /* nine decimals, rounded: "0.123456789" or "1.000000000" */
        uint64_t digits = (uint64_t)(p * 1e9 + 0.5);
        char *s = out + used;
        s[0] = (char)('0' + (int)(digits / 1000000000u));
        s[1] = '.';
        digits %= 1000000000u;
        for (int d = 10; d >= 2; --d) {
            s[d] = (char)('0' + (int)(digits % 10));
            digits /= 10;
        }
        s[11] = '\n';
        used += 12;
        if (used + 12 > sizeof out) {
            if (fwrite(out, 1, used, stdout) != used)
                return 1;
            used = 0;
        }
    }
    if (fwrite(out, 1, used, stdout) != used || fflush(stdout) != 0)
        return 1;
    return 0;
}
