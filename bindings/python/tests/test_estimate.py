"""est_rk and pi0 on the bundled example, against the command line."""

import json
import math
import os
import subprocess
import sys
import textwrap

import pytest

import tarvel

from conftest import EXAMPLE, PACKAGE_ROOT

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
    with pytest.warns(tarvel.MissingValuesWarning, match=r"^4 missing values \(NaN\)"):
        res = tarvel.pi0(holey, quiet=True)
    assert (res.n, res.n_missing) == (10000, 4)
    assert (res.r, res.k, res.pi0, res.pi0_raw) == (clean.r, clean.k, clean.pi0, clean.pi0_raw)
    with pytest.warns(tarvel.MissingValuesWarning, match=r"^1 missing value \(NaN\)"):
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
    # With stdout a pipe both Python and C buffer fully; the call must flush
    # Python's buffer before and C's after, or the lines come out of order.
    script = textwrap.dedent("""
        import tarvel
        print("before")
        tarvel.est_rk([i / 200 for i in range(201)], k_limit=12)
        print("after")
        tarvel.est_rk([i / 200 for i in range(201)], k_limit=12, quiet=True)
        print("end")
    """)
    env = dict(os.environ, PYTHONPATH=str(PACKAGE_ROOT))
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env, check=True).stdout
    lines = out.splitlines()
    assert lines[0] == "before" and lines[1].startswith("r = ") and lines[2:] == ["after", "end"]


def _boundary_sample(k):
    """Values exactly on the grid points j/k and next to them, 0 and 1
    repeated, and a scatter of others: where a miscounted cell shows."""
    grid = [j / k for j in range(k + 1)]
    values = [0.0, 0.0, 1.0, 1.0] + grid
    values += [math.nextafter(g, -1.0) for g in grid[1:]] + [math.nextafter(g, 2.0) for g in grid[:-1]]
    values += [((i * 7919) % 1000 + 0.5) / 1000 for i in range(300)]
    return values


@pytest.mark.parametrize("k", [1, 3, 10, 31, 100, 1000])
def test_grid_distribution_function_equals_the_librarys_ecdf(k):
    np = pytest.importorskip("numpy")
    from tarvel import _arrays

    grid = np.array([j / k for j in range(k + 1)])
    for values in (_boundary_sample(k), [0.5], [1.0], [0.0]):
        sample = np.array(values)
        got = _arrays.grid_cdf(sample, grid)
        assert got.tolist() == tarvel.ecdf(sample, grid).tolist()
    with_outside = np.array(_boundary_sample(k) + [float("nan"), -0.0, 1.5, -0.25])
    assert _arrays.grid_cdf(with_outside, grid).tolist() == tarvel.ecdf(with_outside, grid).tolist()


@pytest.mark.parametrize("r, k", [(2, 3), (2, 10), (5, 10), (3, 31), (17, 100)])
@pytest.mark.parametrize("smooth", [True, False])
def test_pi0_is_the_same_with_and_without_numpy(monkeypatch, r, k, smooth):
    pytest.importorskip("numpy")
    from tarvel import _arrays

    values = _boundary_sample(k)
    with_numpy = tarvel.pi0(values, r_start=r, k_start=k, patience=-1, smooth=smooth, quiet=True)
    monkeypatch.setattr(_arrays, "np", None)
    without = tarvel.pi0(values, r_start=r, k_start=k, patience=-1, smooth=smooth, quiet=True)
    assert (with_numpy.r, with_numpy.k) == (without.r, without.k) == (r, k)
    assert with_numpy.pi0_raw == without.pi0_raw
