"""The Python host of the cross-host comparison: fits the native doubles of a
file with tarvel.fit and writes r, k, pi0, its standard error, the q-values
and the local FDR as JSON (17 significant digits, null for missing)."""

import json
import math
import sys

import numpy as np

import tarvel


def number(x):
    x = float(x)
    return None if math.isnan(x) else x


def main(path):
    p = np.fromfile(path, dtype="<f8")
    res = tarvel.fit(p)
    json.dump({"r": int(res.r), "k": int(res.k), "pi0": number(res.pi0), "pi0_se": number(res.pi0_se),
               "qvalues": [number(v) for v in res.qvalues], "lfdr": [number(v) for v in res.lfdr]},
              sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main(sys.argv[1])
