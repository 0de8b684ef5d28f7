# The q-value modes, a given pi0, truncated samples, the search's path, the
# columns of tables and the warnings of tarvel().

test_that("each q-value mode reports the pi0 its q-values used", {
  skip_if_not_installed("qvalue")
  for (n in c(600L, 4000L)) {
    p <- mixed_sample(n)
    p[c(2L, 50L)] <- NA
    safe <- suppressWarnings(tarvel(p))
    modes <- list(safe = safe$pi0.q, adaptive = safe$pi0, bh = 1, SAFE = safe$pi0.q, Adaptive = safe$pi0)
    for (mode in names(modes)) {
      label <- sprintf("q_values = \"%s\", n = %d", mode, n)
      fit <- suppressWarnings(tarvel(p, q_values = mode))
      expect_identical(fit$pi0.q, modes[[mode]], label = label)
      expect_identical(fit$q.values, tolower(mode), label = label)
      expect_true(is.character(fit$pi0.q.reason) && !is.na(fit$pi0.q.reason), label = label)
      expect_identical(fit[c("r", "k", "pi0", "lfdr")], safe[c("r", "k", "pi0", "lfdr")], label = label)
      expect_identical(fit$qvalues, qvalues(p, pi0 = fit$pi0.q), label = label)
      expect_equal(fit$qvalues, qvalue::qvalue(p, pi0 = fit$pi0.q)$qvalues, tolerance = 1e-13, label = label)
    }
  }
  expect_match(suppressWarnings(tarvel(p, q_values = "bh"))$pi0.q.reason, "Benjamini-Hochberg")
  expect_equal(suppressWarnings(tarvel(p, q_values = "bh"))$qvalues, p.adjust(p, "BH"), tolerance = 1e-13)
})

test_that("a given pi0 sets the q-values and the local FDR, and the fit still runs", {
  skip_if_not_installed("qvalue")
  p <- mixed_sample(3000L)
  p[9L] <- NA
  names(p) <- sprintf("g%d", seq_along(p))
  plain <- tarvel(p)
  fit <- tarvel(p, pi0 = 0.7, fdr.level = 0.05)
  expect_identical(fit$pi0.q, 0.7)
  expect_identical(fit$pi0.q.reason, "given by the caller")
  expect_identical(fit[c("r", "k", "pi0", "pi0.se", "path", "warnings")],
                   plain[c("r", "k", "pi0", "pi0.se", "path", "warnings")])
  expect_equal(unname(fit$qvalues), qvalue::qvalue(unname(p), pi0 = 0.7)$qvalues, tolerance = 1e-13)
  expect_identical(fit$discoveries, sum(fit$qvalues <= 0.05, na.rm = TRUE))
  # min(1, pi0 / f(p)), with f the density behind the local FDR
  f <- tarvel:::fit_densities(plain, unname(p[-9L]))$lfdr
  expect_equal(unname(fit$lfdr[-9L]), pmin(1, 0.7 / f), tolerance = 1e-15)
  expect_true(is.na(fit$lfdr[9L]))
  expect_identical(names(fit$lfdr), names(p))
  expect_true(any(grepl("given by the caller", capture.output(print(fit)), fixed = TRUE)))
})

test_that("a truncated sample is fitted as p / t, and reported so", {
  set.seed(7)
  t <- 0.05
  p <- c(runif(3000, 0, t), rbeta(600, 0.5, 200))
  p <- p[p <= t]
  p[4L] <- NA
  fit <- tarvel(p, truncated.at = t, fdr.level = 0.1)
  scaled <- tarvel(p / t, fdr.level = 0.1)
  same <- c("r", "k", "pi0", "pi0.se", "pi0.q", "qvalues", "lfdr", "discoveries", "path")
  expect_identical(fit[same], scaled[same])
  expect_identical(fit$truncated.at, t)
  expect_identical(fit$pvalues, p)
  expect_identical(fit$largest.p, max(p[which(fit$significant)] / t))
  out <- capture.output(print(fit))
  expect_true(any(grepl("truncated at 0.05: the fit is of p / 0.05", out, fixed = TRUE)))
  # nothing in [0.9, 1] untruncated: the fit warns of it
  expect_identical(suppressWarnings(tarvel(p, truncated.at = 1))[same], suppressWarnings(tarvel(p))[same])
})

test_that("bad q-value modes, pi0 and truncation points are errors that name the argument", {
  p <- mixed_sample(1500L)
  cases <- list(
    list(quote(tarvel(p, q_values = "storey")), "^q_values = \"storey\": must be safe, adaptive or bh$"),
    list(quote(tarvel(p, q_values = c("safe", "bh"))), "^q_values: must be a single string"),
    list(quote(tarvel(p, q_values = NA_character_)), "^q_values: must be a single string"),
    list(quote(tarvel(p, q_values = 1)), "^q_values: must be a single string"),
    list(quote(tarvel(p, pi0 = 0)), "^pi0 = 0: must be in \\(0, 1\\]"),
    list(quote(tarvel(p, pi0 = 1.01)), "^pi0 = 1.01: must be in \\(0, 1\\]"),
    list(quote(tarvel(p, pi0 = c(0.5, 0.6))), "^pi0: must be NULL or a single number"),
    list(quote(tarvel(p, pi0 = "0.5")), "^pi0: must be NULL or a single number"),
    list(quote(tarvel(p, pi0 = 0.5, q_values = "bh")), "^pi0 and q_values: .*give one of the two"),
    list(quote(tarvel(p, truncated.at = 0)), "^truncated.at = 0: the truncation point must be in \\(0, 1\\]"),
    list(quote(tarvel(p, truncated.at = NA)), "^truncated.at: must be NULL or a single number"),
    list(quote(tarvel(c(0.01, 0.2, 0.03), truncated.at = 0.1)),
         "^p\\[2\\] = 0.[0-9]+: must be in \\[0, 0.1[0-9]*\\], the truncation point"),
    list(quote(tarvel(data.frame(pv = c(0.01, 0.3)), column = "pv", truncated.at = 0.1)),
         "^p\\[\\[\"pv\"\\]\\]\\[2\\] = 0.[0-9]+: must be in \\[0, 0.1[0-9]*\\]"))
  for (case in cases) {
    label <- deparse(case[[1L]])
    err <- tryCatch(suppressWarnings(eval(case[[1L]])), error = identity)
    expect_s3_class(err, "tarvel_error")
    expect_match(conditionMessage(err), case[[2L]], label = label)
  }
})

test_that("the search's path is a data frame of the pairs judged, the chosen one among them", {
  p <- mixed_sample(5000L)
  fit <- suppressWarnings(tarvel(p))  # the sample reads as a wider null (null_wide)
  path <- fit$path
  expect_s3_class(path, "data.frame")
  expect_identical(names(path), c("r", "k", "criterion"))
  expect_type(path$r, "integer")
  expect_type(path$k, "integer")
  expect_type(path$criterion, "double")
  expect_gt(nrow(path), 1L)
  # the very object data.frame() makes of the columns, attributes in order
  expect_identical(serialize(path, NULL),
                   serialize(data.frame(r = path$r, k = path$k, criterion = path$criterion), NULL))
  expect_identical(unlist(path[1L, c("r", "k")]), c(r = 2L, k = 10L))
  chosen <- path$criterion[path$r == fit$r & path$k == fit$k]
  expect_true(length(chosen) >= 1L)
  expect_true(all(chosen == fit$mse))
  expect_true(all(path$r >= 2L & path$r <= path$k & path$k < 100L))
  start <- suppressWarnings(tarvel(p, r_start = 3, k_start = 14, patience = -1))
  expect_identical(start$path, data.frame(r = 3L, k = 14L, criterion = start$mse))
  expect_true(any(grepl(sprintf("%d pairs judged", nrow(path)), capture.output(print(fit)), fixed = TRUE)))
  expect_output(print(summary(fit)), sprintf("%d pairs judged", nrow(path)), fixed = TRUE)
  # the command line's JSON path, pair for pair
  cli <- env_path("TARVEL_CLI")
  example <- env_path("TARVEL_EXAMPLE")
  json <- paste(system2(cli, c("--json", shQuote(example)), stdout = TRUE, stderr = FALSE), collapse = "")
  ex <- suppressWarnings(tarvel(example_pvalues()))
  pairs <- regmatches(json, gregexpr('\\{"r": *[0-9]+, *"k": *[0-9]+, *"criterion": *[-+0-9.eE]+\\}', json))[[1L]]
  field <- function(name) sub(sprintf('.*"%s": *([-+0-9.eE]+).*', name), "\\1", pairs)
  expect_identical(ex$path$r, as.integer(field("r")))
  expect_identical(ex$path$k, as.integer(field("k")))
  expect_identical(ex$path$criterion, exact_doubles(field("criterion")))
})

test_that("a table's column: p-value columns suggested, row names kept, adjusted columns warned of", {
  table <- data.frame(baseMean = c(10, 200, 35, 8), log2FoldChange = c(1, -2, 0.5, 0.1),
                      pvalue = c(0.001, 0.2, 0.04, 0.8), padj = c(0.004, 0.27, 0.08, 0.8),
                      row.names = c("ENSG1", "ENSG2", "ENSG3", "ENSG4"))
  err <- tryCatch(tarvel(table), error = identity)
  expect_s3_class(err, "tarvel_error")
  expect_no_match(conditionMessage(err), "column = \"baseMean\"", fixed = TRUE)
  expect_match(conditionMessage(err), "pick a column with column = \"pvalue\"", fixed = TRUE)
  err <- tryCatch(tarvel(table[c("baseMean", "log2FoldChange")]), error = identity)
  expect_match(conditionMessage(err), "name the column of p-values with column = (a name or a number)",
               fixed = TRUE)
  # the row names (gene ids) stay with the results, as a named vector's do
  fit <- suppressWarnings(tarvel(table, column = "pvalue"))
  for (field in c("pvalues", "qvalues", "lfdr"))
    expect_identical(names(fit[[field]]), rownames(table), label = field)
  expect_identical(names(suppressWarnings(qvalues(table, column = "pvalue"))), rownames(table))
  expect_identical(names(suppressWarnings(tarvel(as.matrix(table), column = 3))$qvalues), rownames(table))
  expect_null(names(suppressWarnings(tarvel(data.frame(p = table$pvalue), column = "p"))$qvalues))
  # a column of adjusted p-values is fitted, with the library's warning
  for (column in list("padj", 4L)) {
    seen <- list()
    withCallingHandlers(tarvel(table, column = column), warning = function(w) {
      seen[[length(seen) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })
    adjusted <- Filter(function(w) identical(w$name, "adjusted_column"), seen)
    expect_length(adjusted, 1L)
    expect_s3_class(adjusted[[1L]], "tarvel_warning")
    expect_match(conditionMessage(adjusted[[1L]]), "pvalue", fixed = TRUE)
  }
  warned <- FALSE
  withCallingHandlers(tarvel(table, column = "pvalue"), warning = function(w) {
    if (identical(w$name, "adjusted_column")) warned <<- TRUE
    invokeRestart("muffleWarning")
  })
  expect_false(warned)
})

test_that("every warning of the library reaches R with its name and text", {
  known <- tarvel_warnings()
  expect_identical(names(known), c("few_values", "many_ones", "few_distinct", "no_upper", "k_at_bound",
                                   "pi0_negative", "pi0_above_one", "degenerate", "null_wide", "null_narrow",
                                   "null_shifted"))
  expect_true(all(nzchar(known)))
  set.seed(3)
  samples <- list(few_distinct = rep(c(0.1, 0.4, 0.7, 0.95), 400),
                  many_ones = c(mixed_sample(3000L), rep(1, 400)),
                  few_values = mixed_sample(300L),
                  pi0_above_one = sqrt(runif(5000)),  # a density rising to 2 at 1
                  degenerate = rep(c(0.3, 0.7), 500),
                  # nulls off the theoretical one: two-sided z-values of
                  # spread 1.3 and 0.8, one-sided ones centred at 0.5
                  null_wide = 2 * pnorm(-abs(rnorm(20000, 0, 1.3))),
                  null_narrow = 2 * pnorm(-abs(rnorm(20000, 0, 0.8))),
                  null_shifted = pnorm(-rnorm(20000, 0.5, 1)))
  for (name in names(samples)) {
    seen <- list()
    fit <- withCallingHandlers(tarvel(samples[[name]]), warning = function(w) {
      seen[[length(seen) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })
    expect_true(name %in% names(fit$warnings), label = name)
    expect_identical(fit$warnings[[name]], known[[name]], label = name)
    expect_identical(vapply(seen, `[[`, "", "name"), names(fit$warnings), label = name)
    expect_true(all(names(fit$warnings) %in% names(known)), label = name)
  }
  # a degenerate sample: pi0 reported as 1, and every local FDR as 1
  fit <- suppressWarnings(tarvel(samples$degenerate))
  expect_identical(fit$pi0, 1)
  expect_true(all(fit$lfdr == 1))
})

test_that("as.data.frame gives one row per p-value with columns q_value and lfdr", {
  p <- c(a = 0.01, b = NA, c = 0.5, d = 0.003)
  p <- c(p, setNames(mixed_sample(1200L), sprintf("x%d", 1:1200)))
  fit <- suppressWarnings(tarvel(p, fdr.level = 0.05))
  frame <- as.data.frame(fit)
  expect_identical(names(frame), c("p", "q_value", "lfdr", "significant"))
  expect_identical(rownames(frame), names(p))
  expect_identical(frame$q_value, unname(fit$qvalues))
  expect_identical(frame$lfdr, unname(fit$lfdr))
  expect_identical(names(as.data.frame(suppressWarnings(tarvel(unname(p))))), c("p", "q_value", "lfdr"))
})

test_that("every default is the library's: the arguments are NULL and fits use tarvel_settings()", {
  setting_args <- c("r_start", "k_start", "k_limit", "rise_tolerance", "patience", "criterion", "heights", "null")
  for (name in c("tarvel", "tarvel_groups", "pi0", "est_rk", "tarvel_tally", "tarvel_settings")) {
    fm <- formals(get(name))
    for (a in intersect(names(fm), c(setting_args, "q_values")))
      expect_null(fm[[a]], label = sprintf("%s(%s)", name, a))
  }
  expect_null(formals(tarvel_adjust)$method)
  d <- tarvel_settings()
  expect_identical(names(d), setting_args)
  expect_true(all(vapply(d[1:5], is.integer, NA)) && all(vapply(d[6:8], is.character, NA)))
  p <- mixed_sample(1500L)
  expect_identical(suppressWarnings(tarvel(p))$settings, d)
  expect_identical(suppressWarnings(pi0(p))$settings, d)
  expect_identical(tarvel_tally_settings(tarvel_tally()), d)
  # A value given replaces the default alone; the library checks it.
  expect_identical(tarvel_settings(k_limit = 50L, heights = "raw"),
                   modifyList(d, list(k_limit = 50L, heights = "raw")))
  expect_error(tarvel_settings(r_start = 1L), "^r_start = 1: must be 2 \\.\\.\\. k_start", class = "tarvel_error")
  # The default q-value mode and adjust method: the safe mode, BH.
  expect_identical(suppressWarnings(tarvel(p))$q.values, "safe")
  expect_identical(tarvel_adjust(p), tarvel_adjust(p, "BH"))
})
