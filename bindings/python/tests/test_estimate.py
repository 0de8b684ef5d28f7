"""est_rk and pi0 on the bundled example, against the command line."""

import json
import math
import os
import subprocess
import sys
import textwrap

import pytest

import tarvel

from conftest import EXAMPLE

# (keyword settings of the bindings, the same as command-line options)
SETTINGS = [
    ({}, []),
    ({"approx": False}, ["--criterion", "direct"]),
    ({"smooth": False, "k_start": 20, "rise_tolerance": 0}, ["--heights", "raw", "--k-start", "20", "--rise-tolerance", "0"]),
    ({"patience": -1, "r_start": 3, "k_start": 7}, ["--patience", "-1", "--r-start", "3", "--k-start", "7"]),
    ({"k_limit": 12, "patience": 0}, ["--k-limit", "12", "--patience", "0"]),
]


def run_cli(cli, options, path=EXAMPLE):
    proc = subprocess.run([cli, "--json", *options, str(path)], capture_output=True, text=True, check=True)
    return json.loads(proc.stdout)  # floats are printed so that they parse back exactly


def same_fields(result, document):
    """The fields of a result beside the command line's, which has more."""
    mine = result.as_dict()
    return mine == {key: document[key] for key in mine}


@pytest.mark.parametrize("kwargs, options", SETTINGS, ids=lambda v: " ".join(v) if isinstance(v, list) else None)
def test_pi0_matches_the_command_line(cli, example_pvalues, kwargs, options):
    expected = run_cli(cli, options)
    result = tarvel.pi0(example_pvalues, quiet=True, **kwargs)
    assert same_fields(result, expected)
    assert tarvel.est_rk(example_pvalues, quiet=True, **kwargs) == (expected["r"], expected["k"])


def test_pi0_result_on_the_example(example_pvalues):
    res = tarvel.pi0(example_pvalues, quiet=True)
    assert (res.n, res.n_missing) == (10000, 0)
    assert 2 <= res.r <= res.k
    assert res.pi0 == res.pi0_raw  # below 1 here, so not capped
    assert 0.7 < res.pi0 < 0.9  # the example was drawn with pi0 = 0.8
    with pytest.raises(AttributeError):
        res.pi0 = 0.5  # frozen


def test_pi0_is_capped_at_one_and_keeps_the_raw_mean():
    # Square roots of uniform values have the density 2x, about 2 near 1.
    pvalues = [((i + 0.5) / 1000) ** 0.5 for i in range(1000)]
    res = tarvel.pi0(pvalues, quiet=True)
    assert res.pi0 == 1.0 and 1.5 < res.pi0_raw < 2.5


def test_missing_values_are_dropped_with_a_warning(example_pvalues):
    clean = tarvel.pi0(example_pvalues, quiet=True)
    holey = list(example_pvalues)
    for at in (0, 17, 5000, len(holey)):
        holey.insert(at, math.nan)
    with pytest.warns(tarvel.MissingValuesWarning, match=r"^4 missing values left out"):
        res = tarvel.pi0(holey, quiet=True)
    assert (res.n, res.n_missing) == (10000, 4)
    assert (res.r, res.k, res.pi0, res.pi0_raw) == (clean.r, clean.k, clean.pi0, clean.pi0_raw)
    with pytest.warns(tarvel.MissingValuesWarning, match=r"^1 missing value left out"):
        assert tarvel.est_rk([math.nan] + list(example_pvalues), quiet=True) == (clean.r, clean.k)


def test_missing_values_match_the_command_line(cli, tmp_path, example_pvalues):
    path = tmp_path / "holey.txt"
    path.write_text("\n".join(["NaN", *map(repr, example_pvalues[:3000]), "nan"]) + "\n")
    with pytest.warns(tarvel.MissingValuesWarning):
        res = tarvel.pi0([math.nan] + example_pvalues[:3000] + [math.nan], quiet=True)
    assert same_fields(res, run_cli(cli, [], path))


def test_the_search_line_is_printed_unless_quiet(capfd, example_pvalues):
    r, k = tarvel.est_rk(example_pvalues)
    assert capfd.readouterr().out == "r = %d, k=%d\n" % (r, k)
    tarvel.est_rk(example_pvalues, quiet=True)
    tarvel.pi0(example_pvalues, quiet=True)
    print("still here")
    assert capfd.readouterr().out == "still here\n"


def test_printed_lines_keep_their_order_through_a_pipe():
    # With stdout a pipe Python buffers fully; the search's line is one of
    # Python's own, so it keeps its place among the others.
    script = textwrap.dedent("""
        import tarvel
        print("before")
        tarvel.est_rk([i / 200 for i in range(201)], k_limit=12)
        print("after")
        tarvel.est_rk([i / 200 for i in range(201)], k_limit=12, quiet=True)
        print("end")
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True).stdout
    lines = out.splitlines()
    assert lines[0] == "before" and lines[1].startswith("r = ") and lines[2:] == ["after", "end"]


def _library_defaults():
    """The library's defaults read straight through ctypes, the words of
    the choices by tarvel_choice_name: the reference the package's
    defaults must follow."""
    from tarvel._fdr_library import fdr_library
    lib = fdr_library()
    s = lib.tarvel_settings_default()
    out = {name: getattr(s, name) for name in ("r_start", "k_start", "k_limit", "rise_tolerance", "patience")}
    for family, name in enumerate(("criterion", "heights", "null")):
        out[name] = lib.tarvel_choice_name(family, getattr(s, name)).decode()
    return out


def test_every_default_is_the_librarys(example_pvalues):
    import inspect
    want = _library_defaults()
    s = tarvel.Settings()
    assert {name: getattr(s, name) for name in ("r_start", "k_start", "k_limit", "rise_tolerance", "patience",
                                                "null", "criterion", "heights")} == want
    # No function keeps a copy: every setting keyword defaults to None, and
    # a fit made without settings reports the library's.
    for fn in (tarvel.est_rk, tarvel.pi0, tarvel.plot, tarvel.fit, tarvel.Tally):
        params = inspect.signature(fn).parameters
        for name in ("r_start", "k_start", "k_limit", "rise_tolerance", "patience", "approx", "smooth",
                     "criterion", "heights", "null"):
            if name in params:
                assert params[name].default is None, (fn.__name__, name)
    assert inspect.signature(tarvel.adjust).parameters["method"].default is None
    assert tarvel.fit(example_pvalues).settings == want
    assert tarvel.pi0(example_pvalues, quiet=True).settings == s
    # The default adjust method and q-value mode are the library's too.
    from tarvel._fdr_library import fdr_library
    lib = fdr_library()
    bh = lib.tarvel_choice_name(5, lib.tarvel_choice_default(5)).decode()
    assert tarvel.adjust([0.01, 0.04, 0.03]).tolist() == tarvel.adjust([0.01, 0.04, 0.03], bh).tolist()
    assert tarvel.fit(example_pvalues).q_values == lib.tarvel_choice_name(3, lib.tarvel_choice_default(3)).decode()
