# The R host of the cross-host comparison: fits the native doubles of a file
# with tarvel() and writes, as JSON (17 significant digits, null for
# missing), what the C host (fit_driver.c) writes: r, k, pi0, its standard
# error, the criterion's root, the estimate of the null, the q-values and the
# local FDR, and for the requested ITEMS the pi0 of each q-value mode
# (modes), the q-values and local FDR at a given pi0 (given), the adjusted
# p-values of one method (adjusted), the search's path (path), the fit of
# tallies (tally) and the fit with the empirical null (empirical).
#
#   Rscript host_r.R FILE GIVEN_PI0 METHOD ALPHA ITEMS
args <- commandArgs(trailingOnly = TRUE)
path <- args[[1L]]
given <- as.numeric(args[[2L]])
method <- args[[3L]]
alpha <- as.numeric(args[[4L]])
items <- if (length(args) >= 5L) strsplit(args[[5L]], ",", fixed = TRUE)[[1L]] else character()
p <- readBin(path, what = "double", n = file.size(path) / 8, size = 8, endian = "little")
fit <- suppressWarnings(tarvel::tarvel(p))
num <- function(x) ifelse(is.na(x), "null", sprintf("%.17g", x))
arr <- function(x) paste0("[", paste(num(x), collapse = ", "), "]")
ints <- function(x) paste0("[", paste(sprintf("%d", as.integer(x)), collapse = ", "), "]")
# r to the null's estimate, as members of an object (sides 0 when the sample
# gives no estimate).
figures <- function(f) {
  null <- f$null
  sprintf(paste0('"r": %d, "k": %d, "pi0": %s, "pi0_se": %s, "rmse": %s, "null": {"used": "%s", ',
                 '"sides": %d, "centre": %s, "centre_se": %s, "spread": %s, "spread_se": %s}'),
          as.integer(f$r), as.integer(f$k), num(f$pi0), num(f$pi0.se), num(f$rmse), null$used,
          if (is.na(null$sides)) 0L else as.integer(null$sides), num(null$centre), num(null$centre_se),
          num(null$spread), num(null$spread_se))
}
out <- sprintf('{%s, "qvalues": %s, "lfdr": %s', figures(fit), arr(unname(fit$qvalues)),
               arr(unname(fit$lfdr)))
if ("modes" %in% items) {
  modes <- c("safe", "adaptive", "bh")
  pi0q <- vapply(modes, function(m) suppressWarnings(tarvel::tarvel(p, q_values = m))$pi0.q, 0)
  out <- paste0(out, sprintf(',\n"pi0_q": {%s}',
                             paste(sprintf('"%s": %s', modes, num(pi0q)), collapse = ", ")))
}
if ("given" %in% items) {
  at <- suppressWarnings(tarvel::tarvel(p, pi0 = given))
  out <- paste0(out, sprintf(',\n"given": {"pi0": %s, "qvalues": %s, "lfdr": %s}', num(at$pi0.q),
                             arr(unname(at$qvalues)), arr(unname(at$lfdr))))
}
if ("adjusted" %in% items) {
  adj <- tarvel::tarvel_adjust(p, method = method, alpha = alpha)
  out <- paste0(out, sprintf(',\n"adjusted": {"method": "%s", "alpha": %s, "values": %s}', method,
                             num(alpha), arr(unname(adj))))
}
if ("path" %in% items) {
  out <- paste0(out, sprintf(',\n"path": {"r": %s, "k": %s, "criterion": %s}', ints(fit$path$r),
                             ints(fit$path$k), arr(fit$path$criterion)))
}
tally_fit <- function(t) {
  f <- suppressWarnings(tarvel::tarvel(t))
  sprintf('{"r": %d, "k": %d, "pi0": %s, "pi0_se": %s, "rmse": %s, "pi0_q": %s, "n": %.0f, "n_missing": %.0f}',
          as.integer(f$r), as.integer(f$k), num(f$pi0), num(f$pi0.se), num(f$rmse), num(f$pi0.q),
          as.numeric(tarvel::tarvel_tally_n(t)), as.numeric(tarvel::tarvel_tally_n_missing(t)))
}
if ("tally" %in% items) {
  # The values in three pieces (thirds), merged, written and fitted; then
  # the command line's tallies of the same thirds, read back.
  n <- length(p)
  cut <- c(0, n %/% 3, (2 * n) %/% 3, n)
  parts <- lapply(1:3, function(i) {
    tarvel::tarvel_tally_add(tarvel::tarvel_tally(key = "p"), p[seq_len(cut[i + 1] - cut[i]) + cut[i]])
  })
  whole <- tarvel::tarvel_tally_merge(parts[[1]], parts[[2]], parts[[3]])
  tarvel::tarvel_tally_write(whole, paste0(path, ".r.tally"))
  read <- tarvel::tarvel_tally_read(paste0(path, ".cli.tally"))
  out <- paste0(out, ',\n"tally": ', tally_fit(whole), ',\n"tally_read": ', tally_fit(read[["p"]]))
}
if ("empirical" %in% items) {
  e <- suppressWarnings(tarvel::tarvel(p, null = "empirical"))
  at <- suppressWarnings(tarvel::tarvel(p, null = "empirical", pi0 = given))
  out <- paste0(out, sprintf(',\n"empirical": {%s, "qvalues": %s, "lfdr": %s, "given_qvalues": %s}', figures(e),
                             arr(unname(e$qvalues)), arr(unname(e$lfdr)), arr(unname(at$qvalues))))
}
cat(out, "}\n", sep = "")
