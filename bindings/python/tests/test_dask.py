"""tarvel.fit of a Dask Series on a cluster of worker processes: the fit,
the q-values and the local FDR are the bits of tarvel.fit on the computed
Series, whatever its partitions; the per-value results are lazy Dask
Series on the input's partitions and index."""

import pickle
import warnings

import pytest

import tarvel

np = pytest.importorskip("numpy")
pd = pytest.importorskip("pandas")
dd = pytest.importorskip("dask.dataframe")

FLOATS = ("pi0", "pi0_raw", "pi0_se", "mse", "pi0_q")
OTHERS = ("r", "k", "n", "n_missing", "warnings", "pi0_q_reason", "q_values", "settings", "truncated_at")


def bits(values):
    return np.asarray(values, dtype=np.float64).view(np.uint64)


def quiet(call, *args, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tarvel.FitWarning)
        return call(*args, **kwargs)


def series(n, seed, ties=False, missing=0.0):
    """A shuffled sample on an index of shuffled, spaced labels."""
    rng = np.random.default_rng(seed)
    p = np.r_[rng.uniform(size=n - n // 8), rng.beta(0.25, 6.0, size=n // 8)]
    if ties:
        p = np.round(p, 3)
        p[: n // 50] = 1.0
    if missing:
        p[rng.uniform(size=n) < missing] = np.nan
    rng.shuffle(p)
    return pd.Series(p, index=rng.permutation(n) * 3 + 7, name="p")


def with_empty_partition(s, npartitions):
    """s in npartitions pieces, one of them empty, in the middle."""
    parts = dd.from_pandas(s, npartitions=npartitions, sort=False)
    empty = dd.from_pandas(s.iloc[:0], npartitions=1, sort=False)
    half = parts.npartitions // 2
    return dd.concat([parts.partitions[:half], empty, parts.partitions[half:]])


def assert_same_fit(got, expected):
    for name in FLOATS:
        assert bits(getattr(got, name)) == bits(getattr(expected, name)), name
    for name in OTHERS:
        assert getattr(got, name) == getattr(expected, name), name


def assert_same_values(lazy, expected, dask_input, name):
    assert isinstance(lazy, dd.Series), name
    assert lazy.npartitions == dask_input.npartitions, name
    got = lazy.compute()
    assert got.index.equals(expected.index), name
    assert np.array_equal(bits(got), bits(expected)), name
    # Partition by partition on the input's own partitions.
    first = dask_input.partitions[0].compute()
    assert lazy.partitions[0].compute().index.equals(first.index), name


# Samples with ties and missing values, below and above the values a tally
# holds before it counts, in one, a few and many partitions (ties cut by the
# partitions of the input; a partition of no values).
CASES = [
    pytest.param(dict(n=3000, seed=1, ties=True, missing=0.03), 1, id="held-1"),
    pytest.param(dict(n=3000, seed=2, ties=True, missing=0.03), 5, id="held-ties-5"),
    pytest.param(dict(n=30000, seed=3, missing=0.01), 4, id="counted-4"),
    pytest.param(dict(n=30000, seed=4, ties=True), 11, id="counted-ties-11"),
    pytest.param(dict(n=30000, seed=5, ties=True, missing=0.02), -6, id="counted-ties-empty-partition"),
]


@pytest.mark.parametrize("sample_args, npartitions", CASES)
def test_fit_qvalues_and_lfdr_are_the_in_memory_bits(client, sample_args, npartitions):
    s = series(**sample_args)
    ds = (with_empty_partition(s, -npartitions) if npartitions < 0
          else dd.from_pandas(s, npartitions=npartitions, sort=False))
    expected = quiet(tarvel.fit, s)
    res = quiet(tarvel.fit, ds)
    assert_same_fit(res, expected)
    assert_same_values(res.qvalues, expected.qvalues, ds, "qvalues")
    assert_same_values(res.lfdr, expected.lfdr, ds, "lfdr")
    decided = res.significant(0.05)
    assert decided.compute().equals(expected.significant(0.05))


@pytest.mark.parametrize("values", [
    pytest.param(np.r_[np.full(1000, np.nan), np.linspace(0, 1, 2000)], id="a-partition-of-missing-values"),
    pytest.param(np.r_[np.linspace(0, 1, 2000), np.full(1000, np.nan)], id="missing-values-last"),
    pytest.param(np.full(3000, 0.5), id="one-value"),
    pytest.param(np.r_[np.zeros(1500), np.ones(1500)], id="zeros-and-ones"),
])
def test_samples_in_blocks(client, values):
    s = pd.Series(values)
    ds = dd.from_pandas(s, npartitions=3)
    expected = quiet(tarvel.fit, s)
    res = quiet(tarvel.fit, ds)
    assert_same_fit(res, expected)
    assert_same_values(res.qvalues, expected.qvalues, ds, "qvalues")
    assert_same_values(res.lfdr, expected.lfdr, ds, "lfdr")


@pytest.mark.parametrize("options", [
    dict(q_values="bh"), dict(q_values="adaptive"), dict(pi0=0.7), dict(truncated_at=0.8),
    dict(k_limit=50, criterion="direct", heights="raw"),
])
def test_options(client, options):
    s = series(20000, 6, ties=True, missing=0.01)
    if "truncated_at" in options:
        s = s[s.isna() | (s <= options["truncated_at"])]
    ds = dd.from_pandas(s, npartitions=3, sort=False)
    expected = quiet(tarvel.fit, s, **options)
    res = quiet(tarvel.fit, ds, **options)
    assert_same_fit(res, expected)
    assert np.array_equal(bits(res.qvalues.compute()), bits(expected.qvalues))
    assert np.array_equal(bits(res.lfdr.compute()), bits(expected.lfdr))
    assert res.summary() == expected.summary()


@pytest.mark.parametrize("pi0", [None, 0.6, 1.0])
def test_qvalues_of_a_dask_series(client, pi0):
    s = series(5000, 12, ties=True, missing=0.02)
    ds = dd.from_pandas(s, npartitions=4, sort=False)
    expected = quiet(tarvel.qvalues, s, pi0=pi0)
    got = quiet(tarvel.qvalues, ds, pi0=pi0)
    assert_same_values(got, expected, ds, "qvalues")


def test_a_column_of_a_dask_frame_and_its_warnings(client):
    s = series(4000, 7, missing=0.01)
    frame = pd.DataFrame({"gene": np.arange(len(s)), "padj": s.to_numpy(), "pvalue": s.to_numpy()}, index=s.index)
    dframe = dd.from_pandas(frame, npartitions=3, sort=False)
    expected = quiet(tarvel.fit, frame, column="pvalue")
    assert_same_fit(quiet(tarvel.fit, dframe, column="pvalue"), expected)
    with pytest.warns(tarvel.ColumnWarning, match="pvalue"):
        quiet_column = tarvel.fit(dframe, column="padj")
    assert_same_fit(quiet_column, expected)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        tarvel.fit(dd.from_pandas(pd.Series([0.5] * 10), npartitions=2))
    assert {type(w.message) for w in caught} == {tarvel.FitWarning}


def test_pickled_fit_stays_lazy(client):
    s = series(3000, 8)
    ds = dd.from_pandas(s, npartitions=3, sort=False)
    res = quiet(tarvel.fit, ds, q_values="adaptive")
    again = pickle.loads(pickle.dumps(res))
    assert_same_fit(again, res)
    assert isinstance(again.qvalues, dd.Series)
    assert np.array_equal(bits(again.qvalues.compute()), bits(res.qvalues.compute()))


def test_without_a_cluster():
    dask = pytest.importorskip("dask")
    s = series(3000, 9, ties=True, missing=0.02)
    ds = dd.from_pandas(s, npartitions=4, sort=False)
    expected = quiet(tarvel.fit, s)
    with dask.config.set(scheduler="sync"):
        res = quiet(tarvel.fit, ds)
        assert_same_fit(res, expected)
        assert np.array_equal(bits(res.qvalues.compute()), bits(expected.qvalues))


def bad_frame():
    return pd.DataFrame({"p": [0.1, 0.2, 0.3, 0.4, 1.5, 0.6], "word": list("abcdef")},
                        index=["r1", "r2", "r3", "r4", "r5", "r6"])


@pytest.mark.parametrize("make, options, error, pattern", [
    (lambda: dd.from_pandas(bad_frame()["p"], npartitions=2), {}, ValueError,
     r"^partition 1: p\[1\] = 1\.5.*must be in \[0, 1\].*\(the row 'r5'\)"),
    (lambda: dd.from_pandas(bad_frame()["p"], npartitions=2), {"truncated_at": 0.35}, ValueError,
     r"^partition 1: .*\[0\] = 0\.4.*\(the row 'r4'\)"),
    (lambda: dd.from_pandas(bad_frame()["word"], npartitions=2), {}, TypeError,
     r"^partition ([01]): p\[0\] must be a real number .*str: '[ad]' \(the row 'r[14]'\)"),
    (lambda: dd.from_pandas(bad_frame()["p"] > 0.2, npartitions=2), {}, TypeError, r"booleans"),
    (lambda: dd.from_pandas(bad_frame(), npartitions=2), {}, ValueError, r"Dask DataFrame of 2 columns.*column="),
    (lambda: dd.from_pandas(bad_frame(), npartitions=2), {"column": "q"}, KeyError, r"no column 'q'"),
    (lambda: dd.from_pandas(bad_frame()["p"], npartitions=2), {"column": "p"}, ValueError, r"for a pandas or Dask"),
    (lambda: dd.from_pandas(bad_frame()["p"], npartitions=2), {"k_start": 5000}, ValueError, r"^k_start = 5000"),
    (lambda: dd.from_pandas(pd.Series([np.nan, np.nan]), npartitions=2), {}, ValueError, r"^tally: no values"),
    (lambda: dd.from_pandas(bad_frame()["p"], npartitions=2), {"null": "empirical"}, ValueError,
     r"^null = 'empirical': a Dask Series is fitted from the tallies of its partitions"),
])
def test_refusals(client, make, options, error, pattern):
    with pytest.raises(error, match=pattern):
        tarvel.fit(make(), **options)


@pytest.mark.parametrize("stats, total, pattern", [
    ([(2, 0.1, 0.2), (2, 0.2, 0.3)], 4, r"partitions 0 and 1 overlap"),
    ([(2, 0.1, 0.2), (0, np.nan, np.nan), (1, 0.15, 0.15)], 3, r"partitions 0 and 2 overlap"),
    ([(2, 0.1, 0.2), (2, 0.3, 0.4)], 5, r"hold 4 values and the tally 5"),
])
def test_ranges_that_are_not_ranges_are_refused(stats, total, pattern):
    from tarvel import _dask

    with pytest.raises(RuntimeError, match=pattern):
        _dask._layout(stats, total)
    assert _dask._layout([(2, 0.1, 0.2), (0, np.nan, np.nan), (3, 0.25, 0.9)], 5) == [0, 2, 2]
