"""Times tarvel.fit(p) with its q-values (what fdrcorrection gives), and with
its local FDR read as well, against statsmodels' Benjamini-Hochberg
fdrcorrection(p) on the same p-values, in one process, in alternating
rounds; and measures the peak memory of tarvel.fit(p) (q-values and local
FDR) in a fresh process per size.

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


def status_kb(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return float(line.split()[1])
    raise RuntimeError(field)


def fit_all(p):
    res = tarvel.fit(p)
    return res.qvalues, res.lfdr


def fit_q(p):
    # What fdrcorrection gives: the q-values (the local FDR is formed only
    # when read).
    return tarvel.fit(p).qvalues


def paired_times(fs, budget=3.0):
    """The median time of each function of fs, called in alternating
    rounds (one call of each per round), so that a change in the machine's
    load falls on all of them alike."""
    times = [[] for _ in fs]
    start = time.perf_counter()
    while len(times[0]) < 3 or (time.perf_counter() - start < budget and len(times[0]) < 50):
        for f, ts in zip(fs, times):
            t = time.perf_counter()
            f()
            ts.append(time.perf_counter() - t)
    return [statistics.median(ts) for ts in times]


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
        base, full, peer = paired_times([lambda: fit_q(p), lambda: fit_all(p), lambda: fdrcorrection(p)])
        print("%-10.0e %-32s %12.3f %9.1fx" % (m, "tarvel.fit(p) with q", base * 1e3, 1.0))
        print("%-10.0e %-32s %12.3f %9.1fx" % (m, "tarvel.fit(p) with q and lfdr", full * 1e3, full / base))
        print("%-10.0e %-32s %12.3f %9.1fx" % (m, "statsmodels fdrcorrection(p)", peer * 1e3, peer / base))


if __name__ == "__main__":
    if sys.argv[2] == "--memory":
        memory(sys.argv[1], int(float(sys.argv[3])))
    else:
        main(sys.argv[1], [int(float(m)) for m in sys.argv[2:]])
