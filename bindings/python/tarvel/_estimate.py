"""The search for (r, k) and the pi0 estimate at the chosen pair."""

import os
import sys
import threading
import warnings
from ctypes import byref, c_int
from dataclasses import dataclass

from . import _arrays as A
from ._library import flush_c_stdout, library

__all__ = ["MissingValuesWarning", "Settings", "Pi0Result", "est_rk", "pi0", "pi0_density"]

# The bounds of the command line, so that both hosts accept the same calls.
MAX_K = 1000
MAX_VALUES = 100_000_000


class MissingValuesWarning(UserWarning):
    """Missing values (NaN) were left out of the sample."""


@dataclass(frozen=True)
class Settings:
    """Settings of the search, as passed to est_rk."""

    r_start: int = 2
    k_start: int = 10
    k_limit: int = 100
    rise_tolerance: int = 2
    patience: int = 2
    approx: bool = True
    smooth: bool = True

    def __post_init__(self):
        for name in ("r_start", "k_start", "k_limit", "rise_tolerance", "patience"):
            object.__setattr__(self, name, A.integer(getattr(self, name), name))
        object.__setattr__(self, "approx", bool(self.approx))
        object.__setattr__(self, "smooth", bool(self.smooth))
        if not 3 <= self.k_start <= MAX_K:
            raise ValueError("k_start must lie in 3..%d, got %d" % (MAX_K, self.k_start))
        if self.k_limit > MAX_K:
            raise ValueError("k_limit must be at most %d, got %d" % (MAX_K, self.k_limit))
        if self.r_start < 2:
            raise ValueError("r_start must be at least 2, got %d" % self.r_start)
        # When no pass improves on it, the starting pair is the result, and
        # pi0 can only be averaged over r <= k grid points.
        if self.r_start > self.k_start:
            raise ValueError("r_start must not exceed k_start (%d), got %d" % (self.k_start, self.r_start))
        if self.rise_tolerance < 0:
            raise ValueError("rise_tolerance must be at least 0, got %d" % self.rise_tolerance)

    @property
    def criterion(self):
        return "approx" if self.approx else "direct"

    @property
    def heights(self):
        return "smoothed" if self.smooth else "raw"


@dataclass(frozen=True)
class Pi0Result:
    """The chosen pair and the pi0 estimate there.

    pi0 is min(pi0_raw, 1); pi0_raw is the mean of the smoothed density at
    the r grid points just below 1.  n counts the values used, n_missing the
    NaN values left out."""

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
            },
        }


def _sample(pvalues, stacklevel):
    """The p-values as a float64 buffer without NaN, and the number dropped."""
    arr = A.doubles(pvalues, "pvalues")
    arr, missing = A.drop_nan(arr)
    if missing:
        warnings.warn(
            "%d missing value%s (NaN) left out of the p-values" % (missing, "" if missing == 1 else "s"),
            MissingValuesWarning,
            stacklevel=stacklevel + 1,
        )
    if len(arr) == 0:
        raise ValueError("pvalues: no values" + (" (all %d missing)" % missing if missing else ""))
    if len(arr) > MAX_VALUES:
        raise ValueError("pvalues: more than %d values (%d)" % (MAX_VALUES, len(arr)))
    A.require_unit_interval(arr, "pvalues", "values")
    return arr, missing


_quiet_lock = threading.Lock()


def _call_est_rk(sample, settings, quiet):
    lib = library()
    s = settings
    n = c_int(len(sample))
    r_start, k_start, k_limit = c_int(s.r_start), c_int(s.k_start), c_int(s.k_limit)
    rise, patience = c_int(s.rise_tolerance), c_int(s.patience)
    approx, smooth = c_int(1 if s.approx else 0), c_int(1 if s.smooth else 0)
    rk = (c_int * 2)(s.r_start, s.k_start)
    args = (A.dptr(sample), byref(n), byref(r_start), byref(k_start), byref(k_limit), rk,
            byref(rise), byref(patience), byref(approx), byref(smooth))
    # est_rk prints "r = R, k=K" through C stdio.  Python's buffer goes out
    # first and C's right after, so the lines keep their order.
    sys.stdout.flush()
    if not quiet:
        flush_c_stdout()
        lib.est_rk(*args)
        flush_c_stdout()
        return rk[0], rk[1]
    # Quiet: file descriptor 1 points at the null device for the call.  This
    # is process-wide, so other threads' output to fd 1 during the call is
    # lost too; the lock keeps quiet calls from restoring each other's fds.
    with _quiet_lock:
        flush_c_stdout()
        saved = os.dup(1)
        try:
            devnull = os.open(os.devnull, os.O_WRONLY)
            try:
                os.dup2(devnull, 1)
            finally:
                os.close(devnull)
            try:
                lib.est_rk(*args)
            finally:
                flush_c_stdout()
                os.dup2(saved, 1)
        finally:
            os.close(saved)
    return rk[0], rk[1]


def est_rk(pvalues, *, r_start=2, k_start=10, k_limit=100, rise_tolerance=2, patience=2,
           approx=True, smooth=True, quiet=False):
    """Chooses (r, k) for the p-values by the library's greedy search.

    NaN values are left out (with a MissingValuesWarning); every other value
    must lie in [0, 1].  The library prints "r = R, k=K" on standard output;
    quiet=True sends that line to the null device instead.  Returns (r, k).
    """
    settings = Settings(r_start, k_start, k_limit, rise_tolerance, patience, approx, smooth)
    sample, _ = _sample(pvalues, stacklevel=2)
    return _call_est_rk(sample, settings, quiet)


def _grid(k):
    return [j / k for j in range(k + 1)]


def _density_at_grid(sample, k, smooth):
    """(heights, density at the grid j/k) for degree k, the same arrays in
    the same order as one pass of the search.  The distribution function on
    the grid comes from a count over the sorted grid when NumPy is there, and
    from the library's ecdf otherwise; both give the same values."""
    lib = library()
    grid = A.doubles(_grid(k), "grid")
    g = A.dptr(grid)
    cdf = A.grid_cdf(sample, grid)
    if cdf is None:
        cdf = A.new_doubles(k + 1)
        lib.ecdf(A.dptr(sample), g, len(sample), k + 1, A.dptr(cdf))
    cdf_smooth = A.new_doubles(k + 1)
    lib.Bf(A.dptr(cdf), k + 1, g, k + 1, A.dptr(cdf_smooth))
    s = cdf_smooth if smooth else cdf
    heights = A.doubles([(s[j + 1] - s[j]) * k for j in range(k)], "heights")
    density = A.new_doubles(k + 1)
    lib.Bf(A.dptr(heights), k, g, k + 1, A.dptr(density))
    return heights, density


def _estimate(sample, missing, settings, quiet):
    r, k = _call_est_rk(sample, settings, quiet)
    heights, density = _density_at_grid(sample, k, settings.smooth)
    total = 0.0  # from 0 in increasing index, as the criteria sum
    for i in range(k - r, k):
        total += float(density[i])
    raw = total / r
    result = Pi0Result(r=r, k=k, pi0=min(raw, 1.0) if raw == raw else raw, pi0_raw=raw,
                       n=len(sample), n_missing=missing, settings=settings)
    return result, heights


def pi0(pvalues, *, r_start=2, k_start=10, k_limit=100, rise_tolerance=2, patience=2,
        approx=True, smooth=True, quiet=False):
    """Estimates pi0 from the p-values: est_rk chooses (r, k), then pi0 is the
    mean of the Bernstein density estimate at the r grid points just below 1
    (capped at 1).  Arguments as for est_rk; returns a Pi0Result."""
    settings = Settings(r_start, k_start, k_limit, rise_tolerance, patience, approx, smooth)
    sample, missing = _sample(pvalues, stacklevel=2)
    return _estimate(sample, missing, settings, quiet)[0]


def pi0_density(pvalues, x, *, quiet=False, **settings):
    """(Pi0Result, density estimate at the points x): the smoothed Bernstein
    density of the chosen k, Bf(heights, x), for plotting or inspection."""
    from ._core import Bf

    s = Settings(**settings)
    sample, missing = _sample(pvalues, stacklevel=2)
    result, heights = _estimate(sample, missing, s, quiet)
    return result, Bf(heights, x)
