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
  cat(sprintf("p-values:  %s used, %s missing\n", format(x$n), format(x$n.missing)))
  cat(sprintf("q-values:  with pi0 = %s%s\n", fmt(x$pi0.q, d),
              if (is.na(x$pi0.q.reason)) "" else sprintf(" (%s)", x$pi0.q.reason)))
  if (!is.null(x$fdr.level))
    cat(sprintf("FDR level: %s: %s discoveries%s\n", format(x$fdr.level), format(x$discoveries),
                if (is.na(x$largest.p)) "" else sprintf(" (largest p = %s)", fmt(x$largest.p, d))))
  if (length(x$warnings))
    cat("Warnings:\n", paste0("  ", x$warnings, "\n"), sep = "")
  cat("\n")
  invisible(x)
}

# Counts of values below each cut-off: sum(x < cut) for every cut at once,
# from one pass that files each value under the first cut above it.
below_counts <- function(x, cuts) {
  cells <- findInterval(x, cuts) + 1L
  cumsum(tabulate(cells, nbins = length(cuts) + 1L))[seq_along(cuts)]
}

summary.tarvel <- function(object, cuts = c(0.0001, 0.001, 0.01, 0.025, 0.05, 0.1, 1), ...) {
  if (!is.numeric(cuts) || !length(cuts) || anyNA(cuts) || is.unsorted(cuts, strictly = TRUE))
    stop("cuts: must be increasing numbers without missing values", call. = FALSE)
  counts <- rbind("p-value" = below_counts(object$pvalues, cuts),
                  "q-value" = below_counts(object$qvalues, cuts),
                  "local FDR" = below_counts(object$lfdr, cuts))
  colnames(counts) <- paste0("<", cuts)
  keep <- c("call", "pi0", "pi0.se", "r", "k", "n", "n.missing", "pi0.q", "pi0.q.reason",
            "fdr.level", "discoveries", "largest.p", "warnings")
  structure(c(object[intersect(keep, names(object))], list(counts = counts)),
            class = "summary.tarvel")
}

print.summary.tarvel <- function(x, digits = getOption("digits"), ...) {
  print.tarvel(x, digits = digits)
  cat("Cumulative number of significant calls:\n\n")
  print(x$counts)
  cat("\n")
  invisible(x)
}

# The two densities of a fit at `grid`: the fit is made again from the
# p-values and the settings it was made with (the same bits).
fit_densities <- function(x, grid) {
  res <- .Call(C_fit, x$pvalues, x$settings, c(FALSE, FALSE), grid, NULL)
  res <- checked(res, sys.call(-1L))
  list(bernstein = res$density_bernstein, lfdr = res$density_lfdr)
}

# At most about `most` positions of 1 .. n, evenly spread, first and last
# included: enough for a line through a monotone curve.
thinned <- function(n, most = 2000L) {
  if (n <= most) return(seq_len(n))
  unique(round(seq(1, n, length.out = most)))
}

hist.tarvel <- function(x, breaks = 20L, main = "p-value density", xlab = "p-value", ...) {
  if (!is.numeric(breaks) || length(breaks) != 1L || is.na(breaks) || breaks < 1)
    stop("breaks: must be a number of cells of [0, 1]", call. = FALSE)
  p <- x$pvalues[!is.na(x$pvalues)]
  h <- graphics::hist(p, breaks = seq(0, 1, length.out = round(breaks) + 1L), plot = FALSE)
  grid <- seq(0, 1, length.out = 201L)
  d <- fit_densities(x, grid)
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

plot.tarvel <- function(x, rng = c(0, 0.1), ...) {
  if (!is.numeric(rng) || length(rng) != 2L || anyNA(rng) || rng[1L] > rng[2L])
    stop("rng: must be two increasing q-values", call. = FALSE)
  old <- graphics::par(mfrow = c(2L, 2L))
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
  invisible(x)
}
