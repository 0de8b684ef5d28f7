# The building blocks: every argument the core would end the process on is
# refused with an error, and R goes on.  (The fit's bad input is
# in test-fit.R.)

test_that("arguments outside the core's range are refused with an error", {
  cases <- list(
    # statistics
    list(quote(StDev(1)), "two values"),
    list(quote(StDev(numeric(0))), "two values"),
    list(quote(Median(numeric(0))), "no values"),
    # special functions
    list(quote(betai(2, 3, -0.1)), "within \\[0, 1\\]"),
    list(quote(betai(2, 3, 1 + 2^-52)), "within \\[0, 1\\]"),
    list(quote(betai(2, 3, NaN)), "missing"),
    list(quote(betai(0, 3, 0.5)), "positive"),
    list(quote(betai(2, Inf, 0.5)), "finite"),
    list(quote(betacf(0.5, 0.5, 1)), "does not converge at a = 0.5, b = 0.5, x = 1 \\(element 1\\)"),
    list(quote(betacf(c(2, 2), c(3, Inf), 0.5)), "does not converge.*element 2"),
    list(quote(betacf(2, 3, NaN)), "missing"),
    list(quote(tarvel_choose(0, 0)), "positive"),
    list(quote(tarvel_choose(5, -1, ordered = TRUE)), "non-negative"),
    list(quote(tarvel_choose(NA_integer_, 1)), "missing"),
    # Bernstein basis and smoother
    list(quote(Bernstein_polynom(1, 3, 2)), "within \\[0, 1\\]"),
    list(quote(Bernstein_polynom(0, 3, -0.5)), "within \\[0, 1\\]"),
    list(quote(Bernstein_polynom(1, 3, NaN)), "within \\[0, 1\\]"),
    list(quote(Bernstein_polynom(4, 3, 0.5)), "0..n"),
    list(quote(Bernstein_polynom(-1, 3, 0.5)), "0..n"),
    list(quote(Bf(c(1, 2, 3), c(0.5, -0.5))), "within \\[0, 1\\]"),
    list(quote(Bf(c(1, 2, 3), NaN)), "within \\[0, 1\\]"),
    list(quote(Bf(numeric(0), 0.5)), "no coefficients"),
    # criteria
    list(quote(hk(5, 0)), "'k'"),
    list(quote(hk(0, 5)), "'r'"),
    list(quote(hk(-1, -3)), "'k'"),
    list(quote(hk(3, 2)), "exceed"),
    list(quote(hk(c(1, 2), 2)), "single"),
    list(quote(mse_pi0_est(10, 0, 2, cdf_smooth = c(0, 0.5, 1))), "'r'"),
    list(quote(mse_pi0_est(10, 4, 3, cdf_smooth = c(0, 0.2, 0.5, 1))), "exceed"),
    list(quote(mse_pi0_est(10, 1, 0, cdf_smooth = 0)), "'k'"),
    list(quote(mse_pi0_est(10, 1, 2, cdf_smooth = c(0, 1))), "3 values"),
    list(quote(mse_pi0_est(10, 1, 2, density = c(1, 1), cdf_smooth = c(0, 0.5, 1))), "3 values"),
    list(quote(mse_pi0_est(NA, 1, 2, cdf_smooth = c(0, 0.5, 1))), "'n'"),
    list(quote(mse_pi0_approx(10, 3, 2, c(0, 1, 1), c(1, 1), 1)), "exceed"),
    list(quote(mse_pi0_approx(10, 0, 2, c(0, 1, 1), c(1, 1), 1)), "'r'"),
    list(quote(mse_pi0_approx(10, 1, 2, c(0, 1), c(1, 1), 1)), "3 values"),
    list(quote(mse_pi0_approx(10, 1, 2, c(0, 1, 1), c(1, 1, 1), 1)), "2 values"),
    list(quote(mse_pi0_approx(10, 1, 2, c(0, 1, 1), c(1, 1), numeric(0))), "at least one"),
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
