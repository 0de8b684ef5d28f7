# The building blocks: every argument the core would end the process on is
# refused with an error carrying the host library's message, and R goes on.  (The fit's bad input is
# in test-fit.R.)

test_that("arguments outside the core's range are refused with an error", {
  cases <- list(
    # statistics (the host library's messages)
    list(quote(StDev(1)), "^v: 1 values: must be at least 2$"),
    list(quote(StDev(numeric(0))), "^v: 0 values: must be at least 2$"),
    # special functions
    list(quote(betai(2, 3, -0.1)), "^x = -0.1: must be 0 \\.\\.\\. 1$"),
    list(quote(betai(2, 3, 1 + 2^-52)), "^x = 1.0000000000000002: must be 0 \\.\\.\\. 1$"),
    list(quote(betai(2, 3, NaN)), "betai\\(a = 2, b = 3, x = nan\\): the continued fraction does not converge"),
    list(quote(betai(2, Inf, 0.5)), "betai\\(a = 2, b = inf, x = 0.5\\).*does not converge"),
    list(quote(betai(c(2, 2), 3, c(0.5, 7))), "x = 7: must be 0 \\.\\.\\. 1 \\(element 2\\)"),
    list(quote(betacf(0.5, 0.5, 1)), "betacf\\(a = 0.5, b = 0.5, x = 1\\).*does not converge"),
    list(quote(betacf(c(2, 2), c(3, Inf), 0.5)), "does not converge.*\\(element 2\\)"),
    list(quote(betacf(2, 3, NaN)), "x = nan.*does not converge"),
    list(quote(betai(-1, 2, 0.5)), "^a = -1: must be above 0$"),
    list(quote(betai(2, 0, 0.5)), "^b = 0: must be above 0$"),
    list(quote(betacf(-1.5, 2, 0.5)), "^a = -1.5: must be above 0$"),
    list(quote(gammln(-1.5)), "^x = -1.5: must be 0 or above$"),
    list(quote(tarvel_choose(0, 0)), "^n = 0: must be 1 \\.\\.\\. 2147483647$"),
    list(quote(tarvel_choose(5, -1, ordered = TRUE)), "^m = -1: must be 0 \\.\\.\\. 2147483647$"),
    list(quote(tarvel_choose(NA_integer_, 1)), "missing"),
    # Bernstein basis and smoother
    list(quote(Bernstein_polynom(1, 3, 2)), "x = 2: must be 0 \\.\\.\\. 1 \\(0 < i < n\\)"),
    list(quote(Bernstein_polynom(1, 3, NaN)), "Bernstein_polynom\\(i = 1, n = 3, x = nan\\).*converge"),
    list(quote(Bernstein_polynom(4, 3, 0.5)), "^i = 4: must be 0 \\.\\.\\. n \\(3\\)$"),
    list(quote(Bernstein_polynom(-1, 3, 0.5)), "^i = -1: must be 0 \\.\\.\\. n \\(3\\)$"),
    list(quote(Bf(c(1, 2, 3), c(0.5, -0.5))), "^x\\[2\\] = -0.5: must be 0 \\.\\.\\. 1$"),
    list(quote(Bf(c(1, 2, 3), NaN)), "^x\\[1\\] = nan: in Bf: the continued fraction does not converge"),
    list(quote(Bf(numeric(0), 0.5)), "^coef: 0 values: must be at least 1$"),
    # criteria
    list(quote(hk(5, 0)), "^k = 0: must be 1 \\.\\.\\. 2147483647$"),
    list(quote(hk(0, 5)), "^r = 0: must be 1 \\.\\.\\. k \\(5\\)$"),
    list(quote(hk(-1, -3)), "^k = -3: must be 1"),
    list(quote(hk(3, 2)), "^r = 3: must be 1 \\.\\.\\. k \\(2\\)$"),
    list(quote(hk(c(1, 2), 2)), "single"),
    list(quote(mse_pi0_est(10, 0, 2, cdf_smooth = c(0, 0.5, 1))), "^r = 0: must be 1"),
    list(quote(mse_pi0_est(10, 4, 3, cdf_smooth = c(0, 0.2, 0.5, 1))), "^r = 4: must be 1 \\.\\.\\. k \\(3\\)$"),
    list(quote(mse_pi0_est(10, 1, 0, cdf_smooth = 0)), "^k = 0: must be 1"),
    list(quote(mse_pi0_est(10, 1, 2, cdf_smooth = c(0, 1))), "^cdf_smooth: 2 values: must be at least k \\+ 1 = 3$"),
    list(quote(mse_pi0_est(NA, 1, 2, cdf_smooth = c(0, 0.5, 1))), "'n'"),
    list(quote(mse_pi0_approx(10, 3, 2, c(0, 1, 1), c(1, 1), 1)), "^r = 3: must be 1 \\.\\.\\. k \\(2\\)$"),
    list(quote(mse_pi0_approx(10, 0, 2, c(0, 1, 1), c(1, 1), 1)), "^r = 0: must be 1"),
    list(quote(mse_pi0_approx(10, 1, 2, 0, c(1, 1), 1)), "^density: 1 values: must be at least k = 2$"),
    list(quote(mse_pi0_approx(10, 1, 2, c(0, 1, 1), 1, 1)), "^slope: 1 values: must be at least k = 2$"),
    list(quote(mse_pi0_approx(10, 1, 2, c(0, 1, 1), c(1, 1), numeric(0))), "^slope_rev: 0 values: must be at least one = 1$"),
    # ordering, minimum and maximum, argument shapes
    list(quote(iorder(c(1, NA))), "missing"),
    list(quote(iorder(1.5)), "whole numbers"),
    list(quote(imin2(NA_integer_, 1)), "missing"),
    list(quote(compare(1.5, 1)), "whole numbers"),
    list(quote(fcompare(1:2, 1:3)), "same length"),
    list(quote(fmax2(1:2, 1:3)), "same length"),
    list(quote(gammln("a")), "numeric"))
  for (case in cases)
    expect_error(eval(case[[1L]]), case[[2L]], label = deparse(case[[1L]]))
})
