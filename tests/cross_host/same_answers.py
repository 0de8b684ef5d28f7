"""Fits the same p-values through every host of Tarvel and requires the same
answers to the bit: r, k, pi0, its standard error, the criterion's root
(rmse), the estimate of the null (sides, centre, spread and their standard
errors), the safe q-values and the local FDR, value for value, and for each
of the --items: the pi0 the
q-values of each mode use (modes), the q-values, local FDR and reported pi0
at a given pi0 (given), the adjusted p-values of one method (adjusted), and
the search's path, every (r, k) and criterion (path), and the fit of the
values' tally made in three pieces and of the command line's tallies of the
same pieces read back (tally), with the written tallies of every host the
same bytes as the command line's tally of the whole table, and the fit with
the empirical null, its q-values and local FDR, and its q-values at the given
pi0 (empirical).

    same_answers.py --work DIR --c DRIVER --cli TARVEL [--python PYTHON] [--r RSCRIPT]
                    [--items modes,given,adjusted,path,tally,empirical] EXAMPLE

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


ITEMS = ("modes", "given", "adjusted", "path", "tally", "empirical")
# Compared when --items is not given: everything.
DEFAULT_ITEMS = ITEMS
MODES = ("safe", "adaptive", "bh")


def cli_tallies(cli, work, name, values):
    """The command line's tallies of the thirds of values, one record after
    another in NAME.f64.cli.tally (what the other hosts read back), and of
    the whole table in NAME.whole.tally; the paths of the thirds' files."""
    cut = [0, len(values) // 3, 2 * len(values) // 3, len(values)]
    parts = []
    for i in range(3):
        table = os.path.join(work, "%s.part%d.tsv" % (name, i + 1))
        write_table(table, values[cut[i]:cut[i + 1]])
        parts.append(os.path.join(work, "%s.part%d.tally" % (name, i + 1)))
        run([cli, "--column", "p", "--tally-out", parts[-1], table])
    with open(os.path.join(work, name + ".f64.cli.tally"), "wb") as out:
        for part in parts:
            with open(part, "rb") as f:
                out.write(f.read())
    run([cli, "--column", "p", "--tally-out", os.path.join(work, name + ".whole.tally"),
         os.path.join(work, name + ".tsv")])
    return parts


def from_cli(cli, table, items, given, method, alpha, tallies=None):
    base = [cli, "--column", "p"]

    def number(text):
        return None if text in ("", "NA") else float(text)

    def annotated(options, names):
        lines = run(base + options + ["--annotate", "-", table]).splitlines()
        header = lines[0].split(",")
        rows = [line.split(",") for line in lines[1:]]
        return [[number(row[header.index(name)]) for row in rows] for name in names]

    def figures(summary):
        null = dict(summary["null"])
        null["sides"] = null["sides"] or 0  # null in JSON when the sample gives no estimate
        return {"r": summary["r"], "k": summary["k"], "pi0": summary["pi0"], "pi0_se": summary["pi0_se"],
                "rmse": summary["rmse"], "null": null}

    summary = json.loads(run(base + ["--json", table]))
    q, lfdr = annotated([], ["q_value", "lfdr"])
    out = figures(summary)
    out.update({"qvalues": q, "lfdr": lfdr})
    if "modes" in items:
        out["pi0_q"] = {mode: json.loads(run(base + ["--q-values", mode, "--json", table]))["pi0_q"]
                        for mode in MODES}
    if "given" in items:
        at = json.loads(run(base + ["--pi0", repr(given), "--json", table]))
        q, lfdr = annotated(["--pi0", repr(given)], ["q_value", "lfdr"])
        out["given"] = {"pi0": at["pi0_q"], "qvalues": q, "lfdr": lfdr}
    if "adjusted" in items:
        # The alpha of the two-stage procedure is the FDR level.
        values, = annotated(["--adjust", method, "--fdr", repr(alpha)], ["p_" + method])
        out["adjusted"] = {"method": method, "alpha": alpha, "values": values}
    if "tally" in items:
        fitted = json.loads(run([cli] + [arg for part in tallies for arg in ("--tally", part)] + ["--json"]))
        out["tally"] = {key: fitted[key] for key in ("r", "k", "pi0", "pi0_se", "rmse", "pi0_q", "n", "n_missing")}
        out["tally_read"] = out["tally"]
    if "empirical" in items:
        empirical = ["--null", "empirical"]
        out["empirical"] = figures(json.loads(run(base + empirical + ["--json", table])))
        q, lfdr = annotated(empirical, ["q_value", "lfdr"])
        given_q, = annotated(empirical + ["--pi0", repr(given)], ["q_value"])
        out["empirical"].update({"qvalues": q, "lfdr": lfdr, "given_qvalues": given_q})
    if "path" in items:
        path = summary["path"]
        out["path"] = {"r": [point["r"] for point in path], "k": [point["k"] for point in path],
                       "criterion": [point["criterion"] for point in path]}
    return out


def bits(x):
    return None if x is None else struct.pack("<d", float(x))


def differences(reference, other, where=""):
    """The places where other differs from reference: ints and strings
    exactly, other numbers to the bit, lists value for value (the first
    differing position of each), objects key for key."""
    found = []
    if isinstance(reference, dict):
        if not isinstance(other, dict) or sorted(reference) != sorted(other):
            return ["%s: keys %s != %s" % (where or "document", sorted(other) if isinstance(other, dict) else other,
                                           sorted(reference))]
        for key in reference:
            found += differences(reference[key], other[key], (where + "." if where else "") + key)
    elif isinstance(reference, list):
        if not isinstance(other, list) or len(reference) != len(other):
            return ["%s: %s values != %d" % (where, len(other) if isinstance(other, list) else other, len(reference))]
        wrong = [i for i in range(len(reference)) if differences(reference[i], other[i])]
        if wrong:
            i = wrong[0]
            found.append("%s: %d of %d values differ, first at %d: %r != %r"
                         % (where, len(wrong), len(reference), i, other[i], reference[i]))
    elif isinstance(reference, (bool, str)) or reference is None:
        if reference != other:
            found.append("%s: %r != %r" % (where, other, reference))
    elif isinstance(reference, int) and where.split(".")[-1] in ("r", "k"):
        if not isinstance(other, int) or isinstance(other, bool) or other != reference:
            found.append("%s: %r != %r" % (where, other, reference))
    elif other is None or isinstance(other, (str, list, dict)) or bits(reference) != bits(other):
        found.append("%s: %r != %r" % (where, other, reference))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", required=True, help="folder for the sample files")
    parser.add_argument("--c", required=True, help="the C host, cross_host_fit")
    parser.add_argument("--cli", required=True, help="the tarvel command line")
    parser.add_argument("--python", help="a Python interpreter that imports tarvel")
    parser.add_argument("--r", help="an Rscript whose library has the tarvel package")
    parser.add_argument("--items", default=",".join(DEFAULT_ITEMS),
                        help="what is compared beyond the fit, of %s (default: %s)"
                        % (", ".join(ITEMS), ", ".join(DEFAULT_ITEMS) or "none"))
    parser.add_argument("--given-pi0", type=float, default=0.9, help="the given pi0 of the item 'given'")
    parser.add_argument("--method", default="TSBH", help="the method of the item 'adjusted'")
    parser.add_argument("--alpha", type=float, default=0.1, help="the alpha of the item 'adjusted'")
    parser.add_argument("example", help="the bundled example p-values")
    args = parser.parse_args()
    items = [item for item in args.items.split(",") if item]
    unknown = sorted(set(items) - set(ITEMS))
    if unknown:
        parser.error("--items: unknown %s; the items are %s" % (", ".join(unknown), ", ".join(ITEMS)))
    extra = [repr(args.given_pi0), args.method, repr(args.alpha), ",".join(items)]

    here = os.path.dirname(os.path.abspath(__file__))
    samples = [("example", example_values(args.example))] + seeded_samples()
    failures = 0
    for name, values in samples:
        binary = os.path.join(args.work, name + ".f64")
        table = os.path.join(args.work, name + ".tsv")
        write_doubles(binary, values)
        write_table(table, values)
        tallies = cli_tallies(args.cli, args.work, name, values) if "tally" in items else None
        answers = [("C", json.loads(run([args.c, binary] + extra))),
                   ("command line", from_cli(args.cli, table, items, args.given_pi0, args.method, args.alpha,
                                             tallies))]
        if args.python:
            answers.append(("Python", json.loads(run([args.python, os.path.join(here, "host_python.py"), binary]
                                                     + extra))))
        if args.r:
            answers.append(("R", json.loads(run([args.r, os.path.join(here, "host_r.R"), binary] + extra))))
        reference_name, reference = answers[0]
        if len(reference["qvalues"]) != len(values):
            raise SystemExit("cross-host: the C host gave %d q-values for %d p-values"
                             % (len(reference["qvalues"]), len(values)))
        differing = 0
        if "tally" in items:
            # The tally's fit is the fit of the values; every host's written
            # tally is the command line's tally of the whole table, byte for
            # byte.
            whole = {key: reference[key] for key in ("r", "k", "pi0", "pi0_se", "rmse")}
            whole["pi0_q"] = reference.get("pi0_q", {}).get("safe", reference["tally"]["pi0_q"])
            for field in ("tally", "tally_read"):
                found = differences(whole, {key: reference[field][key] for key in whole})
                if found:
                    differing += 1
                    print("%s, the C host's %s against its fit of the values:\n  %s"
                          % (name, field, "\n  ".join(found)))
            with open(os.path.join(args.work, name + ".whole.tally"), "rb") as f:
                expected = f.read()
            for host, suffix in (("C", "c"), ("Python", "python"), ("R", "r")):
                written = binary + "." + suffix + ".tally"
                if (host == "Python" and not args.python) or (host == "R" and not args.r):
                    continue
                with open(written, "rb") as f:
                    if f.read() != expected:
                        differing += 1
                        print("%s: the %s host's written tally differs from the command line's" % (name, host))
        for host, answer in answers[1:]:
            found = differences(reference, answer)
            if found:
                differing += 1
                print("%s, %s against %s:\n  %s" % (name, host, reference_name, "\n  ".join(found)))
        if not differing:
            more = ""
            if "modes" in items:
                more += ", pi0_q %s" % "/".join("%.6g" % reference["pi0_q"][mode] for mode in MODES)
            if "path" in items:
                more += ", path of %d" % len(reference["path"]["k"])
            if "tally" in items:
                more += ", tally of %d bytes" % os.path.getsize(os.path.join(args.work, name + ".whole.tally"))
            if "empirical" in items:
                e = reference["empirical"]
                null = e["null"]
                estimate = "no estimate" if not null["sides"] else "%d-sided, centre %.4g, spread %.4g" % (
                    null["sides"], null["centre"], null["spread"])
                more += ", setting empirical (%s; used %s): pi0 = %.6g" % (estimate, null["used"], e["pi0"])
            print("%-8s n = %6d  r = %d, k = %2d, pi0 = %.17g, se = %.17g%s: the same in %s"
                  % (name, len(values), reference["r"], reference["k"], reference["pi0"], reference["pi0_se"], more,
                     ", ".join(host for host, _ in answers)))
        failures += differing
    print("compared: the fit%s" % "".join(", " + item for item in items))
    left_out = [item for item in ITEMS if item not in items]
    if left_out:
        print("not compared: %s" % ", ".join(left_out))
    if failures:
        raise SystemExit("cross-host: %d host answers differ" % failures)


if __name__ == "__main__":
    main()
