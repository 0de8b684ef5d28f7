"""tarvel.fit_groups beside pandas' groupby with statsmodels' fdrcorrection
per group, on the same frame in one process: each call of the set in turn,
the order alternating from round to round, after one untimed call of each.
What is timed is the whole Python call, from the frame to its result (the
table, or the frame of per-row results).

    python3 bench/fit_groups.py --n 1e7 --groups 1000 --rounds 5 --threads 1 2 4
    python3 bench/fit_groups.py --n 1e7 --groups 1000 --rounds 3 --dask 3

With --dask W the same frame, in 3 W partitions persisted on a LocalCluster
of W single-threaded worker processes, is fitted there too, and each Dask
time is set beside the pandas time per core: B / (W x call), at least
1 / 1.3 = 0.77 when a Dask call costs at most 1.3 times pandas' time per
core (pandas timed again in the same rounds, the cluster idle meanwhile).
--threads with no number leaves out the pandas figures of fit_groups.

Run against a build with PYTHONPATH=bindings/python and
TARVEL_FDR_LIBRARY / TARVEL_LIBRARY naming the built libraries.
"""

import argparse
import statistics
import time
import warnings

import numpy as np


def timed(f):
    t = time.perf_counter()
    f()
    return time.perf_counter() - t


def side_by_side(calls, rounds):
    """Seconds of each call (name -> function) in each round, the order of
    the calls reversed every other round, after one untimed call of each."""
    names = list(calls)
    for f in calls.values():
        f()
    times = {n: [] for n in names}
    for r in range(rounds):
        for n in names if r % 2 == 0 else reversed(names):
            times[n].append(timed(calls[n]))
    return times


def spread(xs):
    return "%.3f s (%.3f-%.3f)" % (statistics.median(xs), min(xs), max(xs))


def paired(a, b):
    """The median, lowest and highest of a / b, round by round."""
    rs = [x / y for x, y in zip(a, b)]
    return statistics.median(rs), min(rs), max(rs)


def make_frame(n, groups, seed):
    """n rows: an int64 key of `groups` groups in shuffled order, p-values
    80% uniform, 20% u^6, 1% exactly 1."""
    import pandas as pd

    rng = np.random.default_rng(seed)
    p = rng.random(n)
    kind = rng.random(n)
    p = np.where(kind < 0.2, p ** 6, p)
    p[kind > 0.99] = 1.0
    return pd.DataFrame({"g": rng.permutation(np.arange(n) % groups), "p": p})


def pandas_peer(frame):
    import pandas as pd
    from statsmodels.stats.multitest import fdrcorrection

    return frame.groupby("g")["p"].apply(lambda s: pd.Series(fdrcorrection(s)[1], index=s.index))


def same_bits(a, b):
    return np.array_equal(np.asarray(a, dtype=np.float64).view(np.uint64),
                          np.asarray(b, dtype=np.float64).view(np.uint64))


def pandas_figures(frame, args):
    import tarvel

    calls = {"B": lambda: pandas_peer(frame)}
    for t in args.threads:
        calls["A%d" % t] = lambda t=t: tarvel.fit_groups(frame, "p", "g", qvalues=True, threads=t)
        calls["C%d" % t] = lambda t=t: tarvel.fit_groups(frame, "p", "g", threads=t)
    # The results do not depend on the threads.
    rows = [tarvel.fit_groups(frame, "p", "g", qvalues=True, threads=t) for t in args.threads]
    tables = [tarvel.fit_groups(frame, "p", "g", threads=t) for t in args.threads]
    for r, t in zip(rows[1:], tables[1:]):
        assert same_bits(r.to_numpy(), rows[0].to_numpy())
        assert t.equals(tables[0])
    times = side_by_side(calls, args.rounds)
    print("    B   frame.groupby(\"g\")[\"p\"].apply(lambda s: pd.Series(fdrcorrection(s)[1], index=s.index))")
    print("    At  tarvel.fit_groups(frame, \"p\", \"g\", qvalues=True, threads=t)   # q_value and lfdr per row")
    print("    Ct  tarvel.fit_groups(frame, \"p\", \"g\", threads=t)                 # the table of the groups")
    print()
    print("| call | median (lowest-highest) | B / call, paired by round (lowest-highest) |")
    print("|---|---:|---:|")
    for name in calls:
        if name == "B":
            print("| B | %s | |" % spread(times[name]))
        else:
            m, lo, hi = paired(times["B"], times[name])
            print("| %s | %s | %.2fx (%.2f-%.2f) |" % (name, spread(times[name]), m, lo, hi))
    print()


def dask_figures(frame, args):
    import dask
    import dask.dataframe as dd
    from distributed import Client, LocalCluster, wait

    import tarvel

    workers = args.dask
    parts = 3 * workers
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ddf = dd.from_pandas(frame, npartitions=parts).persist()
        wait(ddf)

        def rows():
            out = tarvel.fit_groups(ddf, "p", "g", qvalues=True).persist()
            wait(out)

        # pandas again, in the same rounds, the cluster idle meanwhile.
        calls = {"B": lambda: pandas_peer(frame),
                 "D": lambda: tarvel.fit_groups(ddf, "p", "g"),
                 "S": lambda: tarvel.fit_groups(ddf, "p", "g", dask_method="shuffle"),
                 "E": rows}
        times = side_by_side(calls, args.rounds)
    print("Dask %s: LocalCluster(n_workers=%d, threads_per_worker=1), the frame in %d partitions persisted on the "
          "workers before the timing:" % (dask.__version__, workers, parts))
    print()
    print("    D  tarvel.fit_groups(ddf, \"p\", \"g\")                          # the table, by default")
    print("    S  tarvel.fit_groups(ddf, \"p\", \"g\", dask_method=\"shuffle\")   # the table, rows shuffled")
    print("    E  tarvel.fit_groups(ddf, \"p\", \"g\", qvalues=True).persist(), waited for")
    print()
    print("| call | median (lowest-highest) | B / (%d x call), paired by round (lowest-highest) |" % workers)
    print("|---|---:|---:|")
    for name in calls:
        if name == "B":
            print("| B | %s | |" % spread(times[name]))
            continue
        m, lo, hi = paired(times["B"], [workers * t for t in times[name]])
        print("| %s | %s | %.2fx (%.2f-%.2f) |" % (name, spread(times[name]), m, lo, hi))
    print()
    print("B / (W x call) >= 0.77 is a Dask call within 1.3 times pandas' time per core.")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--n", type=float, default=1e7)
    ap.add_argument("--groups", type=int, default=1000)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--threads", type=int, nargs="*", default=[1, 4])
    ap.add_argument("--dask", type=int, default=0, metavar="W", help="workers of a LocalCluster (0: no Dask)")
    ap.add_argument("--seed", type=int, default=20261226)
    args = ap.parse_args()
    frame = make_frame(int(args.n), args.groups, args.seed)
    print("Frame: %d rows, g an int64 key of %d groups of %d rows in shuffled order; %d rounds."
          % (len(frame), args.groups, len(frame) // args.groups, args.rounds))
    print()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if args.threads:
            pandas_figures(frame, args)
    if args.dask:
        dask_figures(frame, args)


if __name__ == "__main__":
    main()
