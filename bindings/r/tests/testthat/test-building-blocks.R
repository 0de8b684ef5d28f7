# Known values of the core's building blocks, reached through the glue.

test_that("exports give their known values", {
  exact <- list(
    list(hk(2, 2), 0.625),
    list(hk(1, 2), 0.5),
    list(Median(c(4, 1, 3, 2)), 2.5),
    list(Median(c(3, 1, 2)), 2),
    list(Median(c(2, 2, 7, 7)), 4.5),
    list(Median(7), 7),
    list(Mean(c(1, 2, 3)), 2),
    list(Mean(numeric(0)), NaN),
    list(Median(numeric(0)), NaN),  # the core's value, not a refusal
    list(StDev(1:4), sqrt(5 / 3)),
    list(forder(c(3, 1, 2, 1, 3)), c(2L, 4L, 3L, 1L, 5L)),
    list(iorder(c(3, 1, 2, 1, 3)), c(2L, 4L, 3L, 1L, 5L)),
    list(forder(c(2, NaN, 1)), c(3L, 1L, 2L)),
    list(forder(numeric(0)), integer(0)),
    list(Rank(c(1, 3, 2, 7, NaN), c(3, 1, 2, 1, 3)), c(1.5, 4.5, 3, 1.5, 1.5)),
    list(Rank(4, c(4, 4, 4)), 2),
    list(tarvel_ecdf(c(0.2, 0.5, 0.5, 0.9), c(0, 0.5, 1)), c(0, 0.75, 1)),
    list(tarvel_ecdf(c(NaN, 0.1), c(0, 0.5, 1)), c(0, 0.5, 0.5)),
    list(Bernstein_polynom(c(0, 3, 1, 0), 3, c(0, 1, 0, 1)), c(1, 1, 0, 0)),
    list(Bf(c(2, 5), c(0, 0.25, 1)), c(2, 2.75, 5)),
    list(Bf(c(4, 1, 9), c(0, 1)), c(4, 9)),
    list(gammln(0), Inf),
    list(betai(2.5, 4, c(0, 1)), c(0, 1)),
    list(betacf(3, 2, 0), 1),
    list(tarvel_choose(7, 0, ordered = TRUE), 1L),
    list(tarvel_choose(6, 7), 0L),
    list(tarvel_choose(6, 7, ordered = TRUE), 0L),
    list(fcompare(c(1, 2, 3, NaN, Inf, -Inf), c(2, 2, 2, 1, Inf, 1)), c(-1L, 0L, 1L, 0L, 0L, -1L)),
    list(compare(c(3L, -2147483647L, 2147483647L, -1L), c(5L, 2147483647L, -2147483647L, 2147483647L)),
         c(-2, -2147483648, 2147483647, -2147483648)),
    list(fmax2(c(NaN, 1), c(1, NaN)), c(NaN, 1)),
    list(fmin2(c(NaN, 1), c(1, NaN)), c(1, NaN)),
    list(1 / fmax2(-0, 0), -Inf),
    list(1 / fmin2(-0, 0), Inf),
    list(imin2(3, c(1, 5)), c(1L, 3L)),
    list(imax2(3, c(1, 5)), c(3L, 5L)),
    list(mse_pi0_approx(10, 1, 2, c(0, 1, 1), c(1, 1), 1), 133 / 80))
  for (case in exact) expect_identical(case[[1L]], case[[2L]])

  close <- list(
    list(gammln(c(1, 5, 0.5)), c(0, log(24), log(sqrt(pi)))),
    list(betai(2, 3, 0.4), 0.5248),
    list(betai(0.5, 0.5, 0.5), 0.5),
    list(tarvel_choose(c(10, 10), 3, ordered = c(FALSE, TRUE)), c(120L, 720L)),
    list(sum(Bernstein_polynom(0:6, 6, 0.3)), 1),
    list(Bernstein_polynom(2, 5, 0.3), 10 * 0.3^2 * 0.7^3),
    list(mse_pi0_est(10, 1, 2, cdf_smooth = c(0, 0.5, 1)), 0.35),
    list(mse_pi0_est(10, 1, 1, density = c(0, 0), cdf_smooth = c(0, 1)), 1.1))
  for (case in close) expect_equal(case[[1L]], case[[2L]], tolerance = 1e-6)
})

test_that("the statistics read every value and nothing before the first", {
  # A first value that differs from the rest shows an off-by-one at once.
  x <- c(100, 1, 1, 1)
  expect_identical(Mean(x), 25.75)
  expect_identical(Median(c(100, 1, 2)), 2)
  expect_equal(StDev(x), sd(x))
})

test_that("the middle basis values are differences of betai's values, bit for bit", {
  # Bernstein_polynom forms its middle values from two incomplete beta
  # values, as the core does; the package's betai gives the same doubles.
  for (n in c(2L, 7L, 40L)) {
    i <- seq_len(n - 1L)
    for (x in c(0.013, 0.5, 0.77, 1 - 2^-40)) {
      through_betai <- betai(i, n - i + 1, x) - betai(i + 1, n - i, x)
      expect_identical(Bernstein_polynom(i, n, x), through_betai, label = sprintf("n = %d, x = %g", n, x))
    }
  }
})

test_that("refused memory in a building block is an R error, and R goes on", {
  skip_on_os(c("windows", "mac"))
  rscript <- file.path(R.home("bin"), "Rscript")
  # Each child allocates the same 160 MB vector first, and Median sorts a
  # copy of its own.  The limit leaves no room for the copy: the child's own
  # address space after the vector, plus 80 MB.
  body <- paste0("x <- runif(2e7); ",
                 "vm <- grep('^VmSize:', readLines('/proc/self/status'), value = TRUE); ",
                 "cat(regmatches(vm, regexpr('[0-9]+', vm)), '\\n'); ",
                 "if (nzchar(Sys.getenv('TARVEL_TRY'))) { ",
                 "r <- tryCatch(tarvel::Median(x), error = function(e) paste('error:', conditionMessage(e))); ",
                 "cat(r, '\\n'); cat('alive\\n') }")
  size_kb <- as.numeric(system2(rscript, c("-e", shQuote(body)), stdout = TRUE)[1L])
  expect_true(is.finite(size_kb))
  limit <- format(size_kb + 80000, scientific = FALSE)
  out <- system2("sh", c("-c", shQuote(sprintf("ulimit -v %s; TARVEL_TRY=1 '%s' -e %s", limit, rscript,
                                               shQuote(body)))), stdout = TRUE, stderr = TRUE)
  expect_match(trimws(out[2L]), "^error: Median of 20000000 values: allocation failure in dvector\\(\\)$")
  expect_equal(trimws(out[3L]), "alive")
})
