"""tarvel.fit_groups: one fit per group of a pandas or Dask DataFrame, each
the same bits as tarvel.fit on that group's p-values alone."""

import subprocess
import sys
import warnings
from concurrent.futures import ThreadPoolExecutor

import pytest

import tarvel

np = pytest.importorskip("numpy")
pd = pytest.importorskip("pandas")

FLOATS = ("pi0", "pi0_se", "rmse", "pi0_q")
INTS = ("n", "n_missing", "r", "k")


def bits(values):
    return np.asarray(values, dtype=np.float64).view(np.uint64)


def assert_same_bits(a, b, what):
    assert np.array_equal(bits(a), bits(b)), what


def make_frame(seed=7):
    """Three tissues with different shares of small p-values and two
    batches, the rows interleaved; some p-values and some keys missing,
    and an index of text labels."""
    rng = np.random.default_rng(seed)
    share = {"brain": 0.02, "liver": 0.15, "lung": 0.4}
    tissue = rng.choice(list(share), 9000)
    small = rng.random(9000) < np.vectorize(share.get)(tissue)
    p = np.where(small, rng.beta(0.2, 8, 9000), rng.random(9000))
    frame = pd.DataFrame({"tissue": tissue, "batch": rng.integers(1, 3, 9000), "p": p},
                         index=["t%d" % i for i in range(9000)])
    frame.loc[frame.index[::53], "p"] = np.nan
    frame.loc[frame.index[::211], "tissue"] = None
    return frame


@pytest.fixture(scope="module")
def frame():
    return make_frame()


def reference(frame, value, keys, settings):
    """tarvel.fit on each group's rows, picked by a plain comparison of the
    keys, in the sorted order of the keys; None for a group whose values
    are all missing."""
    kept = frame.dropna(subset=keys)
    found = sorted(set(map(tuple, kept[keys].itertuples(index=False))))
    fits = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tarvel.FitWarning)
        for key in found:
            rows = np.logical_and.reduce([kept[k].to_numpy() == v for k, v in zip(keys, key)])
            values = kept[value][rows]
            fits[key] = tarvel.fit(values, **settings) if values.notna().any() else None
    return fits


def assert_table_is(table, fits, keys):
    assert list(table.columns) == ["n", "n_missing", "r", "k", "pi0", "pi0_se", "rmse", "pi0_q", "warnings"]
    assert list(table.index.names) == keys
    listed = [key if len(keys) > 1 else (key,) for key in table.index]
    assert listed == list(fits)
    for name in INTS:
        assert table[name].dtype == (np.int64 if name in ("n", "n_missing") else "Int64"), name
        assert table[name].tolist() == [getattr(f, name) for f in fits.values()], name
    for name in FLOATS:
        assert_same_bits(table[name], [getattr(f, name) for f in fits.values()], name)
    assert table["warnings"].tolist() == [", ".join(w for w, _ in f.warnings) for f in fits.values()]


@pytest.mark.parametrize("by, settings", [
    ("tissue", {}),
    (["tissue"], {"criterion": "direct"}),
    (["tissue", "batch"], {"k_limit": 40, "heights": "raw"}),
    (("batch", "tissue"), {"r_start": 3, "q_values": "adaptive"}),
    ("tissue", {"pi0": 0.9}),
])
def test_each_group_is_fit_of_its_rows(frame, by, settings):
    keys = list(by) if isinstance(by, (list, tuple)) else [by]
    table = tarvel.fit_groups(frame, "p", by, **settings)
    fits = reference(frame, "p", keys, settings)
    assert_table_is(table, fits, keys)
    assert isinstance(table.index, pd.MultiIndex) == (len(keys) > 1)
    # Rows whose key is missing belong to no group.
    assert table["n"].sum() + table["n_missing"].sum() == len(frame.dropna(subset=keys))


@pytest.mark.parametrize("settings", [{}, {"q_values": "bh"}, {"pi0": 0.8}])
def test_qvalues_and_lfdr_within_groups(frame, settings):
    rows = tarvel.fit_groups(frame, "p", "tissue", qvalues=True, **settings)
    assert list(rows.columns) == ["q_value", "lfdr"]
    assert rows.index.equals(frame.index)
    expected = pd.DataFrame({"q_value": np.nan, "lfdr": np.nan}, index=frame.index)
    for (tissue,), res in reference(frame, "p", ["tissue"], settings).items():
        expected.loc[res.qvalues.index, "q_value"] = res.qvalues
        expected.loc[res.lfdr.index, "lfdr"] = res.lfdr
    assert_same_bits(rows["q_value"], expected["q_value"], "q_value")
    assert_same_bits(rows["lfdr"], expected["lfdr"], "lfdr")
    assert rows.loc[frame["tissue"].isna()].isna().all().all()
    assert rows.loc[frame["p"].isna()].isna().all().all()


def test_categorical_key_in_order_of_its_categories():
    frame = make_frame(3)
    frame["tissue"] = pd.Categorical(frame["tissue"], categories=["lung", "spleen", "brain", "liver"])
    table = tarvel.fit_groups(frame, "p", "tissue")
    # Categories in their order, the one no row has left out.
    assert table.index.tolist() == ["lung", "brain", "liver"]
    for tissue in table.index:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", tarvel.FitWarning)
            res = tarvel.fit(frame.loc[frame["tissue"] == tissue, "p"])
        assert_same_bits(table.loc[tissue, list(FLOATS)].astype(float), [getattr(res, n) for n in FLOATS], tissue)


def test_value_columns_of_other_number_types():
    p = [0.01, 0.3, None, 0.7, 1, 0, 0.42, 0.05]
    keys = ["a", "b"] * 4
    floats = pd.DataFrame({"g": keys, "p": [np.nan if v is None else float(v) for v in p]})
    expected = tarvel.fit_groups(floats, "p", "g")
    for column in (pd.Series(p, dtype=object), pd.array(p, dtype="Float64")):
        table = tarvel.fit_groups(pd.DataFrame({"g": keys, "p": column}), "p", "g")
        pd.testing.assert_frame_equal(table, expected, check_exact=True)
    ints = pd.DataFrame({"g": keys, "p": [0, 1] * 4})
    assert tarvel.fit_groups(ints, "p", "g")["n"].tolist() == [4, 4]


def test_one_warning_for_each_kind_names_the_groups(frame):
    small = frame.assign(tissue=np.where(np.arange(len(frame)) < 300, "tiny", frame["tissue"]))
    with pytest.warns(tarvel.FitWarning) as caught:
        table = tarvel.fit_groups(small, "p", "tissue")
    texts = [str(w.message) for w in caught]
    assert table.loc["tiny", "warnings"].startswith("few_values")
    few = [t for t in texts if t.startswith("few_values")]
    assert len(few) == 1 and "tissue='tiny'" in few[0] and "tissue='lung'" not in few[0]


def test_threads_at_once_touch_no_warning_filter(frame):
    # Every group of this frame warns (few values).  The groups' fits issue
    # no warning of their own, so no thread changes the process's filters
    # while another one runs, and every thread gets the bits of one.
    small = frame.iloc[:2400]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tarvel.FitWarning)
        alone = tarvel.fit_groups(small, "p", "tissue")
    assert all(text.startswith("few_values") for text in alone["warnings"])
    filters = list(warnings.filters)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", tarvel.FitWarning)
        filters = list(warnings.filters)
        with ThreadPoolExecutor(8) as pool:
            tables = list(pool.map(lambda _: tarvel.fit_groups(small, "p", "tissue"), range(16)))
        assert list(warnings.filters) == filters
    for table in tables:
        pd.testing.assert_frame_equal(table, alone, check_exact=True)
    # One summary warning a call, none from the groups' fits.
    assert len(caught) == 16 and all("groups" in str(w.message) for w in caught)


def test_a_group_of_missing_values_only_is_reported_and_the_others_go_on(frame):
    holey = frame.copy()
    holey.loc[holey["tissue"] == "liver", "p"] = np.nan
    holey.loc[holey.index[:4], "tissue"] = "skin"
    holey.loc[holey.index[:4], "p"] = None
    with pytest.warns(tarvel.FitWarning, match=r"^no values in 2 of 4 groups \(tissue='liver'; tissue='skin'\)"):
        table = tarvel.fit_groups(holey, "p", "tissue")
    assert table.index.tolist() == ["brain", "liver", "lung", "skin"]
    for tissue in ("liver", "skin"):
        row = table.loc[tissue]
        assert row["n"] == 0 and row["n_missing"] == (holey["tissue"] == tissue).sum()
        assert row["r"] is pd.NA and row["k"] is pd.NA and np.isnan(row[list(FLOATS)].astype(float)).all()
    fits = reference(holey[holey["tissue"].isin(["brain", "lung"])], "p", ["tissue"], {})
    assert_table_is(table.loc[["brain", "lung"]], fits, ["tissue"])
    with pytest.warns(tarvel.FitWarning, match="no values"):
        rows = tarvel.fit_groups(holey, "p", "tissue", qvalues=True)
    assert rows.loc[holey["tissue"].isin(["liver", "skin"])].isna().all().all()
    assert rows.loc[holey["tissue"] == "lung", "q_value"].notna().any()


def test_truncated_groups_are_fits_of_p_over_t(frame):
    small = frame[frame["p"].isna() | (frame["p"] <= 0.5)]
    table = tarvel.fit_groups(small, "p", "tissue", truncated_at=0.5)
    assert_table_is(table, reference(small.assign(p=small["p"] / 0.5), "p", ["tissue"], {}), ["tissue"])


@pytest.mark.parametrize("columns, value, named", [
    (["gene", "pvalue", "padj"], "padj", "pvalue"),
    (["gene", "P.Value", "adj.P.Val"], "adj.P.Val", "P.Value"),
    (["gene", "FDR"], "FDR", None),
])
def test_a_column_of_adjusted_pvalues_is_warned_about(columns, value, named):
    frame = pd.DataFrame({c: (["a", "b"] * 50 if c == "gene" else np.linspace(0.01, 1, 100)) for c in columns})
    with pytest.warns(tarvel.ColumnWarning) as caught:
        tarvel.fit_groups(frame, value, "gene")
    (text,) = [str(w.message) for w in caught if w.category is tarvel.ColumnWarning]
    assert value in text and (named is None or named in text)
    assert issubclass(tarvel.ColumnWarning, tarvel.FitWarning)
    with pytest.warns(tarvel.ColumnWarning, match=value.replace(".", r"\.")):
        tarvel.fit(pd.Series(np.linspace(0.01, 1, 100), name=value))
    with warnings.catch_warnings():
        warnings.simplefilter("error", tarvel.ColumnWarning)
        raw = [c for c in columns if c not in ("gene", value)]
        if raw:
            tarvel.fit_groups(frame, raw[0], "gene")  # a raw column: no warning
        tarvel.fit(np.linspace(0.01, 1, 100))


def many_groups_frame(seed, groups=300):
    """Groups of every size from one value up, some with every value
    missing, some keys missing, the rows shuffled; two key columns and a
    categorical one with a category no row has."""
    rng = np.random.default_rng(seed)
    sizes = rng.choice([1, 2, 3, 7, 40, 300, 1200, 2500], groups, p=[.15, .1, .1, .1, .15, .2, .15, .05])
    key = np.repeat(np.arange(groups), sizes)
    p = np.where(rng.random(len(key)) < 0.2, rng.beta(0.3, 5, len(key)), rng.random(len(key)))
    p[rng.random(len(key)) < 0.04] = np.nan
    p[np.isin(key, [3, 50, 51])] = np.nan
    order = rng.permutation(len(key))
    frame = pd.DataFrame({"g": key[order], "h": key[order] % 4, "p": p[order]}, index=order * 2 + 1)
    frame["g"] = frame["g"].astype("float64")
    frame.loc[frame.index[::97], "g"] = np.nan
    names = ["c%03d" % i for i in range(groups)]
    frame["c"] = pd.Categorical.from_codes(np.nan_to_num(frame["g"], nan=-1).astype(int), categories=names + ["none"])
    return frame


@pytest.mark.parametrize("by, settings", [
    ("g", {}),
    ("c", {"q_values": "bh"}),
    (["h", "g"], {"pi0": 0.7}),
    ("g", {"null": "empirical", "k_limit": 30}),
])
def test_many_groups_in_one_call_are_each_groups_fit(by, settings):
    frame = many_groups_frame(5)
    keys = by if isinstance(by, list) else [by]
    if settings.get("null") == "empirical":
        # The empirical null refuses groups of few values: the groups it
        # takes, here those of 1200 values or more.
        sizes = frame.groupby("g")["p"].count()
        frame = frame[frame["g"].isin(sizes.index[sizes >= 1000])]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tarvel.FitWarning)
        table = tarvel.fit_groups(frame, "p", by, **settings)
        rows = tarvel.fit_groups(frame, "p", by, qvalues=True, **settings)
    fits = reference(frame, "p", keys, settings)
    empty = [key for key, f in fits.items() if f is None]
    fitted = table[table["n"] > 0]
    assert_table_is(fitted, {k: f for k, f in fits.items() if f is not None}, keys)
    assert len(table) == len(fits) and (table["n"] == 0).sum() == len(empty)
    expected = pd.DataFrame({"q_value": np.nan, "lfdr": np.nan}, index=frame.index)
    for res in fits.values():
        if res is not None:
            expected.loc[res.qvalues.index, "q_value"] = res.qvalues
            expected.loc[res.lfdr.index, "lfdr"] = res.lfdr
    assert_same_bits(rows["q_value"], expected["q_value"], "q_value")
    assert_same_bits(rows["lfdr"], expected["lfdr"], "lfdr")


def test_results_do_not_depend_on_the_threads(monkeypatch):
    from tarvel import _groups

    frame = many_groups_frame(9)
    # Ranges of a few hundred values, so that every count of threads cuts
    # the groups differently.
    monkeypatch.setattr(_groups, "_VALUES_PER_RANGE", 200)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tarvel.FitWarning)
        table = tarvel.fit_groups(frame, "p", "g", threads=1)
        rows = tarvel.fit_groups(frame, "p", ["h", "g"], qvalues=True, threads=1)
        for threads in (2, 3, 8):
            assert len(_groups._ranges(np.r_[0, np.cumsum(frame.groupby("g").size())].astype(np.uintp),
                                       threads)) > threads
            pd.testing.assert_frame_equal(tarvel.fit_groups(frame, "p", "g", threads=threads), table,
                                          check_exact=True)
            got = tarvel.fit_groups(frame, "p", ["h", "g"], qvalues=True, threads=threads)
            assert_same_bits(got.to_numpy(), rows.to_numpy(), "rows, %d threads" % threads)
    assert _groups.default_threads() >= 1


@pytest.mark.parametrize("groups", [5, 70000])
def test_the_order_of_the_rows_is_numpys_stable_order(groups):
    from tarvel import _groups

    rng = np.random.default_rng(groups)
    codes = rng.integers(0, groups + 1, 200000)
    assert np.array_equal(_groups._order_of_codes(codes, groups), np.argsort(codes, kind="stable"))


def test_package_imports_without_pandas_or_dask():
    code = "import sys, tarvel; print(sorted(m for m in ('pandas', 'dask', 'distributed') if m in sys.modules))"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.strip() == "[]"


def base_frame():
    return pd.DataFrame({"g": ["a", "a", "b", "b"], "p": [0.1, 0.2, 0.3, 0.4],
                         "word": ["x", "y", "z", "w"], "flag": [True, False, True, False]},
                        index=["r1", "r2", "r3", "r4"])


@pytest.mark.parametrize("frame, value, by, options, error, pattern", [
    (base_frame()["p"], "p", "g", {}, TypeError, r"pandas or Dask DataFrame, got pandas\..*Series"),
    ({"g": [1], "p": [0.5]}, "p", "g", {}, TypeError, r"got builtins\.dict"),
    (base_frame(), "q", "g", {}, KeyError, r"value: no column 'q'.*\['g', 'p', 'word', 'flag'\]"),
    (base_frame(), "p", ["g", "tissue"], {}, KeyError, r"by: no column 'tissue'.*\['g', 'p', 'word', 'flag'\]"),
    (base_frame(), "p", [], {}, ValueError, r"by must name at least one column"),
    (base_frame(), "p", ["g", "g"], {}, ValueError, r"names column 'g' twice"),
    (base_frame(), "p", ["g", "p"], {}, ValueError, r"'p' is both the p-values .* and a group key"),
    (pd.concat([base_frame(), base_frame()[["p"]]], axis=1), "p", "g", {}, ValueError, r"2 columns named 'p'"),
    (base_frame(), "word", "g", {}, TypeError, r"'word' must hold real numbers.*str 'x' at row 'r1'"),
    (base_frame(), "flag", "g", {}, TypeError, r"'flag' must hold real numbers.*dtype bool"),
    (base_frame().assign(p=[0.1, "0.2", 0.3, 0.4]), "p", "g", {}, TypeError, r"str '0\.2' at row 'r2'"),
    (base_frame().assign(p=pd.to_datetime(["2020-01-01"] * 4)), "p", "g", {}, TypeError, r"dtype datetime64"),
    (base_frame().assign(p=[0.1, 0.2, 0.3, 1.5]), "p", "g", {}, ValueError,
     r"^group g='b': p\[1\] = 1\.5: must be in \[0, 1\].*the frame's row 'r4'"),
    (base_frame(), "p", "g", {"truncated_at": 0.35}, ValueError,
     r"^group g='b': p\[1\] = 0\.4\d*: must be in \[0, 0\.3\d*\].*the frame's row 'r4'"),
    (base_frame(), "p", "g", {"pi0": 1.2}, ValueError, r"^pi0 = 1\.2"),
    (base_frame().assign(h=[1, 2, 2, 2], p=[0.1, 0.2, 0.3, -0.5]), "p", ["g", "h"], {}, ValueError,
     r"^group g='b', h=2: p\[1\] = -0\.5"),
    (base_frame(), "p", "g", {"k_start": 5000}, ValueError, r"^k_start = 5000: must be"),
    (base_frame(), "p", "g", {"criterion": "fast"}, ValueError, r"^criterion"),
    (base_frame(), "p", "g", {"k_start": 2.5}, TypeError, r"k_start must be an int"),
    (base_frame(), "p", "g", {"alpha": 0.05}, TypeError, r"alpha"),
    (base_frame(), "p", "g", {"qvalues": "bh"}, TypeError, r"qvalues must be True or False.*setting q_values"),
    (base_frame(), "p", "g", {"qvalues": 1}, TypeError, r"qvalues must be True or False, got int 1$"),
    (base_frame(), "p", "g", {"threads": 0}, ValueError, r"^threads = 0: must be at least 1"),
    (base_frame(), "p", "g", {"threads": 2.0}, TypeError, r"^threads must be an int, got float 2\.0"),
])
def test_bad_input(frame, value, by, options, error, pattern):
    with pytest.raises(error, match=pattern):
        tarvel.fit_groups(frame, value, by, **options)


# Dask: the same table from a Dask DataFrame on a cluster of two worker
# processes, its partitions splitting the groups.

# The cluster is conftest's client fixture.

@pytest.fixture(scope="module")
def dask_frame(client, frame):
    import dask
    import dask.dataframe as dd

    dframe = dd.from_pandas(frame, npartitions=4)
    # Every group has rows in more than one partition.
    parts = client.compute([dask.delayed(lambda part: set(part["tissue"].dropna()))(d)
                            for d in dframe.to_delayed()], sync=True)
    assert all(sum(t in part for part in parts) > 1 for t in ("brain", "liver", "lung"))
    return dframe


@pytest.mark.parametrize("method", [None, "tallies", "shuffle"])
@pytest.mark.parametrize("by, settings", [
    ("tissue", {}),
    (["tissue", "batch"], {"criterion": "direct", "k_limit": 60}),
    ("batch", {"q_values": "bh"}),
    ("tissue", {"pi0": 0.8, "truncated_at": 0.9}),
])
def test_dask_table_is_the_pandas_table(frame, dask_frame, by, settings, method):
    if "truncated_at" in settings:
        frame = frame[~(frame["p"] > settings["truncated_at"])]
        dask_frame = dask_frame[~(dask_frame["p"] > settings["truncated_at"])]
    expected = tarvel.fit_groups(frame, "p", by, **settings)
    table = tarvel.fit_groups(dask_frame, "p", by, dask_method=method, **settings)
    assert type(table) is pd.DataFrame
    pd.testing.assert_frame_equal(table, expected, check_exact=True)
    for name in FLOATS:
        assert_same_bits(table[name], expected[name], name)


def test_dask_table_with_the_empirical_null_is_the_pandas_table(frame, dask_frame):
    # The empirical null maps each group's values: its groups are fitted
    # from their rows, never from tallies.
    expected = tarvel.fit_groups(frame, "p", "tissue", null="empirical")
    for method in (None, "shuffle"):
        table = tarvel.fit_groups(dask_frame, "p", "tissue", dask_method=method, null="empirical")
        pd.testing.assert_frame_equal(table, expected, check_exact=True)
    with pytest.raises(ValueError, match=r"^dask_method = 'tallies' with null = 'empirical': a tally holds counts"):
        tarvel.fit_groups(dask_frame, "p", "tissue", dask_method="tallies", null="empirical")


@pytest.mark.parametrize("method", ["tallies", "shuffle"])
def test_dask_categorical_keys_and_a_group_without_values(client, method):
    import dask.dataframe as dd

    frame = make_frame(11)
    frame["tissue"] = pd.Categorical(frame["tissue"], categories=["skin", "lung", "liver", "brain", "gut"])
    frame.loc[frame["tissue"] == "brain", "p"] = np.nan
    dframe = dd.from_pandas(frame, npartitions=5)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tarvel.FitWarning)
        expected = tarvel.fit_groups(frame, "p", ["tissue", "batch"])
        table = tarvel.fit_groups(dframe, "p", ["tissue", "batch"], dask_method=method)
    assert (expected.loc["brain", "n"] == 0).all()
    pd.testing.assert_frame_equal(table, expected, check_exact=True)


def test_dask_qvalues_are_lazy_and_the_pandas_bits(frame, dask_frame):
    import dask.dataframe as dd

    expected = tarvel.fit_groups(frame, "p", "tissue", qvalues=True)
    rows = tarvel.fit_groups(dask_frame, "p", "tissue", qvalues=True)
    assert isinstance(rows, dd.DataFrame)
    got = rows.compute()
    assert len(got) == len(frame) and got.index.sort_values().equals(frame.index.sort_values())
    got = got.reindex(frame.index)
    for name in ("q_value", "lfdr"):
        assert_same_bits(got[name], expected[name], name)


def test_dask_refusals(client):
    import dask.dataframe as dd

    bad = dd.from_pandas(base_frame().assign(p=[0.1, 0.2, 0.3, 1.5]), npartitions=2)
    for method in ("tallies", "shuffle"):
        with pytest.raises(ValueError, match=r"^group g='b': p\[1\] = 1\.5.*the frame's row 'r4'"):
            tarvel.fit_groups(bad, "p", "g", dask_method=method)
    with pytest.raises(ValueError, match=r"^dask_method = 'sorted': must be 'tallies' or 'shuffle'"):
        tarvel.fit_groups(bad, "p", "g", dask_method="sorted")
    with pytest.raises(ValueError, match=r"^dask_method = 'tallies' gives the table alone"):
        tarvel.fit_groups(bad, "p", "g", qvalues=True, dask_method="tallies")
    # Settings are checked before anything is computed, the lazy result too.
    with pytest.raises(ValueError, match=r"^k_start = 5000"):
        tarvel.fit_groups(bad, "p", "g", qvalues=True, k_start=5000)
    with pytest.raises(KeyError, match=r"no column 'tissue'"):
        tarvel.fit_groups(bad, "p", "tissue")
    with pytest.raises(TypeError, match=r"pandas or Dask DataFrame, got dask\..*Series"):
        tarvel.fit_groups(bad["p"], "p", "g")


@pytest.mark.parametrize("scheduler", ["threads", "sync"])
def test_dask_without_a_cluster(frame, scheduler):
    dask = pytest.importorskip("dask")
    import dask.dataframe as dd

    dframe = dd.from_pandas(frame, npartitions=3)
    with dask.config.set(scheduler=scheduler):
        table = tarvel.fit_groups(dframe, "p", ["batch", "tissue"])
        rows = tarvel.fit_groups(dframe, "p", "batch", qvalues=True).compute()
    pd.testing.assert_frame_equal(table, tarvel.fit_groups(frame, "p", ["batch", "tissue"]), check_exact=True)
    expected = tarvel.fit_groups(frame, "p", "batch", qvalues=True)
    assert_same_bits(rows.reindex(frame.index).to_numpy(), expected.to_numpy(), "rows")


def test_dask_reports_a_group_without_values_as_pandas_does(frame):
    dask = pytest.importorskip("dask")
    import dask.dataframe as dd

    holey = frame.copy()
    holey.loc[holey["tissue"] == "brain", "p"] = np.nan
    with pytest.warns(tarvel.FitWarning, match="no values in 1 of 3 groups"):
        expected = tarvel.fit_groups(holey, "p", "tissue")
    with dask.config.set(scheduler="sync"), pytest.warns(tarvel.FitWarning, match="no values in 1 of 3 groups"):
        table = tarvel.fit_groups(dd.from_pandas(holey, npartitions=3), "p", "tissue")
    pd.testing.assert_frame_equal(table, expected, check_exact=True)
    assert expected.loc["brain", "n"] == 0


@pytest.mark.parametrize("tally_rows", [1, 1000])
@pytest.mark.parametrize("by, settings", [
    ("tissue", {}),
    (["tissue", "batch"], {"pi0": 0.8, "k_limit": 50}),
])
def test_dask_groups_as_tallies_rows_or_both(client, monkeypatch, frame, tally_rows, by, settings):
    # A group moves as its tally from tally_rows rows in a partition on, as
    # its rows below: with 1 every group of every partition is a tally; with
    # 1000, on the rows sorted by tissue, a group cut by a partition's end
    # is a tally in one partition and rows in the next.
    import dask.dataframe as dd

    from tarvel import _groups

    monkeypatch.setattr(_groups, "TALLY_ROWS", tally_rows)
    holey = frame.sort_values("tissue", kind="stable")
    holey.loc[(holey["tissue"] == "brain") & (holey["batch"] == 1), "p"] = np.nan
    dframe = dd.from_pandas(holey, npartitions=4, sort=False)
    counts = [part.groupby(by).size() for part in (dframe.partitions[i].compute() for i in range(4))]
    both = pd.concat(counts, axis=1).fillna(0)
    assert ((both >= 1000).any(axis=1) & ((both > 0) & (both < 1000)).any(axis=1)).any()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tarvel.FitWarning)
        expected = tarvel.fit_groups(holey, "p", by, **settings)
        table = tarvel.fit_groups(dframe, "p", by, **settings)
    assert (expected["n"] == 0).any() == isinstance(by, list)  # brain, batch 1 has no values
    pd.testing.assert_frame_equal(table, expected, check_exact=True)
    bad = dd.from_pandas(base_frame().assign(p=[0.1, 0.2, 0.3, 1.5]), npartitions=2)
    with pytest.raises(ValueError, match=r"^group g='b': p\[1\] = 1\.5.*the frame's row 'r4'"):
        tarvel.fit_groups(bad, "p", "g")
