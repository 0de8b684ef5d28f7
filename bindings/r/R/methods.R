# print, summary, plot and hist of a "tarvel" fit.

fmt <- function(x, digits) {
  if (is.null(x) || length(x) != 1L || is.na(x)) return("NA")
  format(x, digits = digits)
}

print.tarvel <- function(x, digits = getOption("digits"), ...) {
  d <- max(3L, digits - 3L)
  # At most four lines of the call: do.call() puts the p-values themselves
  # into it.
  call <- deparse(x$call, nlines = 5L)
  if (length(call) > 4L) call <- c(call[1:4], "...")
  cat("\nCall:\n", paste(call, collapse = "\n"), "\n\n", sep = "")
  cat(sprintf("pi0:       %s (standard error %s), at r = %d, k = %d\n", fmt(x$pi0, d),
              fmt(x$pi0.se, d), x$r, x$k))
  cat(sprintf("rmse:      %s (the search's criterion)\n", fmt(x$rmse, d)))
  if (!is.null(x$null))
    cat(sprintf("null:      %s (estimate: %s)%s\n", x$null$used, null_text(x$null, d),
                if (identical(x$settings$null, "empirical") && x$null$used == "theoretical")
                  "; kept under null = \"empirical\": the estimate is neither wider than N(0, 1) nor shifted beyond its uncertainty" else ""))
  cat(sprintf("p-values:  %s used, %s missing%s\n", format(x$n, scientific = FALSE),
              format(x$n.missing, scientific = FALSE), if (is.null(x$tally)) "" else ", from a tally"))
  if (!is.null(x$truncated.at))
    cat(sprintf("truncated at %s: the fit is of p / %s\n", format(x$truncated.at),
                format(x$truncated.at)))
  if (!is.null(x$path))  # a summary of a fit has it too
    cat(sprintf("search:    %d pair%s judged\n", nrow(x$path), if (nrow(x$path) == 1L) "" else "s"))
  cat(sprintf("q-values:  with pi0 = %s%s\n", fmt(x$pi0.q, d),
              if (is.null(x$pi0.q.reason) || is.na(x$pi0.q.reason)) ""
              else sprintf(" (%s)", x$pi0.q.reason)))
  if (!is.null(x$fdr.level))
    cat(sprintf("FDR level: %s: %s discoveries%s\n", format(x$fdr.level), format(x$discoveries),
                if (is.na(x$largest.p)) "" else sprintf(" (largest p = %s)", fmt(x$largest.p, d))))
  if (length(x$warnings))
    cat("Warnings:\n", paste0("  ", x$warnings, "\n"), sep = "")
  cat("\n")
  invisible(x)
}

# The estimate of the null in words: its sides, centre and spread with
# their standard errors, or "none" when the sample gives none.
null_text <- function(null, digits) {
  if (is.na(null$sides)) return("none")
  sprintf("%s-sided, centre %s (se %s), spread %s (se %s)", if (null$sides == 1L) "one" else "two",
          fmt(null$centre, digits), fmt(null$centre_se, digits), fmt(null$spread, digits),
          fmt(null$spread_se, digits))
}

# Counts of values below each cut-off: sum(x < cut) for every cut at once,
# from one pass that files each value under the first cut above it.
below_counts <- function(x, cuts) {
  cells <- findInterval(x, cuts) + 1L
  cumsum(tabulate(cells, nbins = length(cuts) + 1L))[seq_along(cuts)]
}

# A fit of a tally has no per-value results: what needs them says so.
no_values <- function(x, what) {
  if (!is.null(x$tally))
    stop(sprintf("%s: the fit is of a tally, which holds no p-values, q-values or local FDRs; fit the values themselves with tarvel(p) for it",
                 what), call. = FALSE)
}

summary.tarvel <- function(object, cuts = c(0.0001, 0.001, 0.01, 0.025, 0.05, 0.1, 1), ...) {
  if (!is.numeric(cuts) || !length(cuts) || anyNA(cuts) || is.unsorted(cuts, strictly = TRUE))
    stop("cuts: must be increasing numbers without missing values", call. = FALSE)
  keep <- c("call", "pi0", "pi0.se", "rmse", "null", "r", "k", "n", "n.missing", "truncated.at", "path", "q.values",
            "pi0.q", "pi0.q.reason", "fdr.level", "discoveries", "largest.p", "warnings", "tally")
  # A tally's fit: the fit's figures without the counts of significant calls.
  if (!is.null(object$tally))
    return(structure(object[intersect(keep, names(object))], class = "summary.tarvel"))
  counts <- rbind("p-value" = below_counts(object$pvalues, cuts),
                  "q-value" = below_counts(object$qvalues, cuts),
                  "local FDR" = below_counts(object$lfdr, cuts))
  colnames(counts) <- paste0("<", cuts)
  structure(c(object[intersect(keep, names(object))], list(counts = counts)),
            class = "summary.tarvel")
}

print.summary.tarvel <- function(x, digits = getOption("digits"), ...) {
  print.tarvel(x, digits = digits)
  if (is.null(x$counts)) {
    cat("No counts of significant calls: a tally holds no per-value p-values.\n\n")
    return(invisible(x))
  }
  cat("Cumulative number of significant calls:\n\n")
  print(x$counts)
  cat("\n")
  invisible(x)
}

# The two densities of a fit at `grid`, and the sample the fit is of (the
# p-values, divided by the truncation point when there is one and mapped
# through the estimated null under the empirical null, as the library forms
# them): the fit is made again from the p-values, the truncation point and
# the settings it was made with (the same bits).
fit_densities <- function(x, grid) {
  res <- .Call(C_fit, x$pvalues, x$settings, c(FALSE, FALSE), grid, NULL,
               list(truncated_at = x$truncated.at, fitted = TRUE))
  res <- checked(res, sys.call(-1L))
  list(bernstein = res$density_bernstein, lfdr = res$density_lfdr, fitted = res$fitted)
}

# At most about `most` positions of 1 .. n, evenly spread, first and last
# included: enough for a line through a monotone curve.
thinned <- function(n, most = 2000L) {
  if (n <= most) return(seq_len(n))
  unique(round(seq(1, n, length.out = most)))
}

hist.tarvel <- function(x, breaks = 20L, main = "p-value density", xlab = NULL, ...) {
  if (!is.numeric(breaks) || length(breaks) != 1L || is.na(breaks) || breaks < 1)
    stop("breaks: must be a number of cells of [0, 1]", call. = FALSE)
  no_values(x, "hist")
  if (is.null(xlab)) {
    xlab <- if (is.null(x$truncated.at)) "p-value" else sprintf("p-value / %s", format(x$truncated.at))
    if (identical(x$null$used, "empirical")) xlab <- paste(xlab, "under the empirical null")
  }
  grid <- seq(0, 1, length.out = 201L)
  d <- fit_densities(x, grid)
  p <- d$fitted
  p <- p[!is.na(p)]
  h <- graphics::hist(p, breaks = seq(0, 1, length.out = round(breaks) + 1L), plot = FALSE)
  top <- max(h$density, d$bernstein, x$pi0, na.rm = TRUE)
  plot(h, freq = FALSE, main = main, xlab = xlab, ylim = c(0, 1.1 * top), col = "grey92",
       border = "grey50", ...)
  graphics::lines(grid, d$bernstein, col = "blue", lwd = 2)
  graphics::lines(grid, d$lfdr, col = "darkgreen", lwd = 1.5, lty = 3)
  graphics::abline(h = x$pi0, col = "red", lty = 2, lwd = 2)
  graphics::legend("topright", bty = "n", lty = c(1, 3, 2), lwd = c(2, 1.5, 2),
                   col = c("blue", "darkgreen", "red"),
                   legend = c(sprintf("Bernstein density (r = %d, k = %d)", x$r, x$k),
                              "density of the local FDR",
                              sprintf("pi0 = %s", format(x$pi0, digits = 3))))
  invisible(h)
}

# The search's diagnostics: its criterion (the estimated mean squared error
# of pi0) against k, one line per r, with the chosen pair marked.  A pair the
# search judged twice is drawn once; the axis is logarithmic when every
# criterion is positive.
plot_path <- function(x) {
  path <- unique(x$path[is.finite(x$path$criterion), c("r", "k", "criterion")])
  if (!nrow(path)) {
    graphics::plot.new()
    graphics::title(main = "no finite criterion on the search's path")
    return(invisible())
  }
  positive <- all(path$criterion > 0)
  rs <- sort(unique(path$r))
  chosen <- path[path$r == x$r & path$k == x$k, , drop = FALSE]
  plot(range(path$k), range(path$criterion), type = "n", log = if (positive) "y" else "",
       xlab = "k", ylab = "criterion (estimated MSE of pi0)",
       main = sprintf("the search: %d pairs judged", nrow(x$path)))
  for (i in seq_along(rs)) {
    line <- path[path$r == rs[i], , drop = FALSE]
    line <- line[order(line$k), , drop = FALSE]
    graphics::lines(line$k, line$criterion, type = "o", pch = 20, cex = 0.7, col = i)
  }
  if (nrow(chosen))
    graphics::points(chosen$k[1L], chosen$criterion[1L], pch = 1, cex = 2, lwd = 2, col = "red")
  shown <- if (length(rs) > 8L) rs[unique(round(seq(1, length(rs), length.out = 8L)))] else rs
  graphics::legend("topright", bty = "n", cex = 0.7, lty = 1, col = match(shown, rs),
                   legend = c(sprintf("r = %d", shown)), title = sprintf("chosen: r = %d, k = %d", x$r, x$k))
  invisible()
}

plot.tarvel <- function(x, rng = c(0, 0.1), ...) {
  if (!is.numeric(rng) || length(rng) != 2L || anyNA(rng) || rng[1L] > rng[2L])
    stop("rng: must be two increasing q-values", call. = FALSE)
  no_values(x, "plot")
  old <- graphics::par(mfrow = c(2L, 3L))
  on.exit(graphics::par(old))
  hist.tarvel(x, ...)
  # q-values and the local FDR do not decrease with p, so the sorted vectors
  # are aligned with the sorted p-values.
  p <- sort(x$pvalues)
  q <- sort(x$qvalues)
  lfdr <- sort(x$lfdr)
  if (length(q) && min(q) > rng[2L]) rng <- c(min(q), stats::quantile(q, 0.1, names = FALSE))
  inside <- which(q >= rng[1L] & q <= rng[2L])
  shown <- inside[thinned(length(inside))]
  if (length(shown)) {
    plot(p[shown], q[shown], type = "l", xlab = "p-value", ylab = "q-value",
         main = "q-values against p-values")
    plot(q[shown], shown, type = "s", xlab = "q-value cut-off", ylab = "significant tests",
         main = "discoveries against the q cut-off")
  } else {
    graphics::plot.new()
    graphics::title(main = "no q-values in the range")
    graphics::plot.new()
  }
  all <- thinned(length(p))
  plot(p[all], lfdr[all], type = "l", xlab = "p-value", ylab = "local FDR", ylim = c(0, 1),
       main = "local FDR against p-values")
  plot_path(x)
  invisible(x)
}

# One row per p-value: the p-value, its q-value and its local FDR (columns
# p, q_value, lfdr, and significant with an FDR level), the row names those
# of the p-values.
as.data.frame.tarvel <- function(x, row.names = NULL, optional = FALSE, ...) {
  no_values(x, "as.data.frame")
  out <- data.frame(p = unname(x$pvalues), q_value = unname(x$qvalues), lfdr = unname(x$lfdr))
  if (!is.null(x$significant)) out$significant <- unname(x$significant)
  ids <- if (is.null(row.names)) names(x$pvalues) else row.names
  if (!is.null(ids)) rownames(out) <- ids
  out
}
