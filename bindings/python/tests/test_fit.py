"""tarvel.fit and tarvel.qvalues on the host library, against the command line."""

import csv
import io
import json
import math
import subprocess

import pytest

import tarvel


np = pytest.importorskip("numpy")

NAN = float("nan")
FIELDS = ("r", "k", "pi0", "pi0_raw", "pi0_se", "rmse", "mse", "pi0_q", "pi0_q_reason", "n", "n_missing")
NULL_FIELDS = ("sides", "centre", "centre_se", "spread", "spread_se")


def same_null(a, b):
    """Two NullEstimates alike, NaN equal to NaN."""
    return a.used == b.used and all(x == y or (x != x and y != y) for x, y in zip(a[1:], b[1:]))


def run_cli(cli, options, path):
    proc = subprocess.run([cli, *options, str(path)], capture_output=True, text=True, check=True)
    return proc.stdout


@pytest.mark.parametrize("count", [None, 300])
def test_fit_equals_the_command_line(cli, tmp_path, example_pvalues, count):
    # The whole example, and a part small enough to raise warnings.
    p = example_pvalues[:count]
    path = tmp_path / "p.txt"
    path.write_text("".join("%r\n" % v for v in p))
    doc = json.loads(run_cli(cli, ["--json", "--fdr", "0.05"], path))
    res = tarvel.fit(p)
    assert {f: getattr(res, f) for f in FIELDS} == {f: doc[f] for f in FIELDS}
    assert res.warnings == tuple((w["name"], w["text"]) for w in doc["warnings"])
    assert bool(res.warnings) == (count is not None)
    chosen = res.significant(0.05)
    assert int(chosen.sum()) == doc["fdr"]["discoveries"]
    largest = np.asarray(p)[chosen].max() if chosen.any() else None
    assert (float(largest) if largest is not None else None) == doc["fdr"]["largest_p"]
    with pytest.raises(AttributeError):
        res.pi0 = 0.5
    with pytest.raises(ValueError):
        res.qvalues[0] = 0.0  # read-only


def test_qvalues_and_lfdr_equal_the_annotated_table(cli, tmp_path, example_pvalues):
    p = example_pvalues[:40]
    path = tmp_path / "in.csv"
    path.write_text("id,p\n" + "".join("v%d,%r\n" % (i, v) for i, v in enumerate(p)))
    rows = list(csv.DictReader(io.StringIO(run_cli(cli, ["--column", "p", "--annotate", "-"], path)
                                           .split("\nr = ")[0])))
    res = tarvel.fit(p)
    assert [float(r["q_value"]) for r in rows] == list(res.qvalues)
    assert [float(r["lfdr"]) for r in rows] == list(res.lfdr)
    # Fewer than 1000 values: the safe q-values are Benjamini-Hochberg's.
    assert res.pi0_q == 1.0 and "few_values" in dict(res.warnings)
    assert list(tarvel.qvalues(p)) == list(res.qvalues)


def test_qvalues_with_a_given_pi0_equal_a_plain_implementation(example_pvalues):
    p = example_pvalues[:500] + [example_pvalues[3]] * 3  # ties
    pi0 = 0.8116272465405885
    m = len(p)
    order = sorted(range(m), key=lambda i: p[i])
    expected = [0.0] * m
    running = 1.0
    for j in range(m - 1, -1, -1):
        running = min(running, ((pi0 * m) * p[order[j]]) / (j + 1))
        expected[order[j]] = running
    # Equal p share the q of the last of them.
    for i in range(m):
        expected[i] = min(expected[k] for k in range(m) if p[k] == p[i])
    assert list(tarvel.qvalues(p, pi0=pi0)) == expected


BAD = [
    ("a string", ("0.1, 0.2",), {}, TypeError, "str"),
    ("bytes", (b"\x01",), {}, TypeError, "bytes"),
    ("a str value", ([0.1, "0.2"],), {}, TypeError, r"p\[1\].*'0.2'"),
    ("a bool value", ([0.1, True],), {}, TypeError, r"p\[1\].*bool"),
    ("a bool array", (np.array([True, False]),), {}, TypeError, "bool"),
    ("complex values", (np.array([0.1 + 0j]),), {}, TypeError, "complex"),
    ("a complex value", ([0.1, 0.2j],), {}, TypeError, "complex"),
    ("an object", ([object()],), {}, TypeError, "object"),
    ("a scalar", (0.5,), {}, TypeError, "sequence"),
    ("2-D", (np.full((3, 2), 0.5),), {}, ValueError, r"one-dimensional.*\(3, 2\)"),
    ("above 1", ([0.2, 1.5],), {}, ValueError, r"p\[1\] = 1.5"),
    ("negative", ([-0.1],), {}, ValueError, r"p\[0\] = -0.1"),
    ("infinite", ([0.2, math.inf],), {}, ValueError, r"p\[1\]"),
    ("empty", ([],), {}, ValueError, "no values"),
    ("only missing", ([NAN, None],), {}, ValueError, "no values"),
    ("r_start below its range", ([0.5],), {"r_start": 1}, ValueError, r"r_start = 1: must be 2"),
    ("r_start above k_start", ([0.5],), {"r_start": 11}, ValueError, r"r_start = 11"),
    ("k_start huge", ([0.5],), {"k_start": 2**80}, ValueError, "k_start"),
    ("k_limit float", ([0.5],), {"k_limit": 50.0}, TypeError, "k_limit must be an int"),
    ("patience bool", ([0.5],), {"patience": True}, TypeError, "patience must be an int"),
    ("k_start str", ([0.5],), {"k_start": "10"}, TypeError, "k_start must be an int"),
    ("criterion unknown", ([0.5],), {"criterion": "exact"}, ValueError, "criterion"),
    ("criterion number", ([0.5],), {"criterion": 1}, TypeError, "criterion must be a str"),
    ("criterion digits", ([0.5],), {"criterion": "1"}, ValueError, "criterion"),
    ("heights unknown", ([0.5],), {"heights": "rough"}, ValueError, "heights"),
    ("heights a bool", ([0.5],), {"heights": True}, TypeError, "heights must be a str"),
    ("q_values unknown", ([0.5],), {"q_values": "storey"}, ValueError, "q_values = 'storey'.*safe, adaptive or bh"),
    ("q_values a number", ([0.5],), {"q_values": 2}, TypeError, "q_values must be a str"),
    ("pi0 and q_values", ([0.5],), {"pi0": 0.5, "q_values": "bh"}, ValueError, "give one of them"),
    ("pi0 zero", ([0.5],), {"pi0": 0.0}, ValueError, "pi0 = 0"),
    ("pi0 above 1", ([0.5],), {"pi0": 1.5}, ValueError, "pi0 = 1.5"),
    ("pi0 a str", ([0.5],), {"pi0": "0.5"}, TypeError, "pi0 must be a real number"),
    ("truncated_at zero", ([0.5],), {"truncated_at": 0.0}, ValueError, r"truncated_at = 0\.0.*\(0, 1\]"),
    ("truncated_at NaN", ([0.5],), {"truncated_at": NAN}, ValueError, "truncated_at = nan"),
    ("truncated_at a bool", ([0.5],), {"truncated_at": True}, TypeError, "truncated_at must be a real number"),
    ("p above truncated_at", ([0.01, NAN, 0.2],), {"truncated_at": 0.1}, ValueError, r"p\[2\] = 0\.2.*0\.1"),
]


@pytest.mark.parametrize("args, kwargs, exc, message", [c[1:] for c in BAD], ids=[c[0] for c in BAD])
def test_bad_input_is_refused(args, kwargs, exc, message):
    with pytest.raises(exc, match=message):
        tarvel.fit(*args, **kwargs)
    if not kwargs and message != "no values":  # q-values of no values are no values
        with pytest.raises(exc, match=message):
            tarvel.qvalues(*args, pi0=0.5)


@pytest.mark.parametrize("pi0, exc", [(0.0, ValueError), (1.5, ValueError), (NAN, ValueError),
                                      ("0.5", TypeError), (True, TypeError)])
def test_bad_pi0_and_alpha_are_refused(pi0, exc):
    with pytest.raises(exc):
        tarvel.qvalues([0.1, 0.2], pi0=pi0)
    with pytest.raises(exc):
        tarvel.fit([0.1, 0.2]).significant(pi0)


def _check_missing(res, clean, missing):
    assert (res.n, res.n_missing) == (clean.n, len(missing))
    assert (res.r, res.k, res.pi0, res.pi0_se) == (clean.r, clean.k, clean.pi0, clean.pi0_se)
    for name in ("qvalues", "lfdr"):
        got = np.asarray(getattr(res, name))
        assert np.isnan(got[missing]).all()
        assert list(np.delete(got, missing)) == list(getattr(clean, name))
    assert not np.asarray(res.significant(1.0))[missing].any()


def test_missing_values_are_left_out_and_give_nan(example_pvalues):
    clean = tarvel.fit(example_pvalues[:2000])
    holey = list(example_pvalues[:2000])
    for at, v in ((0, NAN), (10, None), (2001, np.nan)):
        holey.insert(at, v)
    _check_missing(tarvel.fit(holey), clean, [0, 10, 2001])
    masked = np.ma.masked_array(np.r_[0.5, example_pvalues[:2000], 7.0], mask=[True] + [False] * 2000 + [True])
    _check_missing(tarvel.fit(masked), clean, [0, 2001])


def test_pandas_series_in_gives_series_out(example_pvalues):
    pd = pytest.importorskip("pandas")
    values = [pd.NA] + example_pvalues[:2000]
    s = pd.Series(values, index=["x%d" % i for i in range(len(values))], dtype="Float64")
    res = tarvel.fit(s)
    _check_missing(res, tarvel.fit(example_pvalues[:2000]), [0])
    for out in (res.qvalues, res.lfdr, res.significant(0.05), tarvel.qvalues(s, pi0=0.9)):
        assert isinstance(out, pd.Series) and out.index.equals(s.index)
    with pytest.raises(TypeError):
        tarvel.fit(pd.Series([True, False]))


def test_a_fit_pickles_and_copies_to_the_same_bits(example_pvalues):
    import copy
    import pickle
    import warnings

    pd = pytest.importorskip("pandas")
    for p, kwargs in ((example_pvalues[:300] + [None], {"criterion": "direct", "q_values": "bh"}),
                      (pd.Series(example_pvalues[:2000], index=range(5, 2005)), {"k_start": 20}),
                      (example_pvalues[:3000], {"null": "empirical", "pi0": 0.9})):
        res = tarvel.fit(p, **kwargs)
        with warnings.catch_warnings():
            warnings.simplefilter("error", tarvel.FitWarning)  # not issued again
            for other in (pickle.loads(pickle.dumps(res)), copy.deepcopy(res)):
                assert {f: getattr(other, f) for f in FIELDS + ("warnings", "settings", "q_values")} == \
                    {f: getattr(res, f) for f in FIELDS + ("warnings", "settings", "q_values")}
                assert same_null(other.null, res.null)
                for name in ("qvalues", "lfdr"):
                    mine, theirs = getattr(res, name), getattr(other, name)
                    assert type(mine) is type(theirs)
                    assert np.asarray(theirs).tobytes() == np.asarray(mine).tobytes()
                if isinstance(p, pd.Series):
                    assert other.qvalues.index.equals(p.index)
                assert other.summary() == res.summary()


@pytest.mark.parametrize("q_values, pi0_of", [
    ("safe", lambda res: res.pi0_q), ("adaptive", lambda res: res.pi0), ("bh", lambda res: 1.0),
    ("ADAPTIVE", lambda res: res.pi0),  # the library parses names without regard to case
])
def test_pi0_q_is_the_pi0_the_qvalues_used(example_pvalues, q_values, pi0_of):
    res = tarvel.fit(example_pvalues, q_values=q_values)
    safe = tarvel.fit(example_pvalues)
    assert res.q_values == q_values.lower()
    assert res.pi0_q == pi0_of(safe if q_values == "safe" else res)
    assert res.qvalues.tolist() == tarvel.qvalues(example_pvalues, pi0=res.pi0_q).tolist()
    assert isinstance(res.pi0_q_reason, str) and res.pi0_q_reason
    assert ("pi0 = %.4f, %s" % (res.pi0_q, res.pi0_q_reason)) in res.summary()
    # The whole example: the three modes use three different pi0.
    assert len({tarvel.fit(example_pvalues, q_values=m).pi0_q for m in ("safe", "adaptive", "bh")}) == 3


def test_a_given_pi0_sets_the_qvalues_and_local_fdr_and_the_fit_still_runs(example_pvalues):
    import pickle

    p = example_pvalues[:3000]
    chosen = tarvel.fit(p)
    res = tarvel.fit(p, pi0=0.7)
    assert (res.r, res.k, res.pi0, res.pi0_se, res.warnings) == \
        (chosen.r, chosen.k, chosen.pi0, chosen.pi0_se, chosen.warnings)
    assert (res.pi0_q, res.pi0_q_reason, res.q_values) == (0.7, "given by the caller", None)
    assert res.qvalues.tolist() == tarvel.qvalues(p, pi0=0.7).tolist()
    # min(1, pi0 / f(p)) with f the density behind the fit's own local FDR.
    expected = np.minimum(1.0, 0.7 / res.density(p, "lfdr"))
    assert np.allclose(res.lfdr, expected, rtol=1e-15, atol=0)
    assert not np.array_equal(res.lfdr, chosen.lfdr)
    assert "q-values:  pi0 = 0.7000, given by the caller\n" in res.summary()
    again = pickle.loads(pickle.dumps(res))
    assert (again.pi0_q, again.q_values) == (0.7, None) and again.lfdr.tolist() == res.lfdr.tolist()


@pytest.mark.parametrize("first", ["lfdr", "summary", "threads"])
@pytest.mark.parametrize("options", [{}, {"pi0": 0.7}, {"null": "empirical"}])
def test_the_local_fdr_formed_at_its_first_read_is_the_same_whichever_reads_it_first(example_pvalues, first,
                                                                                    options):
    # A result forms its local FDR when it is first read: by .lfdr, by
    # summary(), or by several threads at once, always the bits of the
    # local FDR at the values.
    import threading

    p = example_pvalues[:3000]
    want = tarvel.fit(p, **options)
    if "pi0" in options:
        assert np.allclose(want.lfdr, np.minimum(1.0, 0.7 / want.density(p, "lfdr")), rtol=1e-15, atol=0)
    else:
        assert want.lfdr.tolist() == want.local_fdr(p).tolist()
    res = tarvel.fit(p, **options)
    if first == "summary":
        res.summary()
    elif first == "threads":
        seen = []
        threads = [threading.Thread(target=lambda: seen.append(res.lfdr)) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert len(seen) == 4 and all(s.tolist() == seen[0].tolist() for s in seen)
    assert res.lfdr.tolist() == want.lfdr.tolist()
    assert not res.lfdr.flags.writeable


def test_truncated_pvalues_are_fitted_as_p_over_t(example_pvalues):
    import pickle

    t = 0.25
    p = np.array([v for v in example_pvalues if v <= t] + [NAN])
    res = tarvel.fit(p, truncated_at=t)
    plain = tarvel.fit(p / t)
    for name in FIELDS + ("warnings",):
        assert getattr(res, name) == getattr(plain, name), name
    for name in ("qvalues", "lfdr"):
        assert np.asarray(getattr(res, name)).tobytes() == np.asarray(getattr(plain, name)).tobytes()
    assert res.truncated_at == t and plain.truncated_at is None
    assert "truncated_at=0.25" in repr(res) and "truncated_at" not in repr(plain)
    text = res.summary()
    assert "truncated at 0.25: the fit is of p / t\n" in text and "\np / t " in text
    assert text.replace("truncated at 0.25: the fit is of p / t\n", "").replace("p / t  ", "p-value") == \
        plain.summary()
    again = pickle.loads(pickle.dumps(res))
    assert again.truncated_at == t and again.summary() == text  # not divided twice


@pytest.mark.parametrize("null", ["theoretical", "empirical"])
def test_the_null_reaches_the_fit_and_is_the_command_lines(cli, tmp_path, example_pvalues, null):
    # The command line is the other host of the same library: the fit, the
    # null's estimate, and the q-values and local FDR of the annotation
    # (at the fit's pi0 and at a given one) must be its bits.
    p = example_pvalues[:3000]
    path = tmp_path / "in.csv"
    path.write_text("p\n" + "".join("%r\n" % v for v in p))
    doc = json.loads(run_cli(cli, ["--column", "p", "--null", null, "--json"], path))
    res = tarvel.fit(p, null=null)
    assert {f: getattr(res, f) for f in FIELDS} == {f: doc[f] for f in FIELDS}
    assert res.settings["null"] == null == doc["settings"]["null"]
    assert isinstance(res.null, tarvel.NullEstimate) and res.null.used == doc["null"]["used"]
    assert res.null.used == "theoretical" or null == "empirical"
    shown = tarvel.NullEstimate(doc["null"]["used"], doc["null"]["sides"] or 0,
                                *(NAN if doc["null"][f] is None else doc["null"][f] for f in NULL_FIELDS[1:]))
    assert same_null(res.null, shown)
    assert res.warnings == tuple((w["name"], w["text"]) for w in doc["warnings"])
    for given in (None, 0.9):
        options = ["--column", "p", "--null", null, "--annotate", "-"] + (["--pi0", "0.9"] if given else [])
        rows = list(csv.DictReader(io.StringIO(run_cli(cli, options, path).split("\nr = ")[0])))
        at = res if given is None else tarvel.fit(p, null=null, pi0=given)
        assert [float(r["q_value"]) for r in rows] == list(at.qvalues)
        assert [float(r["lfdr"]) for r in rows] == list(at.lfdr)
        assert list(tarvel.qvalues(p, pi0=given, null=null)) == list(at.qvalues)
    # The summary and the repr show the null and the criterion's root.
    text = res.summary()
    assert "\nnull:      %s (estimate: %s)" % (res.null.used, res.null.describe()) in text
    assert ("kept under null='empirical'" in text) == (null == "empirical" and res.null.used == "theoretical")
    assert "\nrmse:      %.4f (the search's criterion)\n" % res.rmse in text
    assert ("rmse=%r" % res.rmse) in repr(res) and ("null=%r" % res.null.used) in repr(res)


def test_the_null_setting_is_checked_by_type_and_by_the_library(example_pvalues):
    p = example_pvalues[:50]
    for bad in (1, True, b"empirical"):
        with pytest.raises(TypeError, match="^null must be a str"):
            tarvel.fit(p, null=bad)
        with pytest.raises(TypeError, match="^null must be a str"):
            tarvel.Settings(null=bad)
    for bad in ("estimated", "Empirical "):
        with pytest.raises(ValueError, match='^null = "%s": must be "empirical" or "theoretical"' % bad):
            tarvel.fit(p, null=bad)
        with pytest.raises(ValueError, match='^null = "%s"' % bad):
            tarvel.Tally(null=bad)
        with pytest.raises(ValueError, match='^null = "%s"' % bad):
            tarvel.qvalues(p, null=bad)
    # The older interface takes the setting too, and reports it.
    res = tarvel.pi0(example_pvalues, null="empirical", quiet=True)
    assert res.as_dict()["settings"]["null"] == "empirical"
    assert (res.r, res.k, res.pi0) == tuple(getattr(tarvel.fit(example_pvalues, null="empirical"), f)
                                            for f in ("r", "k", "pi0"))
