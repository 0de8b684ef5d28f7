# tarvel_adjust() against R's p.adjust and plain two-stage procedures, and
# empirical_pvalues() against qvalue's empPvals.

# Samples with missing values and ties, as results tables have them.
adjust_samples <- function() {
  set.seed(99)
  tied <- round(c(runif(300), rbeta(100, 0.3, 5)), 3)
  tied[c(5L, 77L, 300L)] <- NA
  mixed <- c(runif(2000), rbeta(500, 0.2, 20))
  mixed[sample(length(mixed), 20L)] <- NA
  list(tied = tied, mixed = mixed, small = c(0.04, 0.01, NA, 0.04, 1, 0), one = 0.3,
       all_missing_but_two = c(NA, 0.2, NA, 0.2))
}

test_that("tarvel_adjust equals p.adjust for each of its methods", {
  for (sample in names(adjust_samples())) {
    p <- adjust_samples()[[sample]]
    names(p) <- sprintf("t%d", seq_along(p))
    for (method in c("holm", "hochberg", "hommel", "bonferroni", "BH", "BY", "fdr")) {
      label <- sprintf("%s, %s", method, sample)
      got <- tarvel_adjust(p, method = method)
      want <- p.adjust(p, method = method)
      expect_identical(names(got), names(p), label = label)
      expect_identical(is.na(got), is.na(p), label = label)
      expect_false(any(is.nan(got)), label = label)
      expect_equal(got, want, tolerance = 1e-12, label = label)
    }
  }
  expect_identical(tarvel_adjust(numeric(0)), numeric(0))
})

test_that("TSBH and TSBKY are the two-stage procedures of statsmodels", {
  # The adjusted values of the two-stage procedures, plainly: BH, scaled by
  # the share of the values the first stage left as nulls (all of them when
  # it rejects none or all).  TSBH's first stage works at alpha; TSBKY's at
  # alpha / (1 + alpha), and it scales by 1 + alpha too.
  two_stage <- function(p, alpha, bky) {
    bh <- p.adjust(p, "BH")
    m <- sum(!is.na(p))
    first <- if (bky) alpha / (1 + alpha) else alpha
    rejected <- sum(bh <= first, na.rm = TRUE)
    nulls <- if (rejected == 0L || rejected == m) m else m - rejected
    pmin(1, bh * (if (bky) 1 + alpha else 1) * nulls / m)
  }
  differ <- 0L
  for (sample in names(adjust_samples())) {
    p <- adjust_samples()[[sample]]
    for (alpha in c(0.05, 0.2)) {
      label <- sprintf("alpha = %g, %s", alpha, sample)
      tsbh <- tarvel_adjust(p, method = "TSBH", alpha = alpha)
      tsbky <- tarvel_adjust(p, method = "TSBKY", alpha = alpha)
      expect_equal(tsbh, two_stage(p, alpha, FALSE), tolerance = 1e-12, label = paste("TSBH,", label))
      expect_equal(tsbky, two_stage(p, alpha, TRUE), tolerance = 1e-12, label = paste("TSBKY,", label))
      differ <- differ + sum(abs(tsbh - tsbky) > 1e-12, na.rm = TRUE)
    }
  }
  expect_gt(differ, 0L)
})

test_that("tarvel_adjust refuses bad input, naming it", {
  cases <- list(
    list(quote(tarvel_adjust(c(0.1, 1.2))), "^p\\[2\\] = 1.2[0-9]*: must be in \\[0, 1\\]"),
    list(quote(tarvel_adjust("0.1")), "^p: must be numeric"),
    list(quote(tarvel_adjust(0.1, method = "none")), "^method = \"none\": must be holm, hochberg"),
    list(quote(tarvel_adjust(0.1, method = "bh")), "^method = \"bh\": must be"),
    list(quote(tarvel_adjust(0.1, method = c("BH", "BY"))), "^method: must be a single string"),
    list(quote(tarvel_adjust(0.1, method = "TSBH", alpha = 1)), "alpha"),
    list(quote(tarvel_adjust(0.1, method = "TSBKY", alpha = 0)), "FDR level of TSBKY"),
    list(quote(tarvel_adjust(0.1, alpha = NA)), "^alpha: must be"))
  for (case in cases) {
    label <- deparse(case[[1L]])
    err <- tryCatch(eval(case[[1L]]), error = identity)
    expect_s3_class(err, "tarvel_error")
    expect_match(conditionMessage(err), case[[2L]], label = label)
  }
})

test_that("empirical_pvalues equals qvalue's empPvals, bit for bit", {
  skip_if_not_installed("qvalue")
  set.seed(5)
  null <- c(rnorm(3000), 0.5, 0.5)
  stat <- c(rnorm(400, 1), 0.5, max(null), max(null) + 1, min(null) - 1, round(rnorm(50), 1))
  expect_identical(empirical_pvalues(stat, null), qvalue::empPvals(stat, null))
  null <- round(rnorm(200), 1)
  stat <- c(round(rnorm(300), 1), null[1:5])
  expect_identical(empirical_pvalues(stat, null), qvalue::empPvals(stat, null))
  named <- c(a = 1, b = NA, c = -2)
  got <- empirical_pvalues(named, null)
  expect_identical(names(got), names(named))
  expect_true(is.na(got[["b"]]))
  expect_identical(unname(got[c(1L, 3L)]), qvalue::empPvals(c(1, -2), null))
  cases <- list(
    list(quote(empirical_pvalues(c(1, 2), c(0, Inf))), "^null\\[2\\] = inf: .*finite"),
    list(quote(empirical_pvalues(c(1, Inf), c(0, 1))), "^stat\\[2\\] = inf: must be a finite number"),
    list(quote(empirical_pvalues(1, numeric(0))), "^length\\(null\\) = 0: .*at least one null statistic"),
    list(quote(empirical_pvalues("1", 0)), "^stat: must be numeric"))
  for (case in cases) {
    err <- tryCatch(eval(case[[1L]]), error = identity)
    expect_s3_class(err, "tarvel_error")
    expect_match(conditionMessage(err), case[[2L]], label = deparse(case[[1L]]))
  }
})
