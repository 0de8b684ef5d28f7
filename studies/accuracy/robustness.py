"""Prints what the Python bindings return for the p-values in a file (one
value per line, NA for a missing one): the pi0 estimate, with any warning, or
the exception raised.  Used by study.R for the robustness table."""

import sys
import warnings

import tarvel


def main(path):
    with open(path) as f:
        values = [float("nan") if line.strip() == "NA" else float(line) for line in f if line.strip()]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            fit = tarvel.pi0(values, quiet=True)
        except Exception as e:  # the table reports whatever is raised
            print("error: %s: %s" % (type(e).__name__, e))
            return
    text = "%.4f" % fit.pi0
    for w in caught:
        text += "; warning: %s" % w.message
    print(text)


if __name__ == "__main__":
    main(sys.argv[1])
