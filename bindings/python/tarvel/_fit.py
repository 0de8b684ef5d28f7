"""pi0 with its standard error, q-values, local false discovery rates and
decisions at an FDR level, from the host library libtarvel_fdr.

Every setting, bound and check is the library's: settings are handed over
by name and a refusal comes back as a ValueError carrying the library's
own message.  The library never prints, so nothing here touches file
descriptors, and it keeps no state between calls, so any number of
threads may call these functions at once.
"""

import math
import numbers
import operator
from ctypes import POINTER, byref, c_double, c_size_t, c_void_p

from ._fdr_library import Error, fdr_library

try:
    import numpy as np
except ImportError:  # pragma: no cover - fit needs NumPy
    np = None

__all__ = ["FitResult", "fit", "qvalues"]

_OK, _EINVAL, _ENOMEM = 0, 1, 2
_Q_SAFE = 0
_INT_SETTINGS = ("k_start", "r_start", "k_limit", "rise_tolerance", "patience")  # k_start first: see _settings
_WORD_SETTINGS = ("criterion", "heights")
_LLONG_MIN, _LLONG_MAX = -(2**63), 2**63 - 1


def _raise(status, err, what):
    message = err.message.decode("utf-8", "replace") or fdr_library().tarvel_status_text(status).decode()
    if status == _EINVAL:
        raise ValueError(message)
    if status == _ENOMEM:
        raise MemoryError("%s: %s" % (what, message))
    raise RuntimeError("%s: %s" % (what, message))


def _check(status, err, what):
    if status != _OK:
        _raise(status, err, what)


def _dptr(arr):
    return arr.ctypes.data_as(POINTER(c_double))


def _require_numpy():
    if np is None:
        raise ImportError("tarvel.fit and tarvel.qvalues need NumPy")


def _is_pandas_series(obj):
    return type(obj).__module__.split(".")[0] == "pandas" and type(obj).__name__ == "Series"


def _is_missing(v):
    # None, NaN, and pandas' NA (recognised by its type, so that pandas
    # need not be imported).
    return v is None or type(v).__name__ == "NAType" or (isinstance(v, float) and math.isnan(v))


def _element(v, i):
    if _is_missing(v):
        return math.nan
    if isinstance(v, (bool, np.bool_)) or not isinstance(v, numbers.Real):
        raise TypeError("p[%d] must be a real number, got %r (%s)" % (i, v, type(v).__name__))
    return float(v)


def _pvalues(p):
    """(contiguous float64 array with NaN for missing values, pandas index or None)."""
    _require_numpy()
    index = None
    if isinstance(p, (str, bytes, bytearray)):
        raise TypeError("p must be a sequence of p-values, got %s %r" % (type(p).__name__, p))
    if _is_pandas_series(p):
        index = p.index
        p = p.to_numpy(dtype=object) if p.dtype.kind not in "fiu" else p.to_numpy()
    if isinstance(p, np.ma.MaskedArray):
        data = np.ma.getdata(p)
        mask = np.ma.getmaskarray(p)
        if data.dtype.kind not in "fiu":
            raise TypeError("p must hold real numbers, got a masked array of dtype %s" % data.dtype)
        arr = np.array(data, dtype=np.float64)
        arr[mask] = math.nan
    else:
        if not isinstance(p, np.ndarray):
            try:
                p = np.asarray(p, dtype=object) if not hasattr(p, "__array__") else np.asarray(p)
            except (TypeError, ValueError) as exc:
                raise TypeError("p must be a sequence of p-values (%s)" % exc) from None
        if p.ndim == 0:
            raise TypeError("p must be a sequence of p-values, got %s %r" % (type(p).__name__, p))
        if p.ndim != 1:
            raise ValueError("p must be one-dimensional, got shape %s" % (p.shape,))
        if p.dtype.kind in "fiu":
            arr = np.array(p, dtype=np.float64)
        elif p.dtype.kind == "O":
            arr = np.array([_element(v, i) for i, v in enumerate(p)], dtype=np.float64)
        else:
            raise TypeError("p must hold real numbers, got an array of dtype %s" % p.dtype)
    if arr.ndim != 1:
        raise ValueError("p must be one-dimensional, got shape %s" % (arr.shape,))
    return np.ascontiguousarray(arr), index


def _like(values, index):
    """values as a read-only array, or as a pandas Series on index."""
    if index is not None:
        import pandas as pd  # only reached when a Series came in

        return pd.Series(values, index=index, copy=True)
    values.setflags(write=False)
    return values


def _settings(values):
    lib = fdr_library()
    s = lib.tarvel_settings_default()
    err = Error()
    # k_start first: the library checks r_start against the current k_start
    # and k_start against the current r_start, and the default r_start is
    # the lowest there is, so this order accepts every valid pair.
    for name in _INT_SETTINGS:
        value = values[name]
        if value is None:
            continue
        if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
            raise TypeError("%s must be an int, got %r (%s)" % (name, value, type(value).__name__))
        value = operator.index(value)
        if _LLONG_MIN <= value <= _LLONG_MAX:
            status = lib.tarvel_settings_set(byref(s), name.encode(), value, byref(err))
        else:
            status = lib.tarvel_settings_set_text(byref(s), name.encode(), str(value).encode(), byref(err))
        _check(status, err, name)
    for name in _WORD_SETTINGS:
        word = values[name]
        if not isinstance(word, str):
            raise TypeError("%s must be a str, got %r (%s)" % (name, word, type(word).__name__))
        if not word.isalpha():
            raise ValueError("%s = %r: must be the name of a choice, not a number or other text" % (name, word))
        _check(lib.tarvel_settings_set_text(byref(s), name.encode(), word.encode(), byref(err)), err, name)
    _check(lib.tarvel_settings_check(byref(s), byref(err)), err, "settings")
    return s


class FitResult:
    """A fit of a sample of p-values (frozen).

    Attributes:
        pi0: the estimate of the share of true null hypotheses, in [0, 1].
        pi0_raw: the estimate before clamping to [0, 1].
        pi0_se: its standard error (NaN when the criterion's variance is
            below 0 by rounding).
        mse: the criterion's estimated mean squared error of pi0.
        r, k: the chosen pair of the search.
        n, n_missing: the values used, and the missing ones left out.
        warnings: a tuple of (name, text) pairs for the library's warnings.
        pi0_q: the pi0 the default q-values use; pi0_q_reason says why it
            differs from pi0 (None when it does not).
        qvalues: the q-values at pi0_q, aligned with the input (NaN where a
            value was missing); a pandas Series when a Series came in.
        lfdr: the local false discovery rates, aligned in the same way.
    """

    __slots__ = ("pi0", "pi0_raw", "pi0_se", "mse", "r", "k", "n", "n_missing", "warnings", "pi0_q",
                 "pi0_q_reason", "qvalues", "lfdr", "_p", "_q", "_index")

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

    def significant(self, alpha):
        """The decision at FDR level alpha: True where q <= alpha.

        Parameters:
            alpha: the FDR level, in (0, 1] (the library checks it).

        Returns:
            A boolean array aligned with the input (False at missing
            values); a pandas Series when a Series came in.

        Raises:
            TypeError: alpha is not a real number.
            ValueError: the library refuses alpha (its message).

        Example:
            >>> res = tarvel.fit(p)
            >>> int(res.significant(0.05).sum())
        """
        alpha = _real(alpha, "alpha")
        count, largest = c_size_t(), c_double()
        err = Error()
        status = fdr_library().tarvel_discoveries(_dptr(self._p), _dptr(self._q), len(self._p), alpha,
                                                  byref(count), byref(largest), byref(err))
        _check(status, err, "significant")
        decision = self._q <= alpha  # NaN compares False
        if int(np.count_nonzero(decision)) != count.value:
            raise RuntimeError("significant: %d decisions, the library counts %d"
                               % (np.count_nonzero(decision), count.value))
        return _like(decision, self._index)


def _real(value, name):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError("%s must be a real number, got %r (%s)" % (name, value, type(value).__name__))
    return float(value)


def _text(ptr):
    return None if ptr is None else ptr.decode("utf-8", "replace")


def fit(p, *, r_start=None, k_start=None, k_limit=None, rise_tolerance=None, patience=None,
        criterion="approx", heights="smoothed"):
    """Fits pi0 to the p-values p and forms their q-values and local FDR.

    Parameters:
        p: a sequence, NumPy array (masked entries are missing) or pandas
            Series of p-values in [0, 1]; NaN, None and pandas NA are
            missing values, left out of the fit.
        r_start, k_start, k_limit, rise_tolerance, patience: ints, the
            settings of the search; None keeps the library's default.
        criterion: "approx" or "direct".
        heights: "smoothed" or "raw".

    Returns:
        A frozen :class:`FitResult`.

    Raises:
        TypeError: p holds something other than real numbers (strings,
            booleans, complex numbers, objects), or a setting has the
            wrong type.
        ValueError: p is not one-dimensional, or the library refuses p
            or a setting (a value outside [0, 1], no values, a setting
            outside its range); the message is the library's.
        LibraryNotFoundError: libtarvel_fdr cannot be loaded.

    Example:
        >>> res = tarvel.fit([0.01, 0.2, 0.5, 0.93, 0.004])
        >>> res.pi0, res.qvalues, res.significant(0.05)
    """
    arr, index = _pvalues(p)
    settings = _settings(dict(r_start=r_start, k_start=k_start, k_limit=k_limit, rise_tolerance=rise_tolerance,
                              patience=patience, criterion=criterion, heights=heights))
    lib = fdr_library()
    err = Error()
    handle = c_void_p()
    _check(lib.tarvel_fit_create(_dptr(arr), len(arr), byref(settings), byref(handle), byref(err)), err, "fit")
    try:
        q = np.empty(len(arr))
        _check(lib.tarvel_fit_qvalues(handle, _Q_SAFE, _dptr(arr), len(arr), _dptr(q), byref(err)), err, "qvalues")
        lfdr = np.empty(len(arr))
        _check(lib.tarvel_lfdr(handle, _dptr(arr), len(arr), _dptr(lfdr), byref(err)), err, "lfdr")
        mask = lib.tarvel_fit_warnings(handle)
        warnings = tuple((_text(lib.tarvel_warning_name(1 << b)), _text(lib.tarvel_warning_text(1 << b)))
                         for b in range(32) if mask & (1 << b))
        arr.setflags(write=False)
        q_kept = q.copy()
        q_kept.setflags(write=False)
        return FitResult(
            pi0=lib.tarvel_fit_pi0(handle), pi0_raw=lib.tarvel_fit_pi0_raw(handle),
            pi0_se=lib.tarvel_fit_pi0_se(handle), mse=lib.tarvel_fit_mse(handle),
            r=lib.tarvel_fit_r(handle), k=lib.tarvel_fit_k(handle),
            n=lib.tarvel_fit_n(handle), n_missing=lib.tarvel_fit_n_missing(handle),
            warnings=warnings, pi0_q=lib.tarvel_fit_pi0_q(handle),
            pi0_q_reason=_text(lib.tarvel_fit_pi0_q_reason(handle)),
            qvalues=_like(q, index), lfdr=_like(lfdr, index), _p=arr, _q=q_kept, _index=index,
        )
    finally:
        lib.tarvel_fit_free(handle)


def qvalues(p, pi0=None):
    """q-values of the p-values p.

    Parameters:
        p: as for :func:`fit`.
        pi0: None for the safe q-values of a fit of p (its pi0_q), or a
            number in (0, 1] to use as it is (1 gives the
            Benjamini-Hochberg adjusted p-values).

    Returns:
        A float array aligned with p (NaN at missing values); a pandas
        Series on the same index when a Series came in.

    Raises:
        TypeError: p holds something other than real numbers, or pi0 is
            not a real number.
        ValueError: p is not one-dimensional, or the library refuses p or
            pi0 (its message).

    Example:
        >>> tarvel.qvalues([0.01, 0.04, 0.3], pi0=1.0)
    """
    if pi0 is None:
        return fit(p).qvalues
    pi0 = _real(pi0, "pi0")
    arr, index = _pvalues(p)
    q = np.empty(len(arr))
    err = Error()
    _check(fdr_library().tarvel_qvalues(_dptr(arr), len(arr), pi0, _dptr(q), byref(err)), err, "qvalues")
    return _like(q, index)
