"""Adds statsmodels' two-stage procedures to the samples of p-values that
tests/fdr/adjust_reference.R wrote: multipletests(p, alpha, "fdr_tsbh") and
multipletests(p, alpha, "fdr_tsbky"), which are fdrcorrection_twostage(p,
alpha, method="bh") and (..., method="bky") without iteration, at a few
levels, into tests/fdr/adjust_tsbh_reference.txt (lines TSBH_alpha and
TSBKY_alpha).  statsmodels has no missing values: the procedures run on the
non-missing values, and NA stays at its place.  The test fdr_adjust_test
compares tarvel_adjust's TSBH and TSBKY with these values to 1e-12
relative.

    python3 tests/fdr/adjust_reference.py tests/fdr/adjust_reference.txt \
        tests/fdr/adjust_tsbh_reference.txt

(Debian's python3-statsmodels.)  Values are written with 17 significant
digits, which read back as the same doubles.
"""
import math
import sys

import numpy as np
import statsmodels
from statsmodels.stats.multitest import multipletests

LEVELS = ("0.05", "0.1", "0.25")
METHODS = (("TSBH", "fdr_tsbh"), ("TSBKY", "fdr_tsbky"))
# Samples whose smallest value lies exactly on the first stage's threshold
# (1 / n) * a at the level 0.05, a = alpha for TSBH and alpha / (1 + alpha)
# for TSBKY, formed as statsmodels forms it: rejected there, not above.
ON_THRESHOLD = [("on_tsbh_threshold", np.array([(1 / 4) * 0.05, 0.5, 0.7, 0.9])),
                ("on_tsbky_threshold", np.array([(1 / 4) * (0.05 / (1 + 0.05)), 0.5, 0.7, 0.9])),
                ("above_tsbh_threshold", np.array([np.nextafter((1 / 4) * 0.05, 1), 0.5, 0.7, 0.9]))]


def read_samples(path):
    samples = []
    with open(path) as f:
        for line in f:
            fields = line.split()
            if not fields or fields[0].startswith("#"):
                continue
            if fields[0] == "case":
                samples.append([fields[1], None])
            elif fields[0] == "p":
                values = [math.nan if t == "NA" else float(t) for t in fields[2:]]
                assert len(values) == int(fields[1])
                samples[-1][1] = np.array(values)
    return samples


def fmt(x):
    return "NA" if math.isnan(x) else "%.17g" % x


def main(source, target):
    with open(target, "w") as out:
        out.write("# multipletests(method='fdr_tsbh' and 'fdr_tsbky') of statsmodels %s; written by "
                  "tests/fdr/adjust_reference.py\n" % statsmodels.__version__)
        for name, p in read_samples(source) + ON_THRESHOLD:
            present = ~np.isnan(p)
            if present.sum() > 400:  # the large samples serve Hommel's method
                continue
            out.write("case %s\n" % name)
            out.write("p %d %s\n" % (len(p), " ".join(fmt(x) for x in p)))
            for label, method in METHODS:
                for level in LEVELS:
                    adjusted = np.full(len(p), math.nan)
                    if present.any():
                        adjusted[present] = multipletests(p[present], alpha=float(level), method=method)[1]
                    out.write("%s_%s %d %s\n" % (label, level, len(p), " ".join(fmt(x) for x in adjusted)))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: python3 adjust_reference.py adjust_reference.txt adjust_tsbh_reference.txt")
    main(sys.argv[1], sys.argv[2])
