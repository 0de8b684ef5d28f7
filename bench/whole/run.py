#!/usr/bin/env python3
"""Whole-process benchmarks of the command line and the hosts, each figure
measured side by side in one run.

Every figure times two or more commands as whole processes (page cache
warm: one untimed warm-up round first), in rounds: each round runs every
command once, in an order that alternates from round to round (A B, then
B A), so that a slow spell of the shared machine falls on both.  It prints
the median wall time, CPU time (user and system) and peak resident memory
of each command with their spread (smallest to largest), and the ratio of
each pair of commands round by round (median and spread), beside the exact
command line of each.

    bench/whole/run.py [--build DIR] [--work DIR] [--rounds N] [--quick]
                       [--n N] [--big] [--only 1,2,...] [--python CMD]
                       [--rscript CMD]

The figures (--only picks some):
  1  --group-by of 1000 groups of N / 1000 values: --threads 1 and 8
  2  --annotate of a 3-column table beside cat of what it wrote
  3  the summary of N values beside the from_chars floor (bench/floor_read.cpp),
     on 1 and 8 threads; with --big also at 10 N
  4  a gzip -6 file beside the gzread floor (bench/floor_gzread.c) and the
     ISA-L floor (bench/floor_igzip.c); a BGZF file (bgzip) on 1 and 8 threads
  5  Python: tarvel.fit_groups of N rows in 1000 groups beside pandas'
     groupby with statsmodels' fdrcorrection, and on a Dask LocalCluster
  6  --group-by of 1000, 10,000 and 100,000 groups of 3 values
  7  one fit of 10^3 values in C (tarvel_bench_fit_full); tarvel.fit beside
     statsmodels' fdrcorrection and R's tarvel() beside qvalue::qvalue()
     at 10^3 .. 10^6 values

N is 10^7 by default (--n); --quick is a smoke test on tiny sizes and two
rounds.  The data are made by the seeded generator bench/gen_pvalues.c
(tarvel_gen_pvalues of the build) into the work folder (a temporary one,
removed at the end, unless --work names one; files already there are
reused).  Python runs against the build's libraries (TARVEL_FDR_LIBRARY,
TARVEL_LIBRARY) unless --python names an interpreter with the package
installed; R figures need library(tarvel) to load in --rscript (run.sh
installs the package from the checkout).
"""

import argparse
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


class Failed(Exception):
    pass


def fmt_n(n):
    """10^7 as "1e7" for file names."""
    text = "%.0e" % n
    mant, exp = text.split("e")
    return "%se%d" % (mant, int(exp))


def sci(n):
    """A count as the text of docs/BENCHMARKS.md: 10^7, 3 * 10^5, 1000."""
    if n < 10000:
        return "%d" % n
    e = len(str(n)) - 1
    m = n // 10 ** e
    if m * 10 ** e == n:
        return "10^%d" % e if m == 1 else "%d * 10^%d" % (m, e)
    return "{:,}".format(n)


class Command:
    """One command of a figure: argv, and where its output goes."""

    def __init__(self, name, argv, stdout=None, shown=None, check=None, env=None):
        self.name = name
        self.argv = argv
        self.stdout = stdout  # a path, or None for a captured file
        self.shown = shown or " ".join(shlex.quote(a) for a in argv) + (
            " > " + shlex.quote(stdout) if stdout else "")
        self.check = check
        self.env = env
        self.runs = []  # (wall, user, sys, maxrss_kb)
        self.output = None


def run_once(cmd, scratch):
    """Wall time (from here), user and system time (the rusage of the
    process and what it waited for) and peak resident memory in KiB.  The
    command runs under GNU time, whose report gives the peak: a process
    started straight from this one would count this interpreter's resident
    set at its start (exec keeps the peak of the memory it replaces)."""
    out_path = cmd.stdout or os.path.join(scratch, "stdout")
    err_path = os.path.join(scratch, "stderr")
    peak_path = os.path.join(scratch, "peak")
    argv = ["/usr/bin/time", "-f", "%M", "-o", peak_path] + cmd.argv
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, stdout=out, stderr=err, stdin=subprocess.DEVNULL, env=cmd.env)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        with open(err_path, "rb") as f:
            tail = f.read()[-2000:].decode(errors="replace")
        raise Failed("%s exited with %d:\n%s" % (cmd.shown, proc.returncode, tail))
    with open(peak_path) as f:
        peak = int(f.read().split()[-1])
    if cmd.stdout is None:
        with open(out_path, "rb") as f:
            cmd.output = f.read()
    return wall, usage.ru_utime, usage.ru_stime, peak


def measure(cmds, rounds, scratch):
    """Runs every command once untimed, then `rounds` rounds, alternating
    the order from round to round; when the commands of a round take under
    3 s together, at least 9 rounds (short runs stray most on a busy
    machine)."""
    warm = sum(run_once(c, scratch)[0] for c in cmds)
    if warm < 3:
        rounds = max(rounds, 9)
    for r in range(rounds):
        order = cmds if r % 2 == 0 else list(reversed(cmds))
        for c in order:
            c.runs.append(run_once(c, scratch))


def med_spread(xs):
    return statistics.median(xs), min(xs), max(xs)


def unit_of(x):
    if x >= 1:
        return 1.0, "s"
    return 1e-3, "ms"


def number(x, scale):
    v = x / scale
    return "%.3g" % v if v < 100 else "%.0f" % v


def seconds(x):
    scale, unit = unit_of(x)
    return "%s %s" % (number(x, scale), unit)


def show_time(xs):
    m, lo, hi = med_spread(xs)
    scale, unit = unit_of(m)
    return "%s %s (%s–%s)" % (number(m, scale), unit, number(lo, scale), number(hi, scale))


def show_mib(kbs):
    m, lo, hi = med_spread([k / 1024 for k in kbs])
    return "%.1f MiB" % m if hi - lo < 0.05 * m + 0.5 else "%.1f MiB (%.1f–%.1f)" % (m, lo, hi)


def ratio(a, b):
    """a / b round by round: median and spread."""
    rs = [x[0] / y[0] for x, y in zip(a.runs, b.runs)]
    m, lo, hi = med_spread(rs)
    return m, lo, hi


class Report:
    def __init__(self):
        self.lines = []

    def say(self, text=""):
        print(text, flush=True)
        self.lines.append(text)

    def table(self, cmds):
        self.say("%d rounds:" % len(cmds[0].runs))
        self.say()
        self.say("| command | wall | user | system | peak memory |")
        self.say("|---|---:|---:|---:|---:|")
        for c in cmds:
            self.say("| %s | %s | %s | %s | %s |" % (
                c.name, show_time([r[0] for r in c.runs]), show_time([r[1] for r in c.runs]),
                show_time([r[2] for r in c.runs]), show_mib([r[3] for r in c.runs])))
        self.say()
        for c in cmds:
            self.say("    %-14s %s" % (c.name + ":", c.shown))
        self.say()

    def ratio(self, what, a, b, goal=None):
        m, lo, hi = ratio(a, b)
        text = "%s: %.2fx (rounds %.2f–%.2f)" % (what, m, lo, hi)
        if goal is not None:
            op, target = goal
            met = m <= target if op == "<=" else m >= target
            text += ", goal %s %.1fx: %s" % (op, target, "met" if met else "not met")
        self.say("- " + text)


class Bench:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.tarvel = os.path.join(self.build, "cli", "tarvel")
        self.gen = os.path.join(self.build, "bench", "tarvel_gen_pvalues")
        self.work = args.work
        self.scratch = os.path.join(self.work, "scratch")
        os.makedirs(self.scratch, exist_ok=True)
        self.rounds = args.rounds
        self.report = Report()
        for tool in (self.tarvel, self.gen):
            if not os.access(tool, os.X_OK):
                raise Failed("%s is missing: build the command line and the benchmarks (see docs/BENCHMARKS.md)" % tool)

    def tool(self, name):
        path = os.path.join(self.build, "bench", name)
        if not os.access(path, os.X_OK):
            raise Failed("%s is missing: build the benchmarks" % path)
        return path

    def data(self, name, gen_args, post=None):
        """The file `name` in the work folder, made by the generator (and
        then `post`, a function of the text file's path) unless present."""
        path = os.path.join(self.work, name)
        if os.path.exists(path):
            return path
        text = path if post is None else path + ".txt.part"
        with open(text + ".tmp", "wb") as out:
            subprocess.run([self.gen] + [str(a) for a in gen_args], stdout=out, check=True)
        os.replace(text + ".tmp", text)
        if post is not None:
            post(text, path + ".tmp")
            os.remove(text)
            os.replace(path + ".tmp", path)
        return path

    def gen_shown(self, gen_args, target):
        return "tarvel_gen_pvalues %s > %s" % (" ".join(str(a) for a in gen_args), target)

    def same_output(self, cmds):
        outs = {c.output for c in cmds}
        self.report.say("- the outputs of %s are %s" % (
            " and ".join(c.name for c in cmds), "identical" if len(outs) == 1 else "NOT IDENTICAL"))
        if len(outs) != 1:
            raise Failed("outputs differ")

    # 1
    def groups(self):
        n = self.args.n
        g = 1000
        say = self.report.say
        say("## 1. --group-by g: %s rows in %d groups, --threads 1 and 8" % (sci(n), g))
        say()
        for order, extra in (("shuffled", []), ("in blocks", ["--blocks"])):
            args = [n, "--groups", g] + extra
            path = self.data("groups-%s-%d%s.tsv" % (fmt_n(n), g, "-blocks" if extra else ""), args)
            say("Rows %s (`%s`, %.0f MB)." % (order, self.gen_shown(args, "t.tsv"),
                                             os.path.getsize(path) / 1e6))
            say()
            cmds = [Command("threads %d" % t, [self.tarvel, "--column", "p", "--group-by", "g", "--threads",
                                               str(t), path],
                            shown="tarvel --column p --group-by g --threads %d t.tsv" % t) for t in (1, 8)]
            measure(cmds, self.rounds, self.scratch)
            self.report.table(cmds)
            self.report.ratio("--threads 1 / --threads 8", cmds[0], cmds[1], (">=", 5))
            self.same_output(cmds)
            say()

    # 2
    def annotate(self):
        n = self.args.n
        say = self.report.say
        args = [n, "--ids", "--groups", 1000]
        path = self.data("annotate-%s.tsv" % fmt_n(n), args)
        out = os.path.join(self.work, "annotated.tsv")
        copy = os.path.join(self.work, "copy.tsv")
        say("## 2. --annotate of a 3-column table (id, g, p) beside cat of its output")
        say()
        say("%s rows (`%s`, %.0f MB); OUT, the annotated table, is written to the work folder, "
            "and `cat` copies it there." % (sci(n), self.gen_shown(args, "t.tsv"), os.path.getsize(path) / 1e6))
        say()
        cmds = []
        for t in (1, 8):
            cmds.append(Command("annotate, %d" % t, [self.tarvel, "--column", "p", "--threads", str(t),
                                                     "--annotate", out, path],
                                shown="tarvel --column p --threads %d --annotate OUT t.tsv" % t))
        cmds.append(Command("annotate by g, 8", [self.tarvel, "--column", "p", "--group-by", "g", "--threads",
                                                 "8", "--annotate", out, path],
                            shown="tarvel --column p --group-by g --threads 8 --annotate OUT t.tsv"))
        cmds.append(Command("cat", ["cat", out], stdout=copy, shown="cat OUT > copy"))
        measure(cmds, self.rounds, self.scratch)
        self.report.table(cmds)
        for c in cmds[:3]:
            self.report.ratio("%s / cat" % c.name, c, cmds[3], ("<=", 2))
        say("- OUT: %.0f MB" % (os.path.getsize(out) / 1e6))
        say()

    # 3
    def summary(self):
        say = self.report.say
        sizes = [self.args.n] + ([self.args.n * 10] if self.args.big else [])
        floor = self.tool("tarvel_floor_read")
        for n in sizes:
            path = self.data("values-%s.txt" % fmt_n(n), [n])
            say("## 3. The summary of %s values beside the from_chars floor" % sci(n))
            say()
            say("`%s` (%.0f MB)." % (self.gen_shown([n], "v.txt"), os.path.getsize(path) / 1e6))
            say()
            cmds = [Command("floor", [floor, path], shown="tarvel_floor_read v.txt")]
            for t in (1, 8):
                cmds.append(Command("threads %d" % t, [self.tarvel, "--threads", str(t), path],
                                    shown="tarvel --threads %d v.txt" % t))
            measure(cmds, self.rounds, self.scratch)
            self.report.table(cmds)
            self.report.ratio("--threads 1 / floor", cmds[1], cmds[0], ("<=", 1.2))
            self.report.ratio("--threads 8 / floor", cmds[2], cmds[0])
            self.report.ratio("--threads 1 / --threads 8", cmds[1], cmds[2], (">=", 4))
            self.same_output(cmds[1:])
            say()

    # 4
    def gzip(self):
        say = self.report.say
        n = self.args.n
        floor = self.tool("tarvel_floor_gzread")

        def gz(text, target):
            with open(target, "wb") as out:
                subprocess.run(["gzip", "-6", "-c", text], stdout=out, check=True)

        def bgz(text, target):
            with open(target, "wb") as out:
                subprocess.run(["bgzip", "-l", "6", "-c", text], stdout=out, check=True)

        say("## 4. gzip and BGZF input of %s values" % sci(n))
        say()
        plain = self.data("gzip-%s.txt.gz" % fmt_n(n), [n], gz)
        blocked = self.data("bgzf-%s.txt.gz" % fmt_n(n), [n], bgz)
        say("`%s | gzip -6 > v.txt.gz` (%.0f MB); `... | bgzip -l 6 > b.txt.gz` (%.0f MB)." % (
            self.gen_shown([n], "").rstrip(" >"), os.path.getsize(plain) / 1e6, os.path.getsize(blocked) / 1e6))
        say()
        # ISA-L's inflate, which the command line reads gzip with, beside
        # zlib's gzread when the build has it.
        igzip = os.path.join(self.build, "bench", "tarvel_floor_igzip")
        igzip = igzip if os.access(igzip, os.X_OK) else None
        for label, path, name in (("gzip", plain, "v.txt.gz"), ("BGZF", blocked, "b.txt.gz")):
            cmds = [Command("gzread floor", [floor, path], shown="tarvel_floor_gzread " + name)]
            if igzip:
                cmds.append(Command("ISA-L floor", [igzip, path], shown="tarvel_floor_igzip " + name))
            runs = []
            for t in (1, 8):
                runs.append(Command("%s, %d" % (label, t), [self.tarvel, "--threads", str(t), path],
                                    shown="tarvel --threads %d %s" % (t, name)))
            measure(cmds + runs, self.rounds, self.scratch)
            self.report.table(cmds + runs)
            self.report.ratio("%s, --threads 1 / gzread floor" % label, runs[0], cmds[0],
                              ("<=", 1.2) if label == "gzip" else None)
            self.report.ratio("%s, --threads 8 / gzread floor" % label, runs[1], cmds[0])
            if igzip:
                self.report.ratio("%s, --threads 1 / ISA-L floor" % label, runs[0], cmds[1])
                self.report.ratio("%s, --threads 8 / ISA-L floor" % label, runs[1], cmds[1])
            self.report.ratio("%s, --threads 1 / --threads 8" % label, runs[0], runs[1],
                              (">=", 4) if label == "BGZF" else None)
            self.same_output(runs)
            say()

    # 6
    def many_groups(self):
        say = self.report.say
        say("## 6. --group-by g with groups of 3 values")
        say()
        cmds = []
        counts = (1000, 10000, 100000) if not self.args.quick else (100, 1000)
        for g in counts:
            args = [3 * g, "--groups", g]
            path = self.data("small-groups-%d.tsv" % g, args)
            cmds.append(Command("%s groups" % "{:,}".format(g),
                                [self.tarvel, "--column", "p", "--group-by", "g", "--threads", "8", path],
                                shown="tarvel --column p --group-by g --threads 8 t%d.tsv  # %s" % (
                                    g, self.gen_shown(args, "t%d.tsv" % g))))
        measure(cmds, self.rounds, self.scratch)
        self.report.table(cmds)
        m = statistics.median(r[0] for r in cmds[-1].runs)
        say("- %s: %s, goal < 5 s: %s" % (cmds[-1].name, seconds(m), "met" if m < 5 else "not met"))
        say()

    # 5 and 7 (Python), 7 (C and R)
    def python_env(self):
        env = dict(os.environ)
        if self.args.python is None:
            env["PYTHONPATH"] = os.path.join(ROOT, "bindings", "python") + (
                os.pathsep + env["PYTHONPATH"] if env.get("PYTHONPATH") else "")
            env["TARVEL_FDR_LIBRARY"] = os.path.join(self.build, "fdr", "libtarvel_fdr.so")
            env["TARVEL_LIBRARY"] = os.path.join(self.build, "libtarvel.so")
        return env

    def host_script(self, argv, env=None):
        shown = " ".join(shlex.quote(a) for a in argv).replace(ROOT + "/", "").replace(self.work, "WORK")
        if self.args.python is not None:
            shown = shown.replace(shlex.quote(self.args.python), "python3")
        self.report.say("    " + shown)
        self.report.say()
        proc = subprocess.run(argv, env=env, stdout=subprocess.PIPE, text=True)
        for line in proc.stdout.splitlines():
            self.report.say(line)
        if proc.returncode != 0:
            raise Failed("%s exited with %d" % (argv[0], proc.returncode))
        self.report.say()

    def python_groups(self):
        say = self.report.say
        say("## 5. Python: tarvel.fit_groups beside pandas and statsmodels, and on Dask")
        say()
        python = self.args.python or "/usr/bin/python3"
        self.host_script([python, os.path.join(HERE, "hosts.py"), "groups", "--n", str(self.args.n),
                          "--groups", "1000", "--rounds", str(self.rounds)]
                         + (["--quick"] if self.args.quick else []), self.python_env())

    def fits(self):
        say = self.report.say
        say("## 7. One fit: C at 10^3; Python and R beside their peers")
        say()
        sizes = ["1e3", "1e4", "1e5", "1e6"] if not self.args.quick else ["1e3", "1e4"]
        full = self.tool("tarvel_bench_fit_full")
        argv = [full, "--benchmark_filter=^full/n:1000$", "--benchmark_repetitions=%d" % max(self.rounds, 5),
                "--benchmark_report_aggregates_only=true"]
        say("    tarvel_bench_fit_full %s" % " ".join(argv[1:]))
        say()
        proc = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=True)
        for line in proc.stdout.splitlines():
            if line.startswith("full/"):
                say("    " + line)
        say()
        samples = os.path.join(self.work, "samples")
        subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "bench", "peers", "make_samples.py"), samples]
                       + sizes, check=True)
        python = self.args.python or "/usr/bin/python3"
        self.host_script([python, os.path.join(HERE, "hosts.py"), "fits", "--samples", samples,
                          "--rounds", str(self.rounds)] + sizes, self.python_env())
        rscript = self.args.rscript
        probe = subprocess.run([rscript, "-e", "suppressMessages({library(tarvel); library(qvalue)})"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if probe.returncode != 0:
            say("R: library(tarvel) or library(qvalue) does not load in %s; R not measured "
                "(bench/whole/run.sh installs the package)." % rscript)
            say()
            return
        self.host_script([rscript, os.path.join(HERE, "hosts.R"), samples, str(self.rounds)] + sizes)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--work", default=None)
    ap.add_argument("--rounds", type=int, default=None, help="timed rounds per figure (default 5, --quick 2)")
    ap.add_argument("--n", type=float, default=None, help="rows of the large tables (default 10^7)")
    ap.add_argument("--big", action="store_true", help="figure 3 also at 10 times --n")
    ap.add_argument("--quick", action="store_true", help="a smoke test: tiny sizes, two rounds")
    ap.add_argument("--only", default="1,2,3,4,5,6,7")
    ap.add_argument("--python", default=None)
    ap.add_argument("--rscript", default="Rscript")
    args = ap.parse_args()
    args.n = int(args.n if args.n is not None else (2e4 if args.quick else 1e7))
    args.rounds = args.rounds or (2 if args.quick else 5)
    temporary = args.work is None
    if temporary:
        args.work = tempfile.mkdtemp(prefix="tarvel-bench-")
    else:
        os.makedirs(args.work, exist_ok=True)
    try:
        bench = Bench(args)
        say = bench.report.say
        say("# Whole-process figures: %d timed rounds each (at least 9 where a round takes under 3 s), "
            "after a warm-up round" % args.rounds)
        say()
        say("Medians, and in brackets the smallest and largest of the rounds; ratios round by round.")
        say()
        figures = {"1": bench.groups, "2": bench.annotate, "3": bench.summary, "4": bench.gzip,
                   "5": bench.python_groups, "6": bench.many_groups, "7": bench.fits}
        for f in args.only.split(","):
            start = time.perf_counter()
            figures[f.strip()]()
            say("(figure %s: %.0f s; load average %.1f, %.1f, %.1f at its end)" % (
                (f.strip(), time.perf_counter() - start) + os.getloadavg()))
            say()
    except Failed as e:
        print("run.py: %s" % e, file=sys.stderr)
        return 1
    finally:
        if temporary:
            shutil.rmtree(args.work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
