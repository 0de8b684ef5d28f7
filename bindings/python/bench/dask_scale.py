"""tarvel.fit of a Dask Series of generated p-values on a LocalCluster, and
the in-memory fit beside it.

The values are generated on the workers (dask.array's random generator, a
mixture of uniform nulls and Beta(0.25, 6) alternatives), never read from a
file or sent from this process.  Reported: the wall time of each stage and
the peak resident memory of every worker process (and of this process for
the in-memory fit, run in a process of its own).

    python3 dask_scale.py dask --n 1e9 --workers 3 --chunk 2e7
    python3 dask_scale.py dask --n 1e8 --workers 3 --chunk 1e7 --per-value
    python3 dask_scale.py memory --n 1e8

--per-value also computes the local FDR and the q-values on the cluster
(counting those at most 0.05, so that no value comes back to this
process); the q-values sort every value, which needs room for them in the
workers' memory (or their spill folders).
"""

import argparse
import json
import os
import resource
import sys
import time
import warnings

import numpy as np


def generate(n, chunk, seed, share=0.1):
    import dask.array as da
    import dask.dataframe as dd

    state = da.random.RandomState(seed)
    null = state.uniform(size=n, chunks=chunk)
    alt = state.beta(0.25, 6.0, size=n, chunks=chunk)
    pick = state.uniform(size=n, chunks=chunk) < share
    return dd.from_dask_array(da.where(pick, alt, null))


def peak_rss_mb():
    # ru_maxrss is in KB on Linux.
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def run_dask(args):
    import distributed

    import tarvel

    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        cluster = distributed.LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                                           dashboard_address=":0", memory_limit=args.memory_limit)
    out = {"n": args.n, "workers": args.workers, "chunk": args.chunk}
    with cluster, distributed.Client(cluster) as client:
        s = generate(args.n, args.chunk, args.seed)
        out["partitions"] = s.npartitions
        start = time.perf_counter()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", tarvel.FitWarning)
            res = tarvel.fit(s)
        out["fit_seconds"] = time.perf_counter() - start
        out["fit"] = dict(pi0=res.pi0, pi0_se=res.pi0_se, r=res.r, k=res.k, n=res.n)
        out["fit_peak_rss_mb"] = sorted(client.run(peak_rss_mb).values())
        if args.per_value:
            start = time.perf_counter()
            out["lfdr_at_most_0.2"] = int((res.lfdr <= 0.2).sum().compute())
            out["lfdr_seconds"] = time.perf_counter() - start
            start = time.perf_counter()
            out["q_at_most_0.05"] = int((res.qvalues <= 0.05).sum().compute())
            out["qvalues_seconds"] = time.perf_counter() - start
            out["per_value_peak_rss_mb"] = sorted(client.run(peak_rss_mb).values())
    return out


def run_memory(args):
    import tarvel

    rng = np.random.default_rng(args.seed)
    start = time.perf_counter()
    n = int(args.n)
    p = rng.uniform(size=n)
    pick = rng.uniform(size=n) < 0.1
    p[pick] = rng.beta(0.25, 6.0, size=int(pick.sum()))
    del pick
    generated = time.perf_counter() - start
    start = time.perf_counter()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tarvel.FitWarning)
        res = tarvel.fit(p)
    seconds = time.perf_counter() - start
    return {"n": args.n, "generate_seconds": generated, "fit_seconds": seconds,
            "q_at_most_0.05": int((res.qvalues <= 0.05).sum()), "lfdr_at_most_0.2": int((res.lfdr <= 0.2).sum()),
            "fit": dict(pi0=res.pi0, pi0_se=res.pi0_se, r=res.r, k=res.k, n=res.n), "peak_rss_mb": peak_rss_mb()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("mode", choices=("dask", "memory"))
    parser.add_argument("--n", type=float, default=1e8)
    parser.add_argument("--workers", type=int, default=3)
    parser.add_argument("--chunk", type=float, default=1e7)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--memory-limit", default="6GB")
    parser.add_argument("--per-value", action="store_true")
    args = parser.parse_args()
    args.n, args.chunk = int(args.n), int(args.chunk)
    out = run_dask(args) if args.mode == "dask" else run_memory(args)
    json.dump(out, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    os.environ.setdefault("OMP_NUM_THREADS", "1")
    main()
