"""Times tarvel.fit(p) (pi0, q-values and local FDR) against statsmodels'
Benjamini-Hochberg fdrcorrection(p) on the same p-values, in one process,
and measures the peak memory of tarvel.fit(p) in a fresh process per size.

    peers.py DIR M [M ...]       reads DIR/p-M.f64 (make_samples.py)
"""

import statistics
import subprocess
import sys
import time

import numpy as np
from statsmodels.stats.multitest import fdrcorrection

import tarvel


def read_p(folder, m):
    return np.fromfile("%s/p-%d.f64" % (folder, m), dtype="<f8")


def median_time(f, budget=2.0):
    times = []
    start = time.perf_counter()
    while len(times) < 3 or (time.perf_counter() - start < budget and len(times) < 50):
        t = time.perf_counter()
        f()
        times.append(time.perf_counter() - t)
    return statistics.median(times)


def status_kb(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return float(line.split()[1])
    raise RuntimeError(field)


def fit_all(p):
    res = tarvel.fit(p)
    return res.qvalues, res.lfdr


def memory(folder, m):
    p = read_p(folder, m)
    # Resets the peak to what is resident now (Linux), so the peak below is
    # this call's.
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    before = status_kb("VmRSS")
    fit_all(p)
    peak = status_kb("VmHWM")
    print("%.2f" % ((peak - before) * 1024 / p.nbytes))


def main(folder, sizes):
    print("%-10s %-32s %12s %10s" % ("m", "tool", "median (ms)", "vs tarvel"))
    for m in sizes:
        p = read_p(folder, m)
        base = median_time(lambda: fit_all(p))
        peer = median_time(lambda: fdrcorrection(p))
        print("%-10.0e %-32s %12.3f %9.1fx" % (m, "tarvel.fit(p) with q and lfdr", base * 1e3, 1.0))
        print("%-10.0e %-32s %12.3f %9.1fx" % (m, "statsmodels fdrcorrection(p)", peer * 1e3, peer / base))


if __name__ == "__main__":
    if sys.argv[2] == "--memory":
        memory(sys.argv[1], int(float(sys.argv[3])))
    else:
        main(sys.argv[1], [int(float(m)) for m in sys.argv[2:]])
