"""tarvel.fit (pi0, q-values and local FDR) beside statsmodels'
fdrcorrection (Benjamini-Hochberg q-values alone), on the same p-values,
side by side in one run.

    python3 bench/fit_vs_statsmodels.py [--sizes 1e6 1e7] [--repeat 5]

Prints, for each size, the best of --repeat wall times of each and their
ratio.  The sample: 80% uniform p-values and 20% from Beta(0.1, 1), with a
fixed seed.
"""

import argparse
import time

import numpy as np

import tarvel


def best_time(fn, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    from statsmodels.stats.multitest import fdrcorrection

    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", nargs="+", type=float, default=[1e6, 1e7])
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    rng = np.random.default_rng(20261222)
    print("%10s %12s %16s %8s" % ("n", "tarvel.fit", "fdrcorrection", "ratio"))
    for size in args.sizes:
        n = int(size)
        p = np.where(rng.random(n) < 0.8, rng.random(n), rng.beta(0.1, 1.0, n))
        t_fit = best_time(lambda: tarvel.fit(p), args.repeat)
        t_sm = best_time(lambda: fdrcorrection(p, alpha=0.05), args.repeat)
        print("%10d %11.3fs %15.3fs %7.2fx" % (n, t_fit, t_sm, t_sm / t_fit))


if __name__ == "__main__":
    main()
