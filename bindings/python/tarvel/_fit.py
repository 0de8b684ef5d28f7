"""pi0 with its standard error, q-values, local false discovery rates and
decisions at an FDR level, from the host library libtarvel_fdr.

Every setting, bound and check is the library's: settings are handed over
by name and a refusal comes back as a ValueError carrying the library's
own message.  The library never prints, so nothing here touches file
descriptors, and it keeps no state between calls, so any number of
threads may call these functions at once; a fit, once made, is never
changed, and its methods may run on many threads too.
"""

import warnings as _warnings
import weakref
from ctypes import POINTER, byref, c_double, c_size_t, c_void_p

import numpy as np

from ._fdr_library import Error, fdr_library
from ._input import like_input, pvalues
from ._settings import make_settings, settings_dict
from ._status import check

__all__ = ["FitResult", "FitWarning", "fit", "qvalues"]

# tarvel_fit_qvalues' modes and tarvel_fit_density's densities, by name.
_Q_MODES = {"safe": 0, "adaptive": 1, "bh": 2}
_DENSITIES = {"bernstein": 0, "lfdr": 1}
# The thresholds of summary(), those of R qvalue's summary.
SUMMARY_CUTS = (1e-4, 1e-3, 0.01, 0.025, 0.05, 0.1, 1.0)


class FitWarning(UserWarning):
    """A warning of the fit: the sample is one on which the estimate should
    not be trusted as it stands (few values, many values exactly 1, few
    distinct values, nothing near 1, k at the bound of the search, a raw
    estimate below 0).  The text starts with the warning's short name."""


FitWarning.__module__ = "tarvel"


def _dptr(arr):
    return arr.ctypes.data_as(POINTER(c_double))


def _text(ptr):
    return None if ptr is None else ptr.decode("utf-8", "replace")


def create_fit(arr, settings):
    """A new tarvel_fit of the float64 array arr (the caller frees it)."""
    lib = fdr_library()
    err = Error()
    handle = c_void_p()
    check(lib.tarvel_fit_create(_dptr(arr), len(arr), byref(settings), byref(handle), byref(err)), err, "fit")
    return handle


def fit_warnings(handle):
    """The fit's warnings as (name, text) pairs, in the order of their bits."""
    lib = fdr_library()
    mask = lib.tarvel_fit_warnings(handle)
    return tuple((_text(lib.tarvel_warning_name(1 << b)), _text(lib.tarvel_warning_text(1 << b)))
                 for b in range(32) if mask & (1 << b))


def warn_fit(pairs, stacklevel):
    for name, text in pairs:
        _warnings.warn("%s: %s" % (name, text), FitWarning, stacklevel=stacklevel + 1)


def density_of(handle, x, kind):
    """The fit's density `kind` ("bernstein" or "lfdr") at the points x."""
    if kind not in _DENSITIES:
        raise ValueError("kind = %r: must be 'bernstein' or 'lfdr'" % (kind,))
    pts, _ = pvalues(x, "x")
    out = np.empty(len(pts))
    err = Error()
    check(fdr_library().tarvel_fit_density(handle, _DENSITIES[kind], _dptr(pts), len(pts), _dptr(out), byref(err)),
          err, "density")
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
        pi0_se: its standard error (NaN when the criterion's variance is
            below 0 by rounding).
        mse: the criterion's estimated mean squared error of pi0.
        r, k: the pair the search chose.
        n, n_missing: the values used, and the missing ones left out.
        warnings: the fit's warnings, a tuple of (name, text) pairs; each
            was also issued as a :class:`tarvel.FitWarning`.
        pi0_q: the pi0 of the safe q-values; pi0_q_reason says why it
            differs from pi0 (None when it does not).
        q_values: how the q-values chose their pi0: "safe", "adaptive" or
            "bh".
        settings: the settings of the search, a dict.
        qvalues: the q-values, aligned with the input (NaN where a value
            was missing); a pandas Series on the input's index when a
            Series came in, else a read-only NumPy array.
        lfdr: the local false discovery rates, aligned in the same way.
    """

    __slots__ = ("pi0", "pi0_raw", "pi0_se", "mse", "r", "k", "n", "n_missing", "warnings", "pi0_q",
                 "pi0_q_reason", "q_values", "settings", "qvalues", "lfdr", "_p", "_q", "_lfdr", "_index",
                 "_handle", "_release", "__weakref__")

    def __init__(self, **fields):
        for name, value in fields.items():
            object.__setattr__(self, name, value)

    def __setattr__(self, name, value):
        raise AttributeError("FitResult is frozen")

    def __delattr__(self, name):
        raise AttributeError("FitResult is frozen")

    def __repr__(self):
        return "FitResult(pi0=%r, pi0_se=%r, r=%d, k=%d, n=%d, n_missing=%d, pi0_q=%r, warnings=%r)" % (
            self.pi0, self.pi0_se, self.r, self.k, self.n, self.n_missing, self.pi0_q,
            tuple(name for name, _ in self.warnings))

    def __reduce__(self):
        # A fit is rebuilt from its sample and settings, bit for bit the
        # same, so that results can be pickled (to other processes) and
        # copied; the warnings are not issued again.
        return (_restore, (np.array(self._p), self.settings, self.q_values, self._index))

    def significant(self, alpha):
        """The decision at FDR level alpha: True where the q-value is at
        most alpha.

        Parameters:
            alpha: the FDR level, a real number in (0, 1] (the library
                checks it).

        Returns:
            A boolean array aligned with the input, False at missing
            values; a pandas Series on the input's index when a Series
            came in.

        Raises:
            TypeError: alpha is not a real number (a bool or a str).
            ValueError: alpha is outside (0, 1] (the library's message).

        Example:
            >>> import numpy as np, tarvel
            >>> p = np.r_[np.linspace(0, 1, 9001)[1:], np.linspace(1e-6, 1e-3, 1000)]
            >>> res = tarvel.fit(p)
            >>> int(res.significant(0.05).sum())
            1051
        """
        alpha = _real(alpha, "alpha")
        count, largest = c_size_t(), c_double()
        err = Error()
        status = fdr_library().tarvel_discoveries(_dptr(self._p), _dptr(self._q), len(self._p), alpha,
                                                  byref(count), byref(largest), byref(err))
        check(status, err, "significant")
        decision = self._q <= alpha  # NaN compares False
        return like_input(decision, self._index)

    def density(self, x, kind="bernstein"):
        """The fitted density at the points x.

        Parameters:
            x: points in [0, 1] (a sequence or array; NaN gives NaN).
            kind: "bernstein", the smoothed Bernstein density at (r, k),
                whose mean over the r grid points below 1 is pi0_raw; or
                "lfdr", the density behind the local FDR.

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
        the pi0 of the q-values, the warnings, and the cumulative numbers
        of p-values, q-values and local FDRs below 0.0001, 0.001, 0.01,
        0.025, 0.05, 0.1 and 1 (as R qvalue's summary counts them: strictly
        below, missing values left out).

        Returns:
            The text, lines separated by newlines, ending with one.

        Example:
            >>> import numpy as np, tarvel
            >>> p = np.r_[np.linspace(0, 1, 9001)[1:], np.linspace(1e-6, 1e-3, 1000)]
            >>> print(tarvel.fit(p).summary())  # doctest: +NORMALIZE_WHITESPACE
            Tarvel fit of 10000 p-values (0 missing)
            <BLANKLINE>
            pi0:       0.9001 (standard error 0.0109), at r = 58, k = 79
            q-values:  pi0 = 0.9219, pi0 raised by twice its standard error (safe)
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
        lines = ["Tarvel fit of %d p-values (%d missing)" % (self.n, self.n_missing), ""]
        se = "not available" if self.pi0_se != self.pi0_se else "%.4f" % self.pi0_se
        lines.append("pi0:       %.4f (standard error %s), at r = %d, k = %d" % (self.pi0, se, self.r, self.k))
        how = {"safe": "safe", "adaptive": "the estimate", "bh": "Benjamini-Hochberg"}[self.q_values]
        reason = self.pi0_q_reason if self.q_values == "safe" and self.pi0_q_reason else None
        q_pi0 = {"safe": self.pi0_q, "adaptive": self.pi0, "bh": 1.0}[self.q_values]
        lines.append("q-values:  pi0 = %.4f, %s" % (q_pi0, "%s (%s)" % (reason, how) if reason else how))
        if self.warnings:
            lines += ["warnings:  %s" % self.warnings[0][1]] + ["           %s" % t for _, t in self.warnings[1:]]
        else:
            lines.append("warnings:  none")
        lines += ["", "Cumulative number of significant calls:", ""]
        header = [""] + ["<%s" % ("1e-04" if c == 1e-4 else "%g" % c) for c in SUMMARY_CUTS]
        rows = [["p-value"], ["q-value"], ["local FDR"]]
        for row, values in zip(rows, (self._p, self._q, self._lfdr)):
            row += [str(int(np.count_nonzero(values < c))) for c in SUMMARY_CUTS]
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
        from . import _figures

        ax = _figures.axes(ax)
        _figures.histogram(ax, self._p, lambda x, kind: self.density(x, kind), self.pi0, self.r, self.k, bins)
        return ax.figure

    def plot(self, ax=None):
        """Diagnostic plots of the fit.

        Without ax, four panels on a new Figure (not registered with
        pyplot): the histogram of hist(); the q-values and local FDRs
        against the p-values; the number of significant calls against the
        q-value cut-off; the expected number of false positives against the
        number of significant calls.  With ax, one Axes: the q-values and
        local FDRs against the p-values on it; or a sequence of four Axes
        for the four panels.

        Parameters:
            ax: None, a Matplotlib Axes, or four of them.

        Returns:
            The Figure drawn on.

        Example:
            >>> import numpy as np, tarvel
            >>> p = np.r_[np.linspace(0, 1, 9001)[1:], np.linspace(1e-6, 1e-3, 1000)]
            >>> fig = tarvel.fit(p).plot()
            >>> len(fig.axes)
            4
        """
        from . import _figures

        return _figures.diagnostics(self, ax)


def fit(p, *, r_start=None, k_start=None, k_limit=None, rise_tolerance=None, patience=None,
        criterion=None, heights=None, q_values="safe"):
    """Fits pi0 to the p-values p and forms their q-values and local FDR.

    Parameters:
        p: a sequence, NumPy array (masked entries are missing) or pandas
            Series of p-values in [0, 1]; NaN, None and pandas.NA are
            missing values, left out of the fit.
        r_start, k_start, k_limit, rise_tolerance, patience: ints, the
            settings of the search; None keeps the library's default (that
            of the command line: 2, 10, 100, 2, 2).
        criterion: "approx" (the default) or "direct".
        heights: "smoothed" (the default) or "raw".
        q_values: the pi0 of the q-values: "safe" (the default; the
            command line's), "adaptive" (the estimate) or "bh" (1,
            Benjamini-Hochberg).

    Returns:
        A frozen :class:`FitResult`.  Its q-values and local FDR are its
        own arrays.  A contiguous float64 NumPy array p is not copied: the
        result keeps a read-only view of it, which summary(),
        significant(), plot() and hist() read, so p should not be changed
        while the result is in use (every other input is converted into
        an array of the result's own).

    Raises:
        TypeError: p holds something other than real numbers (strings,
            booleans, complex numbers, objects), or a setting has the
            wrong type (a bool or float for an int, a number for a
            choice).
        ValueError: p is not one-dimensional, or the library refuses p
            or a setting (a value outside [0, 1], no values, a setting
            outside its range); the message is the library's.
        LibraryNotFoundError: libtarvel_fdr cannot be loaded.

    Warns:
        FitWarning: once for each warning of the fit (they are also in
            the result's ``warnings``).

    Example:
        >>> import numpy as np, tarvel
        >>> p = np.r_[np.linspace(0, 1, 9001)[1:], np.linspace(1e-6, 1e-3, 1000)]
        >>> res = tarvel.fit(p)
        >>> round(res.pi0, 3), res.r, res.k
        (0.9, 58, 79)
        >>> res.qvalues[:2].round(4)
        array([0.0091, 0.0091])
    """
    return _make(p, dict(r_start=r_start, k_start=k_start, k_limit=k_limit, rise_tolerance=rise_tolerance,
                         patience=patience, criterion=criterion, heights=heights), q_values, stacklevel=2)


def _fit_silently(p, *, r_start=None, k_start=None, k_limit=None, rise_tolerance=None, patience=None,
                  criterion=None, heights=None, q_values="safe"):
    """fit() without issuing its FitWarnings (they stay in the result's
    warnings), for callers that report them their own way.  No filter of
    the warnings module is touched, so it is safe on any thread."""
    return _make(p, dict(r_start=r_start, k_start=k_start, k_limit=k_limit, rise_tolerance=rise_tolerance,
                         patience=patience, criterion=criterion, heights=heights), q_values, stacklevel=1,
                 warn=False)


def _restore(p, settings, q_values, index):
    if index is not None:
        import pandas as pd

        p = pd.Series(p, index=index)
    return _make(p, settings, q_values, stacklevel=1, warn=False)


def _make(p, setting_values, q_values, stacklevel, warn=True):
    """fit(), with FitWarnings issued stacklevel frames above this one's
    caller (none when warn is False)."""
    if not isinstance(q_values, str):
        raise TypeError("q_values must be a str, got %s %r" % (type(q_values).__name__, q_values))
    if q_values not in _Q_MODES:
        raise ValueError("q_values = %r: must be 'safe', 'adaptive' or 'bh'" % (q_values,))
    # The fit only reads the p-values: a float64 array is used where it is,
    # and the result keeps a read-only view of it rather than a copy (a copy
    # would be a fourth array as large as the input, beside the q-values and
    # the local FDR).
    arr, index = pvalues(p, copy=False)
    settings = make_settings(setting_values)
    lib = fdr_library()
    handle = create_fit(arr, settings)
    try:
        err = Error()
        q = np.empty(len(arr))
        check(lib.tarvel_fit_qvalues(handle, _Q_MODES[q_values], _dptr(arr), len(arr), _dptr(q), byref(err)),
              err, "qvalues")
        lfdr = np.empty(len(arr))
        check(lib.tarvel_lfdr(handle, _dptr(arr), len(arr), _dptr(lfdr), byref(err)), err, "lfdr")
        pairs = fit_warnings(handle)
        arr = arr.view()
        arr.setflags(write=False)
        res = FitResult(
            pi0=lib.tarvel_fit_pi0(handle), pi0_raw=lib.tarvel_fit_pi0_raw(handle),
            pi0_se=lib.tarvel_fit_pi0_se(handle), mse=lib.tarvel_fit_mse(handle),
            r=lib.tarvel_fit_r(handle), k=lib.tarvel_fit_k(handle),
            n=lib.tarvel_fit_n(handle), n_missing=lib.tarvel_fit_n_missing(handle),
            warnings=pairs, pi0_q=lib.tarvel_fit_pi0_q(handle),
            pi0_q_reason=_text(lib.tarvel_fit_pi0_q_reason(handle)), q_values=q_values,
            settings=settings_dict(settings), qvalues=like_input(q, index), lfdr=like_input(lfdr, index),
            _p=arr, _q=_frozen(q), _lfdr=_frozen(lfdr), _index=index, _handle=handle,
            # The fit is released with the result; its methods use it.
            _release=None,
        )
    except BaseException:
        lib.tarvel_fit_free(handle)
        raise
    object.__setattr__(res, "_release", weakref.finalize(res, lib.tarvel_fit_free, c_void_p(handle.value)))
    if warn:
        warn_fit(pairs, stacklevel=stacklevel + 1)
    return res


def _frozen(values):
    values.setflags(write=False)
    return values


def qvalues(p, pi0=None):
    """q-values of the p-values p.

    Parameters:
        p: as for :func:`fit`.
        pi0: None for the safe q-values of a fit of p (its pi0_q, as
            ``fit(p).qvalues``), or a number in (0, 1] to use as it is (1
            gives the Benjamini-Hochberg adjusted p-values).

    Returns:
        A float array aligned with p (NaN at missing values); a pandas
        Series on the same index when a Series came in.

    Raises:
        TypeError: p holds something other than real numbers, or pi0 is
            not a real number.
        ValueError: p is not one-dimensional, or the library refuses p or
            pi0 (its message).

    Warns:
        FitWarning: with pi0=None, for each warning of the fit.

    Example:
        >>> import tarvel
        >>> tarvel.qvalues([0.01, 0.04, 0.3, None], pi0=1.0)
        array([0.03, 0.06, 0.3 ,  nan])
    """
    if pi0 is None:
        return _make(p, {}, "safe", stacklevel=2).qvalues
    pi0 = _real(pi0, "pi0")
    arr, index = pvalues(p)
    q = np.empty(len(arr))
    err = Error()
    check(fdr_library().tarvel_qvalues(_dptr(arr), len(arr), pi0, _dptr(q), byref(err)), err, "qvalues")
    return like_input(q, index)
