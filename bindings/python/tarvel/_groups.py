"""One fit of pi0 per group of a table: tarvel.fit on the p-values of each
group of a pandas DataFrame, or of a Dask DataFrame on a cluster.

Each group is fitted on its whole sample, in the frame's row order, by
:func:`tarvel.fit` with the caller's settings, so a group's numbers are
those of ``tarvel.fit`` on that group's column alone, bit for bit.  On a
Dask DataFrame the rows are first shuffled on the group keys, so that all
rows of a group meet in one partition; each row carries its partition and
its position there, and a partition is put back into the frame's order
before its groups are fitted.  Neither pandas nor Dask is imported until a
frame of theirs comes in.
"""

import numbers
import re
import warnings

import numpy as np

from ._fit import ColumnWarning, FitWarning, _fit_silently, column_warning, fit
from ._settings import make_settings

__all__ = ["fit_groups"]

# The columns of the per-group table, in their order.
TABLE_COLUMNS = ("n", "n_missing", "r", "k", "pi0", "pi0_se", "rmse", "pi0_q", "warnings")
_INT_COLUMNS = ("n", "n_missing")
# The pair of a group with no values is missing: pandas' nullable ints.
_PAIR_COLUMNS = ("r", "k")
_FLOAT_COLUMNS = ("pi0", "pi0_se", "rmse", "pi0_q")
# The columns of the per-row result (qvalues=True), as every host's tables
# name them.
ROW_COLUMNS = ("q_value", "lfdr")
# Where a row stood in a Dask DataFrame: its partition and its position in it.
_PARTITION, _POSITION = "__tarvel_partition__", "__tarvel_position__"
# Values of an object column that are real numbers or missing, as pandas'
# infer_dtype names them with skipna=True.
_REAL_INFERRED = {"floating", "integer", "mixed-integer-float", "empty"}
_WARNED_KEYS = 5  # group keys named in one summary warning


def _kind(frame):
    """"pandas" or "dask" for a DataFrame of theirs, else a TypeError.  By
    the type's module, so that neither library is imported to find out."""
    t = type(frame)
    root = t.__module__.split(".")[0]
    if t.__name__ == "DataFrame" and root in ("pandas", "dask", "dask_expr"):
        return "pandas" if root == "pandas" else "dask"
    raise TypeError("frame must be a pandas or Dask DataFrame, got %s.%s" % (t.__module__, t.__name__))


def _keys(by):
    """by as a list of column labels: a list or tuple names several."""
    keys = list(by) if isinstance(by, (list, tuple)) else [by]
    if not keys:
        raise ValueError("by must name at least one column, got %r" % (by,))
    for label in keys:
        if keys.count(label) > 1:
            raise ValueError("by names column %r twice: %r" % (label, by))
    return keys


def _check_columns(columns, value, keys):
    labels = list(columns)
    for what, label in [("value", value)] + [("by", k) for k in keys]:
        count = labels.count(label)
        if count == 0:
            raise KeyError("%s: no column %r in the frame; its columns are %r" % (what, label, labels))
        if count > 1:
            raise ValueError("%s: the frame has %d columns named %r" % (what, count, label))
    if value in keys:
        raise ValueError("column %r is both the p-values (value) and a group key (by)" % (value,))
    for label in (_PARTITION, _POSITION):
        if label in keys:
            raise ValueError("by: the column name %r is reserved for the row positions of a Dask frame" % label)


def _check_settings(settings):
    """fit's own TypeError or ValueError for settings it refuses.

    fit checks its settings before it hands the sample to the library, and
    the library refuses a sample of no values; so a fit of no values fails
    with the message of the settings when they are at fault, and with that
    of the empty sample otherwise.  This costs no search, whatever the
    settings (a fit of even one value may search for seconds)."""
    try:
        fit([])
    except ValueError as exc:
        empty = str(exc)
    else:  # pragma: no cover - the library refuses an empty sample
        raise RuntimeError("fit of no values did not fail")
    try:
        fit([], **settings)
    except ValueError as exc:
        if str(exc) != empty:
            raise


def _pvalues(column, value):
    """The p-value column as float64 with NaN at missing values (None,
    NaN, pandas.NA); anything but real numbers is a TypeError."""
    import pandas as pd

    dtype = column.dtype
    kind = getattr(dtype, "kind", "O")
    if kind in "fiu" and not pd.api.types.is_bool_dtype(dtype):
        # NumPy's numbers and the nullable Int64 and Float64 columns.
        return column.to_numpy(dtype=np.float64, na_value=np.nan)
    if kind == "O" and not isinstance(dtype, pd.CategoricalDtype):
        inferred = pd.api.types.infer_dtype(column, skipna=True)
        if inferred in _REAL_INFERRED:
            return column.astype("Float64").to_numpy(dtype=np.float64, na_value=np.nan)
        found = next(((label, v) for label, v in column.items() if not _real_or_missing(v)), None)
        if found is None:  # other numbers.Real types, such as Fraction
            return np.array([np.nan if v is None or v is pd.NA else float(v) for v in column], dtype=np.float64)
        label, bad = found
        raise TypeError("value column %r must hold real numbers (p-values), got %s %r at row %r (dtype object, "
                        "which pandas reads as %s)" % (value, type(bad).__name__, bad, label, inferred))
    raise TypeError("value column %r must hold real numbers (p-values), got dtype %s" % (value, dtype))


def _real_or_missing(v):
    import pandas as pd

    if isinstance(v, (bool, np.bool_)):
        return False
    return isinstance(v, (numbers.Real, np.integer, np.floating)) or v is None or v is pd.NA


def _key_text(keys, key):
    values = key if len(keys) > 1 else (key,)
    return ", ".join("%s=%r" % (k, v) for k, v in zip(keys, values))


def _fit_group(values, settings, keys, key, labels, where):
    """tarvel.fit of one group's values, those of the rows at the positions
    where (labels, the frame's index, for messages)."""
    try:
        # The group's warnings are in its row of the table, which _warn sums
        # up for the caller.
        return _fit_silently(values, **settings)
    except ValueError as exc:
        message = "group %s: %s" % (_key_text(keys, key), exc)
        # The library counts the positions within the values it was given,
        # the group's in the frame's order; name the frame's row as well.
        at = re.match(r"p\[(\d+)\]", str(exc))
        if at and int(at.group(1)) < len(where):
            message += " (the frame's row %r)" % (labels[where[int(at.group(1))]],)
        raise ValueError(message) from None


def _fit_frame(frame, value, keys, settings, rows):
    """The groups of a pandas frame fitted: (table, per-row results or None)."""
    import pandas as pd

    p = _pvalues(frame[value], value)
    grouped = frame.groupby(keys if len(keys) > 1 else keys[0], sort=True, dropna=True, observed=True)
    index = grouped.size().index
    # Group numbers in the table's order; NaN (or -1) for a missing key.
    codes = grouped.ngroup().to_numpy(dtype=np.float64)
    kept = np.flatnonzero(~np.isnan(codes) & (codes >= 0))
    # A stable sort keeps each group's rows in the frame's order; NumPy's
    # is a radix sort for 16-bit codes, linear in the rows.
    codes = codes[kept].astype(np.uint16 if len(index) <= 1 << 16 else np.int64)
    order = kept[np.argsort(codes, kind="stable")]
    bounds = np.cumsum(np.bincount(codes, minlength=len(index)))[:-1]
    columns = {name: [] for name in TABLE_COLUMNS}
    if rows:
        q = np.full(len(frame), np.nan)
        lfdr = np.full(len(frame), np.nan)
    for key, where in zip(index, np.split(order, bounds)):
        values = p[where]
        if np.isnan(values).all():
            # A group of missing values only has no fit; its row says so
            # (n = 0) and the other groups go on.  _warn names it.
            for name, value in zip(TABLE_COLUMNS, (0, len(where), None, None, np.nan, np.nan, np.nan, np.nan, "")):
                columns[name].append(value)
            continue
        res = _fit_group(values, settings, keys, key, frame.index, where)
        for name in TABLE_COLUMNS[:-1]:
            columns[name].append(getattr(res, name))
        columns["warnings"].append(", ".join(name for name, _ in res.warnings))
        if rows:
            q[where] = res.qvalues
            lfdr[where] = res.lfdr
    data = {name: np.array(columns[name], dtype=np.int64) for name in _INT_COLUMNS}
    data.update({name: pd.array(columns[name], dtype="Int64") for name in _PAIR_COLUMNS})
    data.update({name: np.array(columns[name], dtype=np.float64) for name in _FLOAT_COLUMNS})
    data["warnings"] = np.array(columns["warnings"], dtype=object)
    table = pd.DataFrame(data, index=index, columns=list(TABLE_COLUMNS))
    per_row = pd.DataFrame(dict(zip(ROW_COLUMNS, (q, lfdr))), index=frame.index) if rows else None
    return _sorted(table), per_row


def _sorted(table):
    """The table in the sorted order of its keys, a categorical key in the
    order of its categories.  Sorted here, by the keys' values, rather than
    by groupby or sort_index: with observed=True pandas keeps an unordered
    categorical key in the order its categories first appear, and the
    levels of a MultiIndex need not be sorted."""
    keys = table.index.to_frame(index=False)
    order = keys.sort_values(list(keys.columns), kind="stable").index.to_numpy()
    return table.iloc[order]


def _warn(table, keys):
    """One FitWarning for the groups with no values, and one for each kind
    of warning the groups' fits gave."""
    empty = [key for key, n in zip(table.index, table["n"]) if n == 0]
    if empty:
        named = "; ".join(_key_text(keys, k) for k in empty[:_WARNED_KEYS])
        more = ", ..." if len(empty) > _WARNED_KEYS else ""
        warnings.warn("no values in %d of %d groups (%s%s): every p-value of theirs is missing; their rows have "
                      "n = 0 and NaN results" % (len(empty), len(table), named, more), FitWarning, stacklevel=3)
    groups = {}
    for key, text in zip(table.index, table["warnings"]):
        for name in filter(None, text.split(", ")):
            groups.setdefault(name, []).append(key)
    for name, where in groups.items():
        named = "; ".join(_key_text(keys, k) for k in where[:_WARNED_KEYS])
        more = ", ..." if len(where) > _WARNED_KEYS else ""
        warnings.warn("%s in %d of %d groups (%s%s); see the warnings column" % (
            name, len(where), len(table), named, more), FitWarning, stacklevel=3)


def _with_position(part, partition_info=None):
    """A partition of a Dask frame with its number and each row's position."""
    if partition_info is None:  # Dask passes it to a function that takes it
        raise RuntimeError("Dask did not say which partition this is; the frame's order would be lost")
    return part.assign(**{_PARTITION: np.int64(partition_info["number"]),
                          _POSITION: np.arange(len(part), dtype=np.int64)})


def _in_frame_order(part):
    return part.sort_values([_PARTITION, _POSITION], kind="stable").drop(columns=[_PARTITION, _POSITION])


def _table_of_partition(part, value, keys, settings):
    return _fit_frame(_in_frame_order(part), value, keys, settings, rows=False)[0]


def _rows_of_partition(part, value, keys, settings):
    return _fit_frame(_in_frame_order(part), value, keys, settings, rows=True)[1]


def _fit_dask(frame, value, keys, settings, rows):
    import dask
    import pandas as pd

    picked = frame[keys + [value]]
    meta = picked._meta.assign(**{_PARTITION: np.int64(0), _POSITION: np.int64(0)})
    positioned = picked.map_partitions(_with_position, meta=meta)
    # Hash partitioning on the keys: all rows of a group meet in one partition.
    shuffled = positioned.shuffle(on=keys)
    if rows:
        row_meta = pd.DataFrame({name: np.array([], dtype=np.float64) for name in ROW_COLUMNS},
                                index=frame._meta.index[:0])
        return shuffled.map_partitions(_rows_of_partition, value, keys, settings, meta=row_meta)
    tables = dask.compute(*[dask.delayed(_table_of_partition)(part, value, keys, settings)
                            for part in shuffled.to_delayed()])
    table = pd.concat(tables)
    if table.index.has_duplicates:
        raise RuntimeError("a group's rows were split between partitions: %r"
                           % (table.index[table.index.duplicated()][0],))
    return _sorted(table)


# Tallies per group on Dask: each partition tallies each of its groups, the
# tallies of a group are merged in Dask's tree reduction, and each group is
# fitted from its merged tally.  Only tallies move between workers (up to
# about 150 KB a group and partition, less for groups of few values), never
# the rows; the fit of a group is the bits of its fit on all its values.
_SEARCH_SETTINGS = ("r_start", "k_start", "k_limit", "rise_tolerance", "patience", "criterion", "heights", "null")


def _group_tallies(part, value, keys, settings):
    """A frame of the tallies of a partition's groups (column "tally"),
    indexed by the groups' keys as pandas' groupby indexes them.  A frame,
    not a Series: Dask's reduction stacks frames of its pieces row by row."""
    import pandas as pd

    from ._fdr_library import Error, fdr_library
    from ._status import check
    from ._tally import Tally

    search = {name: settings[name] for name in _SEARCH_SETTINGS if settings.get(name) is not None}
    truncated_at = settings.get("truncated_at")
    p = _pvalues(part[value], value)
    grouped = part.groupby(keys if len(keys) > 1 else keys[0], sort=False, dropna=True, observed=True)
    index = grouped.size().index
    tallies = []
    for key, where in zip(index, (grouped.indices[k] for k in index)):
        values = np.ascontiguousarray(p[where])
        t = Tally(**search)
        try:
            if truncated_at is not None:
                from ctypes import POINTER, byref, c_double

                err = Error()
                ptr = values.ctypes.data_as(POINTER(c_double))
                check(fdr_library().tarvel_truncated_pvalues(ptr, len(values), float(truncated_at), ptr, byref(err)),
                      err, "truncated_at")
            t.add(values)
        except ValueError as exc:
            message = "group %s: %s" % (_key_text(keys, key), exc)
            at = re.match(r"p\[(\d+)\]", str(exc))
            if at and int(at.group(1)) < len(where):
                message += " (the frame's row %r)" % (part.index[where[int(at.group(1))]],)
            raise ValueError(message) from None
        tallies.append(t)
    return pd.DataFrame({"tally": pd.Series(tallies, index=index, dtype=object)})


def _merge_groups(frame):
    """The tallies of a frame of them merged per key (the keys in the
    order they first appear)."""
    import pandas as pd

    if not len(frame):
        return frame
    tallies = frame["tally"]
    levels = list(range(tallies.index.nlevels))
    grouped = tallies.groupby(level=levels if len(levels) > 1 else 0, sort=False, observed=True)
    index = grouped.size().index
    merged = []
    for key in index:
        items = list(tallies.iloc[grouped.indices[key]])
        out = items[0].copy() if len(items) > 1 else items[0]
        for t in items[1:]:
            out.merge(t)
        merged.append(out)
    return pd.DataFrame({"tally": pd.Series(merged, index=index, dtype=object)})


def _table_of_tallies(tallies, settings, sort=True):
    """The table of the groups' fits from their merged tallies (sorted by
    the keys when sort is True)."""
    import pandas as pd

    fit_options = {name: settings[name] for name in ("q_values", "pi0") if settings.get(name) is not None}
    columns = {name: [] for name in TABLE_COLUMNS}
    for t in tallies:
        if t.n == 0:
            for name, value in zip(TABLE_COLUMNS, (0, t.n_missing, None, None, np.nan, np.nan, np.nan, np.nan, "")):
                columns[name].append(value)
            continue
        res = _fit_silently(t, **fit_options)
        for name in TABLE_COLUMNS[:-1]:
            columns[name].append(getattr(res, name))
        columns["warnings"].append(", ".join(name for name, _ in res.warnings))
    data = {name: np.array(columns[name], dtype=np.int64) for name in _INT_COLUMNS}
    data.update({name: pd.array(columns[name], dtype="Int64") for name in _PAIR_COLUMNS})
    data.update({name: np.array(columns[name], dtype=np.float64) for name in _FLOAT_COLUMNS})
    data["warnings"] = np.array(columns["warnings"], dtype=object)
    table = pd.DataFrame(data, index=tallies.index, columns=list(TABLE_COLUMNS))
    return _sorted(table) if sort else table


def _fit_dask_tallies(frame, value, keys, settings, split_every=8):
    import pandas as pd

    picked = frame[keys + [value]]
    import dask

    picked = frame[keys + [value]]
    merged = picked.reduction(_group_tallies, aggregate=_merge_groups, combine=_merge_groups,
                              split_every=split_every, chunk_kwargs=dict(value=value, keys=keys, settings=settings),
                              meta=pd.DataFrame({"tally": pd.Series([], dtype=object)}))
    # The groups are fitted on the workers, in pieces of the merged tallies.
    whole = merged.to_delayed()[0]
    tables = dask.compute(*[dask.delayed(_table_of_piece)(dask.delayed(_piece)(whole, i, _FIT_PIECES), settings)
                            for i in range(_FIT_PIECES)])
    table = pd.concat([t for t in tables if len(t)] or [tables[0]])
    # Merging by the index may recode a categorical key (its categories
    # sorted); the keys take the dtypes of the frame's key columns again.
    shape = picked._meta.groupby(keys if len(keys) > 1 else keys[0], observed=True).size().index
    if len(keys) > 1:
        table.index = pd.MultiIndex.from_arrays(
            [_as_key(table.index.get_level_values(i), shape.levels[i].dtype) for i in range(len(keys))],
            names=shape.names)
    else:
        table.index = _as_key(table.index, shape.dtype).rename(shape.name)
    return _sorted(table)


# The pieces the merged tallies are cut into to be fitted in parallel.
_FIT_PIECES = 16


def _piece(frame, i, count):
    return frame.iloc[i::count]


def _table_of_piece(frame, settings):
    return _table_of_tallies(frame["tally"], settings, sort=False)


def _as_key(values, dtype):
    """Index values in the dtype of their key column; a categorical one
    with its categories in their own order (astype would take categories
    in another order as the same dtype)."""
    import pandas as pd

    if isinstance(dtype, pd.CategoricalDtype):
        return pd.CategoricalIndex(pd.Categorical(np.asarray(values, dtype=object), categories=dtype.categories,
                                                  ordered=dtype.ordered), name=values.name)
    return values.astype(dtype)


def fit_groups(frame, value, by, *, qvalues=False, dask_method=None, **settings):
    """Fits pi0 to the p-values of each group of a table.

    Each group's p-values, in the frame's row order, are fitted by
    :func:`tarvel.fit` with the given settings; a group's row of the
    result holds the very numbers (the same bits) of ``tarvel.fit`` on
    that group alone.  Rows whose group key is missing (NaN, None, NA in
    any key column) belong to no group and are left out, as pandas'
    ``groupby(dropna=True)``, its default; so are the categories of a
    categorical key that no row has (``observed=True``).

    On a Dask DataFrame the work runs wherever Dask runs its tasks (the
    current scheduler: a ``distributed.Client``'s cluster when one is
    open).  The table is small, one row per group, and comes back
    computed, the same pandas DataFrame as for a pandas frame of the same
    rows.  By default it is made from tallies (dask_method="tallies"):
    each partition tallies each of its groups, the tallies of a group are
    merged in Dask's tree reduction and each group is fitted from its
    merged tally, the bits of its fit on all its values; only tallies
    move between workers, never the rows.  With dask_method="shuffle" the
    rows are shuffled on the group keys instead, so that each group's
    whole sample meets in one task, and fitted there.  The per-row result
    of ``qvalues=True``, as large as the frame, needs each group's values
    in one place: it always shuffles, and comes back as a lazy Dask
    DataFrame.

    Parameters:
        frame: a pandas or Dask DataFrame.
        value: the label of the column of p-values: real numbers in
            [0, 1], with NaN, None or pandas.NA for missing values (left
            out of the fit and counted in n_missing).
        by: the label of the column that holds the group keys, or a list
            (or tuple) of labels for groups keyed by several columns.
        qvalues: False for the table of the groups' fits; True for each
            row's q-value and local FDR within its group instead.
        dask_method: for a Dask frame's table, "tallies" (None, the
            default; "shuffle" with null="empirical", which maps the
            values themselves) or "shuffle", as above; the same table
            either way.
            Tallies move only tallies, never the rows, and win while a
            group has about a thousand values or more in a partition (5
            times faster for 10 groups of 2 * 10^7 rows in 20 partitions
            on 3 workers); with many groups of a hundred values or so in
            each partition a tally for every group of every partition
            costs more than moving the rows (shuffle 3 times faster for
            10000 groups): see the package's README.  Ignored for a pandas
            frame.
        **settings: the settings of :func:`tarvel.fit` (r_start, k_start,
            k_limit, rise_tolerance, patience, criterion, heights, null,
            q_values, pi0, truncated_at), the same for every group,
            checked by fit before any group is fitted: pi0 gives every
            group's q-values and local FDR that pi0, truncated_at fits
            every group's p / t.

    Returns:
        With qvalues False, a pandas DataFrame with one row per group,
        indexed by the keys as pandas' groupby is (an Index named after the
        key column; a MultiIndex for several) and sorted by the keys (a
        categorical key in the order of its categories), with the columns
        n, n_missing (ints), r, k (pandas' nullable Int64), pi0, pi0_se,
        rmse, pi0_q (floats) and warnings (the names of the fit's warnings
        joined by ", "; "" for none).  A group whose p-values are all
        missing has no fit: its row has n = 0, r and k missing (pandas.NA)
        and NaN for pi0, pi0_se, rmse and pi0_q, and the other groups are fitted
        as ever.

        With qvalues True, a DataFrame on the frame's index with the
        columns q_value and lfdr (the names every Tarvel table gives
        them), each row's values within its group (as
        ``tarvel.fit(...).qvalues`` and ``.lfdr`` of the group); NaN where
        the p-value or the group key is missing.  For a Dask frame, a lazy
        Dask DataFrame of the same values whose partitions follow the
        groups, not the frame: join it to the frame on the index (which
        should then be unique).

    Raises:
        TypeError: frame is not a pandas or Dask DataFrame, the value
            column holds something other than real numbers (strings,
            booleans, dates), or a setting has the wrong type.
        KeyError: value or a key of by is not a column of the frame (the
            message lists the frame's columns).
        ValueError: by is empty or names a column twice, value is also a
            key, the frame has two columns of a name asked for, fit
            refuses a setting (its message), or the library refuses a
            group's p-values (a value outside [0, 1] or above
            truncated_at): the message names the group's key and gives the
            library's.

    Warns:
        FitWarning: once for each kind of warning of the groups' fits,
            and once for the groups with no values, naming the first
            groups concerned (the per-row result of a Dask frame, being
            lazy, does not).
        ColumnWarning: the value column's name says it holds adjusted
            p-values or q-values (padj, adj.P.Val, FDR, ...); the message
            names the frame's raw p-value column when it has one.  The groups' own fits issue
            none, so no filter of the warnings module is touched and calls
            from several threads at once are safe.

    Example:
        >>> import numpy as np, pandas as pd, tarvel
        >>> null = np.linspace(0, 1, 4001)[1:]
        >>> frame = pd.DataFrame({
        ...     "tissue": ["liver"] * 4000 + ["lung"] * 5000,
        ...     "p": np.r_[null, null, np.linspace(1e-6, 1e-3, 1000)]})
        >>> table = tarvel.fit_groups(frame, "p", "tissue")
        >>> table.index.tolist(), table["n"].tolist(), table["pi0"].round(3).tolist()
        (['liver', 'lung'], [4000, 5000], [1.0, 0.8])
        >>> rows = tarvel.fit_groups(frame, "p", "tissue", qvalues=True)
        >>> rows.index.equals(frame.index), int((rows["q_value"] <= 0.05).sum())
        (True, 1050)
    """
    kind = _kind(frame)
    keys = _keys(by)
    _check_columns(frame.columns, value, keys)
    if not isinstance(qvalues, (bool, np.bool_)):
        hint = "; the pi0 of the q-values is chosen by the setting q_values" if isinstance(qvalues, str) else ""
        raise TypeError("qvalues must be True or False, got %s %r%s" % (type(qvalues).__name__, qvalues, hint))
    _check_settings(settings)
    message = column_warning(value, list(frame.columns))
    if message:
        warnings.warn(message, ColumnWarning, stacklevel=2)
    if dask_method not in (None, "tallies", "shuffle"):
        raise ValueError("dask_method = %r: must be 'tallies' or 'shuffle' (or None)" % (dask_method,))
    if dask_method == "tallies" and qvalues:
        raise ValueError("dask_method = 'tallies' gives the table alone: the q-values of qvalues=True need every "
                         "group's values in one place (dask_method='shuffle')")
    if kind == "dask":
        if qvalues:
            return _fit_dask(frame, value, keys, settings, rows=True)
        # The empirical null maps each group's values through the null
        # estimated from them all, which counts cannot give: its groups are
        # fitted from their rows.
        empirical = settings.get("null") is not None and make_settings({"null": settings["null"]}).null == 1
        if empirical and dask_method == "tallies":
            raise ValueError("dask_method = 'tallies' with null = 'empirical': a tally holds counts, and the "
                             "empirical null maps the values themselves before the fit (dask_method='shuffle')")
        if dask_method == "shuffle" or empirical:
            table = _fit_dask(frame, value, keys, settings, rows=False)
        else:
            table = _fit_dask_tallies(frame, value, keys, settings)
    else:
        table, per_row = _fit_frame(frame, value, keys, settings, rows=bool(qvalues))
        if qvalues:
            _warn(table, keys)
            return per_row
    _warn(table, keys)
    return table
