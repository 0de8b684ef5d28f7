"""The exports through the bindings, against values that are exact by
construction (end terms, small integers) or known in closed form."""

import math

import pytest

import tarvel
from tarvel import _arrays

NAN = float("nan")
INF = float("inf")


def same(a, b):
    """Equal as doubles, NaN equal to NaN and the sign of zero respected."""
    if isinstance(a, float) and math.isnan(a):
        return isinstance(b, float) and math.isnan(b)
    return a == b and (not isinstance(a, float) or math.copysign(1, a) == math.copysign(1, b))


EXACT = [
    (tarvel.gammln, (0.0,), INF),
    (tarvel.betai, (2.0, 3.0, 0.0), 0.0),
    (tarvel.betai, (2.0, 3.0, 1.0), 1.0),
    (tarvel.betacf, (2.0, 3.0, 0.0), 1.0),
    (tarvel.choose, (7, 0, True), 1),
    (tarvel.choose, (6, 7, False), 0),
    (tarvel.choose, (6, 7, True), 0),
    (tarvel.fcompare, (1.0, NAN), 0),
    (tarvel.fcompare, (INF, INF), 0),
    (tarvel.fcompare, (-0.0, 0.0), 0),
    (tarvel.fcompare, (1.7976931348623157e308, -1.7976931348623157e308), 1),
    (tarvel.compare, (7, 2), 5),
    (tarvel.compare, (2, 7), -5),
    (tarvel.fmax2, (-0.0, 0.0), -0.0),
    (tarvel.fmin2, (-0.0, 0.0), 0.0),
    (tarvel.fmax2, (NAN, 1.0), NAN),
    (tarvel.fmax2, (1.0, NAN), 1.0),
    (tarvel.fmin2, (NAN, 1.0), 1.0),
    (tarvel.fmin2, (1.0, NAN), NAN),
    (tarvel.imin2, (-3, 4), -3),
    (tarvel.imax2, (-3, 4), 4),
    (tarvel.forder, ([3, 1, 2, 1, 3],), [2, 4, 3, 1, 5]),
    (tarvel.forder, ([5, 2, 5, 2],), [2, 4, 1, 3]),
    (tarvel.forder, ([NAN, 2.0, 1.0],), [3, 2, 1]),
    (tarvel.forder, ([],), []),
    (tarvel.iorder, ([3, 1, 2, 1, 3],), [2, 4, 3, 1, 5]),
    (tarvel.iorder, ([2147483647, -2147483648, 0],), [2, 3, 1]),
    (tarvel.Rank, (1.0, [3, 1, 2, 1, 3]), 1.5),
    (tarvel.Rank, (3.0, [3, 1, 2, 1, 3]), 4.5),
    (tarvel.Rank, (2.0, [3, 1, 2, 1, 3]), 3.0),
    (tarvel.Rank, (4.0, [4, 4, 4]), 2.0),
    (tarvel.Rank, (7.0, [3, 1, 2, 1, 3]), 1.5),
    (tarvel.Rank, (1.0, []), 1.5),
    (tarvel.Bernstein_polynom, (0, 0, NAN), 1.0),
    (tarvel.Bernstein_polynom, (0, 4, 0.0), 1.0),
    (tarvel.Bernstein_polynom, (4, 4, 1.0), 1.0),
    (tarvel.Bernstein_polynom, (2, 4, 0.0), 0.0),
    (tarvel.Bernstein_polynom, (2, 4, 1.0), 0.0),
    (tarvel.Bernstein_polynom, (0, 3, 2.0), -1.0),
    (tarvel.Bernstein_polynom, (3, 3, 2.0), 8.0),
    (tarvel.hk, (1, 1), 1.0),
    (tarvel.hk, (1, 2), 0.5),
    (tarvel.hk, (2, 2), 0.625),
    (tarvel.mse_pi0_est, (10, 1, 2, None, [0.0, 0.5, 1.0]), 0.35),
    (tarvel.mse_pi0_est, (10, 1, 1, None, [0.0, 1.0]), 1.1),
    (tarvel.mse_pi0_approx, (10, 1, 2, [0.0, 1.0, 0.0], [1.0, 1.0], [1.0]), 133 / 80),
    (tarvel.Mean, ([1, 2, 3],), 2.0),
    (tarvel.Mean, ([],), NAN),
    (tarvel.Mean, ([1.0, NAN],), NAN),
    (tarvel.Median, ([3, 1, 2],), 2.0),
    (tarvel.Median, ([4, 1, 3, 2],), 2.5),
    (tarvel.Median, ([2, 2, 7, 7],), 4.5),
    (tarvel.Median, ([-1.25],), -1.25),
    (tarvel.StDev, ([1, 2, 3, 4],), math.sqrt(5 / 3)),
]


@pytest.mark.parametrize("fn, args, expected", EXACT,
                         ids=lambda v: getattr(v, "__name__", None))
def test_exact_values(fn, args, expected):
    got = fn(*args)
    if isinstance(expected, list):
        assert got == expected
    else:
        assert same(got, expected), (got, expected)


# Values that carry the incomplete beta function's accuracy (its fraction
# stops at a relative change below 3e-7), compared with closed forms.
BETA_TOLERANCE = 1e-6


@pytest.mark.parametrize("i, n, x", [(1, 3, 0.5), (2, 5, 0.3), (7, 10, 0.9), (1, 2, 0.25)])
def test_bernstein_middle_terms_match_the_closed_form(i, n, x):
    closed = math.comb(n, i) * x**i * (1 - x) ** (n - i)
    assert tarvel.Bernstein_polynom(i, n, x) == pytest.approx(closed, rel=BETA_TOLERANCE)


@pytest.mark.parametrize("x, expected", [(1.0, 0.0), (2.0, 0.0), (5.0, math.log(24)), (0.5, math.log(math.pi) / 2)])
def test_gammln_matches_log_gamma(x, expected):
    assert tarvel.gammln(x) == pytest.approx(expected, abs=1e-9)


def test_betai_at_the_switch_point_lies_just_above_one_half():
    # x == (a+1)/(a+b+2): the exchanged form, whose truncation lands above.
    v = tarvel.betai(0.5, 0.5, 0.5)
    assert 0.5 < v < 0.5 + 1e-7


def test_choose_small_counts():
    assert [tarvel.choose(10, m) for m in range(4)] == [1, 10, 45, 120]
    assert tarvel.choose(10, 3, ordered=True) == 720


def test_ecdf_counts_nan_in_n_but_never_below():
    assert list(tarvel.ecdf([0.2, 0.5, 0.5, 0.9], [0.0, 0.5, 1.0])) == [0.0, 0.75, 1.0]
    assert list(tarvel.ecdf([NAN, 0.1], [0.0, 0.5, 1.0])) == [0.0, 0.5, 0.5]
    assert all(math.isnan(v) for v in tarvel.ecdf([], [0.0, 1.0]))
    assert len(tarvel.ecdf([0.5], [])) == 0


@pytest.mark.parametrize("coef, x, expected", [
    ([2.5], [NAN, -3.0, 0.4], [2.5, 2.5, 2.5]),
    ([1.0, 3.0], [0.0, 0.25, 2.0], [1.0, 1.5, 5.0]),  # m = 2 takes any point
    ([0.3, -1.0, 0.7, 2.0], [0.0, 1.0], [0.3, 2.0]),  # ends are the end coefficients
])
def test_bf_exact_cases(coef, x, expected):
    assert list(tarvel.Bf(coef, x)) == expected


def test_bf_reproduces_linear_functions():
    # Bernstein smoothing keeps a straight line: coefficients i/(m-1).
    m = 8
    pts = [j / 20 for j in range(21)]
    got = tarvel.Bf([i / (m - 1) for i in range(m)], pts)
    assert list(got) == pytest.approx(pts, abs=BETA_TOLERANCE)


def test_one_based_statistics_ignore_position_zero():
    # The binding writes NaN at the dummy position; a NaN there would
    # poison the result if it were read.
    assert tarvel.Mean([1.0, 2.0, 3.0]) == 2.0
    assert tarvel.StDev([2.0, 4.0]) == math.sqrt(2.0)


def test_numpy_inputs_of_any_dtype_and_layout():
    np = pytest.importorskip("numpy")
    x = np.array([[3, 9], [1, 9], [2, 9], [1, 9], [3, 9]], dtype=np.int64)[:, 0]  # strided ints
    assert tarvel.forder(x) == [2, 4, 3, 1, 5]
    assert tarvel.iorder(x) == [2, 4, 3, 1, 5]
    assert tarvel.Median(np.float32([4, 1, 3, 2])) == 2.5
    out = tarvel.Bf(np.array([1.0, 3.0]), np.linspace(0, 1, 3))
    assert isinstance(out, np.ndarray) and out.dtype == np.float64 and list(out) == [1.0, 2.0, 3.0]


def test_without_numpy_the_array_module_is_used(monkeypatch):
    monkeypatch.setattr(_arrays, "np", None)
    assert tarvel.forder((3, 1, 2, 1, 3)) == [2, 4, 3, 1, 5]
    assert tarvel.iorder([3, 1, 2, 1, 3]) == [2, 4, 3, 1, 5]
    assert tarvel.Median([4, 1, 3, 2]) == 2.5
    assert tarvel.StDev([1, 2, 3, 4]) == math.sqrt(5 / 3)
    assert tarvel.Rank(3.0, []) == 1.5
    out = tarvel.ecdf([0.2, 0.5, 0.5, 0.9], [0.0, 0.5, 1.0])
    assert out.typecode == "d" and list(out) == [0.0, 0.75, 1.0]
    assert list(tarvel.Bf([1.0, 3.0], [0.0, 0.5])) == [1.0, 2.0]


# The package's blocks come from the host library; the core's exports, called
# directly through libtarvel, must give the same bits.
CORE_BITS = [
    ("gammln", (171.3,)), ("gammln", (1e-8,)),
    ("betai", (2.0, 3.0, 0.4)), ("betai", (100.0, 80.0, 0.55)), ("betai", (1e-3, 2.0, 0.3)),
    ("betacf", (30.0, 2.0, 0.99)),
    ("Bernstein_polynom", (250, 999, 0.25)), ("Bernstein_polynom", (0, 4, 1.7)),
    ("hk", (3, 57)), ("fmax2", (-0.0, 0.0)),
]


@pytest.mark.parametrize("name, args", CORE_BITS, ids=["%s%r" % c for c in CORE_BITS])
def test_blocks_have_the_core_exports_bits(name, args):
    mine = getattr(tarvel, name)(*args)
    core = getattr(tarvel.library(), name)(*args)
    assert (math.isnan(mine) and math.isnan(core)) or mine.hex() == core.hex()


def test_array_blocks_have_the_core_exports_bits():
    import ctypes
    lib = tarvel.library()
    v = [0.4, 0.1, 7.5, -2.0, 0.1, 3.25]
    one_based = (ctypes.c_double * 7)(float("nan"), *v)
    for name in ("Mean", "Median", "StDev"):
        assert getattr(tarvel, name)(v).hex() == getattr(lib, name)(one_based, 6).hex(), name
    coef, pts = [0.3, 1.7, -0.4, 2.5], [0.0, 0.37, 0.999, 1.0]
    out = (ctypes.c_double * 4)()
    lib.Bf((ctypes.c_double * 4)(*coef), 4, (ctypes.c_double * 4)(*pts), 4, out)
    assert [x.hex() for x in tarvel.Bf(coef, pts)] == [x.hex() for x in out]
    cdf = [0.0, 0.3, 0.45, 0.7, 0.8, 1.0]
    c = (ctypes.c_double * 6)(*cdf)
    assert tarvel.mse_pi0_est(100, 2, 5, None, cdf).hex() == lib.mse_pi0_est(100, 2, 5, c, c).hex()
