"""Typed wrappers of the library's computing exports.

Every wrapper checks its arguments before the call: the library ends the
process (exit status 1) on the conditions listed in its header, so each of
them is turned into a ValueError here, before anything reaches C.
"""

import math
from ctypes import byref, c_double, c_int

from . import _arrays as A
from ._library import library

__all__ = [
    "gammln", "betacf", "betai", "choose",
    "fcompare", "compare", "fmax2", "fmin2", "imin2", "imax2",
    "forder", "iorder", "Rank",
    "ecdf", "Bernstein_polynom", "Bf",
    "hk", "mse_pi0_est", "mse_pi0_approx",
    "Mean", "Median", "StDev",
]

# The continued fraction under betai gives up (fatally) after this many
# iterations; see _fraction_converges.
_MAXIT = 10000
_TOLERANCE = 3e-7
_FLOOR = 1e-30

# Highest Bernstein degree accepted where many basis values are formed at
# once (Bf, hk and the criteria), so that they are not checked one by one.
# The continued fraction of a middle basis value of degree d needs about
# 0.18 * sqrt(d) iterations at its worst point (measured for d = 10 .. 1e7:
# 5, 12, 26, 57, 123, 266, 573), so at 1e7 it stays far below the limit.
MAX_DEGREE = 10_000_000


def _floored(v):
    return _FLOOR if abs(v) < _FLOOR else v


def _fraction_converges(a, b, x):
    """Whether the library's continued fraction for (a, b, x) converges
    within its iteration limit.  The same double operations in the same
    order as the C code (built without contraction), so the answer is the
    library's own; a NaN anywhere never converges."""
    qab = a + b
    qap = a + 1.0
    qam = a - 1.0
    c = 1.0
    d = 1.0 / _floored(1.0 - (qab * x) / qap)
    for m in range(1, _MAXIT + 1):
        m2 = 2.0 * m
        aa = (b - m) * m * x / ((qam + m2) * (a + m2))
        d = 1.0 / _floored(1.0 + aa * d)
        c = _floored(1.0 + aa / c)
        aa = -(a + m) * (qab + m) * x / ((qap + m2) * (a + m2))
        d = 1.0 / _floored(1.0 + aa * d)
        c = _floored(1.0 + aa / c)
        if abs(c * d - 1.0) < _TOLERANCE:
            return True
    return False


def _betai_converges(a, b, x):
    # betai evaluates the fraction directly below (a+1)/(a+b+2), otherwise
    # with a and b exchanged at 1 - x (also when the test is NaN).
    if x < (a + 1.0) / (a + b + 2.0):
        return _fraction_converges(a, b, x)
    return _fraction_converges(b, a, 1.0 - x)


def _require_converges(ok, what):
    if not ok:
        raise ValueError(
            "%s: the incomplete beta continued fraction would not converge within %d iterations "
            "(NaN arguments, or a and b too large)" % (what, _MAXIT)
        )


# ---- special functions ------------------------------------------------------


def gammln(x):
    """ln Gamma(x) for x > 0 (six-term Lanczos-type series, about 1e-10
    relative accuracy).  gammln(0) is inf; other x <= 0 give what the series
    gives (no error).

    Example:
        >>> import tarvel
        >>> tarvel.gammln(5.0)
        3.1780538303479453
    """
    return library().gammln(A.real(x, "x"))


def betacf(a, b, x):
    """The continued fraction cf with I_x(a, b) = bt * cf / a.

    ValueError when the fraction would not converge (the library would end
    the process).

    Example:
        >>> import tarvel
        >>> tarvel.betacf(2.0, 3.0, 0.4)
        2.530864197530864
    """
    a, b, x = A.real(a, "a"), A.real(b, "b"), A.real(x, "x")
    _require_converges(_fraction_converges(a, b, x), "betacf(%r, %r, %r)" % (a, b, x))
    return library().betacf(a, b, x)


def betai(a, b, x):
    """Regularised incomplete beta function I_x(a, b), a, b > 0, x in [0, 1].

    Example:
        >>> import tarvel
        >>> tarvel.betai(2.0, 3.0, 0.4)
        0.5248000000000007
    """
    a, b, x = A.real(a, "a"), A.real(b, "b"), A.real(x, "x")
    if not 0.0 <= x <= 1.0:
        raise ValueError("betai: x must lie in [0, 1], got %r" % x)
    _require_converges(_betai_converges(a, b, x), "betai(%r, %r, %r)" % (a, b, x))
    return library().betai(a, b, x)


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
    ordered = 1 if ordered else 0
    if n <= 0 or m < 0:
        raise ValueError("choose: needs n >= 1 and m >= 0, got n=%d, m=%d" % (n, m))
    return library().choose(n, m, ordered)


# ---- comparators, ordering and ranking -----------------------------------------


def fcompare(a, b):
    """The library's qsort comparison of two doubles: sign of a - b, 0 when
    the difference is NaN.

    Example:
        >>> import tarvel
        >>> tarvel.fcompare(1.0, 2.0), tarvel.fcompare(1.0, float('nan'))
        (-1, 0)
    """
    pa, pb = c_double(A.real(a, "a")), c_double(A.real(b, "b"))
    return library().fcompare(byref(pa), byref(pb))


def compare(a, b):
    """The library's qsort comparison of two ints (a - b, clamped to the
    int range).

    Example:
        >>> import tarvel
        >>> tarvel.compare(7, 2)
        5
    """
    pa, pb = c_int(A.integer(a, "a")), c_int(A.integer(b, "b"))
    return library().compare(byref(pa), byref(pb))


def fmax2(a, b):
    """b if b > a, otherwise a (a on ties and when either is NaN).

    Example:
        >>> import tarvel
        >>> tarvel.fmax2(1.0, 2.0)
        2.0
    """
    return library().fmax2(A.real(a, "a"), A.real(b, "b"))


def fmin2(a, b):
    """a if a < b, otherwise b (b on ties and when either is NaN).

    Example:
        >>> import tarvel
        >>> tarvel.fmin2(1.0, 2.0)
        1.0
    """
    return library().fmin2(A.real(a, "a"), A.real(b, "b"))


def imin2(a, b):
    """The smaller of two ints (each in the 32-bit int range).

    Example:
        >>> import tarvel
        >>> tarvel.imin2(3, -4)
        -4
    """
    return library().imin2(A.integer(a, "a"), A.integer(b, "b"))


def imax2(a, b):
    """The larger of two ints (each in the 32-bit int range).

    Example:
        >>> import tarvel
        >>> tarvel.imax2(3, -4)
        3
    """
    return library().imax2(A.integer(a, "a"), A.integer(b, "b"))


def forder(x):
    """1-based positions of x in stable ascending order (NaN last), as a list.

    Example:
        >>> import tarvel
        >>> tarvel.forder([0.3, 0.1, 0.2])
        [2, 3, 1]
    """
    arr = A.doubles(x, "x")
    pos = A.new_ints(len(arr))
    library().forder(A.dptr(arr), len(arr), A.iptr(pos))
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
    library().iorder(A.iptr(arr), len(arr), A.iptr(pos))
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
    return library().Rank(x, A.dptr(arr), len(arr))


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
    if len(pts):
        library().ecdf(A.dptr(s), A.dptr(pts), len(s), len(pts), A.dptr(out))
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
    i, n, x = A.integer(i, "i"), A.integer(n, "n"), A.real(x, "x")
    if not 0 <= i <= n:
        raise ValueError("Bernstein_polynom: i must lie in 0..n, got i=%d, n=%d" % (i, n))
    if 0 < i < n:
        if not 0.0 <= x <= 1.0:
            raise ValueError("Bernstein_polynom: x must lie in [0, 1] for 0 < i < n, got %r" % x)
        a = float(i)
        ok = _betai_converges(a, (n - i) + 1.0, x) and _betai_converges(a + 1.0, float(n - i), x)
        _require_converges(ok, "Bernstein_polynom(%d, %d, %r)" % (i, n, x))
    return library().Bernstein_polynom(i, n, x)


def _check_degree(degree, what):
    if degree > MAX_DEGREE:
        raise ValueError("%s: Bernstein degree %d is above the supported %d" % (what, degree, MAX_DEGREE))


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
    m = len(c)
    if m < 1:
        raise ValueError("Bf: needs at least one coefficient")
    _check_degree(m - 1, "Bf")
    if m >= 3:
        A.require_unit_interval(pts, "x", "points")
    out = A.new_doubles(len(pts))
    if len(pts):
        library().Bf(A.dptr(c), m, A.dptr(pts), len(pts), A.dptr(out))
    return out


# ---- error criteria for pi0 --------------------------------------------------------


def _check_pair(r, k, what):
    r, k = A.integer(r, "r"), A.integer(k, "k")
    if not 1 <= r <= k:
        raise ValueError("%s: needs 1 <= r <= k, got r=%d, k=%d" % (what, r, k))
    _check_degree(k - 1, what)
    return r, k


def _check_length(arr, need, name, what):
    if len(arr) < need:
        raise ValueError("%s: %s needs at least %d values, got %d" % (what, name, need, len(arr)))


def hk(r, k):
    """Sum of the squared averaging weights of the pair (r, k), 1 <= r <= k.

    Example:
        >>> import tarvel
        >>> tarvel.hk(2, 2)
        0.625
    """
    r, k = _check_pair(r, k, "hk")
    return library().hk(r, k)


def mse_pi0_est(n, r, k, density, cdf_smooth):
    """Direct estimate of the mean squared error of the pi0 estimate for
    (r, k), from cdf_smooth[0..k] (k + 1 values).  density is not read and
    may be None.

    Example:
        >>> import tarvel
        >>> tarvel.mse_pi0_est(100, 2, 3, None, [0.0, 0.4, 0.7, 1.0])
        0.07200000000000022
    """
    n = A.integer(n, "n")
    r, k = _check_pair(r, k, "mse_pi0_est")
    cs = A.doubles(cdf_smooth, "cdf_smooth")
    _check_length(cs, k + 1, "cdf_smooth", "mse_pi0_est")
    d = A.doubles([] if density is None else density, "density")
    return library().mse_pi0_est(n, r, k, A.dptr(d), A.dptr(cs))


def mse_pi0_approx(n, r, k, density, slope, slope_rev):
    """Approximate estimate of the same error, from density[k-r..k-1],
    slope[0..k-1] and slope_rev[0].

    Example:
        >>> import tarvel
        >>> tarvel.mse_pi0_approx(100, 2, 3, [1.0] * 3, [1.0] * 3, [1.0])
        0.6446433470507544
    """
    n = A.integer(n, "n")
    r, k = _check_pair(r, k, "mse_pi0_approx")
    d = A.doubles(density, "density")
    s = A.doubles(slope, "slope")
    sr = A.doubles(slope_rev, "slope_rev")
    _check_length(d, k, "density", "mse_pi0_approx")
    _check_length(s, k, "slope", "mse_pi0_approx")
    _check_length(sr, 1, "slope_rev", "mse_pi0_approx")
    return library().mse_pi0_approx(n, r, k, A.dptr(d), A.dptr(s), A.dptr(sr))


# ---- descriptive statistics --------------------------------------------------------


def _one_based(values):
    """The library's 1-based layout: a dummy position 0 (never read), then
    the values at 1..n."""
    arr = A.doubles(values, "values")
    n = len(arr)
    A.count(n + 1, "values")
    padded = A.new_doubles(n + 1)
    padded[0] = math.nan
    padded[1:] = arr
    return padded, n


def Mean(values):
    """Arithmetic mean, summed in order (NaN for no values).

    Example:
        >>> import tarvel
        >>> tarvel.Mean([1.0, 2.0, 4.0])
        2.3333333333333335
    """
    padded, n = _one_based(values)
    return library().Mean(A.dptr(padded), n)


def Median(values):
    """Median; the mean of the two middle values for an even count.

    Example:
        >>> import tarvel
        >>> tarvel.Median([1.0, 2.0, 4.0, 10.0])
        3.0
    """
    padded, n = _one_based(values)
    if n < 1:
        raise ValueError("Median: needs at least one value")
    return library().Median(A.dptr(padded), n)


def StDev(values):
    """Sample standard deviation (divisor n - 1); needs at least two values.

    Example:
        >>> import tarvel
        >>> tarvel.StDev([1.0, 2.0, 3.0, 4.0])
        1.2909944487358056
    """
    padded, n = _one_based(values)
    if n < 2:
        raise ValueError("StDev: needs at least two values, got %d" % n)
    return library().StDev(A.dptr(padded), n)
