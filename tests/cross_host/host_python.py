"""The Python host of the cross-host comparison: fits the native doubles of a
file with tarvel.fit and writes, as JSON (null for missing), what the C host
(fit_driver.c) writes: r, k, pi0, its standard error, the criterion's root,
the estimate of the null, the q-values and the local FDR, and for the
requested ITEMS the pi0 of each q-value mode (modes), the q-values and local
FDR at a given pi0 (given), the adjusted p-values of one method (adjusted),
the search's path (path), the fit of a tally of the values made in three
pieces and of the command line's tallies of them (tally), and the fit with
the empirical null (empirical).

    host_python.py FILE GIVEN_PI0 METHOD ALPHA ITEMS
"""

import json
import math
import sys

import numpy as np

import tarvel


def number(x):
    x = float(x)
    return None if math.isnan(x) else x


def numbers(xs):
    return [number(v) for v in xs]


def figures(res):
    null = res.null
    return {"r": int(res.r), "k": int(res.k), "pi0": number(res.pi0), "pi0_se": number(res.pi0_se),
            "rmse": number(res.rmse),
            "null": {"used": null.used, "sides": int(null.sides), "centre": number(null.centre),
                     "centre_se": number(null.centre_se), "spread": number(null.spread),
                     "spread_se": number(null.spread_se)}}


def tally_fit(t):
    res = tarvel.fit(t)
    return {"r": int(res.r), "k": int(res.k), "pi0": number(res.pi0), "pi0_se": number(res.pi0_se),
            "rmse": number(res.rmse), "pi0_q": number(res.pi0_q), "n": int(t.n), "n_missing": int(t.n_missing)}


def main(path, given, method, alpha, items):
    items = set(filter(None, items.split(",")))
    p = np.fromfile(path, dtype="<f8")
    res = tarvel.fit(p)
    out = figures(res)
    out.update({"qvalues": numbers(res.qvalues), "lfdr": numbers(res.lfdr)})
    if "modes" in items:
        out["pi0_q"] = {mode: number(tarvel.fit(p, q_values=mode).pi0_q) for mode in ("safe", "adaptive", "bh")}
    if "given" in items:
        at = tarvel.fit(p, pi0=given)
        out["given"] = {"pi0": number(at.pi0_q), "qvalues": numbers(at.qvalues), "lfdr": numbers(at.lfdr)}
    if "adjusted" in items:
        out["adjusted"] = {"method": method, "alpha": alpha,
                           "values": numbers(tarvel.adjust(p, method=method, alpha=alpha))}
    if "path" in items:
        frame = res.path
        out["path"] = {"r": [int(v) for v in frame["r"]], "k": [int(v) for v in frame["k"]],
                       "criterion": numbers(frame["criterion"])}
    if "tally" in items:
        # The values in three pieces (thirds), merged, written and fitted;
        # then the command line's tallies of the same thirds, read back.
        cut = [0, len(p) // 3, 2 * len(p) // 3, len(p)]
        parts = [tarvel.Tally(key="p") for _ in range(3)]
        for i, part in enumerate(parts):
            part.add(p[cut[i]:cut[i + 1]])
        whole = parts[0].merge(parts[1]).merge(parts[2])
        tarvel.write_tallies(path + ".python.tally", [whole])
        out["tally"] = tally_fit(whole)
        read = tarvel.read_tallies(path + ".cli.tally", by_key=True)
        out["tally_read"] = tally_fit(read["p"])
    if "empirical" in items:
        e = tarvel.fit(p, null="empirical")
        out["empirical"] = figures(e)
        out["empirical"].update({"qvalues": numbers(e.qvalues), "lfdr": numbers(e.lfdr),
                                 "given_qvalues": numbers(tarvel.fit(p, null="empirical", pi0=given).qvalues)})
    json.dump(out, sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    import warnings
    warnings.simplefilter("ignore")
    main(sys.argv[1], float(sys.argv[2]), sys.argv[3], float(sys.argv[4]), sys.argv[5])
