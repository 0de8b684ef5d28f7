# tarvel_adjust against R's p.adjust for every method, on 2000 seeded
# samples of 1 to 500 values and four of 5000: uniform, with strong signals,
# rounded into ties, with exact 0 and 1, with long runs of one value, each
# with some missing values.  Every value must agree to 1e-12 relative, and
# missing values must stay at their positions; the count of values that
# differ at all (in the last bits: R's Hommel takes minima of rounded terms)
# is printed.
#
#   Rscript tests/fdr/adjust_peer.R path/to/fdr_adjust_driver
#
# Exits with status 1 when any value differs by more.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 1L) stop("usage: Rscript adjust_peer.R path/to/fdr_adjust_driver")
driver <- normalizePath(args[[1L]], mustWork = TRUE)
options(warn = 2L)

tolerance <- 1e-12
set.seed(20261227)
draw <- function(n) {
  shape <- sample(0:4, 1L)
  u <- runif(n)
  if (shape >= 1L) {
    s <- runif(n) < 0.3
    u[s] <- u[s]^(4 + 10 * shape)
  }
  if (shape == 2L) u <- round(u * 50) / 50
  if (shape == 3L) {
    s <- runif(n) < 0.1
    u[s] <- sample(c(0, 1), sum(s), replace = TRUE)
  }
  if (shape == 4L) u[runif(n) < 0.4] <- 0.125
  u[runif(n) < 0.02] <- NA
  u
}
samples <- c(lapply(sample.int(500L, 2000L, replace = TRUE), draw), lapply(rep(5000L, 4L), draw))

# The library's adjusted values of every sample by one method, through the
# driver in one call.
library_adjust <- function(method) {
  input <- tempfile()
  output <- tempfile()
  on.exit(unlink(c(input, output)))
  writeLines(unlist(lapply(samples, function(p) c(ifelse(is.na(p), "NA", sprintf("%.17g", p)), "end"))), input)
  status <- system2(driver, c(method, "0.05"), stdin = input, stdout = output)
  if (!identical(status, 0L)) stop(sprintf("the driver failed with status %s", format(status)))
  lines <- readLines(output)
  ends <- which(lines == "end")
  if (length(ends) != length(samples)) stop("the driver wrote another number of samples")
  starts <- c(1L, head(ends, -1L) + 1L)
  mapply(function(a, b) {
    x <- if (b > a) lines[a:(b - 1L)] else character(0)
    v <- rep(NA_real_, length(x))
    v[x != "NA"] <- as.numeric(x[x != "NA"])
    v
  }, starts, ends, SIMPLIFY = FALSE)
}

failures <- 0L
compared <- 0L
differ <- 0L
for (method in c("holm", "hochberg", "hommel", "bonferroni", "BH", "BY")) {
  got <- library_adjust(method)
  for (k in seq_along(samples)) {
    p <- samples[[k]]
    want <- p.adjust(p, method)
    q <- got[[k]]
    if (length(q) != length(p) || !identical(is.na(q), is.na(p))) {
      cat(sprintf("FAIL %s, sample %d: missing values elsewhere than in p\n", method, k))
      failures <- failures + 1L
      next
    }
    keep <- !is.na(p)
    compared <- compared + sum(keep)
    differ <- differ + sum(q[keep] != want[keep])
    bad <- which(abs(q[keep] - want[keep]) > tolerance * abs(want[keep]))
    if (length(bad) > 0L) {
      i <- which(keep)[bad[1L]]
      cat(sprintf("FAIL %s, sample %d: %d values differ; first at %d: p = %.17g, library %.17g, R %.17g\n",
                  method, k, length(bad), i, p[i], q[i], want[i]))
      failures <- failures + 1L
    }
  }
}
cat(sprintf("adjusted p-values against p.adjust: %d values compared, %d differ in bits, %d failures\n",
            compared, differ, failures))
if (failures > 0L) quit(status = 1L)
