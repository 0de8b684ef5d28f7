/*
 * A small C99 host of Tarvel.
 *
 * Build against an installed Tarvel, either with CMake (see CMakeLists.txt
 * beside this file) or in one line through pkg-config:
 *
 *   cc -std=c99 -o tarvel_example_c main.c $(pkg-config --cflags --libs tarvel)
 */
#include <stdint.h>
#include <stdio.h>

#include <tarvel.h>

/* A reproducible stream of doubles in [0, 1): a 64-bit linear congruential
   generator, of which the top 53 bits are used. */
static double next_uniform(uint64_t *state)
{
    *state = *state * 6364136223846793005u + 1442695040888963407u;
    return (double)(*state >> 11) * (1.0 / 9007199254740992.0);
}

int main(void)
{
    /* A sample of p-values: most of them uniform on [0, 1], a fifth of them
       pushed towards 0 (a cube of a uniform value). */
    enum { SAMPLE_SIZE = 400 };
    double sample[SAMPLE_SIZE];
    uint64_t state = 20240611u;
    for (int i = 0; i < SAMPLE_SIZE; ++i) {
        double u = next_uniform(&state);
        sample[i] = (i % 5 == 0) ? u * u * u : u;
    }

    /* est_rk takes every argument by address, and writes the chosen pair
       into rk[0] (r) and rk[1] (k).  It prints the pair itself as well. */
    int n = SAMPLE_SIZE;
    int r_start = 2, k_start = 10, k_limit = 30;
    int rise_tolerance = 2, patience = 2;
    int approx = 0, smooth = 1;
    int rk[2] = {0, 0};
    est_rk(sample, &n, &r_start, &k_start, &k_limit, rk, &rise_tolerance, &patience, &approx,
           &smooth);
    printf("chosen: r=%d k=%d\n", rk[0], rk[1]);

    /* Mean, Median and StDev read a 1-based sample: v[1..n].  dvector(1, n)
       gives exactly that; it is handed back with free_dvector(v, 1). */
    static const double values[] = {2, 4, 4, 4, 5, 5, 7, 9};
    const int count = (int)(sizeof values / sizeof values[0]);
    double *v = dvector(1, count);
    for (int i = 1; i <= count; ++i)
        v[i] = values[i - 1];
    printf("mean=%.6f median=%.6f stdev=%.6f\n", Mean(v, count), Median(v, count),
           StDev(v, count));
    free_dvector(v, 1);

    /* The regularised incomplete beta function: I_0.4(2, 3) is the chance of
       at least 2 successes in 4 trials of probability 0.4, 0.5248. */
    printf("betai(2,3,0.4)=%.6f\n", betai(2.0, 3.0, 0.4));
    return 0;
}
