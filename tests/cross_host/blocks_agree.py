"""The building blocks give the same answer in Python and in R: the same
value (to the bit), or a refusal with the same message of the host library.
The cases are those where the two packages once answered differently (one
refusing what the other computed, or refusing with its own words).

    blocks_agree.py PYTHON RSCRIPT

PYTHON and RSCRIPT run the installed packages.
"""

import json
import subprocess
import sys

# (Python call, R call) of one block.
CASES = [
    ("tarvel.betai(-1.0, 2.0, 0.5)", "betai(-1, 2, 0.5)"),
    ("tarvel.betai(0.0, 3.0, 0.5)", "betai(0, 3, 0.5)"),
    ("tarvel.betai(2.0, float('inf'), 0.5)", "betai(2, Inf, 0.5)"),
    ("tarvel.betai(2.0, 3.0, float('nan'))", "betai(2, 3, NaN)"),
    ("tarvel.betai(2.0, 3.0, 1.5)", "betai(2, 3, 1.5)"),
    ("tarvel.betacf(0.5, 0.5, 1.0)", "betacf(0.5, 0.5, 1)"),
    ("tarvel.Median([])", "Median(numeric(0))"),
    ("tarvel.StDev([1.0])", "StDev(1)"),
    ("tarvel.choose(0, 0)", "tarvel_choose(0, 0)"),
    ("tarvel.Bernstein_polynom(0, 3, -0.5)", "Bernstein_polynom(0, 3, -0.5)"),
    ("tarvel.Bernstein_polynom(4, 3, 0.5)", "Bernstein_polynom(4, 3, 0.5)"),
    ("tarvel.Bf([4.0, 1.0], [2.0])[0]", "Bf(c(4, 1), 2)"),
    ("tarvel.Bf([], [0.5])", "Bf(numeric(0), 0.5)"),
    ("tarvel.hk(3, 2)", "hk(3, 2)"),
    ("tarvel.mse_pi0_approx(10, 1, 2, [0.0, 1.0], [1.0, 1.0], [1.0])", "mse_pi0_approx(10, 1, 2, c(0, 1), c(1, 1), 1)"),
    ("tarvel.mse_pi0_est(10, 1, 2, None, [0.0, 0.5])", "mse_pi0_est(10, 1, 2, cdf_smooth = c(0, 0.5))"),
]

PYTHON = r'''
import json, sys, tarvel
for call in json.load(sys.stdin):
    try:
        v = float(eval(call))
        print(json.dumps(["value", "nan" if v != v else v.hex()]))
    except ValueError as e:
        # The package names the block before the library's message.
        print(json.dumps(["refused", str(e).split(": ", 1)[1]]))
'''

R = r'''
suppressMessages(library(tarvel))
calls <- readLines(file("stdin"))
for (call in calls) {
  out <- tryCatch({
    v <- eval(parse(text = call), envir = asNamespace("tarvel"))
    c("value", if (is.nan(v)) "nan" else sprintf("%a", v))
  }, tarvel_error = function(e) c("refused", conditionMessage(e)))
  cat(sprintf('["%s", "%s"]\n', out[[1L]], gsub('"', '\\\\"', out[[2L]])))
}
'''


def hex_r_to_python(text):
    # R writes hexadecimal doubles as C's %a does ("0x1.8p+1"); Python's
    # float.hex writes the same value as "0x1.8000000000000p+1".
    return text if text == "nan" else float.fromhex(text).hex()


def main(python, rscript):
    py = subprocess.run([python, "-c", PYTHON], input=json.dumps([c[0] for c in CASES]), capture_output=True,
                        text=True, check=True).stdout.splitlines()
    r = subprocess.run([rscript, "-e", R], input="\n".join(c[1] for c in CASES) + "\n", capture_output=True,
                       text=True, check=True).stdout.splitlines()
    if len(py) != len(CASES) or len(r) != len(CASES):
        sys.exit("blocks_agree: %d cases, Python answered %d, R %d" % (len(CASES), len(py), len(r)))
    bad = 0
    for (pc, rc), pl, rl in zip(CASES, py, r):
        a, b = json.loads(pl), json.loads(rl)
        if b[0] == "value":
            b[1] = hex_r_to_python(b[1])
        if a != b:
            bad += 1
            print("differ: %s -> %s; %s -> %s" % (pc, a, rc, b))
    if bad:
        sys.exit("blocks_agree: %d of %d cases differ between Python and R" % (bad, len(CASES)))
    print("blocks_agree: Python and R agree on %d cases" % len(CASES))


if __name__ == "__main__":
    main(*sys.argv[1:])
