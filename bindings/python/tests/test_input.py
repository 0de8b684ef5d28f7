"""What counts as p-values, for tarvel.fit and the older functions alike:
real numbers in any of the usual containers, missing values in any of
their spellings, and a TypeError or ValueError for everything else."""

import array
import math

import pytest

import tarvel

np = pytest.importorskip("numpy")
pd = pytest.importorskip("pandas")

NAN = float("nan")
MISSING_AT = [0, 7, 1500]


@pytest.fixture(scope="module")
def clean(example_pvalues):
    return example_pvalues[:1500]


def _holey(clean, spell):
    """clean with a missing value, spelled by spell(i), at MISSING_AT."""
    values = list(clean)
    for at in MISSING_AT:
        values.insert(at, spell(at))
    return values


# (name, a function of the clean sample giving an input with missing values at MISSING_AT)
FORMS = [
    ("list with None", lambda c: _holey(c, lambda i: None)),
    ("list with NaN, None and pd.NA", lambda c: _holey(c, lambda i: [NAN, None, pd.NA][MISSING_AT.index(i)])),
    ("tuple with NaN", lambda c: tuple(_holey(c, lambda i: NAN))),
    ("array.array with NaN", lambda c: array.array("d", _holey(c, lambda i: NAN))),
    ("float array with NaN", lambda c: np.array(_holey(c, lambda i: NAN))),
    ("object array with None", lambda c: np.array(_holey(c, lambda i: None), dtype=object)),
    ("NumPy scalars in a list", lambda c: [np.float64(v) if v is not None else None
                                           for v in _holey(c, lambda i: None)]),
    ("masked array, masked values out of range", lambda c: np.ma.masked_array(
        _holey(c, lambda i: 7.0), mask=[i in MISSING_AT for i in range(len(c) + 3)])),
    ("masked object array, masked values not numbers", lambda c: np.ma.masked_array(
        np.array(_holey(c, lambda i: "n/a"), dtype=object), mask=[i in MISSING_AT for i in range(len(c) + 3)])),
    ("Series of Float64 with NA", lambda c: pd.Series(_holey(c, lambda i: pd.NA), dtype="Float64")),
    ("Series of float64 with NaN", lambda c: pd.Series(_holey(c, lambda i: NAN))),
    ("Series of objects with None", lambda c: pd.Series(_holey(c, lambda i: None), dtype=object)),
]


@pytest.mark.parametrize("make", [f[1] for f in FORMS], ids=[f[0] for f in FORMS])
def test_every_form_gives_the_fit_of_the_clean_values(clean, make):
    want = tarvel.fit(clean)
    given = make(clean)
    res = tarvel.fit(given)
    assert (res.n, res.n_missing, res.r, res.k, res.pi0) == (want.n, 3, want.r, want.k, want.pi0)
    q = np.asarray(res.qvalues, dtype=float)
    assert np.isnan(q[MISSING_AT]).all()
    assert np.delete(q, MISSING_AT).tolist() == want.qvalues.tolist()
    if isinstance(given, pd.Series):
        assert isinstance(res.lfdr, pd.Series) and res.lfdr.index.equals(given.index)
    with pytest.warns(tarvel.MissingValuesWarning, match="^3 missing values left out"):
        old = tarvel.pi0(given, quiet=True)
    assert (old.r, old.k, old.pi0_raw, old.n_missing) == (want.r, want.k, want.pi0_raw, 3)


def test_integers_are_p_values_too():
    ints = [0, 1] * 600
    assert tarvel.fit(ints).qvalues.tolist() == tarvel.fit([float(v) for v in ints]).qvalues.tolist()
    assert tarvel.fit(pd.Series(ints, dtype="Int64")).pi0 == tarvel.fit(np.array(ints, dtype=np.uint8)).pi0


def test_no_later_write_to_the_input_changes_a_result_or_its_pickle(clean):
    # Every form of input, a contiguous float64 array included: the result
    # holds its own copy of the values, so its summary, its decisions and
    # what a pickle refits to stay those of the values it was given.
    import pickle

    strided = np.repeat(np.array(clean), 2)[::2]
    for given in (np.array(clean), list(clean), np.array(clean, dtype=np.float32), strided,
                  pd.Series(clean, index=range(len(clean)))):
        kept = tarvel.fit(given)
        summary, pi0, chosen = kept.summary(), kept.pi0, np.asarray(kept.significant(0.1)).copy()
        given[:] = [0.5] * len(given) if isinstance(given, list) else 0.5
        assert kept.summary() == summary
        assert np.array_equal(np.asarray(kept.significant(0.1)), chosen)
        again = pickle.loads(pickle.dumps(kept))
        assert (again.pi0, again.summary()) == (pi0, summary)
        assert not kept._p.flags.writeable


BAD = [
    ("a string", "0.1, 0.2", TypeError, "str"),
    ("strings", ["0.1", "0.5"], TypeError, r"p(values)?\[0\].*'0.1'"),
    ("a str among numbers", [0.1, "0.2"], TypeError, r"\[1\].*'0.2'"),
    ("a bool among numbers", [0.1, True], TypeError, r"\[1\].*boolean"),
    ("a NumPy bool", [0.1, np.bool_(False)], TypeError, r"\[1\].*boolean"),
    ("a bool array", np.array([True, False]), TypeError, "booleans"),
    ("a Series of booleans", pd.Series([True, False]), TypeError, "booleans"),
    ("a Series of nullable booleans", pd.Series([True, None], dtype="boolean"), TypeError, "booleans"),
    ("a Series of strings", pd.Series(["0.1", "0.2"]), TypeError, r"\[0\].*'0.1'"),
    ("complex values", np.array([0.1 + 0j]), TypeError, "complex"),
    ("a complex among numbers", [0.1, 0.2j], TypeError, "complex"),
    ("an object", [object()], TypeError, "object"),
    ("a dict", {"a": 0.1}, TypeError, "sequence"),
    ("a scalar", 0.5, TypeError, "sequence"),
    ("None", None, TypeError, "sequence"),
    ("dates", np.array(["2024-01-01"], dtype="datetime64[D]"), TypeError, "dates"),
    ("2-D array", np.full((3, 2), 0.5), ValueError, r"one-dimensional.*\(3, 2\)"),
    ("nested lists", [[0.1, 0.2], [0.3, 0.4]], ValueError, "one-dimensional"),
    ("a DataFrame", pd.DataFrame({"p": [0.1, 0.2]}), ValueError, "DataFrame"),
    ("a masked 2-D array", np.ma.masked_array(np.full((2, 2), 0.5)), ValueError, "one-dimensional"),
    ("above 1", [0.2, 1.5], ValueError, r"p\[1\] = 1.5: must be in \[0, 1\]"),
    ("an int beyond the doubles", [0.2, 10**400], ValueError, r"\[1\] = an integer of 401 digits: must be in \[0, 1\]"),
    ("negative zero is fine, negative not", [-0.0, -1e-300], ValueError, r"p\[1\] = -1e-300"),
]
FUNCTIONS = [
    ("fit", tarvel.fit),
    ("qvalues", lambda p: tarvel.qvalues(p, pi0=0.5)),
    ("pi0", lambda p: tarvel.pi0(p, quiet=True)),
    ("est_rk", lambda p: tarvel.est_rk(p, quiet=True)),
    ("pi0_density", lambda p: tarvel.pi0_density(p, [0.5], quiet=True)),
]


@pytest.mark.parametrize("fn", [f[1] for f in FUNCTIONS], ids=[f[0] for f in FUNCTIONS])
@pytest.mark.parametrize("p, exc, message", [b[1:] for b in BAD], ids=[b[0] for b in BAD])
def test_what_is_not_p_values_is_refused_by_every_function(fn, p, exc, message):
    with pytest.raises(exc, match=message):
        fn(p)


OLD_SETTINGS = [
    ({"approx": "no"}, TypeError, "approx must be True or False.*'no'"),
    ({"smooth": 0}, TypeError, "smooth must be True or False"),
    ({"quiet": "yes"}, TypeError, "quiet must be True or False"),
    ({"k_start": 10.0}, TypeError, "k_start must be an int"),
    ({"patience": True}, TypeError, "patience must be an int"),
    ({"r_start": "2"}, TypeError, "r_start must be an int"),
]


@pytest.mark.parametrize("kwargs, exc, message", OLD_SETTINGS, ids=lambda v: repr(v) if isinstance(v, dict) else None)
def test_settings_of_the_older_functions_are_type_checked(kwargs, exc, message):
    for fn in (tarvel.pi0, tarvel.est_rk):
        with pytest.raises(exc, match=message):
            fn([0.1, 0.5, 0.9], **kwargs)
    assert tarvel.est_rk([0.1, 0.5, 0.9], approx=np.bool_(False), quiet=True) == \
        tarvel.est_rk([0.1, 0.5, 0.9], approx=False, quiet=True)


def test_numpy_ints_are_settings_and_choices_are_checked_by_the_library(clean):
    assert tarvel.fit(clean, k_start=np.int64(20)).k == tarvel.fit(clean, k_start=20).k
    with pytest.raises(ValueError, match='criterion = "Approx": must be "approx" or "direct"'):
        tarvel.fit(clean, criterion="Approx")
    with pytest.raises(ValueError, match=r'heights = "1"'):
        tarvel.fit(clean, heights="1")
    assert math.isclose(tarvel.fit(clean, criterion="direct").pi0, tarvel.pi0(clean, approx=False, quiet=True).pi0,
                        rel_tol=0, abs_tol=0)
