"""pi0 with its standard error, q-values, local false discovery rates and
decisions at an FDR level, from the host library libtarvel_fdr.

Every setting, bound and check is the library's: settings are handed over
by name and a refusal comes back as a ValueError carrying the library's
own message.  The library never prints, so nothing here touches file
descriptors, and it keeps no state between calls, so any number of
threads may call these functions at once; a fit, once made, is never
changed, and its methods may run on many threads too.
"""

import threading
import warnings as _warnings
import weakref
from collections import namedtuple
from ctypes import POINTER, byref, c_char_p, c_double, c_int, c_size_t, c_void_p, create_string_buffer

import numpy as np

from ._fdr_library import MESSAGE_SIZE, Error, fdr_library
from ._input import like_input, pvalues
from ._settings import DENSITY, NULL, Q_MODE, choice_default, choice_value, choice_word, make_settings, \
    settings_dict
from ._status import check

__all__ = ["ColumnWarning", "FitResult", "FitWarning", "NullEstimate", "fit", "qvalues"]

# The reason reported beside a pi0 the caller gave for the q-values.
GIVEN_REASON = "given by the caller"
# The thresholds of summary(), those of R qvalue's summary.
SUMMARY_CUTS = (1e-4, 1e-3, 0.01, 0.025, 0.05, 0.1, 1.0)


class FitWarning(UserWarning):
    """A warning of the fit: the sample is one on which the estimate should
    not be trusted as it stands.  The warnings, their short names and their
    sentences are the host library's (tarvel_warning_name and
    tarvel_warning_text); the text is "name: sentence"."""


class ColumnWarning(FitWarning):
    """The p-values came from a column whose name says it holds adjusted
    p-values or q-values (padj, adj.P.Val, FDR, ...), not raw p-values.  The
    sentence is the host library's (tarvel_column_warning); it names the
    table's raw p-value column when there is one."""


FitWarning.__module__ = "tarvel"
ColumnWarning.__module__ = "tarvel"


class NullEstimate(namedtuple("NullEstimate", ("used", "sides", "centre", "centre_se", "spread", "spread_se"))):
    """The null distribution of a fit: which null the fit used, and the
    estimate of the null's z-values that every fit makes from the part of
    the sample the nulls dominate (the host library's).

    Fields:
        used: the null the fit used: "theoretical" (null p-values
            uniform) or "empirical" (the values mapped through the
            estimated null before the fit, the q-values and the local
            FDR).  Under the setting null="empirical" the estimate is used
            where it departs from N(0, 1) as the null warnings test it, and
            the theoretical null is kept otherwise; the setting is in the
            fit's settings.
        sides: 1 for one-sided z-values, z = Phi^-1(1 - p) ~ N(centre,
            spread^2); 2 for two-sided ones, z = Phi^-1(1 - p / 2) ~
            |N(centre, spread^2)|; 0 when the sample gives no estimate.
        centre, centre_se, spread, spread_se: the estimate and the
            standard errors (NaN when the sample gives no estimate).  The
            theoretical null is centre 0, spread 1.
    """

    __slots__ = ()

    def describe(self):
        """The estimate in words, as summary() shows it."""
        if self.sides not in (1, 2):
            return "none"
        return "%s-sided, centre %.4f (se %.4f), spread %.4f (se %.4f)" % (
            "one" if self.sides == 1 else "two", self.centre, self.centre_se, self.spread, self.spread_se)


NullEstimate.__module__ = "tarvel"


def null_of(handle):
    """The NullEstimate of the fit handle."""
    lib = fdr_library()
    used = choice_word(NULL, lib.tarvel_fit_null_used(handle))
    return NullEstimate(used, int(lib.tarvel_fit_null_sides(handle)),
                        lib.tarvel_fit_null_centre(handle), lib.tarvel_fit_null_centre_se(handle),
                        lib.tarvel_fit_null_spread(handle), lib.tarvel_fit_null_spread_se(handle))


def null_pvalues(handle, arr):
    """The float64 array arr as p-values under the null the fit used (the
    values themselves under the theoretical null), by tarvel_fit_null_p."""
    out = np.empty(len(arr))
    err = Error()
    check(fdr_library().tarvel_fit_null_p(handle, _dptr(arr), len(arr), _dptr(out), byref(err)), err, "null")
    return out


def _dptr(arr):
    return arr.ctypes.data_as(POINTER(c_double))


def _text(ptr):
    return None if ptr is None else ptr.decode("utf-8", "replace")


class _Workspace:
    """A tarvel_workspace of one thread: the basis values the searches of
    its fits share (at most about 8 MB at the default settings, 64 MB at
    any), released when the thread ends.  A fit made with it has the bits
    of one made without; it only saves time (a fit of 10^4 values took
    about a third of the time once warm)."""

    __slots__ = ("handle", "busy", "_free")

    def __init__(self):
        lib = fdr_library()
        self.handle = c_void_p()
        self.busy = False
        self._free = lib.tarvel_workspace_free
        err = Error()
        check(lib.tarvel_workspace_create(byref(self.handle), byref(err)), err, "workspace")

    def __del__(self):
        self._free(self.handle)


_threads = threading.local()


class _WorkspaceOfThread:
    """The calling thread's workspace for the length of one call, or None
    (NULL: a fit without one) when a call of this thread already holds it
    (a fit made from a finalizer or a signal handler in the middle of
    another) or it cannot be made."""

    def __enter__(self):
        ws = getattr(_threads, "workspace", None)
        if ws is None:
            try:
                ws = _threads.workspace = _Workspace()
            except (MemoryError, ValueError):
                return None
        if ws.busy:
            return None
        ws.busy = True
        self._held = ws
        return ws.handle

    def __exit__(self, *exc):
        held = getattr(self, "_held", None)
        if held is not None:
            held.busy = False
        return False


def create_fit(arr, settings):
    """A new tarvel_fit of the float64 array arr (the caller frees it),
    made with the thread's workspace."""
    lib = fdr_library()
    err = Error()
    handle = c_void_p()
    with _WorkspaceOfThread() as ws:
        status = lib.tarvel_fit_create_with(_dptr(arr), len(arr), byref(settings), ws, byref(handle), byref(err))
    check(status, err, "fit")
    return handle


def fit_warnings(handle):
    """The fit's warnings as (name, text) pairs, in the order of their bits:
    every bit the library sets, by the library's name and text (a bit the
    library would have no name for is still shown, by its value)."""
    lib = fdr_library()
    mask = lib.tarvel_fit_warnings(handle)
    pairs = []
    for b in range(mask.bit_length()):
        bit = 1 << b
        if mask & bit:
            name, text = _text(lib.tarvel_warning_name(bit)), _text(lib.tarvel_warning_text(bit))
            pairs.append((name or "warning_0x%x" % bit, text or "warning bit 0x%x of the fit" % bit))
    return tuple(pairs)


def column_warning(chosen, names=()):
    """tarvel_column_warning's sentence for the column called chosen among
    the table's column names (only str labels are names), or None."""
    if not isinstance(chosen, str):
        return None
    listed = [n.encode("utf-8", "replace") for n in names if isinstance(n, str)]
    array = (c_char_p * max(1, len(listed)))(*listed)
    message = create_string_buffer(MESSAGE_SIZE * 2)
    if not fdr_library().tarvel_column_warning(chosen.encode("utf-8", "replace"), array, len(listed), message,
                                               len(message)):
        return None
    return message.value.decode("utf-8", "replace")


def q_mode(q_values):
    """(mode, name) of a q-value mode's name, by tarvel_q_mode_parse; None
    is the library's default mode."""
    if q_values is None:
        q_values = choice_default(Q_MODE)
    if not isinstance(q_values, str):
        raise TypeError("q_values must be a str, got %s %r" % (type(q_values).__name__, q_values))
    lib = fdr_library()
    mode, err = c_int(), Error()
    try:
        check(lib.tarvel_q_mode_parse(q_values.encode("utf-8", "replace"), byref(mode), byref(err)), err, "q_values")
    except ValueError as exc:
        raise ValueError("q_values = %r: %s" % (q_values, exc)) from None
    return mode.value, _text(lib.tarvel_q_mode_name(mode.value))


def warn_fit(pairs, stacklevel):
    for name, text in pairs:
        _warnings.warn("%s: %s" % (name, text), FitWarning, stacklevel=stacklevel + 1)


def density_of(handle, x, kind):
    """The fit's density `kind` ("bernstein" or "lfdr", the library's words;
    None for its default) at the points x."""
    which = choice_value(DENSITY, choice_default(DENSITY) if kind is None else kind, "kind")
    pts, _ = pvalues(x, "x")
    out = np.empty(len(pts))
    err = Error()
    check(fdr_library().tarvel_fit_density(handle, which, _dptr(pts), len(pts), _dptr(out), byref(err)),
          err, "density")
    return out


def lfdr_of(handle, pi0, pts):
    """The local FDR of the fit at the float64 points pts: at the given
    pi0, or at the fit's own when pi0 is None."""
    lib = fdr_library()
    out = np.empty(len(pts))
    err = Error()
    if pi0 is None:
        check(lib.tarvel_lfdr(handle, _dptr(pts), len(pts), _dptr(out), byref(err)), err, "lfdr")
    else:
        check(lib.tarvel_lfdr_at_pi0(handle, pi0, _dptr(pts), len(pts), _dptr(out), byref(err)), err, "lfdr")
    return out


def _real(value, name):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise TypeError("%s must be a real number, got %s %r" % (name, type(value).__name__, value))
    return float(value)


class FitResult:
    """A fit of a sample of p-values, made by :func:`tarvel.fit` (frozen).

    Attributes:
        pi0: the estimate of the share of true null hypotheses, in [0, 1].
        pi0_raw: the estimate before clamping to [0, 1].
        pi0_se: its standard error: the spread of the raw estimate over
            independent samples at the chosen pair (the choice of the pair
            and dependence between the tests are not in it); NaN on a
            degenerate sample.
        rmse: the root of mse, an estimate of bias and spread together
            (NaN when the criterion's variance is below 0 by rounding, or
            on a degenerate sample).
        mse: the criterion's estimated mean squared error of pi0, the
            value the search minimised.
        null: the null the fit used and the estimate of the null, a
            :class:`tarvel.NullEstimate` (used, sides, centre,
            centre_se, spread, spread_se).
        r, k: the pair the search chose.
        n, n_missing: the values used, and the missing ones left out.
        warnings: the fit's warnings, a tuple of (name, text) pairs; each
            was also issued as a :class:`tarvel.FitWarning`.
        pi0_q: the pi0 the q-values used: that of the mode q_values
            asked for (the safe pi0, the estimate, or 1 for
            Benjamini-Hochberg), or the pi0 the caller gave; pi0_q_reason
            says which and why (the host library's text, or "given by the
            caller").
        q_values: how the q-values chose their pi0: "safe", "adaptive" or
            "bh"; None when the caller gave pi0.
        truncated_at: the truncation point t the p-values were divided
            by (None when they were not): the fit, the q-values and the
            local FDR are those of p / t.
        settings: the settings of the search, a dict.
        qvalues: the q-values, aligned with the input (NaN where a value
            was missing); a pandas Series on the input's index when a
            Series came in, a lazy Dask Series on the input's partitions
            and index when a Dask Series came in (``.compute()`` gives the
            numbers), else a read-only NumPy array.  A fit of a
            :class:`tarvel.Tally` has none (a tally holds counts, not the
            values): reading it raises an AttributeError that says so.
        lfdr: the local false discovery rates, aligned in the same way:
            min(1, pi0 / f(p)) with f the density behind them and pi0
            the fit's (1 below 1000 values, as for the default q-values).
            None for a fit of a tally either; local_fdr(x) gives them at
            any points.  They are formed when first read (by this
            attribute, summary() or a plot), with the same bits.
        path: the search's path, a pandas DataFrame of the (r, k) it
            visited and the criterion there (path_arrays() without pandas).
    """

    __slots__ = ("pi0", "pi0_raw", "pi0_se", "rmse", "mse", "null", "r", "k", "n", "n_missing", "warnings", "pi0_q",
                 "pi0_q_reason", "q_values", "truncated_at", "settings", "_qvalues", "_lfdr_out", "_p", "_q",
                 "_lfdr", "_lfdr_pi0", "_index", "_handle", "_release", "_source", "_tally", "_dask", "__weakref__")

    def __init__(self, **fields):
        for name, value in fields.items():
            object.__setattr__(self, name, value)

    def __setattr__(self, name, value):
        raise AttributeError("FitResult is frozen")

    def __delattr__(self, name):
        raise AttributeError("FitResult is frozen")

    def __repr__(self):
        truncated = "" if self.truncated_at is None else ", truncated_at=%r" % (self.truncated_at,)
        return ("FitResult(pi0=%r, pi0_se=%r, rmse=%r, r=%d, k=%d, n=%d, n_missing=%d, pi0_q=%r%s, null=%r, "
                "warnings=%r)" % (self.pi0, self.pi0_se, self.rmse, self.r, self.k, self.n, self.n_missing,
                                  self.pi0_q, truncated, self.null.used, tuple(name for name, _ in self.warnings)))

    def __reduce__(self):
        # A fit is rebuilt from the values it was made of (the result's own
        # copy, already divided by the truncation point when there was
        # one) and its settings, bit for bit the same, so that results can
        # be pickled (to other processes) and copied; the warnings are not
        # issued again.  A fit of a tally is rebuilt from the tally (its
        # written form), a fit of a Dask Series from the tally of the
        # Series and the Series itself, whose q-values stay lazy.
        pi0 = self.pi0_q if self.q_values is None else None
        if self._source == "tally":
            return (_restore_tally, (self._tally, self.q_values, pi0))
        if self._source == "dask":
            from . import _dask

            return (_dask.restore, (self._tally, self._dask["input"], self.q_values, pi0, self.truncated_at))
        return (_restore, (np.array(self._p), self.settings, self.q_values, self._index, pi0, self.truncated_at))

    def _no_values(self, what):
        """The message for a per-value result a fit of a tally lacks."""
        return ("%s: this fit was made from a tally, which holds counts of the values and not the values, so it "
                "has no per-value results (q-values, local FDR, decisions, plots); fit the values themselves (an "
                "array, a pandas or Dask Series) for them, or use local_fdr(x) for the local FDR at given points"
                % what)

    @property
    def qvalues(self):
        if self._source == "tally":
            raise AttributeError(self._no_values("qvalues"))
        if self._source == "dask":
            return self._dask["lazy"].qvalues()
        return self._qvalues

    @property
    def lfdr(self):
        if self._source == "tally":
            raise AttributeError(self._no_values("lfdr"))
        if self._source == "dask":
            return self._dask["lazy"].lfdr()
        self._lfdr_values()
        return self._lfdr_out

    def _lfdr_values(self):
        """The local FDR of the values as a read-only array, formed at the
        first use (the library fits the density behind it then): a fit
        whose local FDR is never read does not pay for it.  Every use reads
        the same bits; two threads that form it at once form the same."""
        if self._lfdr is None:
            out = _frozen(lfdr_of(self._handle, self._lfdr_pi0, self._p))
            object.__setattr__(self, "_lfdr_out", like_input(out, self._index))
            object.__setattr__(self, "_lfdr", out)
        return self._lfdr

    def _values_only_for_tally(self, what):
        if self._source == "tally":
            raise TypeError(self._no_values(what))

    def _values_only(self, what):
        if self._source == "tally":
            raise TypeError(self._no_values(what))
        if self._source == "dask":
            raise TypeError("%s: this fit is of a Dask Series, whose values are on the cluster; %s draws every "
                            "value, so compute the Series (or a sample of it) and fit that" % (what, what))

    def local_fdr(self, x):
        """The local FDR of this fit at the points x: what :attr:`lfdr`
        holds for p-values equal to x, min(1, pi0 / f(x)) with the pi0 of
        the local FDR (that given to fit, else the fit's, 1 below 1000
        values).  For a fit of a tally too.

        Parameters:
            x: points in [0, 1] (a sequence, array or pandas Series; NaN
                and missing values give NaN).

        Returns:
            A float64 array (a pandas Series on the same index for a
            Series).

        Example:
            >>> import numpy as np, tarvel
            >>> p = np.r_[np.linspace(0, 1, 9001)[1:], np.linspace(1e-6, 1e-3, 1000)]
            >>> res = tarvel.fit(p)
            >>> bool((res.local_fdr(p) == res.lfdr).all())
            True
        """
        pts, index = pvalues(x, "x")
        out = lfdr_of(self._handle, None if self.q_values is not None else self.pi0_q, pts)
        return like_input(out, index)

    @property
    def path(self):
        """The search's path: every (r, k) at which the search evaluated its
        criterion, in the order it did, with the criterion's value there
        (an estimated mean squared error of pi0), as a pandas DataFrame
        with the int columns r and k and the float column criterion.  The
        chosen pair is among them, its criterion the fit's mse.

        Raises:
            ImportError: pandas is not installed (path_arrays() gives the
                same values as NumPy arrays).
        """
        try:
            import pandas as pd
        except ImportError as exc:
            raise ImportError("FitResult.path is a pandas DataFrame, and pandas cannot be imported (%s); "
                              "FitResult.path_arrays() gives the same values as NumPy arrays" % exc) from None
        r, k, criterion = self.path_arrays()
        return pd.DataFrame({"r": r, "k": k, "criterion": criterion})

    def path_arrays(self):
        """The search's path as three NumPy arrays (r, k, criterion): the
        columns of :attr:`path`, for use without pandas."""
        lib = fdr_library()
        size = lib.tarvel_fit_path_length(self._handle)
        r, k = np.empty(size, dtype=np.intc), np.empty(size, dtype=np.intc)
        criterion = np.empty(size)
        err = Error()
        check(lib.tarvel_fit_path(self._handle, size, r.ctypes.data_as(POINTER(c_int)),
                                  k.ctypes.data_as(POINTER(c_int)), _dptr(criterion), byref(err)), err, "path")
        return r.astype(np.int64), k.astype(np.int64), criterion

    def significant(self, alpha):
        """The decision at FDR level alpha: True where the q-value is at
        most alpha.

        Parameters:
            alpha: the FDR level, a real number in (0, 1] (the library
                checks it).

        Returns:
            A boolean array aligned with the input, False at missing
            values; a pandas Series on the input's index when a Series
            came in, a lazy Dask Series for a Dask Series.

        Raises:
            TypeError: alpha is not a real number (a bool or a str), or
                the fit is of a tally (it has no per-value results).
            ValueError: alpha is outside (0, 1] (the library's message).

        Example:
            >>> import numpy as np, tarvel
            >>> p = np.r_[np.linspace(0, 1, 9001)[1:], np.linspace(1e-6, 1e-3, 1000)]
            >>> res = tarvel.fit(p)
            >>> int(res.significant(0.05).sum())
            1051
        """
        alpha = _real(alpha, "alpha")
        self._values_only_for_tally("significant")
        count, largest = c_size_t(), c_double()
        err = Error()
        if self._source == "dask":
            check(fdr_library().tarvel_check_level(alpha, b"alpha", byref(err)), err, "significant")
            return self.qvalues <= alpha
        status = fdr_library().tarvel_discoveries(_dptr(self._p), _dptr(self._q), len(self._p), alpha,
                                                  byref(count), byref(largest), byref(err))
        check(status, err, "significant")
        decision = self._q <= alpha  # NaN compares False
        return like_input(decision, self._index)

    def density(self, x, kind=None):
        """The fitted density at the points x.

        Parameters:
            x: points in [0, 1] (a sequence or array; NaN gives NaN).
            kind: "bernstein", the smoothed Bernstein density at (r, k),
                whose mean over the r grid points below 1 is pi0_raw; or
                "lfdr", the density behind the local FDR; None for the
                library's default density (the Bernstein one).

        Returns:
            A float64 array of the density at each point.

        Raises:
            TypeError: x holds something other than real numbers.
            ValueError: a point outside [0, 1], or an unknown kind.

        Example:
            >>> import numpy as np, tarvel
            >>> p = np.r_[np.linspace(0, 1, 9001)[1:], np.linspace(1e-6, 1e-3, 1000)]
            >>> res = tarvel.fit(p)
            >>> grid = (res.k - np.arange(res.r, 0, -1)) / res.k
            >>> bool(abs(res.density(grid).mean() - res.pi0_raw) < 1e-12)
            True
        """
        return density_of(self._handle, x, kind)

    def summary(self):
        """A text summary of the fit: pi0 and its standard error, the pair,
        the criterion's rmse, the null used and its estimate, the pi0 of
        the q-values, the warnings, and the cumulative numbers
        of p-values, q-values and local FDRs below 0.0001, 0.001, 0.01,
        0.025, 0.05, 0.1 and 1 (as R qvalue's summary counts them: strictly
        below, missing values left out).  A fit of truncated p-values says
        so on its second line, and its first row counts p / t.  A fit of a
        tally has no such counts (it holds no values) and says so in their
        place; for a fit of a Dask Series they are computed on the
        cluster (which computes the q-values).

        Returns:
            The text, lines separated by newlines, ending with one.

        Example:
            >>> import numpy as np, tarvel
            >>> p = np.r_[np.linspace(0, 1, 9001)[1:], np.linspace(1e-6, 1e-3, 1000)]
            >>> print(tarvel.fit(p).summary())  # doctest: +NORMALIZE_WHITESPACE
            Tarvel fit of 10000 p-values (0 missing)
            <BLANKLINE>
            pi0:       0.9001 (standard error 0.0058), at r = 58, k = 79
            rmse:      0.0109 (the search's criterion)
            null:      theoretical (estimate: two-sided, centre 0.0000 (se 0.8551), spread 0.9998 (se 0.0250))
            q-values:  pi0 = 0.9176, pi0 raised by three times its standard error (safe)
            warnings:  none
            <BLANKLINE>
            Cumulative number of significant calls:
            <BLANKLINE>
                      <1e-04 <0.001 <0.01 <0.025 <0.05 <0.1    <1
            p-value       99   1007  1089   1224  1449 1899  9999
            q-value        0      0  1009   1025  1051 1108 10000
            local FDR      0      0   491   1007  1011 1015  2408
            <BLANKLINE>
        """
        lines = ["Tarvel fit of %d p-values (%d missing)" % (self.n, self.n_missing)]
        if self.truncated_at is not None:
            lines.append("truncated at %r: the fit is of p / t" % (self.truncated_at,))
        lines.append("")
        se = "not available" if self.pi0_se != self.pi0_se else "%.4f" % self.pi0_se
        rmse = "not available" if self.rmse != self.rmse else "%.4f" % self.rmse
        lines.append("pi0:       %.4f (standard error %s), at r = %d, k = %d" % (self.pi0, se, self.r, self.k))
        lines.append("rmse:      %s (the search's criterion)" % rmse)
        kept = self.settings["null"] == "empirical" and self.null.used == "theoretical"
        lines.append("null:      %s (estimate: %s)%s" % (
            self.null.used, self.null.describe(),
            "; kept under null='empirical': the estimate is neither wider than N(0, 1) nor shifted beyond its uncertainty" if kept else ""))
        lines.append("q-values:  pi0 = %.4f, %s%s" % (self.pi0_q, self.pi0_q_reason,
                                                       " (safe)" if self.q_values == "safe" else ""))
        if self.warnings:
            lines += ["warnings:  %s" % self.warnings[0][1]] + ["           %s" % t for _, t in self.warnings[1:]]
        else:
            lines.append("warnings:  none")
        lines += ["", "Cumulative number of significant calls:", ""]
        if self._source == "tally":
            lines += ["not available: the fit was made from a tally, which holds counts and not the values", ""]
            return "\n".join(lines)
        header = [""] + ["<%s" % ("1e-04" if c == 1e-4 else "%g" % c) for c in SUMMARY_CUTS]
        rows = [["p-value" if self.truncated_at is None else "p / t"], ["q-value"], ["local FDR"]]
        if self._source == "dask":
            counts = self._dask["lazy"].summary_counts(SUMMARY_CUTS)
        else:
            counts = [[int(np.count_nonzero(values < c)) for c in SUMMARY_CUTS]
                      for values in (self._p, self._q, self._lfdr_values())]
        for row, numbers in zip(rows, counts):
            row += [str(c) for c in numbers]
        table = [header] + rows
        widths = [max(len(r[j]) for r in table) for j in range(len(header))]
        for r in table:
            lines.append(r[0].ljust(widths[0]) + "".join(" " + c.rjust(w) for c, w in zip(r[1:], widths[1:])))
        return "\n".join(lines) + "\n"

    def hist(self, ax=None, bins=50):
        """The histogram of the p-values (as a density) with the fitted
        Bernstein density, the density behind the local FDR, and the level
        pi0.

        Parameters:
            ax: a Matplotlib Axes to draw on; None draws on a new Figure
                (not registered with pyplot).
            bins: the number of bins over [0, 1].

        Returns:
            The Figure drawn on.

        Example:
            >>> import numpy as np, tarvel
            >>> p = np.r_[np.linspace(0, 1, 9001)[1:], np.linspace(1e-6, 1e-3, 1000)]
            >>> fig = tarvel.fit(p).hist(bins=20)
            >>> len(fig.axes[0].patches)
            20
        """
        self._values_only("hist")
        from . import _figures

        ax = _figures.axes(ax)
        # The values the fit was made of: under the empirical null, the
        # values mapped through it.
        empirical = self.null.used == "empirical"
        values = null_pvalues(self._handle, self._p) if empirical else self._p
        _figures.histogram(ax, values, lambda x, kind: self.density(x, kind), self.pi0, self.r, self.k, bins,
                           xlabel="p-value under the empirical null" if empirical else "p-value")
        return ax.figure

    def plot(self, ax=None):
        """Diagnostic plots of the fit.

        Without ax, five panels on a new Figure (not registered with
        pyplot): the histogram of hist(); the q-values and local FDRs
        against the p-values; the number of significant calls against the
        q-value cut-off; the expected number of false positives against the
        number of significant calls; and the search (its path): the
        criterion against k, one line per r, the chosen pair marked.  With
        ax, one Axes: the q-values and local FDRs against the p-values on
        it; or a sequence of five Axes for the five panels (of four for
        the first four).

        Parameters:
            ax: None, a Matplotlib Axes, or four or five of them.

        Returns:
            The Figure drawn on.

        Example:
            >>> import numpy as np, tarvel
            >>> p = np.r_[np.linspace(0, 1, 9001)[1:], np.linspace(1e-6, 1e-3, 1000)]
            >>> fig = tarvel.fit(p).plot()
            >>> len(fig.axes)
            5
        """
        self._values_only("plot")
        from . import _figures

        return _figures.diagnostics(self, ax)


def fit(p, *, column=None, r_start=None, k_start=None, k_limit=None, rise_tolerance=None, patience=None,
        criterion=None, heights=None, null=None, q_values=None, pi0=None, truncated_at=None):
    """Fits pi0 to the p-values p and forms their q-values and local FDR.

    Parameters:
        p: a sequence, NumPy array (masked entries are missing) or pandas
            Series of p-values in [0, 1]; NaN, None and pandas.NA are
            missing values, left out of the fit.  A pandas or Dask
            DataFrame with column=.  A Dask Series (or column) is fitted
            on the cluster from a tally of each partition, merged in a tree
            reduction: the same bits as the fit of the computed Series,
            its q-values and local FDR lazy Dask Series.  A
            :class:`tarvel.Tally` gives the fit of the values it tallied,
            with the tally's settings, and no per-value results.
        column: the label of the column of p-values when p is a pandas or
            Dask DataFrame.
        r_start, k_start, k_limit, rise_tolerance, patience: ints, the
            settings of the search; None keeps the library's default (that
            of the command line; ``tarvel.Settings()`` holds them).  A
            tally's fit uses the tally's settings: any given must be the
            tally's.
        criterion: "approx" or "direct"; None keeps the library's default
            (``tarvel.Settings().criterion``).
        heights: "smoothed" or "raw"; None keeps the library's default
            (``tarvel.Settings().heights``).
        null: None keeps the library's default (``tarvel.Settings().null``);
            "theoretical" (null p-values uniform) or
            "empirical": the null estimated from the sample (its z-values
            as N(centre, spread^2), see :class:`tarvel.NullEstimate`), the
            values mapped through it before the fit, and the q-values and
            local FDR of the mapped values; for tests whose null is off
            (the warnings null_wide, null_narrow and null_shifted).  It
            maps the values themselves: not for a tally or a Dask Series,
            which are fitted from counts.
        q_values: the pi0 of the q-values: "safe", "adaptive" (the
            estimate) or "bh" (1, Benjamini-Hochberg); the case is ignored.
            None takes the library's default mode (safe; the command
            line's).
        pi0: a pi0 in (0, 1] for the q-values and the local FDR in place
            of one the fit chooses (as R qvalue's ``pi0 =``); the fit still
            runs and reports its own pi0, pair and warnings.  Not together
            with q_values.
        truncated_at: t in (0, 1] for p-values that are all at most t (the
            top hits of a study, kept up to a threshold): the fit, the
            q-values and the local FDR are those of p / t, which is uniform
            under the null; a p above t is refused.  Not for a tally,
            which holds its values as they were added.

    Returns:
        A frozen :class:`FitResult`.  It keeps its own copy of the values
        it was fitted to (summary(), significant(), plot(), hist() and a
        pickle read it), so changing p afterwards changes no result.  Of a
        Dask Series it keeps the Series and the merged tally instead.

    Raises:
        TypeError: p holds something other than real numbers (strings,
            booleans, complex numbers, objects), or a setting has the
            wrong type (a bool or float for an int, a number for a
            choice).
        ValueError: p is not one-dimensional, or the library refuses p
            or a setting (a value outside [0, 1] or above truncated_at,
            no values, a setting outside its range, pi0 or truncated_at
            outside (0, 1]); the message is the library's (for a Dask
            Series it names the partition and the row as well).  Also
            both pi0 and q_values given, a setting that is not the
            tally's, or column= missing, unknown or given for a Series.
        LibraryNotFoundError: libtarvel_fdr cannot be loaded.

    Warns:
        FitWarning: once for each warning of the fit (they are also in
            the result's ``warnings``).
        ColumnWarning: p is a pandas Series whose name says it holds
            adjusted p-values or q-values (padj, adj.P.Val, FDR, ...).

    Example:
        >>> import numpy as np, tarvel
        >>> p = np.r_[np.linspace(0, 1, 9001)[1:], np.linspace(1e-6, 1e-3, 1000)]
        >>> res = tarvel.fit(p)
        >>> round(res.pi0, 3), res.r, res.k
        (0.9, 58, 79)
        >>> res.qvalues[:2].round(4)
        array([0.0091, 0.0091])
        >>> given = tarvel.fit(p, pi0=0.8)
        >>> given.pi0_q, given.pi0_q_reason, round(given.pi0, 3)
        (0.8, 'given by the caller', 0.9)
    """
    return _make(p, dict(r_start=r_start, k_start=k_start, k_limit=k_limit, rise_tolerance=rise_tolerance,
                         patience=patience, criterion=criterion, heights=heights, null=null), q_values, pi0,
                 truncated_at, stacklevel=2, column=column)


def _fit_silently(p, *, r_start=None, k_start=None, k_limit=None, rise_tolerance=None, patience=None,
                  criterion=None, heights=None, null=None, q_values=None, pi0=None, truncated_at=None):
    """fit() without issuing its FitWarnings (they stay in the result's
    warnings), for callers that report them their own way.  No filter of
    the warnings module is touched, so it is safe on any thread."""
    return _make(p, dict(r_start=r_start, k_start=k_start, k_limit=k_limit, rise_tolerance=rise_tolerance,
                         patience=patience, criterion=criterion, heights=heights, null=null), q_values, pi0,
                 truncated_at, stacklevel=1, warn=False)


def _restore(p, settings, q_values, index, pi0=None, truncated_at=None):
    if index is not None:
        import pandas as pd

        p = pd.Series(p, index=index)
    # p is what the fit was made of: already divided by truncated_at.
    return _make(p, settings, q_values, pi0, truncated_at, stacklevel=1, warn=False, divided=True)


def _restore_tally(tally, q_values, pi0=None):
    return _make(tally, {}, q_values, pi0, None, stacklevel=1, warn=False)


def check_pi0(pi0):
    """pi0 as a float, checked by the library (in (0, 1]) before any fit."""
    pi0 = _real(pi0, "pi0")
    err = Error()
    check(fdr_library().tarvel_qvalues(None, 0, pi0, None, byref(err)), err, "pi0")
    return pi0


def check_truncation(t):
    """truncated_at as a float, checked by the library (in (0, 1])."""
    t = _real(t, "truncated_at")
    err = Error()
    try:
        check(fdr_library().tarvel_truncated_pvalues(None, 0, t, None, byref(err)), err, "truncated_at")
    except ValueError as exc:
        raise ValueError("truncated_at = %r: %s" % (t, exc)) from None
    return t


def fit_options(q_values, pi0, truncated_at):
    """(mode, q_values, pi0, truncated_at) checked: mode None with pi0
    given, else the q-value mode and its name."""
    if pi0 is not None:
        if q_values is not None:
            raise ValueError("pi0 = %r and q_values = %r: give one of them (pi0 is the pi0 of the q-values)"
                             % (pi0, q_values))
        pi0 = check_pi0(pi0)
        mode, q_values = None, None
    else:
        mode, q_values = q_mode(q_values)
    if truncated_at is not None:
        truncated_at = check_truncation(truncated_at)
    return mode, q_values, pi0, truncated_at


def _is_frame(p):
    t = type(p)
    return t.__name__ == "DataFrame" and t.__module__.split(".")[0] in ("pandas", "dask", "dask_expr")


def _column_of(p, column):
    """The column called column of a pandas or Dask DataFrame p, or p."""
    if column is None:
        return p
    if not _is_frame(p):
        raise ValueError("column = %r is for a pandas or Dask DataFrame; p is a %s" % (column, type(p).__name__))
    labels = list(p.columns)
    count = labels.count(column)
    if count == 0:
        raise KeyError("column: no column %r in the frame; its columns are %r" % (column, labels))
    if count > 1:
        raise ValueError("column: the frame has %d columns named %r" % (count, column))
    return p[column]


def _tally_settings(tally, setting_values):
    """The tally's settings; a setting given that is not the tally's is a
    ValueError naming it."""
    own = tally._settings_struct()
    given = {name: value for name, value in setting_values.items() if value is not None}
    if given:
        wanted = settings_dict(make_settings(given))
        have = settings_dict(own)
        for name in given:
            if wanted[name] != have[name]:
                raise ValueError("%s = %r: the tally was made with %s = %r, and its fit uses the tally's settings"
                                 % (name, given[name], name, have[name]))
    return own


def result_of_handle(handle, settings, mode, q_values, pi0, truncated_at, source, arrays=None, index=None,
                     tally=None, dask=None):
    """The FitResult around the fit handle (released with the result, or
    here when building it fails).  arrays: (p, q) of a fit of values, whose
    local FDR is formed when it is first read (at pi0 when mode is None,
    else at the fit's own)."""
    lib = fdr_library()
    try:
        if mode is None:
            pi0_q, reason = pi0, GIVEN_REASON
        else:
            pi0_q = lib.tarvel_fit_pi0_of_mode(handle, mode)
            reason = _text(lib.tarvel_fit_pi0_of_mode_reason(handle, mode))
        p, q = arrays if arrays is not None else (None, None)
        res = FitResult(
            pi0=lib.tarvel_fit_pi0(handle), pi0_raw=lib.tarvel_fit_pi0_raw(handle),
            pi0_se=lib.tarvel_fit_pi0_se(handle), rmse=lib.tarvel_fit_rmse(handle), mse=lib.tarvel_fit_mse(handle),
            null=null_of(handle),
            r=lib.tarvel_fit_r(handle), k=lib.tarvel_fit_k(handle),
            n=lib.tarvel_fit_n(handle), n_missing=lib.tarvel_fit_n_missing(handle),
            warnings=fit_warnings(handle), pi0_q=pi0_q, pi0_q_reason=reason, q_values=q_values,
            truncated_at=truncated_at, settings=settings_dict(settings),
            _qvalues=None if q is None else like_input(q, index),
            _lfdr_out=None, _lfdr=None, _lfdr_pi0=pi0 if mode is None else None,
            _p=None if p is None else _frozen(p), _q=None if q is None else _frozen(q), _index=index, _handle=handle, _source=source,
            _tally=tally, _dask=dask,
            # The fit is released with the result; its methods use it.
            _release=None,
        )
    except BaseException:
        lib.tarvel_fit_free(handle)
        raise
    object.__setattr__(res, "_release", weakref.finalize(res, lib.tarvel_fit_free, c_void_p(handle.value)))
    return res


def fit_of_tally(tally):
    """A new tarvel_fit of the tally (the caller frees it)."""
    handle, err = c_void_p(), Error()
    with tally._lock, _WorkspaceOfThread() as ws:
        status = fdr_library().tarvel_fit_from_tally_with(tally._handle, ws, byref(handle), byref(err))
    check(status, err, "fit")
    return handle


def _make(p, setting_values, q_values, pi0, truncated_at, stacklevel, warn=True, divided=False, column=None):
    """fit(), with FitWarnings issued stacklevel frames above this one's
    caller (none when warn is False).  divided: p is already p / t."""
    from ._tally import Tally

    # Every argument is checked before the sample is converted and fitted.
    mode, q_values, pi0, truncated_at = fit_options(q_values, pi0, truncated_at)
    if isinstance(p, Tally):
        if column is not None:
            raise ValueError("column = %r is for a pandas or Dask DataFrame; p is a Tally" % (column,))
        if truncated_at is not None:
            raise ValueError("truncated_at = %r: a tally holds its values as they were added; add p / t to it "
                             "for the fit of truncated p-values" % (truncated_at,))
        settings = _tally_settings(p, setting_values)
        # The result keeps its own copy: adding to the caller's tally later
        # changes neither the result nor its pickle.
        own = p.copy()
        res = result_of_handle(fit_of_tally(own), settings, mode, q_values, pi0, None, "tally", tally=own)
        if warn:
            warn_fit(res.warnings, stacklevel=stacklevel + 1)
        return res
    settings = make_settings(setting_values)
    names = list(p.columns) if column is not None and _is_frame(p) else ()
    p = _column_of(p, column)
    from . import _dask

    if _dask.is_dask_frame(p):
        raise ValueError("p is a Dask DataFrame of %d columns; name the column of p-values with column="
                         % len(p.columns))
    if _dask.is_dask_series(p):
        if warn:
            message = column_warning(p.name, names)
            if message:
                _warnings.warn(message, ColumnWarning, stacklevel=stacklevel + 1)
        if settings.null == 1:
            raise ValueError("null = 'empirical': a Dask Series is fitted from the tallies of its partitions, which "
                             "hold counts, and the empirical null maps the values themselves before the fit; "
                             "compute the Series (or a sample of it) and fit that")
        res = _dask.fit(p, settings, mode, q_values, pi0, truncated_at)
        if warn:
            warn_fit(res.warnings, stacklevel=stacklevel + 1)
        return res
    if warn and _is_series(p):
        message = column_warning(p.name, names)
        if message:
            _warnings.warn(message, ColumnWarning, stacklevel=stacklevel + 1)
    # The result keeps its own copy of the values: a later write to the
    # caller's array must change neither the result nor its pickle.
    arr, index = pvalues(p)
    lib = fdr_library()
    err = Error()
    if truncated_at is not None and not divided:
        check(lib.tarvel_truncated_pvalues(_dptr(arr), len(arr), truncated_at, _dptr(arr), byref(err)), err,
              "truncated_at")
    handle = create_fit(arr, settings)
    try:
        q = np.empty(len(arr))
        if mode is None:
            # At a given pi0, the q-values of the values under the fit's
            # null, as the fit's own q-values take them.
            mapped = null_pvalues(handle, arr)
            check(lib.tarvel_qvalues(_dptr(mapped), len(mapped), pi0, _dptr(q), byref(err)), err, "qvalues")
        else:
            check(lib.tarvel_fit_qvalues(handle, mode, _dptr(arr), len(arr), _dptr(q), byref(err)), err, "qvalues")
    except BaseException:
        lib.tarvel_fit_free(handle)
        raise
    res = result_of_handle(handle, settings, mode, q_values, pi0, truncated_at, "values", arrays=(arr, q),
                           index=index)
    if warn:
        warn_fit(res.warnings, stacklevel=stacklevel + 1)
    return res


def _is_series(p):
    t = type(p)
    return t.__name__ == "Series" and t.__module__.split(".")[0] == "pandas"


def _frozen(values):
    values.setflags(write=False)
    return values


def qvalues(p, pi0=None, null=None):
    """q-values of the p-values p.

    Parameters:
        p: as for :func:`fit`.
        pi0: None for the safe q-values of a fit of p (its pi0_q, as
            ``fit(p).qvalues``), or a number in (0, 1] to use as it is (1
            gives the Benjamini-Hochberg adjusted p-values).
        null: "theoretical" (None, the default) or "empirical", as for
            :func:`fit`: the q-values of the values under the null
            estimated from p (at pi0 when it is given, as
            ``fit(p, null="empirical", pi0=pi0).qvalues``).

    Returns:
        A float array aligned with p (NaN at missing values); a pandas
        Series on the same index when a Series came in; a lazy Dask Series
        on the same partitions and index for a Dask Series (whose values
        are counted, and their dtype and range checked, first).

    Raises:
        TypeError: p holds something other than real numbers, or pi0 is
            not a real number.
        ValueError: p is not one-dimensional, or the library refuses p or
            pi0 (its message).

    Warns:
        FitWarning: with pi0=None or null="empirical" (a fit is made),
            for each warning of the fit.

    Example:
        >>> import tarvel
        >>> tarvel.qvalues([0.01, 0.04, 0.3, None], pi0=1.0)
        array([0.03, 0.06, 0.3 ,  nan])
    """
    if null is not None:
        # The null's choice is the library's; the estimated null needs a fit.
        if make_settings({"null": null}).null == 1:
            return _make(p, {"null": null}, None, pi0, None, stacklevel=2).qvalues
    if pi0 is None:
        return _make(p, {}, None, None, None, stacklevel=2).qvalues
    pi0 = check_pi0(pi0)
    from . import _dask

    if _dask.is_dask_series(p):
        return _dask.qvalues_at(p, pi0)
    arr, index = pvalues(p)
    q = np.empty(len(arr))
    err = Error()
    check(fdr_library().tarvel_qvalues(_dptr(arr), len(arr), pi0, _dptr(q), byref(err)), err, "qvalues")
    return like_input(q, index)
