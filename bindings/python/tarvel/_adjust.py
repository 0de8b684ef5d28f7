"""Adjusted p-values (the methods of R's p.adjust and statsmodels'
two-stage Benjamini-Hochberg and Benjamini-Krieger-Yekutieli procedures)
and empirical p-values from null statistics, both computed by the host
library."""

from ctypes import byref, c_int

import numpy as np

from ._fdr_library import Error, fdr_library
from ._fit import _dptr, _real
from ._input import like_input, pvalues
from ._settings import ADJUST, choice_default, choice_words
from ._status import check

__all__ = ["adjust", "empirical_pvalues", "adjust_methods"]


def adjust_methods():
    """The names tarvel.adjust takes, in the library's order: R's
    p.adjust spellings, "TSBH" and "TSBKY" (R's alias "fdr" for "BH" is
    taken too)."""
    return choice_words(ADJUST)


def _method(method):
    if method is None:
        method = choice_default(ADJUST)
    if not isinstance(method, str):
        raise TypeError("method must be a str, got %s %r" % (type(method).__name__, method))
    number, err = c_int(), Error()
    check(fdr_library().tarvel_adjust_parse(method.encode("utf-8", "replace"), byref(number), byref(err)), err,
          "method")
    return number.value


def adjust(p, method=None, alpha=0.05):
    """Adjusted p-values of p, as R's p.adjust(p, method) computes them
    (n the number of non-missing values).

    Parameters:
        p: p-values in [0, 1], in any form :func:`tarvel.fit` takes;
            missing values (NaN, None, pandas.NA) stay missing in place.
        method: "holm", "hochberg", "hommel", "bonferroni", "BH" (alias
            "fdr"), "BY" (R's spellings, case as R has it); or a two-stage
            procedure as statsmodels' multipletests computes it (without
            iteration): "TSBH", two-stage Benjamini-Hochberg (method
            "fdr_tsbh", its first stage at alpha), or "TSBKY", two-stage
            Benjamini-Krieger-Yekutieli (method "fdr_tsbky", its first
            stage at alpha / (1 + alpha)).  None takes the library's
            default method, "BH".
        alpha: the FDR level of TSBH and TSBKY, in (0, 1); the other
            methods do not read it.

    Returns:
        A float64 array aligned with p (read-only), or a pandas Series on
        p's index with p's name when a Series came in.

    Raises:
        TypeError: p holds something other than real numbers, method is
            not a str, or alpha is not a real number.
        ValueError: an unknown method (the message lists the names), a p
            outside [0, 1], or alpha outside its range; the library's
            message.

    Example:
        >>> import tarvel
        >>> tarvel.adjust([0.01, 0.04, 0.03, None], method="BH")
        array([0.03, 0.04, 0.04,  nan])
    """
    number = _method(method)
    alpha = _real(alpha, "alpha")
    arr, index = pvalues(p)
    out = np.empty(len(arr))
    err = Error()
    check(fdr_library().tarvel_adjust(_dptr(arr), len(arr), number, alpha, _dptr(out), byref(err)), err, "adjust")
    return like_input(out, index, getattr(p, "name", None) if index is not None else None)


def empirical_pvalues(stat, null):
    """Empirical p-values of the observed statistics stat against the
    pooled null statistics null, larger being more extreme, as R qvalue's
    empPvals(stat, stat0, pool = TRUE) gives them: the share of null
    statistics strictly above each observed one, at least 1 / len(null)
    (a null statistic equal to the observed one is not counted).

    Parameters:
        stat: the observed statistics, real numbers; NaN (or None,
            pandas.NA) marks a missing one and gives NaN (empPvals gives
            1 there).
        null: the statistics under the null (from permutations, say),
            finite real numbers, at least one.

    Returns:
        A float64 array aligned with stat (read-only), or a pandas Series
        on stat's index with stat's name when a Series came in.

    Raises:
        TypeError: stat or null holds something other than real numbers.
        ValueError: an infinite statistic, a missing null statistic, or
            no null statistics; the library's message.

    Example:
        >>> import tarvel
        >>> tarvel.empirical_pvalues([2.5, 1.0, 9.0, None], [0.5, 1.0, 2.0, 3.0])
        array([0.25, 0.5 , 0.25,  nan])
    """
    observed, index = pvalues(stat, "stat", what="a statistic")
    pooled, _ = pvalues(null, "null", what="a statistic")
    out = np.empty(len(observed))
    err = Error()
    check(fdr_library().tarvel_empirical_pvalues(_dptr(observed), len(observed), _dptr(pooled), len(pooled),
                                                 _dptr(out), byref(err)), err, "empirical_pvalues")
    return like_input(out, index, getattr(stat, "name", None) if index is not None else None)
