"""Python bindings of Tarvel: the Bernstein-polynomial estimate of pi0, the
proportion of true null hypotheses among tests with the given p-values, and
the numerical routines it is built from.

The shared library is loaded on first use (see tarvel._library for where it
is looked for; the TARVEL_LIBRARY environment variable comes first).

    >>> import tarvel
    >>> res = tarvel.pi0(pvalues, quiet=True)
    >>> res.r, res.k, res.pi0
"""

from ._core import (
    Bernstein_polynom, Bf, Mean, Median, Rank, StDev, betacf, betai, choose, compare, ecdf, fcompare,
    fmax2, fmin2, forder, gammln, hk, imax2, imin2, iorder, mse_pi0_approx, mse_pi0_est,
)
from ._fdr_library import fdr_library, fdr_library_path
from ._fit import FitResult, fit, qvalues
from ._estimate import MissingValuesWarning, Pi0Result, Settings, est_rk, pi0, pi0_density
from ._library import LibraryNotFoundError, library, library_path
from ._plot import plot

__version__ = "1.0.0"

__all__ = [
    "est_rk", "pi0", "pi0_density", "plot", "Pi0Result", "Settings", "MissingValuesWarning",
    "LibraryNotFoundError", "library", "library_path",
    "fit", "qvalues", "FitResult", "fdr_library", "fdr_library_path",
    "gammln", "betacf", "betai", "choose",
    "fcompare", "compare", "fmax2", "fmin2", "imin2", "imax2", "forder", "iorder", "Rank",
    "ecdf", "Bernstein_polynom", "Bf", "hk", "mse_pi0_est", "mse_pi0_approx",
    "Mean", "Median", "StDev",
]
