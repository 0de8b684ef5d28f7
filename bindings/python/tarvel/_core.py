"""Typed wrappers of the library's computing exports.

Each wrapper calls the host library's block of the same name, which gives
the core routine's value bit for bit and refuses, with a status and a
message naming the argument and its range, where the core routine would end
the process; a refusal is raised here as a ValueError with that message.
"""

from ctypes import byref, c_double, c_int

from . import _arrays as A
from ._fdr_library import Error, fdr_library

__all__ = [
    "gammln", "betacf", "betai", "choose",
    "fcompare", "compare", "fmax2", "fmin2", "imin2", "imax2",
    "forder", "iorder", "Rank",
    "ecdf", "Bernstein_polynom", "Bf",
    "hk", "mse_pi0_est", "mse_pi0_approx",
    "Mean", "Median", "StDev",
]

_OK, _EINVAL, _ENOMEM, _ENOCONV = 0, 1, 2, 3


def _call(fn, what, *args):
    """Calls the host library's block fn with args, then the address of a
    fresh result and of a tarvel_error; the result, or the library's
    message raised: ValueError for an argument it refuses (out of its range,
    or a continued fraction that does not converge there), MemoryError for
    refused memory."""
    err = Error()
    status = fn(*args, err)
    if status == _OK:
        return
    message = err.message.decode("utf-8", "replace") or fdr_library().tarvel_status_text(status).decode()
    if status in (_EINVAL, _ENOCONV):
        raise ValueError("%s: %s" % (what, message))
    if status == _ENOMEM:
        raise MemoryError("%s: %s" % (what, message))
    raise RuntimeError("%s: %s" % (what, message))


def _real(name, *args):
    out = c_double()
    _call(getattr(fdr_library(), "tarvel_block_" + name), name, *args, byref(out))
    return out.value


def _int(name, *args):
    out = c_int()
    _call(getattr(fdr_library(), "tarvel_block_" + name), name, *args, byref(out))
    return out.value


# ---- special functions ------------------------------------------------------


def gammln(x):
    """ln Gamma(x) for x > 0 (six-term Lanczos-type series, about 1e-10
    relative accuracy).  gammln(0) is inf; x below 0 raises ValueError.

    Example:
        >>> import tarvel
        >>> tarvel.gammln(5.0)
        3.1780538303479453
    """
    return _real("gammln", A.real(x, "x"))


def betacf(a, b, x):
    """The continued fraction cf with I_x(a, b) = bt * cf / a.

    ValueError when the fraction does not converge (a NaN argument never
    does).

    Example:
        >>> import tarvel
        >>> tarvel.betacf(2.0, 3.0, 0.4)
        2.530864197530864
    """
    return _real("betacf", A.real(a, "a"), A.real(b, "b"), A.real(x, "x"))


def betai(a, b, x):
    """Regularised incomplete beta function I_x(a, b), a, b > 0, x in [0, 1].
    ValueError for x outside [0, 1] and where the fraction does not converge;
    a or b outside (0, inf) give what the library gives (mostly NaN).

    Example:
        >>> import tarvel
        >>> tarvel.betai(2.0, 3.0, 0.4)
        0.5248000000000007
    """
    return _real("betai", A.real(a, "a"), A.real(b, "b"), A.real(x, "x"))


def choose(n, m, ordered=False):
    """n!/(n-m)! when ordered, else C(n, m), from log-gamma values rounded
    to the nearest int; n >= 1, m >= 0.  m > n gives 0, a count beyond the
    int range 2147483647.

    Example:
        >>> import tarvel
        >>> tarvel.choose(5, 2), tarvel.choose(5, 2, ordered=True)
        (10, 20)
    """
    n, m = A.integer(n, "n"), A.integer(m, "m")
    if not isinstance(ordered, bool) and not (A.np is not None and isinstance(ordered, A.np.bool_)):
        raise TypeError("ordered must be True or False, got %s %r" % (type(ordered).__name__, ordered))
    return _int("choose", n, m, 1 if ordered else 0)


# ---- comparators, ordering and ranking -----------------------------------------


def fcompare(a, b):
    """The library's qsort comparison of two doubles: sign of a - b, 0 when
    the difference is NaN.

    Example:
        >>> import tarvel
        >>> tarvel.fcompare(1.0, 2.0), tarvel.fcompare(1.0, float('nan'))
        (-1, 0)
    """
    return _int("fcompare", A.real(a, "a"), A.real(b, "b"))


def compare(a, b):
    """The library's qsort comparison of two ints (a - b, clamped to the
    int range).

    Example:
        >>> import tarvel
        >>> tarvel.compare(7, 2)
        5
    """
    return _int("compare", A.integer(a, "a"), A.integer(b, "b"))


def fmax2(a, b):
    """b if b > a, otherwise a (a on ties and when either is NaN).

    Example:
        >>> import tarvel
        >>> tarvel.fmax2(1.0, 2.0)
        2.0
    """
    return _real("fmax2", A.real(a, "a"), A.real(b, "b"))


def fmin2(a, b):
    """a if a < b, otherwise b (b on ties and when either is NaN).

    Example:
        >>> import tarvel
        >>> tarvel.fmin2(1.0, 2.0)
        1.0
    """
    return _real("fmin2", A.real(a, "a"), A.real(b, "b"))


def imin2(a, b):
    """The smaller of two ints (each in the 32-bit int range).

    Example:
        >>> import tarvel
        >>> tarvel.imin2(3, -4)
        -4
    """
    return _int("imin2", A.integer(a, "a"), A.integer(b, "b"))


def imax2(a, b):
    """The larger of two ints (each in the 32-bit int range).

    Example:
        >>> import tarvel
        >>> tarvel.imax2(3, -4)
        3
    """
    return _int("imax2", A.integer(a, "a"), A.integer(b, "b"))


def forder(x):
    """1-based positions of x in stable ascending order (NaN last), as a list.

    Example:
        >>> import tarvel
        >>> tarvel.forder([0.3, 0.1, 0.2])
        [2, 3, 1]
    """
    arr = A.doubles(x, "x")
    pos = A.new_ints(len(arr))
    _call(fdr_library().tarvel_block_forder, "forder", A.dptr(arr), len(arr), A.iptr(pos))
    return A.to_list(pos)


def iorder(x):
    """As forder, for integers (each in the 32-bit int range).

    Example:
        >>> import tarvel
        >>> tarvel.iorder([3, 1, 2])
        [2, 3, 1]
    """
    arr = A.ints(x, "x")
    pos = A.new_ints(len(arr))
    _call(fdr_library().tarvel_block_iorder, "iorder", A.iptr(arr), len(arr), A.iptr(pos))
    return A.to_list(pos)


def Rank(x, v):
    """Mid-rank of x among v (1-based); 1.5 when x does not occur in v.

    Example:
        >>> import tarvel
        >>> tarvel.Rank(2.0, [1.0, 2.0, 2.0, 5.0])
        2.5
    """
    x = A.real(x, "x")
    arr = A.doubles(v, "v")
    return _real("Rank", x, A.dptr(arr), len(arr))


# ---- Bernstein estimation --------------------------------------------------------


def ecdf(sample, x):
    """Share of the sample values <= each point of x.  A NaN sample value
    counts in n but never as <=; an empty sample gives NaN everywhere.
    Returns a NumPy array (an array.array('d') without NumPy).

    Example:
        >>> import tarvel
        >>> tarvel.ecdf([0.1, 0.4, 0.4, 0.9], [0.0, 0.4, 1.0])
        array([0.  , 0.75, 1.  ])
    """
    s = A.doubles(sample, "sample")
    pts = A.doubles(x, "x")
    out = A.new_doubles(len(pts))
    _call(fdr_library().tarvel_block_ecdf, "ecdf", A.dptr(s), len(s), A.dptr(pts), len(pts), A.dptr(out))
    return out


def Bernstein_polynom(i, n, x):
    """Bernstein basis value B(i; n; x) = C(n, i) x^i (1-x)^(n-i), 0 <= i <= n.

    The end terms (i = 0, i = n) are powers and take any x; a middle term
    needs x in [0, 1].

    Example:
        >>> import tarvel
        >>> tarvel.Bernstein_polynom(1, 3, 0.5)
        0.3750000000000001
    """
    return _real("Bernstein_polynom", A.integer(i, "i"), A.integer(n, "n"), A.real(x, "x"))


def Bf(coef, x):
    """The Bernstein polynomial with coefficients coef (degree len(coef) - 1)
    at each point of x.  With three or more coefficients every point must
    lie in [0, 1].  Returns a NumPy array (array.array('d') without NumPy).

    Example:
        >>> import tarvel
        >>> tarvel.Bf([0.0, 1.0, 2.0], [0.0, 0.5, 1.0])
        array([0., 1., 2.])
    """
    c = A.doubles(coef, "coef")
    pts = A.doubles(x, "x")
    out = A.new_doubles(len(pts))
    _call(fdr_library().tarvel_block_Bf, "Bf", A.dptr(c), len(c), A.dptr(pts), len(pts), A.dptr(out))
    return out


# ---- error criteria for pi0 --------------------------------------------------------


def hk(r, k):
    """Sum of the squared averaging weights of the pair (r, k), 1 <= r <= k.

    Example:
        >>> import tarvel
        >>> tarvel.hk(2, 2)
        0.625
    """
    return _real("hk", A.integer(r, "r"), A.integer(k, "k"))


def mse_pi0_est(n, r, k, density, cdf_smooth):
    """Direct estimate of the mean squared error of the pi0 estimate for
    (r, k), from cdf_smooth[0..k] (k + 1 values).  density is not read and
    may be None.

    Example:
        >>> import tarvel
        >>> tarvel.mse_pi0_est(100, 2, 3, None, [0.0, 0.4, 0.7, 1.0])
        0.07200000000000022
    """
    n, r, k = A.integer(n, "n"), A.integer(r, "r"), A.integer(k, "k")
    if density is not None:
        A.doubles(density, "density")
    cs = A.doubles(cdf_smooth, "cdf_smooth")
    return _real("mse_pi0_est", n, r, k, A.dptr(cs), len(cs))


def mse_pi0_approx(n, r, k, density, slope, slope_rev):
    """Approximate estimate of the same error, from density[k-r..k-1],
    slope[0..k-1] and slope_rev[0].

    Example:
        >>> import tarvel
        >>> tarvel.mse_pi0_approx(100, 2, 3, [1.0] * 3, [1.0] * 3, [1.0])
        0.6446433470507544
    """
    n, r, k = A.integer(n, "n"), A.integer(r, "r"), A.integer(k, "k")
    d = A.doubles(density, "density")
    s = A.doubles(slope, "slope")
    sr = A.doubles(slope_rev, "slope_rev")
    return _real("mse_pi0_approx", n, r, k, A.dptr(d), len(d), A.dptr(s), len(s), A.dptr(sr), len(sr))


# ---- descriptive statistics --------------------------------------------------------


def Mean(values):
    """Arithmetic mean, summed in order (NaN for no values).

    Example:
        >>> import tarvel
        >>> tarvel.Mean([1.0, 2.0, 4.0])
        2.3333333333333335
    """
    arr = A.doubles(values, "values")
    return _real("Mean", A.dptr(arr), len(arr))


def Median(values):
    """Median; the mean of the two middle values for an even count (NaN
    for no values).

    Example:
        >>> import tarvel
        >>> tarvel.Median([1.0, 2.0, 4.0, 10.0])
        3.0
    """
    arr = A.doubles(values, "values")
    return _real("Median", A.dptr(arr), len(arr))


def StDev(values):
    """Sample standard deviation (divisor n - 1); needs at least two values.

    Example:
        >>> import tarvel
        >>> tarvel.StDev([1.0, 2.0, 3.0, 4.0])
        1.2909944487358056
    """
    arr = A.doubles(values, "values")
    return _real("StDev", A.dptr(arr), len(arr))
