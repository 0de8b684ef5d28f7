# tarvel(), qvalues() and lfdr(): the fit on the host library.

test_that("bad input is an error of class tarvel_error that names the argument", {
  p <- mixed_sample(1500L)
  frame <- data.frame(id = seq_along(p), p = p, label = "a")
  cases <- list(
    # the p-values
    list(quote(tarvel("0.5")), "^p: must be numeric"),
    list(quote(tarvel(factor(c(0.1, 0.2)))), "^p: must be numeric"),
    list(quote(tarvel(list(0.1, 0.2))), "^p: must be numeric"),
    list(quote(tarvel(c(NA, NA))), "^p: must be numeric"),
    list(quote(tarvel(numeric(0))), "^p: no values \\(n = 0\\)"),
    list(quote(tarvel(c(NA_real_, NaN))), "^p: no values left after leaving out 2"),
    list(quote(tarvel(c(0.5, 1.5))), "^p\\[2\\] = 1.5: must be in \\[0, 1\\]"),
    list(quote(tarvel(c(0.5, 0.2, -1e-300))), "^p\\[3\\] = -1e-300: must be in \\[0, 1\\]"),
    list(quote(tarvel(c(Inf, 0.5))), "^p\\[1\\] = inf: must be in \\[0, 1\\]"),
    # a matrix or a data frame, and its column
    list(quote(tarvel(frame)), "^p is a data frame: pick a column with column = \"p\" \\(columns: id, p, label\\)"),
    list(quote(tarvel(cbind(p, p))), "^p is a matrix: pick a column with column = \"p\""),
    list(quote(tarvel(frame[c("id", "label")])), "^p is a data frame: name the column of p-values"),
    list(quote(tarvel(p, column = "p")), "^column: only for a data frame or a matrix"),
    list(quote(tarvel(frame, column = "q")), "^column = \"q\": no such column of p \\(columns: id, p, label\\)"),
    list(quote(tarvel(frame, column = 4)), "^column = 4: must be a whole number in 1 \\.\\.\\. 3"),
    list(quote(tarvel(frame, column = c("p", "id"))), "^column: must be one column"),
    list(quote(tarvel(frame, column = "label")), "^p\\[\\[\"label\"\\]\\]: must be numeric"),
    list(quote(tarvel(frame, column = 1)), "^p\\[\\[1\\]\\]\\[2\\] = 2: must be in \\[0, 1\\]"),
    # the FDR level
    list(quote(tarvel(p, fdr.level = 0)), "^fdr.level = 0: must be in \\(0, 1\\]"),
    list(quote(tarvel(p, fdr.level = 1.5)), "^fdr.level = 1.5: must be in \\(0, 1\\]"),
    list(quote(tarvel(p, fdr.level = "0.05")), "^fdr.level: must be NULL or a single number"),
    list(quote(tarvel(p, fdr.level = c(0.05, 0.1))), "^fdr.level: must be NULL or a single number"),
    # the settings, in the library's words
    list(quote(tarvel(p, r_start = 1)), "^r_start = 1: must be 2 \\.\\.\\. k_start \\(10\\)$"),
    list(quote(tarvel(p, r_start = 11)), "^r_start = 11: must be 2 \\.\\.\\. k_start \\(10\\)$"),
    list(quote(tarvel(p, r_start = 12, k_start = 11)), "^r_start = 12: must be 2 \\.\\.\\. k_start \\(11\\)$"),
    list(quote(tarvel(p, r_start = 2.5)), "^r_start = 2.5: must be a whole number"),
    list(quote(tarvel(p, r_start = c(2, 3))), "^r_start: must be a single whole number, not a vector"),
    list(quote(tarvel(p, r_start = "3")), "^r_start: must be a single whole number"),
    list(quote(tarvel(p, r_start = TRUE)), "^r_start: must be a single whole number"),
    list(quote(tarvel(p, r_start = NA)), "^r_start: must be a single whole number"),
    list(quote(tarvel(p, r_start = NA_real_)), "^r_start: must be a whole number, not NA"),
    list(quote(tarvel(p, k_start = 2)), "^k_start = 2: must be 3 \\.\\.\\. 1000$"),
    list(quote(tarvel(p, k_start = 1001)), "^k_start = 1001: must be 3 \\.\\.\\. 1000$"),
    list(quote(tarvel(p, k_limit = 1001)), "^k_limit = 1001: must be -2147483648 \\.\\.\\. 1000$"),
    list(quote(tarvel(p, rise_tolerance = -1)), "^rise_tolerance = -1: must be 0 \\.\\.\\. 2147483647$"),
    list(quote(tarvel(p, patience = 2^31)), "^patience = 2147483648: must be -2147483648 \\.\\.\\. 2147483647$"),
    list(quote(tarvel(p, patience = -1e20)), "^patience = -100000000000000000000: must be"),
    list(quote(tarvel(p, patience = Inf)), "^patience = inf: must be a whole number"),
    list(quote(tarvel(p, criterion = "exact")), "^criterion = \"exact\": must be \"approx\" or \"direct\"$"),
    list(quote(tarvel(p, criterion = 1)), "^criterion: must be a single string"),
    list(quote(tarvel(p, criterion = c("approx", "direct"))), "^criterion: must be a single string"),
    list(quote(tarvel(p, heights = NA_character_)), "^heights: must be a single string"),
    list(quote(tarvel(p, heights = "Raw")), "^heights = \"Raw\": must be \"smoothed\" or \"raw\"$"),
    # qvalues() and lfdr()
    list(quote(qvalues(p, pi0 = 0)), "^pi0 = 0: must be in \\(0, 1\\]"),
    list(quote(qvalues(p, pi0 = 1 + 2^-52)), "^pi0 = 1.0000000000000002: must be in \\(0, 1\\]"),
    list(quote(qvalues(p, pi0 = NA)), "^pi0: must be NULL or a single number"),
    list(quote(qvalues(p, pi0 = "1")), "^pi0: must be NULL or a single number"),
    list(quote(qvalues(c(0.1, 7), pi0 = 1)), "^p\\[2\\] = 7: must be in \\[0, 1\\]"),
    list(quote(qvalues(p, pi0 = 0.5, k_start = 12)), "^k_start: settings of the fit, but pi0 is given"),
    list(quote(qvalues(p, NULL, 12)), "must be named"),
    list(quote(qvalues(p, k_begin = 12)), "^unknown setting \"k_begin\": must be r_start, k_start"),
    list(quote(lfdr(p, critrion = "direct")), "^unknown setting \"critrion\": must be r_start, k_start"),
    list(quote(lfdr(p, k_start = 12, k_start = 14)), "^k_start: given twice"),
    list(quote(lfdr(p, r_start = 1)), "^r_start = 1: must be 2"),
    list(quote(lfdr(c(0.2, 0.3, -0.1))), "^p\\[3\\] = -0\\.1[0-9]*: must be in \\[0, 1\\]"),
    # pi0()
    list(quote(pi0(c(0.5, 1.5))), "^x\\[2\\] = 1.5: must be in \\[0, 1\\]"),
    list(quote(pi0(p, k_start = 2)), "^k_start = 2: must be 3"),
    list(quote(pi0(p, quiet = NA)), "^quiet: must be TRUE or FALSE"))
  for (case in cases) {
    label <- deparse(case[[1L]])
    err <- tryCatch(suppressWarnings(eval(case[[1L]])), error = identity)
    expect_s3_class(err, "tarvel_error")
    expect_match(conditionMessage(err), case[[2L]], label = label)
  }
})

test_that("the fit has the command line's figures, bit for bit", {
  cli <- env_path("TARVEL_CLI")
  example <- env_path("TARVEL_EXAMPLE")
  p <- example_pvalues()
  # the top hits of the example, below 0.2, for a truncated sample
  top <- tempfile("tarvel-top", fileext = ".txt")
  on.exit(unlink(top))
  writeLines(sprintf("%.17g", p[p <= 0.2]), top)
  runs <- list(
    list(flags = character(0), args = list()),
    list(flags = c("--k-start", "14", "--criterion", "direct"), args = list(k_start = 14, criterion = "direct")),
    list(flags = c("--q-values", "adaptive"), args = list(q_values = "adaptive")),
    list(flags = c("--q-values", "bh"), args = list(q_values = "bh")),
    list(flags = c("--truncated-at", "0.2"), args = list(truncated.at = 0.2), file = top),
    list(flags = c("--pi0", "0.7"), args = list(pi0 = 0.7)),
    list(flags = c("--null", "empirical"), args = list(null = "empirical")),
    list(flags = c("--null", "empirical", "--pi0", "0.7"), args = list(null = "empirical", pi0 = 0.7)))
  for (run in runs) {
    flags <- run$flags
    file <- if (is.null(run$file)) example else run$file
    json <- paste(system2(cli, c(flags, "--fdr", "0.05", "--json", shQuote(file)), stdout = TRUE,
                          stderr = FALSE), collapse = "")
    x <- if (is.null(run$file)) p else p[p <= 0.2]
    fit <- suppressWarnings(do.call(tarvel, c(list(x, fdr.level = 0.05), run$args)))
    label <- paste(c("flags:", flags), collapse = " ")
    expect_identical(fit$pi0.q.reason, sub('.*"pi0_q_reason": *"([^"]*)".*', "\\1", json), label = label)
    expect_identical(fit$r, as.integer(json_number(json, "r")), label = label)
    expect_identical(fit$k, as.integer(json_number(json, "k")), label = label)
    for (field in c("pi0", "pi0_raw", "pi0_se", "rmse", "mse", "pi0_q", "largest_p"))
      expect_identical(fit[[chartr("_", ".", field)]], json_number(json, field),
                       label = paste(label, field))
    # The null used, and its estimate: a number, or null in JSON and NA here.
    used <- sub('.*"used": *"([a-z]+)".*', "\\1", json)
    expect_identical(fit$null$used, used, label = label)
    setting <- if (is.null(run$args$null)) "theoretical" else run$args$null
    expect_identical(fit$settings$null, setting, label = label)
    expect_true(used == "theoretical" || setting == "empirical", label = label)
    for (field in c("sides", "centre", "centre_se", "spread", "spread_se")) {
      shown <- sub(sprintf('.*"%s": *([^,}]+).*', field), "\\1", json)
      want <- if (shown == "null") NA else exact_doubles(shown)
      expect_identical(as.double(fit$null[[field]]), as.double(want), label = paste(label, field))
    }
    expect_identical(fit$discoveries, as.integer(json_number(json, "discoveries")), label = label)
    expect_identical(fit$discoveries, sum(fit$significant))
    expect_identical(fit$n, as.integer(json_number(json, "n")), label = label)
    if (!is.null(run$file)) expect_identical(fit$truncated.at, json_number(json, "truncated_at"), label = label)
  }
})

test_that("the q-values and the local FDR are the command line's, value for value", {
  cli <- env_path("TARVEL_CLI")
  p <- mixed_sample(3000L)
  p[c(5L, 17L)] <- NA
  dir <- tempfile("tarvel-annotate")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  input <- file.path(dir, "p.csv")
  output <- file.path(dir, "annotated.csv")
  # Every double written with 17 digits reads back as itself.
  writeLines(c("p", ifelse(is.na(p), "NA", sprintf("%.17g", p))), input)
  # Under either null, at the fit's pi0 and at a given one.
  for (null in c("theoretical", "empirical")) for (given in list(NULL, 0.8)) {
    flags <- c("--column", "p", "--null", null, if (!is.null(given)) c("--pi0", format(given)))
    status <- system2(cli, c(flags, "--annotate", shQuote(output), shQuote(input)), stdout = FALSE,
                      stderr = FALSE)
    expect_identical(status, 0L)
    annotated <- read.csv(output, colClasses = "character")
    fit <- suppressWarnings(tarvel(p, null = null, pi0 = given))
    label <- paste(flags, collapse = " ")
    expect_identical(fit$qvalues, exact_doubles(annotated$q_value), label = label)
    expect_identical(fit$lfdr, exact_doubles(annotated$lfdr), label = label)
    expect_identical(suppressWarnings(qvalues(p, pi0 = given, null = null)), fit$qvalues, label = label)
  }
})

test_that("q-values agree with qvalue's for the same pi0", {
  skip_if_not_installed("qvalue")
  for (n in c(500L, 5000L)) {
    p <- mixed_sample(n)
    p[c(3L, 40L)] <- NA
    fit <- suppressWarnings(tarvel(p))
    peer <- qvalue::qvalue(p, pi0 = fit$pi0.q)$qvalues
    expect_equal(fit$qvalues, peer, tolerance = 1e-13, label = sprintf("safe q-values, n = %d", n))
    for (pi0 in c(1, 0.73, fit$pi0))
      expect_equal(qvalues(p, pi0 = pi0), qvalue::qvalue(p, pi0 = pi0)$qvalues, tolerance = 1e-13,
                   label = sprintf("pi0 = %g, n = %d", pi0, n))
  }
  p <- mixed_sample(800L)
  expect_equal(qvalues(p, pi0 = 1), p.adjust(p, "BH"), tolerance = 1e-13)
})

test_that("the per-value results are aligned with p, NA where p is missing", {
  p <- mixed_sample(2500L)
  names(p) <- sprintf("g%04d", seq_along(p))
  holes <- c(1L, 100L, 2500L)
  gappy <- p
  gappy[holes[1:2]] <- NA
  gappy[holes[3]] <- NaN
  clean <- tarvel(p[-holes], fdr.level = 0.1)
  fit <- tarvel(gappy, fdr.level = 0.1)
  expect_identical(fit[c("r", "k", "pi0", "pi0.se", "pi0.q")], clean[c("r", "k", "pi0", "pi0.se", "pi0.q")])
  expect_identical(fit$n, 2497L)
  expect_identical(fit$n.missing, 3L)
  for (field in c("qvalues", "lfdr", "significant")) {
    v <- fit[[field]]
    expect_identical(names(v), names(p), label = field)
    expect_true(all(is.na(v[holes])), label = field)
    if (is.double(v)) expect_false(any(is.nan(v[holes])), label = paste(field, "(NA, not NaN)"))
    expect_identical(unname(v[-holes]), unname(clean[[field]]), label = field)
  }
  expect_identical(fit$pvalues, gappy)
  expect_identical(qvalues(gappy), fit$qvalues)
  expect_identical(lfdr(gappy), fit$lfdr)
  # a column of a data frame or a matrix, by name or number
  frame <- data.frame(id = seq_along(gappy), p = unname(gappy))
  expect_identical(unname(tarvel(frame, column = "p")$qvalues), unname(fit$qvalues))
  expect_identical(tarvel(as.matrix(frame), column = 2)$lfdr, unname(fit$lfdr))
  # integers are p-values too
  counts <- rep(c(0L, 1L), c(400L, 800L))
  expect_identical(suppressWarnings(tarvel(counts))[c("pi0", "qvalues")],
                   suppressWarnings(tarvel(as.double(counts)))[c("pi0", "qvalues")])
})

test_that("the fit's warnings are R warnings of class tarvel_warning", {
  # The value and the conditions of a call, with its warnings muffled.
  warned <- function(expr) {
    seen <- list()
    value <- withCallingHandlers(expr, warning = function(w) {
      seen[[length(seen) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })
    list(value = value, warnings = seen)
  }
  few <- mixed_sample(200L)
  got <- warned(tarvel(few))
  fit <- got$value
  seen <- got$warnings
  expect_true(all(vapply(seen, inherits, NA, "tarvel_warning")))
  expect_identical(vapply(seen, `[[`, "", "name"), names(fit$warnings))
  expect_true("few_values" %in% names(fit$warnings))
  expect_identical(vapply(seen, conditionMessage, ""), unname(fit$warnings))
  expect_identical(fit$pi0.q, 1)
  expect_match(fit$pi0.q.reason, "fewer than 1000 values")
  ones <- c(runif(3000), rep(1, 400))
  expect_true("many_ones" %in% vapply(warned(tarvel(ones))$warnings, `[[`, "", "name"))
  expect_warning(qvalues(few), "fewer than 1000", class = "tarvel_warning")
  # Strong alternatives: weak ones among many (as in mixed_sample) reach the
  # region the null is estimated from and read as a wider null.
  set.seed(20250101)
  expect_silent(clean <- tarvel(c(runif(4000), rbeta(1000, 0.1, 50))))
  expect_length(clean$warnings, 0L)
  expect_true(is.na(clean$pi0.q.reason) || is.character(clean$pi0.q.reason))
})

test_that("the settings reach the library, and a negative patience keeps the start", {
  p <- mixed_sample(4000L)
  start <- tarvel(p, r_start = 3, k_start = 12, patience = -1)
  expect_identical(c(start$r, start$k), c(3L, 12L))
  expect_identical(start$settings, modifyList(tarvel_settings(), list(r_start = 3L, k_start = 12L,
                                                                      patience = -1L)))
  # k_start is set before r_start, so a pair above the defaults is taken
  # whichever order the arguments come in.
  expect_identical(tarvel(p, r_start = 15, k_start = 20, patience = -1)[c("r", "k")], list(r = 15L, k = 20L))
  expect_identical(tarvel(p, null = "empirical")$settings$null, "empirical")
  expect_error(tarvel(p, null = "estimated"), 'null = "estimated": must be "empirical" or "theoretical"',
               class = "tarvel_error")
  expect_error(tarvel(p, null = 1), "null: must be a single string", class = "tarvel_error")
  expect_identical(pi0(p, null = "empirical")$settings$null, "empirical")
  defaults <- tarvel(p)
  expect_identical(defaults$settings, .Call(tarvel:::C_settings, NULL))
})

test_that("print and summary report the fit and the qvalue-style counts", {
  p <- mixed_sample(5000L)
  p[7L] <- NA
  fit <- suppressWarnings(tarvel(p, fdr.level = 0.05))
  out <- capture.output(print(fit))
  expect_true(any(grepl(sprintf("at r = %d, k = %d", fit$r, fit$k), out, fixed = TRUE)))
  expect_true(any(grepl(sprintf("rmse:      %s (the search's criterion)", format(fit$rmse, digits = 4L)), out,
                        fixed = TRUE)))
  expect_true(any(grepl("^null: +theoretical \\(estimate: ", out)))
  expect_identical(summary(fit)$null, fit$null)
  expect_true(any(grepl(sprintf("%d discoveries", fit$discoveries), out, fixed = TRUE)))
  s <- summary(fit)
  cuts <- c(0.0001, 0.001, 0.01, 0.025, 0.05, 0.1, 1)
  expect_identical(colnames(s$counts), paste0("<", cuts))
  plain <- rbind(vapply(cuts, function(cut) sum(p < cut, na.rm = TRUE), 0L),
                 vapply(cuts, function(cut) sum(fit$qvalues < cut, na.rm = TRUE), 0L),
                 vapply(cuts, function(cut) sum(fit$lfdr < cut, na.rm = TRUE), 0L))
  expect_identical(unname(s$counts), unname(plain))
  expect_identical(rownames(s$counts), c("p-value", "q-value", "local FDR"))
  expect_output(print(s), "Cumulative number of significant calls")
  skip_if_not_installed("qvalue")
  peer <- qvalue::qvalue(p, pi0 = fit$pi0.q)
  peer_out <- capture.output(summary(peer))
  expect_true(any(grepl(paste(s$counts["p-value", ], collapse = " +"), peer_out)))
})

test_that("plot and hist draw without printing", {
  fit <- suppressWarnings(tarvel(mixed_sample(5000L)))
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  on.exit({
    grDevices::dev.off()
    unlink(file)
  })
  expect_silent(plot(fit))
  expect_silent(h <- hist(fit, breaks = 25))
  expect_s3_class(h, "histogram")
  expect_length(h$counts, 25L)
  expect_silent(plot(fit, rng = c(0, 1e-12)))
  # a path of one pair, and a truncated sample
  # (the fits' own warnings, of the null, are not what is tested here)
  start <- suppressWarnings(tarvel(mixed_sample(5000L), patience = -1))
  expect_silent(plot(start))
  top <- mixed_sample(20000L)
  truncated <- suppressWarnings(tarvel(top[top <= 0.3], truncated.at = 0.3))
  expect_silent(plot(truncated))
  empirical <- suppressWarnings(tarvel(top, null = "empirical"))
  expect_silent(hist(empirical))
})

test_that("print shows at most a few lines of a call that holds the p-values", {
  p <- mixed_sample(3000L)
  out <- capture.output(print(do.call(tarvel, list(p))))
  expect_lt(length(out), 17L)
  expect_true("..." %in% out)
})
