#!/usr/bin/env python3
"""What --annotate pays for writing its table, as whole processes side by
side (the rounds, medians and ratios of run.py, whose helpers this uses).

    bench/whole/annotate_output.py [--build DIR] [--work DIR] [--rounds N]
                                   [--n N] [--quick]

On the table of run.py's figure 2 (N rows of id, g, p; 10^7 by default) it
times, alternating from round to round:
  - the summary with --fdr alone: the read and the fit, which --annotate
    does too before it writes a byte (the floor under its time);
  - --annotate OUT, on the default threads and on --threads 1;
  - cat OUT > copy: the cost of writing that many bytes to a file;
  - --annotate OUT.gz on --threads 1 and 8, beside gzip -1 of OUT (the
    same level) into a file.
The outputs of the .gz commands are checked to inflate to OUT.
"""

import argparse
import gzip
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run  # noqa: E402  (bench/whole/run.py)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(run.ROOT, "build"))
    ap.add_argument("--work", default=None)
    ap.add_argument("--rounds", type=int, default=None, help="timed rounds (default 5, --quick 2)")
    ap.add_argument("--n", type=float, default=None, help="rows of the table (default 10^7)")
    ap.add_argument("--quick", action="store_true", help="a smoke test: 2 * 10^4 rows, two rounds")
    args = ap.parse_args()
    args.n = int(args.n if args.n is not None else (2e4 if args.quick else 1e7))
    args.rounds = args.rounds or (2 if args.quick else 5)
    temporary = args.work is None
    args.work = tempfile.mkdtemp(prefix="tarvel-bench-") if temporary else args.work
    os.makedirs(args.work, exist_ok=True)
    try:
        bench = run.Bench(args)
        say = bench.report.say
        gen_args = [args.n, "--ids", "--groups", 1000]
        table = bench.data("annotate-%s.tsv" % run.fmt_n(args.n), gen_args)
        out = os.path.join(args.work, "annotated.tsv")
        copy = os.path.join(args.work, "copy.tsv")
        say("# --annotate's output beside cat and gzip -1: %d timed rounds after a warm-up round" % args.rounds)
        say()
        say("%s rows (`%s`, %.0f MB); OUT is written to the work folder." % (
            run.sci(args.n), bench.gen_shown(gen_args, "t.tsv"), os.path.getsize(table) / 1e6))
        say()
        tarvel = bench.tarvel
        cmds = [
            run.Command("read and fit", [tarvel, "--column", "p", "--fdr", "0.05", table],
                        shown="tarvel --column p --fdr 0.05 t.tsv"),
            run.Command("annotate", [tarvel, "--column", "p", "--annotate", out, table],
                        shown="tarvel --column p --annotate OUT t.tsv"),
            run.Command("annotate, 1", [tarvel, "--column", "p", "--threads", "1", "--annotate", out, table],
                        shown="tarvel --column p --threads 1 --annotate OUT t.tsv"),
            run.Command("cat", ["cat", out], stdout=copy, shown="cat OUT > copy"),
            run.Command(".gz, 1", [tarvel, "--column", "p", "--threads", "1", "--annotate", out + ".1.gz", table],
                        shown="tarvel --column p --threads 1 --annotate OUT.gz t.tsv"),
            run.Command(".gz, 8", [tarvel, "--column", "p", "--threads", "8", "--annotate", out + ".8.gz", table],
                        shown="tarvel --column p --threads 8 --annotate OUT.gz t.tsv"),
            run.Command("gzip -1", ["gzip", "-1", "-c", out], stdout=copy + ".gz", shown="gzip -1 -c OUT > copy.gz"),
        ]
        # OUT must exist before cat and gzip first run.
        run.run_once(cmds[1], bench.scratch)
        run.measure(cmds, args.rounds, bench.scratch)
        bench.report.table(cmds)
        r = bench.report
        r.ratio("annotate / cat", cmds[1], cmds[3], ("<=", 2))
        r.ratio("annotate, 1 / cat", cmds[2], cmds[3])
        r.ratio("read and fit / cat", cmds[0], cmds[3])
        r.ratio(".gz, 8 / gzip -1", cmds[5], cmds[6])
        r.ratio(".gz, 1 / gzip -1", cmds[4], cmds[6])
        with open(out, "rb") as f:
            plain = f.read()
        for name in (out + ".1.gz", out + ".8.gz"):
            with gzip.open(name, "rb") as f:
                if f.read() != plain:
                    raise run.Failed("%s does not inflate to OUT" % name)
        say("- OUT: %.0f MB; OUT.gz: %.0f MB (gzip -1: %.0f MB); both .gz inflate to OUT" % (
            len(plain) / 1e6, os.path.getsize(out + ".8.gz") / 1e6, os.path.getsize(copy + ".gz") / 1e6))
        say("- load average at the end: %.1f, %.1f, %.1f" % os.getloadavg())
    except run.Failed as e:
        print("annotate_output.py: %s" % e, file=sys.stderr)
        return 1
    finally:
        if temporary:
            shutil.rmtree(args.work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
