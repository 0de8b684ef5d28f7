"""tarvel.fit of a Dask Series: the fit from tallies, the q-values and local
FDR as lazy Dask Series, each the bits of tarvel.fit on the computed Series.

The fit.  Each partition is tallied where it is (map_partitions), and the
tallies are merged in Dask's tree reduction (Series.reduction with
split_every); the merged tally, about 150 KB at the default settings
whatever the number of values, comes to the caller and is fitted there (tarvel_fit_from_tally,
the bits of tarvel_fit_create on all the values).

The local FDR needs only the fit: a partition's values are mapped through
it (map_partitions), the fit carried to the workers as its tally and made
again once on each worker that reads it.

The q-values need the rank of every value in the whole sample.  The values
are cut into ranges of values by Dask's sort_values (one range per
partition, equal values in one range; within a range they are left as they
come, as tarvel_qvalues_range sorts them itself), each value keeping the
number of its row: its partition in the input and its position there.
Then, over the sorted partitions, (1) the non-missing values of each are
counted, which gives the number of values below each range; (2) each
range's smallest q-value is found on its own (tarvel_qvalues_range with a
carry of 1); (3) the carry of each range, the smallest q-value of the ranges
above it, is the running minimum of (2) from the top; (4) each range's
q-values are computed with its count below and its carry.  These are the
bits of tarvel_qvalues on the whole sample.  Missing values are sorted as
2, above every p-value, and the ranges are checked after (1) to be
ascending and disjoint and to hold as many values as the tally: anything
else is refused, never computed.  The q-values are brought back
to the input's partitions by a shuffle on the row numbers (set_index with
one division per input partition), and put back on the input's index.

Dask is imported only when a Dask Series comes in.
"""

import re
import threading
import uuid
from ctypes import POINTER, byref, c_double

import numpy as np

from ._fdr_library import Error, fdr_library
from ._input import pvalues
from ._settings import settings_dict
from ._status import check

__all__ = ["is_dask_series", "is_dask_frame", "fit", "qvalues_at", "restore"]

# A row's number in the input: its partition in the high bits, its position
# in the partition in the low ones (partitions of up to 2^40 rows, up to
# 2^23 partitions).
_POSITION_BITS = 40
_MAX_PARTITIONS = 1 << (63 - _POSITION_BITS)
# Partitions merged in one task of the tree reduction.
SPLIT_EVERY = 8


def _is_dask(p, name):
    t = type(p)
    return t.__name__ == name and t.__module__.split(".")[0] in ("dask", "dask_expr")


def is_dask_series(p):
    return _is_dask(p, "Series")


def is_dask_frame(p):
    return _is_dask(p, "DataFrame")


def _row_label(index, i):
    return index[i] if 0 <= i < len(index) else None


def _partition_error(exc, number, index):
    """exc of a partition's values, with the partition and the row named."""
    message = "partition %d: %s" % (number, exc)
    at = re.match(r"(?:p|values)\[(\d+)\]", str(exc))
    if at and int(at.group(1)) < len(index):
        message += " (the row %r)" % (_row_label(index, int(at.group(1))),)
    return type(exc)(message)


def _values(part, truncated_at, number):
    """A partition's p-values as float64, NaN at missing values, divided by
    truncated_at when given."""
    try:
        arr, _ = pvalues(part, "p")
        if truncated_at is not None:
            err = Error()
            ptr = arr.ctypes.data_as(POINTER(c_double))
            check(fdr_library().tarvel_truncated_pvalues(ptr, len(arr), truncated_at, ptr, byref(err)), err,
                  "truncated_at")
    except (TypeError, ValueError) as exc:
        raise _partition_error(exc, number, part.index) from None
    return arr


def _number(partition_info):
    if partition_info is None:  # Dask passes it to a function that takes it
        raise RuntimeError("Dask did not say which partition this is; the rows could not be put back in place")
    return partition_info["number"]


def _converted(part, truncated_at, partition_info=None):
    import pandas as pd

    arr = _values(part, truncated_at, _number(partition_info))
    return pd.Series(arr, index=part.index, name=part.name, copy=False)


def _tally_of_partition(part, settings, partition_info=None):
    """A one-row Series holding the tally of a partition (of float64 values)."""
    import pandas as pd

    from ._tally import Tally

    t = Tally(**settings)
    try:
        t.add(part.to_numpy(dtype=np.float64))
    except ValueError as exc:
        raise _partition_error(exc, _number(partition_info), part.index) from None
    return pd.Series([t], dtype=object)


def _merged(tallies):
    """One tally of the tallies of a Series (of tallies) or a list."""
    from ._tally import Tally

    items = list(tallies)
    if not items or not all(isinstance(t, Tally) for t in items):
        raise RuntimeError("the tree reduction of the tallies received %r" % (items[:3],))
    out = items[0].copy()
    for t in items[1:]:
        out.merge(t)
    return out


def _first_tally(part):
    return _merged(part)


class PortableFit:
    """A fit that travels as its tally: made again from the tally, once,
    in each process that unpickles it, for the tasks that read it there."""

    def __init__(self, tally, pi0):
        self.tally = tally
        self.pi0 = pi0  # the pi0 of the local FDR; None for the fit's own
        self._handle = None
        self._lock = threading.Lock()

    def __reduce__(self):
        return (PortableFit, (self.tally, self.pi0))

    def handle(self):
        if self._handle is None:
            with self._lock:
                if self._handle is None:
                    import weakref

                    from ._fit import fit_of_tally

                    handle = fit_of_tally(self.tally)
                    weakref.finalize(self, fdr_library().tarvel_fit_free, handle)
                    self._handle = handle
        return self._handle


def _lfdr_partition(part, portable):
    import pandas as pd

    from ._fit import lfdr_of

    arr = np.ascontiguousarray(part.to_numpy(dtype=np.float64))
    return pd.Series(lfdr_of(portable.handle(), portable.pi0, arr), index=part.index)


# What a missing value is sorted as: above every p-value, so that Dask's
# sort sees no NaN (a partition of missing values alone gives it divisions
# of NaN, and values below them land in the last partition).
_MISSING = 2.0


def _keyed(part, partition_info=None):
    """A partition's values with the numbers of their rows, missing values
    as _MISSING."""
    import pandas as pd

    number = _number(partition_info)
    rows = (np.int64(number) << _POSITION_BITS) + np.arange(len(part), dtype=np.int64)
    p = part.to_numpy(dtype=np.float64, copy=True)
    p[np.isnan(p)] = _MISSING
    return pd.DataFrame({"p": p, "row": rows})


def _sorted_values(part):
    """A sorted partition's values, NaN again where they were missing (the
    values were checked to lie in [0, 1] when they were tallied)."""
    p = np.array(part["p"].to_numpy(dtype=np.float64), copy=True)
    p[p == _MISSING] = np.nan
    return p


def _index_only(part):
    import pandas as pd

    # The index alone, held while the q-values are computed: a RangeIndex
    # takes no room.
    return pd.DataFrame(index=part.index)


def _as_they_come(part, **options):
    return part


def _range_stats(part):
    """(non-missing values, smallest, largest) of a sorted partition."""
    p = _sorted_values(part)
    kept = p[~np.isnan(p)]
    if not len(kept):
        return 0, np.nan, np.nan
    return len(kept), float(kept.min()), float(kept.max())


def _layout(stats, total):
    """The number of values below each range.  The ranges must be disjoint
    and ascending, and their counts must add up to the tally's: anything
    else means the sort did not give value ranges, and is refused rather
    than computed."""
    below, count, last = [], 0, None
    for j, (n, lo, hi) in enumerate(stats):
        below.append(count)
        count += n
        if n:
            if last is not None and not last[1] < lo:
                raise RuntimeError("the sorted partitions %d and %d overlap (%r >= %r): they are not ranges of "
                                   "values, and the q-values would be wrong" % (last[0], j, last[1], lo))
            last = (j, hi)
    if count != total:
        raise RuntimeError("the sorted partitions hold %d values and the tally %d: the q-values would be wrong"
                           % (count, total))
    return below


def _range_qvalues(p, below, total, pi0, carry):
    q = np.empty(len(p))
    range_min = c_double()
    err = Error()
    check(fdr_library().tarvel_qvalues_range(p.ctypes.data_as(POINTER(c_double)), len(p), below, total, pi0, carry,
                                             q.ctypes.data_as(POINTER(c_double)), byref(range_min), byref(err)),
          err, "qvalues")
    return q, range_min.value


def _own_min(part, below, j, total, pi0):
    p = _sorted_values(part)
    return _range_qvalues(p, below[j], total, pi0, 1.0)[1]


def _carries(own):
    """The carry of each range: the smallest q-value of the ranges above
    (1 for the top one)."""
    carry, out = 1.0, [0.0] * len(own)
    for j in range(len(own) - 1, -1, -1):
        out[j] = carry
        carry = min(carry, own[j])
    return out


def _range_result(part, below, carries, j, total, pi0):
    import pandas as pd

    p = _sorted_values(part)
    q, _ = _range_qvalues(p, below[j], total, pi0, carries[j])
    return pd.DataFrame({"row": part["row"].to_numpy(dtype=np.int64), "q": q})


def _in_place(index_part, q_part, partition_info=None):
    """The q-values of an input partition on its index, after checking that
    they are its rows, each once, in order."""
    import pandas as pd

    number = _number(partition_info)
    rows = q_part.index.to_numpy(dtype=np.int64)
    expected = (np.int64(number) << _POSITION_BITS) + np.arange(len(index_part), dtype=np.int64)
    if len(rows) != len(expected) or not np.array_equal(rows, expected):
        raise RuntimeError("partition %d: the q-values brought back are not those of its %d rows"
                           % (number, len(index_part)))
    return pd.Series(q_part["q"].to_numpy(dtype=np.float64), index=index_part.index)


class Lazy:
    """The per-value results of a fit of a Dask Series, built on first use."""

    def __init__(self, converted, portable, pi0_q, total):
        self.converted = converted  # the input's values as float64 (lazy)
        self.portable = portable
        self.pi0_q = pi0_q
        self.total = total
        self._lock = threading.Lock()
        self._q = None
        self._lfdr = None

    def lfdr(self):
        with self._lock:
            if self._lfdr is None:
                self._lfdr = self._make_lfdr()
            return self._lfdr

    def qvalues(self):
        with self._lock:
            if self._q is None:
                self._q = self._make_qvalues()
            return self._q

    def _make_lfdr(self):
        import dask
        import pandas as pd

        # One key for the fit: each worker fetches it once and makes the fit
        # once for all of its tasks.
        ref = dask.delayed(self.portable, name="tarvel-fit-" + uuid.uuid4().hex)
        meta = pd.Series(np.array([], dtype=np.float64), index=self.converted._meta.index)
        return self.converted.map_partitions(_lfdr_partition, ref, meta=meta)

    def _make_qvalues(self):
        import dask
        import dask.dataframe as dd
        import pandas as pd

        s = self.converted
        count = s.npartitions
        if count >= _MAX_PARTITIONS:
            raise ValueError("the Series has %d partitions; q-values are computed for up to %d"
                             % (count, _MAX_PARTITIONS - 1))
        keyed = s.map_partitions(_keyed, meta=pd.DataFrame({"p": np.array([], dtype=np.float64),
                                                            "row": np.array([], dtype=np.int64)}))
        # Dask's sort cuts the values into ranges, one a partition; the
        # values of a range are left in the order they come, which
        # tarvel_qvalues_range does not need (it sorts them itself), so
        # that each range is not sorted twice.
        ranges = keyed.sort_values("p", sort_function=_as_they_come).to_delayed()
        stats = [dask.delayed(_range_stats)(part) for part in ranges]
        below = dask.delayed(_layout)(stats, self.total)
        own = [dask.delayed(_own_min)(part, below, j, self.total, self.pi0_q) for j, part in enumerate(ranges)]
        carries = dask.delayed(_carries)(own)
        parts = [dask.delayed(_range_result)(part, below, carries, j, self.total, self.pi0_q)
                 for j, part in enumerate(ranges)]
        meta = pd.DataFrame({"row": np.array([], dtype=np.int64), "q": np.array([], dtype=np.float64)})
        result = dd.from_delayed(parts, meta=meta, verify_meta=False)
        # One division per input partition: its rows are those whose number
        # has its number in the high bits.
        divisions = [j << _POSITION_BITS for j in range(count)] + [(count << _POSITION_BITS) - 1]
        back = result.set_index("row", divisions=divisions)
        index = s.map_partitions(_index_only, meta=pd.DataFrame(index=s._meta.index))
        out_meta = pd.Series(np.array([], dtype=np.float64), index=s._meta.index)
        return dd.map_partitions(_in_place, index, back, meta=out_meta, align_dataframes=False)

    def summary_counts(self, cuts):
        """[[p < c], [q < c], [lfdr < c]] for c in cuts, counted on the
        cluster in one computation."""
        import dask

        series = (self.converted, self.qvalues(), self.lfdr())
        counts = dask.compute(*[(s < c).sum() for s in series for c in cuts])
        counts = [int(c) for c in counts]
        return [counts[i * len(cuts):(i + 1) * len(cuts)] for i in range(len(series))]


def tally_of_series(s, settings, truncated_at, split_every=SPLIT_EVERY):
    """(the input's values as float64, lazy; the merged tally, computed)."""
    import pandas as pd

    # The dtype is checked before anything is computed, as the values of a
    # pandas Series of that dtype would be.
    pvalues(s._meta, "p")
    meta = pd.Series(np.array([], dtype=np.float64), index=s._meta.index, name=s._meta.name)
    converted = s.map_partitions(_converted, truncated_at, meta=meta)
    tallies = converted.map_partitions(_tally_of_partition, settings_dict(settings),
                                       meta=pd.Series(np.array([], dtype=object)))
    merged = tallies.reduction(_first_tally, aggregate=_merged, combine=_merged, split_every=split_every,
                               meta=object)
    return converted, merged.compute()


def _result(tally, converted, source_series, settings, mode, q_values, pi0, truncated_at):
    from ._fit import fit_of_tally, result_of_handle

    lib = fdr_library()
    handle = fit_of_tally(tally)
    try:
        pi0_q = pi0 if mode is None else lib.tarvel_fit_pi0_of_mode(handle, mode)
    except BaseException:
        lib.tarvel_fit_free(handle)
        raise
    lazy = Lazy(converted, PortableFit(tally, pi0 if mode is None else None), pi0_q, tally.n)
    return result_of_handle(handle, settings, mode, q_values, pi0, truncated_at, "dask", tally=tally,
                            dask={"input": source_series, "lazy": lazy})


def fit(s, settings, mode, q_values, pi0, truncated_at):
    """The FitResult of the Dask Series s (the arguments checked by fit)."""
    converted, tally = tally_of_series(s, settings, truncated_at)
    if tally.n == 0:
        # The library's message for a fit of no values.
        from ._fit import fit_of_tally

        fit_of_tally(tally)
    return _result(tally, converted, s, settings, mode, q_values, pi0, truncated_at)


def qvalues_at(s, pi0):
    """The q-values of the Dask Series s at the given pi0, lazy."""
    from ._settings import make_settings

    converted, tally = tally_of_series(s, make_settings({}), None)
    return Lazy(converted, PortableFit(tally, pi0), pi0, tally.n).qvalues()


def restore(tally, s, q_values, pi0, truncated_at):
    """A pickled fit of a Dask Series: the fit made again from its tally,
    the per-value results again lazy on the Series."""
    import pandas as pd

    from ._fit import fit_options

    mode, q_values, pi0, truncated_at = fit_options(q_values, pi0, truncated_at)
    meta = pd.Series(np.array([], dtype=np.float64), index=s._meta.index, name=s._meta.name)
    converted = s.map_partitions(_converted, truncated_at, meta=meta)
    return _result(tally, converted, s, tally._settings_struct(), mode, q_values, pi0, truncated_at)
