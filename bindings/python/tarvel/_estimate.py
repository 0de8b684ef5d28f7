"""The older interface: the search for (r, k) and the pi0 estimate at the
chosen pair, by the host library's fit.

est_rk, pi0, pi0_density and plot take the settings in est_rk's terms
(approx and smooth as booleans) and hand them to the library, which checks
them; the p-values go through the same conversion as tarvel.fit's.  The
line "r = R, k=K" that est_rk of the core prints is written here, from
Python, on sys.stdout (nothing when quiet=True, or when sys.stdout is None):
no file descriptor is ever redirected, so other threads' output is left
alone.
"""

import sys
import warnings
from dataclasses import dataclass
from typing import Optional

import numpy as np

from ._fdr_library import fdr_library
from ._fit import create_fit, density_of, fit_warnings, warn_fit
from ._input import pvalues as _pvalues
from ._settings import CRITERION, HEIGHTS, NULL, check_bool, check_int, choice_word, choice_words, default_settings, \
    make_settings

__all__ = ["MissingValuesWarning", "Settings", "Pi0Result", "est_rk", "pi0", "pi0_density"]


class MissingValuesWarning(UserWarning):
    """Missing values (NaN, None, pandas.NA, masked entries) were left out
    of the sample."""


MissingValuesWarning.__module__ = "tarvel"

_CHOICE_HINT = {"approx": " (criterion by name: tarvel.fit(p, criterion='approx' or 'direct'))",
                "smooth": " (heights by name: tarvel.fit(p, heights='smoothed' or 'raw'))"}


# The values of the criterion and the heights that est_rk's True means
# (TARVEL_CRITERION_APPROX, TARVEL_HEIGHTS_SMOOTHED).
_APPROX = 1
_SMOOTHED = 1


@dataclass(frozen=True)
class Settings:
    """Settings of the search, as est_rk takes them.

    A field left None takes the library's default: ``tarvel.Settings()``
    holds the defaults the library fits with (``tarvel.Settings().k_limit``
    is the default k_limit).  The types are checked here (ints, True or
    False for approx and smooth, a str for null: "theoretical" or
    "empirical", as :func:`tarvel.fit` takes it); the ranges and the words
    by the host library, whose message a ValueError carries.

    Example:
        >>> import tarvel
        >>> tarvel.Settings(k_start=20).k_start
        20
        >>> tarvel.Settings(k_start=12, r_start=1)
        Traceback (most recent call last):
        ...
        ValueError: r_start = 1: must be 2 ... k_start (12)
    """

    r_start: Optional[int] = None
    k_start: Optional[int] = None
    k_limit: Optional[int] = None
    rise_tolerance: Optional[int] = None
    patience: Optional[int] = None
    approx: Optional[bool] = None
    smooth: Optional[bool] = None
    null: Optional[str] = None

    def __post_init__(self):
        defaults = default_settings()
        for name in ("r_start", "k_start", "k_limit", "rise_tolerance", "patience"):
            value = getattr(self, name)
            object.__setattr__(self, name, defaults[name] if value is None else check_int(value, name))
        chosen = {"approx": defaults["criterion"] == choice_word(CRITERION, _APPROX),
                  "smooth": defaults["heights"] == choice_word(HEIGHTS, _SMOOTHED)}
        for name in ("approx", "smooth"):
            value = getattr(self, name)
            object.__setattr__(self, name, chosen[name] if value is None
                               else check_bool(value, name, _CHOICE_HINT[name]))
        if self.null is None:
            object.__setattr__(self, "null", defaults["null"])
        elif not isinstance(self.null, str):
            raise TypeError("null must be a str (%s), got %s %r"
                            % (" or ".join(repr(w) for w in choice_words(NULL)), type(self.null).__name__, self.null))
        self.library_settings()  # the library's checks

    @property
    def criterion(self):
        return choice_word(CRITERION, _APPROX if self.approx else 1 - _APPROX)

    @property
    def heights(self):
        return choice_word(HEIGHTS, _SMOOTHED if self.smooth else 1 - _SMOOTHED)

    def library_settings(self):
        """The settings as the host library's struct (checked by it)."""
        return make_settings(dict(r_start=self.r_start, k_start=self.k_start, k_limit=self.k_limit,
                                  rise_tolerance=self.rise_tolerance, patience=self.patience,
                                  criterion=self.criterion, heights=self.heights, null=self.null))


@dataclass(frozen=True)
class Pi0Result:
    """The chosen pair and the pi0 estimate there.

    pi0 is pi0_raw clamped to [0, 1]; pi0_raw is the mean of the smoothed
    density at the r grid points just below 1.  n counts the values used,
    n_missing the missing values left out."""

    r: int
    k: int
    pi0: float
    pi0_raw: float
    n: int
    n_missing: int
    settings: Settings

    def as_dict(self):
        """The keys and values of the command line's --json object."""
        s = self.settings
        return {
            "n": self.n,
            "n_missing": self.n_missing,
            "r": self.r,
            "k": self.k,
            "pi0": self.pi0,
            "pi0_raw": self.pi0_raw,
            "settings": {
                "r_start": s.r_start,
                "k_start": s.k_start,
                "k_limit": s.k_limit,
                "rise_tolerance": s.rise_tolerance,
                "patience": s.patience,
                "criterion": s.criterion,
                "heights": s.heights,
                "null": s.null,
            },
        }


def _sample(pvalues, stacklevel):
    """The p-values as a float64 array with NaN at missing values; a
    MissingValuesWarning when there are any."""
    arr, _ = _pvalues(pvalues, "pvalues")
    missing = int(np.count_nonzero(np.isnan(arr)))
    if missing:
        warnings.warn("%d missing value%s left out of the p-values" % (missing, "" if missing == 1 else "s"),
                      MissingValuesWarning, stacklevel=stacklevel + 1)
    return arr


def _print_pair(r, k, quiet):
    # What est_rk of the core prints, on Python's own stdout.
    if not quiet:
        out = sys.stdout
        if out is not None:
            out.write("r = %d, k=%d\n" % (r, k))


class _Fitted:
    """A fit of the old interface: the figures of the estimate, and the
    densities while the fit is open."""

    def __init__(self, arr, settings, quiet, stacklevel):
        check_bool(quiet, "quiet")
        self.settings = settings
        self.handle = create_fit(arr, settings.library_settings())
        lib = fdr_library()
        try:
            self.r, self.k = lib.tarvel_fit_r(self.handle), lib.tarvel_fit_k(self.handle)
            self.result = Pi0Result(r=self.r, k=self.k, pi0=lib.tarvel_fit_pi0(self.handle),
                                    pi0_raw=lib.tarvel_fit_pi0_raw(self.handle), n=lib.tarvel_fit_n(self.handle),
                                    n_missing=lib.tarvel_fit_n_missing(self.handle), settings=settings)
            self.warnings = fit_warnings(self.handle)
        except BaseException:
            self.close()
            raise
        _print_pair(self.r, self.k, quiet)
        warn_fit(self.warnings, stacklevel + 1)

    def density(self, x, kind="bernstein"):
        return density_of(self.handle, x, kind)

    def close(self):
        if self.handle is not None:
            fdr_library().tarvel_fit_free(self.handle)
            self.handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def est_rk(pvalues, *, r_start=None, k_start=None, k_limit=None, rise_tolerance=None, patience=None,
           approx=None, smooth=None, null=None, quiet=False):
    """Chooses (r, k) for the p-values by the library's search.

    Parameters:
        pvalues: p-values in [0, 1], as for :func:`tarvel.fit`; missing
            values (NaN, None, pandas.NA, masked entries) are left out,
            with a MissingValuesWarning.
        r_start, k_start, k_limit, rise_tolerance, patience: ints, the
            settings of the search (the library checks their ranges), or
            None for the library's default (``tarvel.Settings().k_limit``
            and so on).
        approx: True for the approximate criterion, False for the direct
            one (only True or False); None for the library's default.
        smooth: True for smoothed cell heights, False for raw ones; None
            for the library's default.
        null: "theoretical" (null p-values uniform) or "empirical" (the
            values mapped through the null estimated from them before the
            search), as for :func:`tarvel.fit`; None for the library's
            default.
        quiet: False prints "r = R, k=K" on sys.stdout, as the core's
            est_rk does; True prints nothing.

    Returns:
        (r, k), two ints.

    Raises:
        TypeError: a value that is not a real number, or a setting of the
            wrong type.
        ValueError: 2-D input, a p-value outside [0, 1], no values, or a
            setting outside its range (the library's message).

    Example:
        >>> import tarvel
        >>> tarvel.est_rk([i / 200 for i in range(201)], k_limit=12)
        r = 7, k=8
        (7, 8)
    """
    settings = Settings(r_start, k_start, k_limit, rise_tolerance, patience, approx, smooth, null)
    arr = _sample(pvalues, stacklevel=2)
    check_bool(quiet, "quiet")
    # The pair alone, as the core's est_rk gives it: no FitWarning here.
    handle = create_fit(arr, settings.library_settings())
    lib = fdr_library()
    try:
        r, k = lib.tarvel_fit_r(handle), lib.tarvel_fit_k(handle)
    finally:
        lib.tarvel_fit_free(handle)
    _print_pair(r, k, quiet)
    return r, k


def pi0(pvalues, *, r_start=None, k_start=None, k_limit=None, rise_tolerance=None, patience=None,
        approx=None, smooth=None, null=None, quiet=False):
    """Estimates pi0 from the p-values: the search chooses (r, k), then pi0
    is the mean of the Bernstein density estimate at the r grid points just
    below 1, clamped to [0, 1].

    Parameters:
        pvalues, r_start, k_start, k_limit, rise_tolerance, patience,
        approx, smooth, null, quiet: as for :func:`est_rk` (quiet=False prints
        the chosen pair).

    Returns:
        A :class:`Pi0Result`.

    Raises:
        TypeError, ValueError: as for :func:`est_rk`.

    Warns:
        MissingValuesWarning: missing values were left out.
        FitWarning: for each warning of the fit (few values, ...).

    Example:
        >>> import numpy as np, tarvel
        >>> p = np.r_[np.linspace(0, 1, 9001)[1:], np.linspace(1e-6, 1e-3, 1000)]
        >>> res = tarvel.pi0(p, quiet=True)
        >>> res.r, res.k, round(res.pi0, 3)
        (58, 79, 0.9)
    """
    settings = Settings(r_start, k_start, k_limit, rise_tolerance, patience, approx, smooth, null)
    arr = _sample(pvalues, stacklevel=2)
    with _Fitted(arr, settings, quiet, stacklevel=2) as f:
        return f.result


def pi0_density(pvalues, x, *, quiet=False, **settings):
    """The estimate and the smoothed Bernstein density of the chosen pair
    at the points x, for plotting or inspection.

    Parameters:
        pvalues: as for :func:`est_rk`.
        x: points in [0, 1] (NaN gives NaN).
        quiet: as for :func:`est_rk`.
        settings: r_start, k_start, k_limit, rise_tolerance, patience,
            approx, smooth, null, as for :func:`est_rk`.

    Returns:
        (Pi0Result, density at x as a float64 array).

    Raises:
        TypeError, ValueError: as for :func:`est_rk`; ValueError for a
            point outside [0, 1].

    Example:
        >>> import numpy as np, tarvel
        >>> p = np.r_[np.linspace(0, 1, 9001)[1:], np.linspace(1e-6, 1e-3, 1000)]
        >>> res, d = tarvel.pi0_density(p, [0.25, 1.0], quiet=True)
        >>> d.round(3)
        array([0.9  , 0.901])
    """
    s = Settings(**settings)
    arr = _sample(pvalues, stacklevel=2)
    with _Fitted(arr, s, quiet, stacklevel=2) as f:
        return f.result, f.density(x)
