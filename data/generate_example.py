#!/usr/bin/python3
"""Writes the example sample of p-values shipped in data/example-pvalues.txt.

The sample mixes true null hypotheses, whose p-values are uniform on [0, 1],
with alternatives from one-sided z-tests: the statistic is Z + shift with Z
standard normal, and its p-value is 1 - Phi(Z + shift).  The proportion of
nulls, pi0, is what the command line estimates, so the file has a known
answer.  The generator is seeded: running it again writes the same file.

Usage: /usr/bin/python3 data/generate_example.py [OUTPUT]
"""

import os
import random
import statistics
import sys

SEED = 20240601
COUNT = 10000
PI0 = 0.8
SHIFT = 2.0


def sample(seed=SEED, count=COUNT, pi0=PI0, shift=SHIFT):
    rng = random.Random(seed)
    phi = statistics.NormalDist()
    nulls = round(count * pi0)
    values = [rng.random() for _ in range(nulls)]
    # Upper tail through cdf(-x) rather than 1 - cdf(x): the same number, but
    # without the cancellation that would turn small p-values into 0.
    values += [phi.cdf(-(rng.gauss(0.0, 1.0) + shift)) for _ in range(count - nulls)]
    rng.shuffle(values)
    return values


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    path = argv[1] if len(argv) > 1 else os.path.join(here, "example-pvalues.txt")
    values = sample()
    with open(path, "w", encoding="ascii", newline="\n") as out:
        out.write("# Example p-values for the tarvel command line.\n")
        out.write("# Written by data/generate_example.py: random.Random(%d), %d values,\n" % (SEED, COUNT))
        out.write("# pi0 = %g uniform nulls, the rest p = 1 - Phi(Z + %g) with Z standard normal\n"
                  % (PI0, SHIFT))
        out.write("# (one-sided z-tests), shuffled; one value per line.\n")
        for v in values:
            out.write(repr(v) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
