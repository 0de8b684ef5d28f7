#!/usr/bin/env python3
"""Whole-process timings of gzip and BGZF input, side by side in one run.

   bench/gzip/run.py BUILD_DIR [--values N] [--rounds R] [--threads T ...]

Writes N seeded p-values (tarvel_gen_pvalues), gzip -6 and bgzip copies of
them into a temporary folder, then runs each command R times, the commands
taking turns (round 1 of every command, then round 2, ...) so that the load
of a shared machine falls on all of them alike, and prints the median wall
time of each and its ratio to the first (zlib's gzread floor):

  floor_gzread FILE.gz              zlib's gzread into a buffer, nothing else
  tarvel --threads 1 FILE.txt       the summary of the plain text
  tarvel --threads 1 FILE.gz        the summary of the gzip copy
  input_read FILE.gz --threads T    the decoded gzip alone, T = 1 and 2 (read ahead)
  input_read FILE.bgz --threads T   the decoded BGZF alone, T threads
  tarvel --threads T FILE.bgz       the summary of the BGZF copy, T threads

Every command on one thread (the floor among them) runs under taskset on one
core, so that any thread the program starts shares that core.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--values", type=int, default=10**7)
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--threads", type=int, nargs="+", default=[1, 2, 4, 8])
    args = ap.parse_args()
    for tool in ("gzip", "bgzip"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is needed (Debian: gzip, tabix)")
    build = os.path.abspath(args.build)
    tarvel = os.path.join(build, "cli", "tarvel")
    gen = os.path.join(build, "bench", "tarvel_gen_pvalues")
    floor = os.path.join(build, "bench", "tarvel_floor_gzread")
    input_read = os.path.join(build, "bench", "tarvel_input_read")
    with tempfile.TemporaryDirectory() as work:
        txt = os.path.join(work, "p.txt")
        with open(txt, "wb") as out:
            subprocess.run([gen, str(args.values)], stdout=out, check=True)
        with open(txt + ".gz", "wb") as out:
            subprocess.run(["gzip", "-6", "-c", txt], stdout=out, check=True)
        with open(txt + ".bgz", "wb") as out:
            subprocess.run(["bgzip", "-c", txt], stdout=out, check=True)
        cpus = sorted(os.sched_getaffinity(0))

        def pin(t):
            # One thread: on one core, which every thread of the program
            # shares.  More: left to the scheduler, which on a shared
            # machine finds idle cores better than a fixed set.
            return ["taskset", "-c", str(cpus[0])] if t == 1 and shutil.which("taskset") else []

        commands = [
            ("floor_gzread .gz", pin(1) + [floor, txt + ".gz"]),
            ("tarvel --threads 1 .txt", pin(1) + [tarvel, "--threads", "1", txt]),
            ("tarvel --threads 1 .gz", pin(1) + [tarvel, "--threads", "1", txt + ".gz"]),
            ("tarvel --threads 2 .gz", pin(2) + [tarvel, "--threads", "2", txt + ".gz"]),
        ]
        for t in (1, 2):
            commands.append((f"input_read .gz --threads {t}", pin(t) + [input_read, txt + ".gz", "--threads", str(t)]))
        for t in args.threads:
            commands.append((f"input_read .bgz --threads {t}",
                             pin(t) + [input_read, txt + ".bgz", "--threads", str(t)]))
        for t in args.threads:
            commands.append((f"tarvel --threads {t} .bgz", pin(t) + [tarvel, "--threads", str(t), txt + ".bgz"]))
        # The summaries of the three files must agree.
        outputs = {subprocess.run(c, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout
                   for name, c in commands if name.startswith("tarvel")}
        if len(outputs) != 1:
            sys.exit("the summaries of the plain, gzip and BGZF files differ")
        times = {name: [] for name, _ in commands}
        for _ in range(args.rounds):
            for name, c in commands:
                start = time.perf_counter()
                subprocess.run(c, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
                times[name].append(time.perf_counter() - start)
        base = statistics.median(times[commands[0][0]])
        print(f"{args.values} values, {args.rounds} rounds, median wall time")
        for name, _ in commands:
            m = statistics.median(times[name])
            print(f"  {name:<32} {m * 1000:8.1f} ms  {m / base:5.2f}x the floor")
        for kind in ("input_read .bgz", "tarvel"):
            one = f"{kind} --threads 1" + (" .bgz" if kind == "tarvel" else "")
            for t in args.threads[1:]:
                name = f"{kind} --threads {t}" + (" .bgz" if kind == "tarvel" else "")
                print(f"  {kind}: {t} threads {statistics.median(times[one]) / statistics.median(times[name]):.2f}x "
                      "faster than 1")


if __name__ == "__main__":
    main()
