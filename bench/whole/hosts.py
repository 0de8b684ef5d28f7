"""The Python figures of bench/whole/run.py, side by side in one process:
each call of a pair in turn, the order alternating from round to round,
after one untimed call of each.

    hosts.py groups --n N --groups G --rounds R [--quick]
        tarvel.fit_groups on N rows in G groups beside pandas' groupby with
        statsmodels' fdrcorrection per group, and on a Dask LocalCluster of
        3 single-threaded workers beside pandas per core
    hosts.py fits --samples DIR --rounds R M [M ...]
        tarvel.fit(p) with its q-values and local FDR beside statsmodels'
        fdrcorrection(p), on DIR/p-M.f64 (bench/peers/make_samples.py)
"""

import argparse
import statistics
import sys
import time
import warnings

import numpy as np


def timed(f):
    t = time.perf_counter()
    f()
    return time.perf_counter() - t


def side_by_side(calls, rounds, min_time=0.0):
    """Median seconds per call of each of calls (a dict of name -> function),
    and the ratio of every other call to the first, round by round.  A round
    repeats a call until it has taken min_time, for the short ones."""
    names = list(calls)
    for f in calls.values():
        f()
    times = {n: [] for n in names}
    for r in range(rounds):
        for n in names if r % 2 == 0 else reversed(names):
            f = calls[n]
            reps, total = 0, 0.0
            while reps == 0 or total < min_time:
                total += timed(f)
                reps += 1
            times[n].append(total / reps)
    return times


def spread(xs):
    """Median and range in one unit: seconds from 1 s, else milliseconds."""
    m = statistics.median(xs)
    scale, unit = (1.0, "s") if m >= 1 else (1e-3, "ms")
    return "%s %s (%s–%s)" % (num(m / scale), unit, num(min(xs) / scale), num(max(xs) / scale))


def num(v):
    return "%.3g" % v if v < 100 else "%.0f" % v


def ratios(a, b):
    rs = [x / y for x, y in zip(a, b)]
    return statistics.median(rs), min(rs), max(rs)


def pandas_q(frame):
    import pandas as pd
    from statsmodels.stats.multitest import fdrcorrection
    return frame.groupby("g")["p"].apply(lambda s: pd.Series(fdrcorrection(s)[1], index=s.index))


def groups(args):
    import pandas as pd

    import tarvel
    n, g = args.n, args.groups
    rng = np.random.default_rng(20261226)
    p = rng.random(n)
    kind = rng.random(n)
    p = np.where(kind < 0.2, p ** 6, p)
    p[kind > 0.99] = 1.0
    keys = rng.permutation(np.arange(n) % g)
    frame = pd.DataFrame({"g": keys, "p": p})
    print("Frame: %d rows, g an int64 key of %d groups of %d rows in shuffled order, p as the command "
          "line's tables (80%% uniform, 20%% u^6, 1%% ones); %d rounds." % (n, g, n // g, args.rounds))
    print()
    print("    A  tarvel.fit_groups(frame, \"p\", \"g\", qvalues=True)   # q_value and lfdr per row")
    print("    B  frame.groupby(\"g\")[\"p\"].apply(lambda s: pd.Series(fdrcorrection(s)[1], index=s.index))")
    print("    C  tarvel.fit_groups(frame, \"p\", \"g\")                 # the table of the groups' fits")
    print()
    # The same rows, in the same order, either way: both keep the frame's
    # index.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        q_t = tarvel.fit_groups(frame, "p", "g", qvalues=True)
        q_p = pandas_q(frame)
        if isinstance(q_p.index, pd.MultiIndex):
            q_p = q_p.droplevel(0)
        q_p = q_p.sort_index()
        assert len(q_t) == n and len(q_p) == n

        def run_a():
            tarvel.fit_groups(frame, "p", "g", qvalues=True)

        def run_c():
            tarvel.fit_groups(frame, "p", "g")

        times = side_by_side({"A": run_a, "B": lambda: pandas_q(frame), "C": run_c}, args.rounds)
    print("| call | median (spread) |")
    print("|---|---:|")
    for k in "ABC":
        print("| %s | %s |" % (k, spread(times[k])))
    print()
    for k in "AC":
        m, lo, hi = ratios(times["B"], times[k])
        goal = "goal >= 2x: %s" % ("met" if m >= 2 else "not met")
        print("- B / %s: %.2fx (rounds %.2f–%.2f), %s" % (k, m, lo, hi, goal))
    print()
    dask_groups(frame, times["B"], args)


def dask_groups(frame, pandas_times, args):
    import dask
    import dask.dataframe as dd
    from distributed import Client, LocalCluster, wait

    import tarvel
    workers = 3
    parts = 3 * workers
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as client, warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ddf = dd.from_pandas(frame, npartitions=parts).persist()
        wait(ddf)
        print("Dask: LocalCluster(n_workers=%d, threads_per_worker=1), the frame in %d partitions persisted on "
              "the workers before the timing (dask %s):" % (workers, parts, dask.__version__))
        print()
        print("    D  tarvel.fit_groups(ddf, \"p\", \"g\")                     # tallies merged on the workers")
        print("    E  tarvel.fit_groups(ddf, \"p\", \"g\", qvalues=True).persist(), waited for")
        print()

        def run_d():
            tarvel.fit_groups(ddf, "p", "g")

        def run_e():
            rows = tarvel.fit_groups(ddf, "p", "g", qvalues=True).persist()
            wait(rows)
            del rows

        times = side_by_side({"D": run_d, "E": run_e}, args.rounds)
    print("| call | median (spread) | pandas B per core / call (B / (%d x call)) |" % workers)
    print("|---|---:|---:|")
    b = statistics.median(pandas_times)
    for k in "DE":
        m = statistics.median(times[k])
        print("| %s | %s | %.2fx |" % (k, spread(times[k]), b / (workers * m)))
    print()


def fits(args):
    from statsmodels.stats.multitest import fdrcorrection

    import tarvel
    print("| m | tarvel.fit(p), q and lfdr | fdrcorrection(p) | ratio (rounds) |")
    print("|---:|---:|---:|---:|")
    met = []
    for m in args.sizes:
        m = int(float(m))
        p = np.fromfile("%s/p-%d.f64" % (args.samples, m), dtype="<f8")

        def fit_all():
            res = tarvel.fit(p)
            return res.qvalues, res.lfdr

        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            times = side_by_side({"tarvel": fit_all, "bh": lambda: fdrcorrection(p)}, max(args.rounds, 5), 0.05)
        r, lo, hi = ratios(times["bh"], times["tarvel"])
        print("| %d | %s | %s | %.2fx (%.2f–%.2f) |" % (m, spread(times["tarvel"]), spread(times["bh"]), r, lo, hi))
        if m >= 10000:
            met.append(r >= 1)
    print()
    print("Ratio: fdrcorrection's time over tarvel.fit's (above 1: tarvel faster); a round repeats a call "
          "for at least 50 ms. Goal, tarvel at least as fast from 10^4: %s." % (
              "met" if met and all(met) else "not met"))


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="what", required=True)
    g = sub.add_parser("groups")
    g.add_argument("--n", type=int, default=10 ** 7)
    g.add_argument("--groups", type=int, default=1000)
    g.add_argument("--rounds", type=int, default=5)
    g.add_argument("--quick", action="store_true")
    f = sub.add_parser("fits")
    f.add_argument("--samples", required=True)
    f.add_argument("--rounds", type=int, default=5)
    f.add_argument("sizes", nargs="+")
    args = ap.parse_args()
    if args.what == "groups":
        groups(args)
    else:
        fits(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
