"""Writes the benchmark's p-values as native little-endian doubles, one file
per size: seeded, 80% uniform nulls and 20% one-sided z-tests with a shift
of 2, as the other benchmarks use.

    make_samples.py DIR M [M ...]      writes DIR/p-M.f64
"""

import os
import sys

import numpy as np
from scipy.special import ndtr


def main(folder, sizes):
    os.makedirs(folder, exist_ok=True)
    for m in sizes:
        rng = np.random.default_rng(20261222 + m)
        alt = rng.random(m) < 0.2
        p = rng.random(m)
        p[alt] = ndtr(-(rng.standard_normal(int(alt.sum())) + 2.0))
        p.astype("<f8").tofile(os.path.join(folder, "p-%d.f64" % m))


if __name__ == "__main__":
    main(sys.argv[1], [int(float(m)) for m in sys.argv[2:]])
