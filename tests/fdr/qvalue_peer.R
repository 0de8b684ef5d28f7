# The q-values of tarvel_qvalues against R's qvalue with the same pi0 given,
# and at pi0 = 1 against p.adjust(p, "BH"), to within 1e-12 relative, on
# seeded samples with ties, exact 0 and 1 and missing values.  Missing
# values must stay missing at their positions (qvalue leaves them out of m
# as the library does, and gives NA there).
#
#   Rscript tests/fdr/qvalue_peer.R path/to/fdr_qvalues_driver
#
# Exits with status 1 when any value differs.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 1L) stop("usage: Rscript qvalue_peer.R path/to/fdr_qvalues_driver")
driver <- normalizePath(args[[1L]], mustWork = TRUE)
options(warn = 2L)  # a value the driver wrote that is not a number is an error
suppressPackageStartupMessages(library(qvalue))

tolerance <- 1e-12

# The library's q-values of p at pi0, through the driver.
library_qvalues <- function(p, pi0) {
  input <- tempfile()
  output <- tempfile()
  on.exit(unlink(c(input, output)))
  writeLines(ifelse(is.na(p), "NA", sprintf("%.17g", p)), input)
  status <- system2(driver, sprintf("%.17g", pi0), stdin = input, stdout = output)
  if (!identical(status, 0L)) stop(sprintf("the driver failed with status %s", format(status)))
  lines <- readLines(output)
  q <- rep(NA_real_, length(lines))
  q[lines != "NA"] <- as.numeric(lines[lines != "NA"])
  if (length(q) != length(p)) stop(sprintf("the driver wrote %d values for %d", length(q), length(p)))
  q
}

failures <- 0L
compared <- 0L

check <- function(label, q, want, p) {
  if (!identical(is.na(q), is.na(p))) {
    cat(sprintf("FAIL %s: missing values at other positions than in p\n", label))
    failures <<- failures + 1L
    return(invisible())
  }
  keep <- !is.na(p)
  bad <- which(abs(q[keep] - want[keep]) > tolerance * abs(want[keep]))
  compared <<- compared + sum(keep)
  if (length(bad) > 0L) {
    i <- which(keep)[bad[1L]]
    cat(sprintf("FAIL %s: %d values differ; first at %d: p = %.17g, library %.17g, peer %.17g\n",
                label, length(bad), i, p[i], q[i], want[i]))
    failures <<- failures + 1L
  }
}

set.seed(20240611)
mixed <- function(n) c(runif(round(0.7 * n)), rbeta(n - round(0.7 * n), 0.3, 8))[sample.int(n)]
with_missing <- function(p, share) {
  p[sample.int(length(p), max(1L, round(share * length(p))))] <- NA
  p
}

samples <- list(
  "mixed, 1000" = mixed(1000),
  "mixed with missing values, 1000" = with_missing(mixed(1000), 0.03),
  "ties at 2 digits, exact 0 and 1, missing values" =
    with_missing(c(round(mixed(1500), 2), rep(0, 20), rep(1, 80)), 0.02),
  "ties at 4 digits, 30000, missing values" = with_missing(round(mixed(30000), 4), 0.01),
  "continuous, 30000" = mixed(30000),
  "a third exactly 1" = c(mixed(2000), rep(1, 1000))[sample.int(3000)],
  "one value" = 0.03,
  "two equal values" = c(0.2, 0.2),
  "one value among missing ones" = c(NA, 0.4, NA)
)
levels <- c(1, 0.9, 0.5, 0.2137, 0.01)

for (name in names(samples)) {
  p <- samples[[name]]
  for (pi0 in levels) {
    q <- library_qvalues(p, pi0)
    want <- qvalue(p, pi0 = pi0, lfdr.out = FALSE)$qvalues
    check(sprintf("%s, pi0 = %g, qvalue", name, pi0), q, want, p)
    if (pi0 == 1) check(sprintf("%s, BH", name), q, p.adjust(p, "BH"), p)
  }
}

cat(sprintf("q-values against qvalue and p.adjust: %d values compared, %d failures\n", compared, failures))
if (failures > 0L) quit(status = 1L)
