"""fit_groups on a Dask DataFrame: the table from tallies per group and
partition (dask_method="tallies") beside the table from groups shuffled
whole (dask_method="shuffle"), in one run on one LocalCluster, each case
timed in turn, rounds alternating.

The frame (group keys and p-values) is generated on the workers with
dask.array's random generator; what is timed is the whole call, from the
generation of the values to the table in this process.

    python3 dask_groups.py --n 2e7 --groups 10 1000 --workers 3 --rounds 2
"""

import argparse
import json
import sys
import time
import warnings


def frame(n, groups, chunk, seed):
    import dask.array as da
    import dask.dataframe as dd

    state = da.random.RandomState(seed)
    key = state.randint(0, groups, size=n, chunks=chunk)
    null = state.uniform(size=n, chunks=chunk)
    alt = state.beta(0.25, 6.0, size=n, chunks=chunk)
    # A share of alternatives that grows with the group's number.
    pick = state.uniform(size=n, chunks=chunk) < 0.02 + 0.3 * key / max(groups - 1, 1)
    return dd.concat([dd.from_dask_array(key, columns="g"),
                      dd.from_dask_array(da.where(pick, alt, null), columns="p")], axis=1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--n", type=float, default=2e7)
    parser.add_argument("--groups", type=int, nargs="+", default=[10, 1000])
    parser.add_argument("--chunk", type=float, default=1e6)
    parser.add_argument("--workers", type=int, default=3)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    import distributed

    import tarvel

    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        cluster = distributed.LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                                           dashboard_address=":0")
    results = []
    with cluster, distributed.Client(cluster):
        for groups in args.groups:
            dframe = frame(int(args.n), groups, int(args.chunk), args.seed)
            times = {"tallies": [], "shuffle": []}
            tables = {}
            for _ in range(args.rounds):
                for method in times:
                    start = time.perf_counter()
                    with warnings.catch_warnings():
                        warnings.simplefilter("ignore", tarvel.FitWarning)
                        tables[method] = tarvel.fit_groups(dframe, "p", "g", dask_method=method)
                    times[method].append(time.perf_counter() - start)
            same = tables["tallies"].equals(tables["shuffle"])
            best = {m: min(t) for m, t in times.items()}
            results.append({"n": int(args.n), "groups": groups, "partitions": dframe.npartitions,
                            "seconds": times, "shuffle_over_tallies": best["shuffle"] / best["tallies"],
                            "same_table": same})
    json.dump(results, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
