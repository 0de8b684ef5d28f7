#!/usr/bin/env python3
"""Whole-process figures of the command line on many small groups: 1000,
10,000 and 100,000 groups of 3 values, through each path --group-by takes
(the summary from tallies, --fdr's decisions, JSON with the search's path,
--adjust and --annotate with the values held), with the wall time, the CPU
time and the peak resident memory of each (GNU time's).

    bench/many_groups.py [--build DIR] [--against TARVEL] [--rounds N]
                         [--groups 1000,10000,100000] [--paths summary,fdr,...]
                         [--threads N] [--cap GB] [--work DIR]

With --against, another build's program (e.g. one of an earlier commit)
runs beside this build's, the two alternating within each round (A B, then
B A), and the ratio of their wall times is given round by round; the other
program runs under an address-space limit of --cap GB (prlimit), so that
one that would need far more memory fails quickly instead of swapping: it
is then reported as failed.  The data are made by the seeded generator of
the build (tarvel_gen_pvalues N --groups G) into the work folder (a
temporary one unless --work names one; files already there are reused).
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "whole"))
import run as whole  # noqa: E402  (the harness of bench/whole: run_once, Command, the formats)

PATHS = {
    "summary": [],
    "fdr": ["--fdr", "0.05"],
    "json": ["--format", "json"],
    "adjust": ["--adjust", "BH"],
    "annotate": ["--annotate", "-"],
}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default="build", help="the build folder (cli/tarvel, bench/tarvel_gen_pvalues)")
    ap.add_argument("--against", help="another tarvel program to run beside this build's")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--groups", default="1000,10000,100000")
    ap.add_argument("--paths", default=",".join(PATHS))
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--cap", type=float, default=6.0, help="GB of address space for --against's program")
    ap.add_argument("--work", help="a folder for the data (kept)")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    tarvel = os.path.join(build, "cli", "tarvel")
    gen = os.path.join(build, "bench", "tarvel_gen_pvalues")
    for tool in (tarvel, gen):
        if not os.access(tool, os.X_OK):
            sys.exit("%s is missing: build the command line and the benchmarks" % tool)
    work = args.work or tempfile.mkdtemp(prefix="tarvel-groups-")
    scratch = os.path.join(work, "scratch")
    os.makedirs(scratch, exist_ok=True)
    try:
        run(args, tarvel, gen, work, scratch)
    finally:
        if args.work is None:
            shutil.rmtree(work, ignore_errors=True)


def run(args, tarvel, gen, work, scratch):
    cap = ["prlimit", "--as=%d" % int(args.cap * 2**30)]
    print("# --group-by g with groups of 3 values: %d rounds, --threads %d\n" % (args.rounds, args.threads))
    for g in [int(x) for x in args.groups.split(",")]:
        path = os.path.join(work, "groups-%d.tsv" % g)
        if not os.path.exists(path):
            with open(path + ".tmp", "wb") as out:
                subprocess.run([gen, str(3 * g), "--groups", str(g)], stdout=out, check=True)
            os.replace(path + ".tmp", path)
        with open(path, "rb") as f:  # in the page cache before the first run
            while f.read(1 << 20):
                pass
        print("## %s groups (tarvel_gen_pvalues %d --groups %d > t.tsv)\n" % ("{:,}".format(g), 3 * g, g))
        print("| path | program | wall | user | peak memory | wall / this build's |")
        print("|---|---|---:|---:|---:|---:|")
        for name in args.paths.split(","):
            extra = PATHS[name]
            base = ["--column", "p", "--group-by", "g", "--threads", str(args.threads)] + extra + [path]
            cmds = [whole.Command("this build", [tarvel] + base, stdout=os.devnull)]
            if args.against:
                cmds.append(whole.Command("against", cap + [args.against] + base, stdout=os.devnull))
            failed = {}
            for r in range(args.rounds):
                for c in (cmds if r % 2 == 0 else list(reversed(cmds))):
                    if c.name in failed:
                        continue
                    try:
                        c.runs.append(whole.run_once(c, scratch))
                    except whole.Failed as e:
                        failed[c.name] = str(e).strip().splitlines()[-1][:80]
            for c in cmds:
                if c.name in failed:
                    print("| %s | %s | failed: %s | | | |" % (name, c.name, failed[c.name]))
                    continue
                ratio = ""
                if c is not cmds[0] and cmds[0].runs and len(c.runs) == len(cmds[0].runs):
                    m, lo, hi = whole.ratio(c, cmds[0])
                    ratio = "%.2fx (%.2f–%.2f)" % (m, lo, hi)
                print("| %s | %s | %s | %s | %s | %s |" % (
                    name, c.name, whole.show_time([x[0] for x in c.runs]), whole.show_time([x[1] for x in c.runs]),
                    whole.show_mib([x[3] for x in c.runs]), ratio))
            sys.stdout.flush()
        print()
        print("    this build: %s --column p --group-by g --threads %d [PATH] t.tsv" % (tarvel, args.threads))
        if args.against:
            print("    against:    prlimit --as=%dG %s ..." % (args.cap, args.against))
        print()


if __name__ == "__main__":
    try:
        main()
    except whole.Failed as e:
        sys.exit("many_groups.py: %s" % e)
