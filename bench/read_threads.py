#!/usr/bin/env python3
"""The table reader on threads, whole processes side by side: the reader
alone (tarvel_read_table) on 1 and 8 threads beside the from_chars floor,
and the program's --group-by and summary on 1 and 8 threads, each command
once per round in an order that alternates from round to round.

    bench/read_threads.py [--build DIR] [--work DIR] [--rounds N] [--n N]

The tables are made by tarvel_gen_pvalues of the build into the work
folder (reused when there)."""

import argparse
import os
import resource
import statistics
import subprocess
import sys
import time


def run(cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - t
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def figure(title, cmds, rounds, pairs):
    print("## " + title)
    for c in cmds.values():
        run(c)
    walls = {k: [] for k in cmds}
    cpus = {k: [] for k in cmds}
    names = list(cmds)
    for r in range(rounds):
        for k in names if r % 2 == 0 else reversed(names):
            w, c = run(cmds[k])
            walls[k].append(w)
            cpus[k].append(c)
    for k in names:
        print("  %-22s wall %7.3f s (%.3f-%.3f)  cpu %7.3f s   %s" % (
            k, statistics.median(walls[k]), min(walls[k]), max(walls[k]), statistics.median(cpus[k]),
            " ".join(os.path.basename(x) if i == 0 else x for i, x in enumerate(cmds[k]))))
    for a, b in pairs:
        ratios = [x / y for x, y in zip(walls[a], walls[b])]
        print("  %s / %s: %.2fx (rounds %.2f-%.2f)" % (a, b, statistics.median(ratios), min(ratios), max(ratios)))
    print("  load average at the end: %.1f %.1f %.1f\n" % os.getloadavg())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--work", default="/tmp")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--n", type=int, default=10 ** 7)
    a = ap.parse_args()
    tool = lambda name: os.path.join(a.build, "bench", name)
    tarvel = os.path.join(a.build, "cli", "tarvel")
    groups = os.path.join(a.work, "reader-groups-%d.tsv" % a.n)
    values = os.path.join(a.work, "reader-values-%d.txt" % a.n)
    for path, args in ((groups, [str(a.n), "--groups", "1000"]), (values, [str(a.n)])):
        if not os.path.exists(path):
            with open(path, "w") as out:
                subprocess.run([tool("tarvel_gen_pvalues")] + args, check=True, stdout=out)
    figure("reader alone, %d rows in 1000 groups" % a.n, {
        "read, 1 thread": [tool("tarvel_read_table"), "--threads", "1", "--column", "p", "--group-by", "g", groups],
        "read, 8 threads": [tool("tarvel_read_table"), "--threads", "8", "--column", "p", "--group-by", "g", groups],
    }, a.rounds, [("read, 1 thread", "read, 8 threads")])
    figure("reader alone, %d plain numbers" % a.n, {
        "floor": [tool("tarvel_floor_read"), values],
        "read, 1 thread": [tool("tarvel_read_table"), "--threads", "1", values],
        "read, 8 threads": [tool("tarvel_read_table"), "--threads", "8", values],
    }, a.rounds, [("read, 1 thread", "floor"), ("read, 1 thread", "read, 8 threads")])
    figure("tarvel --group-by, %d rows in 1000 groups" % a.n, {
        "threads 1": [tarvel, "--column", "p", "--group-by", "g", "--threads", "1", groups],
        "threads 8": [tarvel, "--column", "p", "--group-by", "g", "--threads", "8", groups],
    }, a.rounds, [("threads 1", "threads 8")])
    figure("tarvel summary, %d plain numbers" % a.n, {
        "floor": [tool("tarvel_floor_read"), values],
        "threads 1": [tarvel, "--threads", "1", values],
        "threads 8": [tarvel, "--threads", "8", values],
    }, a.rounds, [("threads 1", "floor"), ("threads 1", "threads 8")])


if __name__ == "__main__":
    sys.exit(main())
