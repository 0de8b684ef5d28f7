"""Every call that would reach one of the library's fatal paths (which end
the process) is refused with a ValueError carrying the host library's
message, and the interpreter carries on."""

import math
import os
import subprocess
import sys
import textwrap

import pytest

import tarvel


NAN = float("nan")
INF = float("inf")
OK = [0.1, 0.5, 0.9, 0.3, 0.7]

# Smallest a = b for which betai(a, a, 0.5) runs out of iterations, and the
# double just below it, which still converges (at exactly the last one).
A_DIES = 29730666355.918953
A_LIVES = 29730666355.91895

INVALID = [
    # the sample of the search (the host library's messages)
    ("pvalue above 1", tarvel.pi0, ([0.2, 1.5],), {}, r"p\[1\] = 1.5: must be in \[0, 1\]"),
    ("negative pvalue", tarvel.est_rk, ([-0.0001, 0.5],), {}, r"p\[0\] = -0.0001.*\[0, 1\]"),
    ("infinite pvalue", tarvel.pi0, ([0.2, INF],), {}, r"p\[1\] = inf"),
    ("no pvalues", tarvel.pi0, ([],), {}, "no values"),
    ("only missing pvalues", tarvel.est_rk, ([NAN, NAN],), {}, r"no values left after leaving out 2"),
    ("two-dimensional pvalues", tarvel.pi0, ([[0.1, 0.2]],), {}, "one-dimensional"),
    # the settings of the search (the host library's ranges and messages)
    ("r_start below 2", tarvel.pi0, (OK,), {"r_start": 1}, r"r_start = 1: must be 2 \.\.\. k_start \(10\)"),
    ("r_start above k_start", tarvel.est_rk, (OK,), {"r_start": 11}, r"r_start = 11: must be 2 \.\.\. k_start"),
    ("k_start below 3", tarvel.pi0, (OK,), {"k_start": 2}, r"k_start = 2: must be 3 \.\.\. 1000"),
    ("k_start above 1000", tarvel.est_rk, (OK,), {"k_start": 1001}, r"k_start = 1001: must be 3 \.\.\. 1000"),
    ("k_limit above 1000", tarvel.pi0, (OK,), {"k_limit": 1001}, r"k_limit = 1001: must be .* 1000"),
    ("negative rise_tolerance", tarvel.est_rk, (OK,), {"rise_tolerance": -1}, r"rise_tolerance = -1: must be 0"),
    ("patience beyond int", tarvel.pi0, (OK,), {"patience": 2**31}, r"patience = 2147483648: must be"),
    ("patience beyond long long", tarvel.pi0, (OK,), {"patience": 2**70}, r"patience = 1180591620717411303424"),
    ("plot with a bad setting", tarvel.plot, (OK,), {"k_start": 0}, "k_start = 0"),
    ("density at a point outside", tarvel.pi0_density, (OK, [0.5, 1.5]), {}, r"x\[1\] = 1.5: must be in \[0, 1\]"),
    # descriptive statistics (the library's messages)
    ("StDev of one value", tarvel.StDev, ([1.0],), {}, r"^StDev: v: 1 values: must be at least 2$"),
    ("StDev of no values", tarvel.StDev, ([],), {}, r"^StDev: v: 0 values: must be at least 2$"),
    # special functions
    ("betai x below 0", tarvel.betai, (2.0, 3.0, -1e-300), {}, r"^betai: x = -1e-300: must be 0 \.\.\. 1$"),
    ("betai x above 1", tarvel.betai, (2.0, 3.0, 1.0000000000000002), {},
     r"^betai: x = 1.0000000000000002: must be 0 \.\.\. 1$"),
    ("betai x NaN", tarvel.betai, (2.0, 3.0, NAN), {}, r"betai\(a = 2, b = 3, x = nan\): the continued fraction does not"),
    ("betai a NaN", tarvel.betai, (NAN, 3.0, 0.5), {}, r"betai\(a = nan, b = 3, x = 0.5\).*does not converge"),
    ("betai a, b huge", tarvel.betai, (A_DIES, A_DIES, 0.5), {},
     r"a = 29730666355.918953, b = 29730666355.918953.*does not converge within 10000 iterations \(a or b too big"),
    ("betacf x NaN", tarvel.betacf, (2.0, 3.0, NAN), {}, r"betacf\(a = 2, b = 3, x = nan\).*does not converge"),
    ("betai a negative", tarvel.betai, (-1.0, 2.0, 0.5), {}, r"^betai: a = -1: must be above 0$"),
    ("betai b zero", tarvel.betai, (2.0, 0.0, 0.5), {}, r"^betai: b = 0: must be above 0$"),
    ("betacf a negative", tarvel.betacf, (-1.5, 2.0, 0.5), {}, r"^betacf: a = -1.5: must be above 0$"),
    ("gammln below 0", tarvel.gammln, (-1.5,), {}, r"^gammln: x = -1.5: must be 0 or above$"),
    ("choose n zero", tarvel.choose, (0, 0), {}, r"^choose: n = 0: must be 1 \.\.\. 2147483647$"),
    ("choose m negative", tarvel.choose, (5, -1, True), {}, r"^choose: m = -1: must be 0 \.\.\. 2147483647$"),
    # Bernstein basis and smoother
    ("basis point outside", tarvel.Bernstein_polynom, (1, 3, 2.0), {}, r"x = 2: must be 0 \.\.\. 1 \(0 < i < n\)"),
    ("basis point NaN", tarvel.Bernstein_polynom, (1, 3, NAN), {}, r"Bernstein_polynom\(i = 1, n = 3, x = nan\).*converge"),
    ("basis i above n", tarvel.Bernstein_polynom, (4, 3, 0.5), {}, r"i = 4: must be 0 \.\.\. n \(3\)"),
    ("basis i negative", tarvel.Bernstein_polynom, (-1, 3, 0.5), {}, r"i = -1: must be 0 \.\.\. n \(3\)"),
    ("Bf point outside", tarvel.Bf, ([1.0, 2.0, 3.0], [0.5, -0.5]), {}, r"x\[1\] = -0.5: must be 0 \.\.\. 1"),
    ("Bf point NaN", tarvel.Bf, ([1.0, 2.0, 3.0], [NAN]), {}, r"^Bf: x\[0\] = nan: in Bf: the continued fraction does not converge"),
    ("Bf no coefficients", tarvel.Bf, ([], [0.5]), {}, r"coef: 0 values: must be at least 1"),
    # the criteria
    ("hk r above k", tarvel.hk, (5, 0), {}, r"^hk: k = 0: must be 1 \.\.\. 2147483647$"),
    ("hk r zero", tarvel.hk, (0, 5), {}, r"^hk: r = 0: must be 1 \.\.\. k \(5\)$"),
    ("hk both negative", tarvel.hk, (-3, -1), {}, r"k = -1: must be 1"),
    ("mse_pi0_est r above k", tarvel.mse_pi0_est, (10, 4, 3, None, [0.0, 0.3, 0.6, 1.0]), {}, r"r = 4: must be 1 \.\.\. k \(3\)"),
    ("mse_pi0_est r zero", tarvel.mse_pi0_est, (10, 0, 2, None, [0.0, 0.5, 1.0]), {}, r"r = 0: must be 1"),
    ("mse_pi0_est short cdf", tarvel.mse_pi0_est, (10, 1, 3, None, [0.0, 0.5, 1.0]), {},
     r"cdf_smooth: 3 values: must be at least k \+ 1 = 4"),
    ("mse_pi0_approx r above k", tarvel.mse_pi0_approx, (10, 3, 2, [1.0] * 3, [1.0] * 2, [1.0]), {}, r"r = 3: must be 1 \.\.\. k \(2\)"),
    ("mse_pi0_approx k zero", tarvel.mse_pi0_approx, (10, 0, 0, [1.0], [1.0], [1.0]), {}, r"k = 0: must be 1"),
    ("mse_pi0_approx short slope", tarvel.mse_pi0_approx, (10, 1, 3, [1.0] * 4, [1.0] * 2, [1.0]), {},
     r"slope: 2 values: must be at least k = 3"),
    ("mse_pi0_approx no slope_rev", tarvel.mse_pi0_approx, (10, 1, 2, [1.0] * 3, [1.0] * 2, []), {},
     r"slope_rev: 0 values: must be at least one = 1"),
    ("mse_pi0_approx short density", tarvel.mse_pi0_approx, (10, 1, 3, [1.0] * 2, [1.0] * 3, [1.0]), {},
     r"density: 2 values: must be at least k = 3"),
    # ints that do not fit the C int
    ("imax2 beyond int", tarvel.imax2, (2**31, 0), {}, "range of a 32-bit int"),
    ("iorder value beyond int", tarvel.iorder, ([1, -(2**31) - 1],), {}, r"x\[1\] must lie in the range"),
]


@pytest.mark.filterwarnings("ignore::tarvel.MissingValuesWarning")
@pytest.mark.parametrize("fn, args, kwargs, message", [c[1:] for c in INVALID], ids=[c[0] for c in INVALID])
def test_invalid_calls_raise_value_error(fn, args, kwargs, message):
    with pytest.raises(ValueError, match=message):
        fn(*args, **kwargs)
    # Still alive, and the library still answers.
    assert tarvel.hk(2, 2) == 0.625


def test_the_edges_of_the_valid_range_pass():
    assert tarvel.betai(A_LIVES, A_LIVES, 0.5) == pytest.approx(0.5, abs=1e-4)
    assert tarvel.choose(5, 6) == 0
    assert math.isnan(tarvel.Median([]))  # the library's NaN, not a refusal
    assert tarvel.choose(2**31 - 1, 0) == 1
    assert tarvel.choose(100, 50) == 2**31 - 1  # beyond the int range
    assert math.isinf(tarvel.mse_pi0_est(0, 1, 1, None, [0.0, 1.0]))  # n = 0 only divides by 0
    assert tarvel.mse_pi0_est(10, 3, 3, [], [0.0, 0.2, 0.6, 1.0]) > 0  # r = k is valid
    r, k = tarvel.est_rk([0.5], quiet=True)  # a single value is a sample
    assert 2 <= r < k < 100
    res = tarvel.pi0([0.1, 0.5, 0.9], r_start=3, k_start=3, patience=-1, quiet=True)
    assert (res.r, res.k) == (3, 3)


def _run_unguarded(call):
    """Calls the library directly, past the bindings, in a child process."""
    script = textwrap.dedent("""
        import ctypes, tarvel
        lib = tarvel.library()
        print(repr(%s), flush=True)
    """) % call
    return subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)


@pytest.mark.parametrize("a, dies", [(A_DIES, True), (A_LIVES, False)])
def test_convergence_guard_agrees_with_the_library(a, dies):
    # At the exact boundary of convergence the host library refuses where
    # the core ends the process, and gives the core's value where it does not.
    proc = _run_unguarded("lib.betai(%r, %r, 0.5)" % (a, a))
    if dies:
        assert proc.returncode == 1
        assert proc.stderr.splitlines() == [
            "Run-Time Error...", "a or b too big, or MAXIT too small in betacf", "...now exiting to system..."]
    else:
        assert proc.returncode == 0 and float(proc.stdout) == tarvel.betai(a, a, 0.5)


def test_the_guarded_conditions_are_fatal_in_the_library():
    # What the table refuses really would end the process.
    proc = _run_unguarded("lib.hk(5, 0)")
    assert proc.returncode == 1 and "r is greater than k in hk" in proc.stderr


@pytest.mark.parametrize("fn, args", [
    (tarvel.hk, ("2", 2)),
    (tarvel.hk, (2.5, 3)),
    (tarvel.gammln, ("1",)),
    (tarvel.forder, ("321",)),
    (tarvel.pi0, (None,)),
    (tarvel.pi0, (0.5,)),
    (tarvel.pi0, (["0.1", "0.5"],)),
    (tarvel.est_rk, ([0.1, True],)),
    (tarvel.Mean, (["a", "b"],)),
])
def test_wrong_types_raise_type_error(fn, args):
    with pytest.raises(TypeError):
        fn(*args)
