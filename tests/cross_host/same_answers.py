"""Fits the same p-values through every host of Tarvel and requires the same
answers to the bit: r, k, pi0, its standard error, the safe q-values and the
local FDR, value for value.

    same_answers.py --work DIR --c DRIVER --cli TARVEL [--python PYTHON] [--r RSCRIPT] EXAMPLE

The samples are the bundled example (read from its text, as the command
line reads it) and a few seeded ones: few values (where the q-values are
Benjamini-Hochberg's), missing values, heavy ties with many exact 1s, and a
larger mixture.  Every host except the command line reads the same native
doubles; the command line reads a table whose numbers are written with 17
significant digits, which reads back to the same doubles.  Each host writes
one JSON document; the first host is the reference for the others.

Needs only Python's standard library (the Python host runs in the
interpreter given by --python).
"""

import argparse
import array
import json
import math
import os
import random
import struct
import subprocess
import sys


def example_values(path):
    values = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                values.extend(float(field) for field in line.split())
    return values


def seeded_samples():
    """(name, values) for the seeded samples; p of a one-sided z-test with
    shift mu is the upper tail of N(mu, 1) at a standard normal draw."""
    def upper_tail(z):
        return 0.5 * math.erfc(z / math.sqrt(2.0))

    def mixture(rng, m, pi0, mu):
        return [rng.random() if rng.random() < pi0 else upper_tail(rng.gauss(mu, 1.0)) for _ in range(m)]

    rng = random.Random(20261222)
    few = mixture(rng, 400, 0.7, 2.5)
    few[17] = float("nan")
    missing = mixture(rng, 5000, 0.85, 3.0)
    for i in rng.sample(range(len(missing)), 100):
        missing[i] = float("nan")
    ties = [round(v, 3) for v in mixture(rng, 20000, 0.9, 2.0)]
    for i in rng.sample(range(len(ties)), 1000):
        ties[i] = 1.0
    large = mixture(rng, 200000, 0.6, 2.0)
    return [("few", few), ("missing", missing), ("ties", ties), ("large", large)]


def write_doubles(path, values):
    data = array.array("d", values)
    if sys.byteorder != "little":
        data.byteswap()
    with open(path, "wb") as f:
        data.tofile(f)


def write_table(path, values):
    with open(path, "w", encoding="utf-8") as f:
        f.write("p\n")
        for v in values:
            f.write("NA\n" if math.isnan(v) else repr(v) + "\n")


def run(command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise SystemExit("cross-host: %s failed (exit %d):\n%s" % (" ".join(command), done.returncode, done.stderr))
    return done.stdout


def from_cli(cli, table):
    summary = json.loads(run([cli, "--column", "p", "--json", table]))
    lines = run([cli, "--column", "p", "--annotate", "-", table]).splitlines()
    header = lines[0].split(",")
    iq, il = header.index("q_value"), header.index("lfdr")

    def number(text):
        return None if text in ("", "NA") else float(text)

    rows = [line.split(",") for line in lines[1:]]
    return {"r": summary["r"], "k": summary["k"], "pi0": summary["pi0"], "pi0_se": summary["pi0_se"],
            "qvalues": [number(row[iq]) for row in rows], "lfdr": [number(row[il]) for row in rows]}


def bits(x):
    return None if x is None else struct.pack("<d", x)


def differences(reference, other):
    """The first few places where other differs from reference."""
    found = []
    for key in ("r", "k"):
        if reference[key] != other[key]:
            found.append("%s: %r != %r" % (key, other[key], reference[key]))
    for key in ("pi0", "pi0_se"):
        if bits(reference[key]) != bits(other[key]):
            found.append("%s: %r != %r" % (key, other[key], reference[key]))
    for key in ("qvalues", "lfdr"):
        a, b = reference[key], other[key]
        if len(a) != len(b):
            found.append("%s: %d values != %d" % (key, len(b), len(a)))
            continue
        wrong = [i for i in range(len(a)) if bits(a[i]) != bits(b[i])]
        if wrong:
            i = wrong[0]
            found.append("%s: %d of %d values differ, first at %d: %r != %r" % (key, len(wrong), len(a), i, b[i], a[i]))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", required=True, help="folder for the sample files")
    parser.add_argument("--c", required=True, help="the C host, cross_host_fit")
    parser.add_argument("--cli", required=True, help="the tarvel command line")
    parser.add_argument("--python", help="a Python interpreter that imports tarvel")
    parser.add_argument("--r", help="an Rscript whose library has the tarvel package")
    parser.add_argument("example", help="the bundled example p-values")
    args = parser.parse_args()

    here = os.path.dirname(os.path.abspath(__file__))
    samples = [("example", example_values(args.example))] + seeded_samples()
    failures = 0
    for name, values in samples:
        binary = os.path.join(args.work, name + ".f64")
        table = os.path.join(args.work, name + ".tsv")
        write_doubles(binary, values)
        write_table(table, values)
        answers = [("C", json.loads(run([args.c, binary]))), ("command line", from_cli(args.cli, table))]
        if args.python:
            answers.append(("Python", json.loads(run([args.python, os.path.join(here, "host_python.py"), binary]))))
        if args.r:
            answers.append(("R", json.loads(run([args.r, os.path.join(here, "host_r.R"), binary]))))
        reference_name, reference = answers[0]
        if len(reference["qvalues"]) != len(values):
            raise SystemExit("cross-host: the C host gave %d q-values for %d p-values"
                             % (len(reference["qvalues"]), len(values)))
        differing = 0
        for host, answer in answers[1:]:
            found = differences(reference, answer)
            if found:
                differing += 1
                print("%s, %s against %s:\n  %s" % (name, host, reference_name, "\n  ".join(found)))
        if not differing:
            print("%-8s n = %6d  r = %d, k = %2d, pi0 = %.17g, se = %.17g: the same in %s"
                  % (name, len(values), reference["r"], reference["k"], reference["pi0"], reference["pi0_se"],
                     ", ".join(host for host, _ in answers)))
        failures += differing
    if failures:
        raise SystemExit("cross-host: %d host answers differ" % failures)


if __name__ == "__main__":
    main()
