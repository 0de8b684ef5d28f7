# tarvel_groups(): every group's fit in one call of the library, against
# tarvel() on each group alone.

test_that("each group's row and values are those of tarvel() on the group alone", {
  set.seed(20261226)
  sizes <- c(a = 1500L, b = 40L, c = 6000L, d = 3L, e = 300L)
  p <- unlist(lapply(sizes, function(m) c(runif(round(0.8 * m)), rbeta(m - round(0.8 * m), 0.3, 8))),
              use.names = FALSE)
  keys <- rep(names(sizes), sizes)
  shuffle <- sample.int(length(p))
  p <- p[shuffle]
  keys <- keys[shuffle]
  p[c(7L, 70L, 700L)] <- NA          # missing values, counted in their group
  keys[c(11L, 1100L)] <- NA          # values in no group
  keys[keys == "d"] <- "d"           # a group of 3 values: degenerate
  p[which(keys == "b")[1L]] <- 1.5   # a value outside [0, 1]: that group fails
  names(p) <- sprintf("id%d", seq_along(p))
  cases <- list(
    list(),
    list(q_values = "bh"),
    list(q_values = "adaptive", k_start = 12, criterion = "direct"),
    list(pi0 = 0.7),
    list(truncated.at = 0.9, sample = pmin(p, 0.9)),
    list(null = "empirical", heights = "raw")
  )
  for (args in cases) {
    x <- if (is.null(args[["sample"]])) p else args[["sample"]]
    args[["sample"]] <- NULL
    got <- do.call(tarvel_groups, c(list(x, factor(keys), values = TRUE), args))
    expect_identical(got$fits$group, sort(unique(keys[!is.na(keys)])))
    for (g in got$fits$group) {
      row <- got$fits[got$fits$group == g, ]
      at <- which(keys == g)
      alone <- tryCatch(suppressWarnings(do.call(tarvel, c(list(unname(x[at])), args))),
                        tarvel_error = function(e) e)
      if (inherits(alone, "tarvel_error")) {
        expect_identical(row$message, conditionMessage(alone), info = g)
        expect_true(is.na(row$pi0) && is.na(row$r), info = g)
        expect_true(all(is.na(got$qvalues[at])) && all(is.na(got$lfdr[at])), info = g)
        next
      }
      expect_true(is.na(row$message), info = g)
      expect_identical(c(row$n, row$n.missing), as.double(c(alone$n, alone$n.missing)), info = g)
      expect_identical(c(row$r, row$k), c(alone$r, alone$k), info = g)
      expect_identical(c(row$pi0, row$pi0.raw, row$mse, row$pi0.q),
                       c(alone$pi0, alone$pi0.raw, alone$mse, alone$pi0.q), info = g)
      expect_identical(c(row$pi0.se, row$rmse), c(alone$pi0.se, alone$rmse), info = g)
      expect_identical(row$warnings, paste(names(alone$warnings), collapse = ","), info = g)
      expect_identical(row$null.used, alone$null$used, info = g)
      expect_identical(unname(got$qvalues[at]), unname(alone$qvalues), info = g)
      expect_identical(unname(got$lfdr[at]), unname(alone$lfdr), info = g)
    }
    expect_identical(names(got$qvalues), names(p))
    expect_true(all(is.na(got$qvalues[is.na(keys)])))
  }
  # Keys as a vector or as a factor, the table alone or with the values:
  # the same table.
  expect_identical(tarvel_groups(p, keys, values = TRUE), tarvel_groups(p, factor(keys), values = TRUE))
  expect_identical(tarvel_groups(p, keys), tarvel_groups(p, keys, values = TRUE)$fits)
  # Numeric keys come in numeric order, as factor() orders them.
  numeric_keys <- match(keys, c("c", "a", "e", "d", "b")) * 10
  expect_identical(tarvel_groups(p, numeric_keys)$group, levels(factor(numeric_keys)))
})

test_that("bad groups and options are errors that name the argument", {
  p <- mixed_sample(600L)
  g <- rep(1:3, 200L)
  cases <- list(
    list(quote(tarvel_groups(p, g[-1L])), "^groups: 599 keys for 600 p-values"),
    list(quote(tarvel_groups(p, data.frame(g))), "^groups: must be a vector or a factor"),
    list(quote(tarvel_groups(p, g, values = NA)), "^values: must be TRUE or FALSE"),
    list(quote(tarvel_groups(p, g, k_start = 2)), "^k_start = 2: must be 3 \\.\\.\\. 1000$"),
    list(quote(tarvel_groups(p, g, q_values = "fast")), "^q_values = \"fast\": must be safe, adaptive or bh"),
    list(quote(tarvel_groups(p, g, pi0 = 0)), "^pi0 = 0: must be in \\(0, 1\\]"),
    list(quote(tarvel_groups(p, g, pi0 = 0.5, q_values = "bh")), "^pi0 and q_values"),
    list(quote(tarvel_groups(p, g, truncated.at = 2)), "^truncated.at = 2: must be in \\(0, 1\\]"),
    list(quote(tarvel_groups("0.5", 1)), "^p: must be numeric")
  )
  for (case in cases)
    expect_error(eval(case[[1L]]), case[[2L]], class = "tarvel_error", info = deparse(case[[1L]]))
})
