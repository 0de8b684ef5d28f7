"""One fit of pi0 per group of a table: tarvel.fit on the p-values of each
group of a pandas DataFrame, or of a Dask DataFrame on a cluster.

Every group is fitted by one library call, tarvel_fit_groups, on the values
of all groups stored one group after another: the rows are put in the order
of their groups by a stable radix sort of their group numbers (NumPy), each
group's values keep the frame's row order, and the results come back as
arrays, one table and one frame of per-row results built from them; no
Python object is made per group.  Each group's numbers are those of
``tarvel.fit`` on that group's column alone, bit for bit (the library fits
each group as tarvel_fit_create does).  Ranges of groups may be fitted on
several threads at once (the library releases the GIL), with the same
results for every number of threads.

On a Dask DataFrame each partition cuts its rows into buckets by a hash of
the keys, and each bucket's pieces are joined in the order of the
partitions, so that a group's rows meet in one task in the frame's order;
a group with many rows in a partition moves as its tally instead (the fit
of a tally is the bits of the fit of its values).  Neither pandas nor Dask
is imported until a frame of theirs comes in.
"""

import numbers
import os
import re
import warnings
from ctypes import POINTER, byref, c_char, c_double, c_int, c_size_t, c_uint, c_uint64

import numpy as np

from ._fdr_library import MESSAGE_SIZE, Error, GroupResults, fdr_library
from ._fit import ColumnWarning, FitWarning, _fit_silently, column_warning, fit, fit_options
from ._settings import check_int, make_settings
from ._status import check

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
    if isinstance(dtype, np.dtype) and dtype == np.float64:
        # Missing values are NaN already: the column's own array, read only.
        return column.to_numpy(copy=False)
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


# The settings of the search, as fit takes them; the others (q_values, pi0,
# truncated_at) choose the q-values' pi0 and the values.
_SEARCH_SETTINGS = ("r_start", "k_start", "k_limit", "rise_tolerance", "patience", "criterion", "heights", "null")
# Values per range of groups handed to one thread at least: below it the
# threads cost more than they save.
_VALUES_PER_RANGE = 1 << 16
_DEFAULT_THREADS = 4
_NAN = float("nan")


def default_threads():
    """The threads fit_groups uses when threads=None: up to 4, no more than
    the process may run on."""
    try:
        cores = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):  # pragma: no cover - not Linux
        cores = os.cpu_count() or 1
    return max(1, min(_DEFAULT_THREADS, cores))


def _check_threads(threads):
    if threads is None:
        return default_threads()
    threads = check_int(threads, "threads")
    if threads < 1:
        raise ValueError("threads = %d: must be at least 1 (or None for the default, %d here)"
                         % (threads, default_threads()))
    return threads


class _Options:
    """fit's settings split for the groups call: the search's settings as
    the library's struct, the q-values' mode or given pi0, the truncation
    point (all checked by fit_options and make_settings)."""

    def __init__(self, settings):
        self.settings = make_settings({name: settings.get(name) for name in _SEARCH_SETTINGS})
        mode, _, pi0, truncated_at = fit_options(settings.get("q_values"), settings.get("pi0"),
                                                 settings.get("truncated_at"))
        self.mode = 0 if mode is None else mode
        self.pi0 = _NAN if pi0 is None else pi0
        self.truncated_at = _NAN if truncated_at is None else truncated_at


def _ptr(array, ctype, start=0):
    return None if array is None else array[start:].ctypes.data_as(POINTER(ctype))


class GroupFits:
    """The results of tarvel_fit_groups for groups stored one after
    another: per group (status, n, n_missing, r, k, pi0, pi0_raw, pi0_se,
    mse, rmse, pi0_q, warnings, null_used) and, when asked for, per value in
    the sorted order (q, lfdr)."""

    _PER_GROUP = (("status", np.int32, c_int), ("n", np.uint64, c_uint64), ("n_missing", np.uint64, c_uint64),
                  ("r", np.int32, c_int), ("k", np.int32, c_int), ("pi0", np.float64, c_double),
                  ("pi0_raw", np.float64, c_double), ("pi0_se", np.float64, c_double),
                  ("mse", np.float64, c_double), ("rmse", np.float64, c_double), ("pi0_q", np.float64, c_double),
                  ("warnings", np.uint32, c_uint), ("null_used", np.int32, c_int))

    def __init__(self, groups, n, rows):
        for name, dtype, _ in self._PER_GROUP:
            setattr(self, name, np.empty(groups, dtype=dtype))
        self.q = np.empty(n) if rows else None
        self.lfdr = np.empty(n) if rows else None

    def results_from(self, group, value, messages=None):
        """The struct of the arrays from group `group` and value `value` on."""
        fields = {name: _ptr(getattr(self, name), ctype, group) for name, _, ctype in self._PER_GROUP}
        fields["q"] = _ptr(self.q, c_double, value)
        fields["lfdr"] = _ptr(self.lfdr, c_double, value)
        if messages is not None:
            fields["messages"] = messages.ctypes.data_as(POINTER(c_char))
        return GroupResults(**fields)


class _Sorted:
    """The values of the groups, one group after another, as an order of
    the rows of p: group g is p[order[offsets[g] .. offsets[g+1] - 1]]."""

    def __init__(self, p, order, offsets):
        self.p, self.order, self.offsets = p, order, offsets

    def values(self, a, b):
        """The values of the groups a .. b - 1, gathered."""
        return np.take(self.p, self.order[int(self.offsets[a]):int(self.offsets[b])])


def _call(data, a, b, options, out, messages=None):
    """tarvel_fit_groups on the groups a .. b - 1: their values gathered,
    fitted, and the per-value results put back in the rows' order (out.q
    and out.lfdr are per row of p).  Runs on any thread: the library and
    NumPy's take release the GIL."""
    values = data.values(a, b)
    local = np.ascontiguousarray(data.offsets[a:b + 1] - data.offsets[a])
    rows = out.q is not None
    part = GroupFits(0, len(values), rows) if rows else None
    results = out.results_from(a, 0, messages)
    if rows:
        results.q = _ptr(part.q, c_double)
        results.lfdr = _ptr(part.lfdr, c_double)
    err = Error()
    status = fdr_library().tarvel_fit_groups(_ptr(values, c_double), len(values),
                                             local.ctypes.data_as(POINTER(c_size_t)), b - a,
                                             byref(options.settings), options.mode, options.pi0,
                                             options.truncated_at, byref(results), None, byref(err))
    check(status, err, "fit_groups")
    if rows:
        where = data.order[int(data.offsets[a]):int(data.offsets[b])]
        out.q[where] = part.q
        out.lfdr[where] = part.lfdr


def _ranges(offsets, threads):
    """Cuts of the groups into ranges of about equal numbers of values, a
    few per thread so that unequal groups even out: [(a, b), ...]."""
    groups = len(offsets) - 1
    total = int(offsets[-1])
    count = min(groups, threads * 4, max(1, total // _VALUES_PER_RANGE))
    if threads <= 1 or count <= 1:
        return [(0, groups)]
    targets = (np.arange(1, count, dtype=np.float64) * (total / count)).astype(offsets.dtype)
    cuts = np.unique(np.r_[0, np.searchsorted(offsets[1:], targets, side="left") + 1, groups])
    return list(zip(cuts[:-1].tolist(), cuts[1:].tolist()))


def fit_sorted(data, options, rows, threads):
    """The groups of data (a _Sorted) fitted by tarvel_fit_groups: a
    GroupFits whose q and lfdr (with rows) are per row of data.p, NaN at
    the rows of no group.  threads: calls on ranges of groups run on that
    many threads at once; the results are the same for every number."""
    groups = len(data.offsets) - 1
    out = GroupFits(groups, 0, False)
    if rows:
        out.q = np.full(len(data.p), np.nan)
        out.lfdr = np.full(len(data.p), np.nan)
    ranges = _ranges(data.offsets, threads)
    if len(ranges) == 1:
        _call(data, 0, groups, options, out)
        return out
    from concurrent.futures import ThreadPoolExecutor

    with ThreadPoolExecutor(min(threads, len(ranges))) as pool:
        for done in [pool.submit(_call, data, a, b, options, out) for a, b in ranges]:
            done.result()
    return out


def _group_message(data, g, options):
    """The status and message of group g, fitted again alone."""
    out = GroupFits(len(data.offsets) - 1, 0, False)
    messages = np.zeros(MESSAGE_SIZE, dtype=np.uint8)
    _call(data, g, g + 1, options, out, messages)
    return int(out.status[g]), bytes(messages).split(b"\0", 1)[0].decode("utf-8", "replace")


def _raise_group(status, message, keys, key, label):
    text = "group %s: %s" % (_key_text(keys, key), message)
    if label is not None:
        text += " (the frame's row %r)" % (label,)
    if status == 1:
        raise ValueError(text)
    if status == 2:
        raise MemoryError(text)
    raise RuntimeError(text)


_WARNING_BITS = 16  # above TARVEL_WARN_ALL


def _warning_names(masks):
    """The warnings column: each mask's names joined by ", ", the library's
    names in the order of their bits (one text per distinct mask)."""
    from ._fit import _text

    lib = fdr_library()
    unique, inverse = np.unique(masks, return_inverse=True)
    texts = []
    for mask in unique.tolist():
        names = []
        for b in range(int(mask).bit_length()):
            bit = 1 << b
            if mask & bit:
                names.append(_text(lib.tarvel_warning_name(bit)) or "warning_0x%x" % bit)
        texts.append(", ".join(names))
    return np.array(texts, dtype=object)[inverse.reshape(-1)] if len(masks) else np.array([], dtype=object)


def _order_of_codes(codes, groups):
    """The stable order of the rows by their group codes (0 .. groups - 1,
    groups for a row of no group, last): NumPy's radix sort, on 16-bit codes
    once, on wider ones in two passes of 16 bits (least significant first),
    linear in the rows either way."""
    if groups < 1 << 16:
        return np.argsort(codes.astype(np.uint16), kind="stable")
    if groups >= 1 << 32:  # pragma: no cover - more groups than memory holds rows
        return np.argsort(codes, kind="stable")
    wide = codes.astype(np.uint32)
    low = np.argsort((wide & 0xFFFF).astype(np.uint16), kind="stable")
    return low[np.argsort((wide[low] >> 16).astype(np.uint16), kind="stable")]


def _table(fits, index):
    """The table of the groups' fits on index: groups that failed have n = 0
    (their values all missing), r and k missing."""
    import pandas as pd

    failed = fits.status != 0
    data = {"n": fits.n.astype(np.int64), "n_missing": fits.n_missing.astype(np.int64)}
    for name in _PAIR_COLUMNS:
        data[name] = pd.arrays.IntegerArray(getattr(fits, name).astype(np.int64), failed.copy())
    for name in _FLOAT_COLUMNS:
        data[name] = getattr(fits, name)
    data["warnings"] = _warning_names(fits.warnings)
    return pd.DataFrame(data, index=index, columns=list(TABLE_COLUMNS))


def _fit_frame(frame, value, keys, settings, rows, threads=1):
    """The groups of a pandas frame fitted: (table, per-row results or None).

    The rows are put in the order of their groups (stable, so each group's
    rows keep the frame's order), every group is fitted in one library call
    (or one per range of groups on threads), and the per-row results are
    put back in the frame's order: no Python object per group."""
    import pandas as pd

    options = _Options(settings)
    p = _pvalues(frame[value], value)
    grouped = frame.groupby(keys if len(keys) > 1 else keys[0], sort=True, dropna=True, observed=True)
    index = grouped.size().index
    groups = len(index)
    # Group numbers in the table's order; NaN (or -1) for a missing key,
    # which goes last, after every group.
    codes = grouped.ngroup().to_numpy(dtype=np.float64, na_value=np.nan)
    codes = np.where(np.isnan(codes) | (codes < 0), groups, codes).astype(np.int64)
    counts = np.bincount(codes, minlength=groups + 1)
    # size_t offsets, as the library takes them.
    offsets = np.zeros(groups + 1, dtype=np.uintp)
    np.cumsum(counts[:groups], out=offsets[1:])
    data = _Sorted(p, _order_of_codes(codes, groups), offsets)
    fits = fit_sorted(data, options, rows, threads)
    bad = np.flatnonzero((fits.status != 0) & (fits.n > 0))
    if len(bad):
        # The first group (in the table's order) whose values the library
        # refuses: its own message, its positions within the group read as
        # the frame's row.
        g = int(bad[0])
        status, message = _group_message(data, g, options)
        label = None
        at = re.match(r"p\[(\d+)\]", message)
        if at and int(at.group(1)) < int(counts[g]):
            label = frame.index[data.order[int(offsets[g]) + int(at.group(1))]]
        _raise_group(status, message, keys, index[g], label)
    table = _table(fits, index)
    per_row = None
    if rows:
        per_row = pd.DataFrame(dict(zip(ROW_COLUMNS, (fits.q, fits.lfdr))), index=frame.index, copy=False)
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


# The shuffle of a Dask frame's rows by their groups: each partition cuts
# its rows into buckets by a hash of the keys (the rows of a group all land
# in one bucket, in their order), and each bucket's pieces are joined in the
# order of the partitions, so that a group's rows are in the frame's order
# without numbers of theirs; the bucket's groups are then fitted in one
# library call.  Only the keys, the p-values and the index move (the index
# names the frame's row in a message, and carries the per-row results).


# The buckets of a frame's rows: as many as its partitions, up to this many
# (each bucket's piece of every partition is a task of its own).
MAX_BUCKETS = 64


def _bucket_count(partitions):
    return max(1, min(partitions, MAX_BUCKETS))


def _bucket_of_rows(part, keys, buckets):
    """The bucket of each row: a hash of its keys (pandas' hash of the
    values, the same in every process) modulo the buckets."""
    import pandas as pd

    hashed = pd.util.hash_pandas_object(part[keys], index=False).to_numpy()
    return (hashed % np.uint64(buckets)).astype(np.int64)


def _split_rows(part, keys, buckets):
    """A partition's rows in `buckets` pieces (a tuple), each piece's rows
    in the partition's order; None for a piece of no rows (which then
    costs nothing to move)."""
    if not len(part):
        return (None,) * buckets
    where = _bucket_of_rows(part, keys, buckets)
    order = _order_of_codes(where, buckets)
    bounds = np.cumsum(np.bincount(where, minlength=buckets))[:-1]
    ordered = part.take(order)
    starts = np.r_[0, bounds]
    ends = np.r_[bounds, len(part)]
    return tuple(ordered.iloc[a:b] if b > a else None for a, b in zip(starts.tolist(), ends.tolist()))


def _joined(pieces, meta):
    """The pieces of a bucket (None for a piece of no rows) joined in their
    order; meta, the frame's empty frame, for a bucket of no rows."""
    import pandas as pd

    pieces = [piece for piece in pieces if piece is not None]
    if not pieces:
        return meta
    return pd.concat(pieces, copy=False) if len(pieces) > 1 else pieces[0]


def _table_of_bucket(pieces, meta, value, keys, settings):
    return _fit_frame(_joined(pieces, meta), value, keys, settings, rows=False)[0]


def _rows_of_bucket(pieces, meta, value, keys, settings):
    return _fit_frame(_joined(pieces, meta), value, keys, settings, rows=True)[1]


def _shuffled(picked, keys):
    """The pieces of every bucket, a list of lists of delayed frames in the
    partitions' order; as many buckets as partitions."""
    import dask

    buckets = _bucket_count(picked.npartitions)
    splits = [dask.delayed(_split_rows, nout=buckets)(part, keys, buckets) for part in picked.to_delayed()]
    return [[split[j] for split in splits] for j in range(buckets)]


def _fit_dask(frame, value, keys, settings, rows):
    import dask
    import pandas as pd

    picked = frame[keys + [value]]
    buckets = _shuffled(picked, keys)
    meta = dask.delayed(picked._meta)
    if rows:
        import dask.dataframe as dd

        row_meta = pd.DataFrame({name: np.array([], dtype=np.float64) for name in ROW_COLUMNS},
                                index=frame._meta.index[:0])
        parts = [dask.delayed(_rows_of_bucket)(pieces, meta, value, keys, settings) for pieces in buckets]
        return dd.from_delayed(parts, meta=row_meta, verify_meta=False)
    tables = dask.compute(*[dask.delayed(_table_of_bucket)(pieces, meta, value, keys, settings)
                            for pieces in buckets])
    table = pd.concat([t for t in tables if len(t)] or [tables[0]])
    if table.index.has_duplicates:
        raise RuntimeError("a group's rows were split between buckets: %r"
                           % (table.index[table.index.duplicated()][0],))
    return _sorted(table)


# Tallies per group on Dask: each partition tallies each of its groups, the
# tallies of a group are merged in Dask's tree reduction, and each group is
# fitted from its merged tally.  Only tallies move between workers (up to
# about 150 KB a group and partition, less for groups of few values), never
# the rows; the fit of a group is the bits of its fit on all its values.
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


# Rows of a group in a partition from which the group moves as its tally
# rather than its rows.  Measured on 3 workers, 10^7 rows in 9 partitions:
# groups of 1100 rows a partition went 1.3 to 2 times faster as rows (a
# tally, though smaller than its rows from about 700 of them at the default
# settings, costs a Python object, its written form and a merge), groups of
# 11000 about as fast either way, and groups of 110000 2 to 2.5 times faster
# as tallies.  A written tally is at most about 320 KB, the room of 13000
# rows, at any settings.
TALLY_ROWS = 16384


def _tallies_of_groups(part, value, keys, settings, codes, index, chosen):
    """A frame of the tallies of the groups numbered `chosen` (column
    "tally", indexed by their keys from index), of a partition whose rows
    have the group numbers codes (groupby's, -1 for no group).  Each
    group's values are added in the partition's order, at once, so that a
    value the library refuses is named by its position in the group and
    its row in the frame."""
    import pandas as pd

    from ._tally import Tally

    search = {name: settings[name] for name in _SEARCH_SETTINGS if settings.get(name) is not None}
    truncated_at = settings.get("truncated_at")
    p = _pvalues(part[value], value)
    groups = len(index)
    safe = np.where(codes < 0, groups, codes)
    order = _order_of_codes(safe, groups)
    bounds = np.r_[0, np.cumsum(np.bincount(safe, minlength=groups + 1))]
    tallies = []
    for g in chosen.tolist():
        where = order[bounds[g]:bounds[g + 1]]
        values = np.take(p, where)
        t = Tally(**search)
        try:
            if truncated_at is not None:
                err = Error()
                ptr = values.ctypes.data_as(POINTER(c_double))
                check(fdr_library().tarvel_truncated_pvalues(ptr, len(values), float(truncated_at), ptr, byref(err)),
                      err, "truncated_at")
            t.add(values)
        except ValueError as exc:
            message = "group %s: %s" % (_key_text(keys, index[g]), exc)
            at = re.match(r"p\[(\d+)\]", str(exc))
            if at and int(at.group(1)) < len(where):
                message += " (the frame's row %r)" % (part.index[where[int(at.group(1))]],)
            raise ValueError(message) from None
        tallies.append(t)
    return pd.DataFrame({"tally": pd.Series(tallies, index=index[chosen], dtype=object)})


def _split_mixed(part, value, keys, buckets, settings, threshold):
    """A partition cut into buckets by the hash of its keys, each bucket a
    pair (rows, tallies): the rows of the groups with fewer than threshold
    rows here, in the partition's order, and a frame of the tallies of the
    others (column "tally", indexed by their keys)."""
    import pandas as pd

    grouped = part.groupby(keys if len(keys) > 1 else keys[0], sort=False, dropna=True, observed=True)
    codes = grouped.ngroup().to_numpy(dtype=np.float64, na_value=np.nan)
    codes = np.where(np.isnan(codes), -1, codes).astype(np.int64)
    size = grouped.size()
    chosen = np.flatnonzero(size.to_numpy() >= threshold)
    if len(chosen) == 0:
        return tuple((r, None) for r in _split_rows(part, keys, buckets))
    big = np.zeros(len(size) + 1, dtype=bool)
    big[chosen] = True
    small = ~big[codes]  # codes of -1 read the last entry, False: rows of no group go with the rows
    rows = _split_rows(part if small.all() else part[small], keys, buckets)
    tallies = _tallies_of_groups(part, value, keys, settings, codes, size.index, chosen)
    key_frame = tallies.index.to_frame(index=False)
    key_frame.columns = keys
    where = _bucket_of_rows(key_frame, keys, buckets)
    return tuple((r, tallies.iloc[np.flatnonzero(where == j)] if (where == j).any() else None)
                 for j, r in enumerate(rows))


def _table_of_mixed(pieces, meta, value, keys, settings):
    """The table of a bucket's groups from its pieces, (rows, tallies) of
    every partition: the groups seen only as rows fitted from them in one
    library call, the others from the merge of their tallies with their
    rows added."""
    import pandas as pd

    rows = _joined([r for r, _ in pieces], meta)
    tallied = [t for _, t in pieces if t is not None]
    if not tallied:
        return _fit_frame(rows, value, keys, settings, rows=False)[0]
    merged = _merge_groups(pd.concat(tallied))
    if not len(rows):
        return _table_of_tallies(merged["tally"], settings, sort=False)
    grouped = rows.groupby(keys if len(keys) > 1 else keys[0], sort=False, dropna=True, observed=True)
    codes = grouped.ngroup().to_numpy(dtype=np.float64, na_value=np.nan)
    index = grouped.size().index
    joins = index.isin(merged.index)
    in_tally = np.zeros(len(rows), dtype=bool)
    has = ~np.isnan(codes) & (codes >= 0)
    in_tally[has] = joins[codes[has].astype(np.int64)]
    tables = [_fit_frame(rows[~in_tally], value, keys, settings, rows=False)[0]]
    if in_tally.any():
        # Rows of a tallied group, where it had fewer rows: added to its
        # tally (a tally does not depend on the order of its values).
        extra = _merge_groups(_group_tallies(rows[in_tally], value, keys, settings))
        merged = _merge_groups(pd.concat([merged, extra]))
    tables.append(_table_of_tallies(merged["tally"], settings, sort=False))
    return pd.concat([t for t in tables if len(t)] or tables[:1])


def _fit_dask_tallies(frame, value, keys, settings):
    import dask
    import pandas as pd

    picked = frame[keys + [value]]
    threshold = TALLY_ROWS
    buckets = _bucket_count(picked.npartitions)
    splits = [dask.delayed(_split_mixed, nout=buckets)(part, value, keys, buckets, settings, threshold)
              for part in picked.to_delayed()]
    meta = dask.delayed(picked._meta)
    tables = dask.compute(*[dask.delayed(_table_of_mixed)([split[j] for split in splits], meta, value, keys,
                                                          settings)
                            for j in range(buckets)])
    table = pd.concat([t for t in tables if len(t)] or [tables[0]])
    if table.index.has_duplicates:
        raise RuntimeError("a group was fitted in two buckets: %r" % (table.index[table.index.duplicated()][0],))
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


def _as_key(values, dtype):
    """Index values in the dtype of their key column; a categorical one
    with its categories in their own order (astype would take categories
    in another order as the same dtype)."""
    import pandas as pd

    if isinstance(dtype, pd.CategoricalDtype):
        return pd.CategoricalIndex(pd.Categorical(np.asarray(values, dtype=object), categories=dtype.categories,
                                                  ordered=dtype.ordered), name=values.name)
    return values.astype(dtype)


def fit_groups(frame, value, by, *, qvalues=False, dask_method=None, threads=None, **settings):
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
    rows.  Each partition cuts its rows into buckets by a hash of the
    keys, every group into one bucket, and each bucket's groups are
    fitted in one task.  By default (dask_method="tallies") a group with
    many rows in a partition moves from there as its tally, the bits of
    its fit on all its values whatever moves; with dask_method="shuffle"
    every group moves as its rows (see dask_method).  The per-row result
    of ``qvalues=True``, as large as the frame, needs each group's values
    in one place: it always moves the rows, and comes back as a lazy Dask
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
            values themselves) or "shuffle"; the same table either way.
            Both cut each partition's rows into buckets by a hash of the
            keys and fit each bucket's groups in one task.  With
            "tallies" a group with TALLY_ROWS (16384) rows or more in a
            partition moves from there as its tally, never its rows (at
            most about 320 KB written, whatever its rows), and the others
            as their rows; with "shuffle" every group moves as its rows.
            Measured on 3 workers (10^7 rows, 9 partitions): groups of
            about 1100 rows a partition move 1.3 to 2 times faster as
            rows, groups of 110000 2 to 2.5 times faster as tallies.
            Ignored for a pandas frame.
        threads: the threads that fit the groups of a pandas frame at
            once, ranges of groups of about equal numbers of values
            (None, the default: up to 4, no more than the process may run
            on, see default_threads; 1 for none).  The results are the
            same bits for every number.  At 10^7 rows in 1000 groups 4
            threads took 0.5 to 0.85 of the time of one (whole call, one
            run side by side, bench/fit_groups.py).  A Dask frame's tasks
            fit their groups on their own thread.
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
    threads = _check_threads(threads)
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
        table, per_row = _fit_frame(frame, value, keys, settings, rows=bool(qvalues), threads=threads)
        if qvalues:
            _warn(table, keys)
            return per_row
    _warn(table, keys)
    return table
