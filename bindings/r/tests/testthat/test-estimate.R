# pi0() and est_rk(): the pair and the estimate alone, on the host library.

test_that("the estimate agrees with the command line on the bundled example", {
  cli <- env_path("TARVEL_CLI")
  example <- env_path("TARVEL_EXAMPLE")
  p <- scan(example, comment.char = "#", quiet = TRUE)
  runs <- list(
    list(flags = character(0), settings = list()),
    list(flags = c("--criterion", "direct", "--heights", "raw"),
         settings = list(criterion = "direct", heights = "raw")),
    list(flags = c("--r-start", "3", "--k-start", "6", "--k-limit", "40", "--patience", "0",
                   "--rise-tolerance", "1"),
         settings = list(r_start = 3, k_start = 6, k_limit = 40, patience = 0, rise_tolerance = 1)))
  for (run in runs) {
    json <- paste(system2(cli, c(run$flags, "--json", shQuote(example)), stdout = TRUE,
                          stderr = FALSE), collapse = "")
    fit <- do.call(pi0, c(list(p), run$settings))
    label <- paste(c("flags:", run$flags), collapse = " ")
    expect_identical(fit$r, as.integer(json_number(json, "r")), label = label)
    expect_identical(fit$k, as.integer(json_number(json, "k")), label = label)
    expect_identical(fit$pi0, json_number(json, "pi0"), label = label)
    expect_identical(fit$pi0_raw, json_number(json, "pi0_raw"), label = label)
    expect_identical(fit$n, as.integer(json_number(json, "n")), label = label)
    expect_identical(fit$n_missing, as.integer(json_number(json, "n_missing")), label = label)
  }
  expect_identical(est_rk(p)[c("r", "k", "pi0")], pi0(p)[c("r", "k", "pi0")])
})

test_that("the estimate is the density the search judged, value for value", {
  # P recomputed from the package's building blocks alone (tarvel_ecdf, Bf),
  # as one pass of the search forms the density, on samples with values
  # exactly on the grid points and next to them, where a miscounted cell
  # shows.
  through_blocks <- function(x, r, k, smooth) {
    grid <- (0:k) / k
    cdf <- tarvel_ecdf(x, grid)
    s <- if (smooth) Bf(cdf, grid) else cdf
    density <- Bf((s[-1L] - s[-(k + 1L)]) * k, grid)
    total <- 0
    for (i in (k - r):(k - 1L)) total <- total + density[i + 1L]
    total / r
  }
  for (pair in list(c(2L, 3L), c(2L, 10L), c(5L, 10L), c(3L, 31L), c(17L, 100L))) {
    r <- pair[1L]
    k <- pair[2L]
    grid <- (0:k) / k
    x <- c(0, 0, 1, 1, grid, grid - 2^-53, grid + 2^-52, mixed_sample(500L))
    x <- x[x >= 0 & x <= 1]
    for (heights in c("smoothed", "raw")) {
      fit <- pi0(x, r_start = r, k_start = k, patience = -1L, heights = heights)
      expect_identical(c(fit$r, fit$k), c(r, k))
      expect_identical(fit$pi0_raw, through_blocks(x, r, k, heights == "smoothed"),
                       label = sprintf("r = %d, k = %d, %s heights", r, k, heights))
    }
  }
})

test_that("the result holds the pair, the estimate, the counts and the settings", {
  fit <- pi0(mixed_sample(), k_start = 12, criterion = "direct", heights = "raw", null = "empirical")
  expect_s3_class(fit, "tarvel_pi0")
  expect_named(fit, c("r", "k", "pi0", "pi0_raw", "n", "n_missing", "settings"))
  expect_identical(fit$settings, modifyList(tarvel_settings(), list(k_start = 12L, criterion = "direct",
                                                                    heights = "raw", null = "empirical")))
  expect_true(fit$r >= 2L && fit$r < fit$k && fit$k >= 4L && fit$k < 100L)
  expect_identical(fit$pi0, min(fit$pi0_raw, 1))
  expect_output(print(fit), sprintf("r = %d, k = %d", fit$r, fit$k))
})

test_that("the estimate tells a uniform sample from one with signals", {
  set.seed(7)
  uniform <- pi0(runif(5000))
  mixed <- pi0(mixed_sample(5000L))
  expect_gt(uniform$pi0, 0.9)
  expect_lte(uniform$pi0, 1)
  expect_gt(mixed$pi0, 0.6)
  expect_lt(mixed$pi0, 0.85)
})

test_that("missing values are dropped with a warning", {
  p <- mixed_sample()
  clean <- pi0(p)
  expect_warning(fit <- pi0(c(NA, p[1:10], NaN, p[-(1:10)], NA)), "3 missing values dropped",
                 class = "tarvel_warning")
  expect_identical(fit[c("r", "k", "pi0", "pi0_raw", "n")], clean[c("r", "k", "pi0", "pi0_raw", "n")])
  expect_identical(fit$n_missing, 3L)
  expect_warning(pi0(c(p, NA)), "1 missing value dropped")
})

test_that("pi0() is tarvel() without the per-value results", {
  p <- mixed_sample()
  old <- pi0(p, k_start = 14, criterion = "direct")
  new <- tarvel(p, k_start = 14, criterion = "direct")
  expect_identical(old[c("r", "k", "pi0", "n", "settings")], new[c("r", "k", "pi0", "n", "settings")])
  expect_identical(old$pi0_raw, new$pi0.raw)
  expect_message(pi0(p, k_start = 14, criterion = "direct", quiet = FALSE),
                 sprintf("^r = %d, k=%d", old$r, old$k))
  expect_silent(pi0(p))
})

test_that("the settings steer the search", {
  p <- mixed_sample()
  # A negative patience runs no pass: the starting pair comes back.
  start <- pi0(p, r_start = 3, k_start = 12, patience = -1)
  expect_identical(c(start$r, start$k), c(3L, 12L))
  expect_false(is.na(start$pi0))
  # The direct criterion does not look at the cell heights, so the pair does
  # not depend on them (the estimate at the pair does).
  raw <- pi0(p, criterion = "direct", heights = "raw")
  smoothed <- pi0(p, criterion = "direct", heights = "smoothed")
  expect_identical(c(raw$r, raw$k), c(smoothed$r, smoothed$k))
})
