"""Tarvel for Python: pi0, the proportion of true null hypotheses among
tests with the given p-values, by Bernstein polynomials, with its standard
error, q-values, local false discovery rates and decisions at an FDR level;
and the numerical routines the estimate is built from.

The package carries its two libraries, built with it: libtarvel_fdr (the
fit, q-values, local FDR, adjusted and empirical p-values, tallies;
tarvel.fit, tarvel.qvalues, tarvel.adjust, tarvel.empirical_pvalues,
tarvel.Tally and the older pi0, est_rk, pi0_density, plot) and libtarvel
(the building blocks).  tarvel.fit also fits a tally of values seen in
pieces, and a Dask Series on a cluster.  The
environment variables TARVEL_FDR_LIBRARY and TARVEL_LIBRARY, when set, name
other copies to load instead.

Example:
    >>> import numpy as np, tarvel
    >>> p = np.r_[np.linspace(0, 1, 9001)[1:], np.linspace(1e-6, 1e-3, 1000)]
    >>> res = tarvel.fit(p)
    >>> round(res.pi0, 3), int(res.significant(0.05).sum())
    (0.9, 1051)
"""

from ._core import (
    Bernstein_polynom, Bf, Mean, Median, Rank, StDev, betacf, betai, choose, compare, ecdf, fcompare,
    fmax2, fmin2, forder, gammln, hk, imax2, imin2, iorder, mse_pi0_approx, mse_pi0_est,
)
from ._fdr_library import fdr_library, fdr_library_path
from ._adjust import adjust, adjust_methods, empirical_pvalues
from ._fit import ColumnWarning, FitResult, FitWarning, NullEstimate, fit, qvalues
from ._groups import fit_groups
from ._tally import Tally, read_tallies, write_tallies
from ._estimate import MissingValuesWarning, Pi0Result, Settings, est_rk, pi0, pi0_density
from ._library import LibraryNotFoundError, library, library_path
from ._plot import plot

__version__ = "1.0.0"

__all__ = [
    "est_rk", "pi0", "pi0_density", "plot", "Pi0Result", "Settings", "MissingValuesWarning",
    "LibraryNotFoundError", "library", "library_path",
    "fit", "qvalues", "FitResult", "FitWarning", "ColumnWarning", "NullEstimate", "fdr_library", "fdr_library_path",
    "adjust", "adjust_methods", "empirical_pvalues",
    "fit_groups", "Tally", "read_tallies", "write_tallies",
    "gammln", "betacf", "betai", "choose",
    "fcompare", "compare", "fmax2", "fmin2", "imin2", "imax2", "forder", "iorder", "Rank",
    "ecdf", "Bernstein_polynom", "Bf", "hk", "mse_pi0_est", "mse_pi0_approx",
    "Mean", "Median", "StDev",
]
