# Writes tests/fdr/empirical_reference.txt: observed and null statistics and
# the p-values of qvalue's empPvals(stat, stat0, pool = TRUE) for them, on
# samples with ties between observed and null statistics and among the
# observed ones, negative values and signed zeros.  The test
# fdr_empirical_test compares tarvel_empirical_pvalues with these values to
# the bit.
#
#   Rscript tests/fdr/empirical_reference.R tests/fdr/empirical_reference.txt
#
# Values are written with 17 significant digits, which read back as the same
# doubles.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 1L) stop("usage: Rscript empirical_reference.R output.txt")
suppressPackageStartupMessages(library(qvalue))

set.seed(20261225)
cases <- list(
  list(name = "ties_observed_and_null", stat = c(1, 1, 2, -5, 3, 0.5),
       null = c(1, 2, 0, 3, 1, 1)),
  list(name = "single_null", stat = c(-1, 0, 1, 2), null = 0),
  list(name = "signed_zeros", stat = c(-0, 0, 1e-300), null = c(0, -0, 1, -1)),
  list(name = "all_equal", stat = rep(2, 5), null = rep(2, 7)),
  list(name = "far_outside", stat = c(-1e300, 1e300, 0), null = rnorm(20)),
  list(name = "rounded_normals", stat = round(rnorm(200, mean = 0.5), 1),
       null = round(rnorm(1000), 1)),
  list(name = "chi_squared", stat = rchisq(300, df = 3, ncp = 1),
       null = rchisq(2000, df = 3))
)

fmt <- function(x) ifelse(is.na(x), "NA", sprintf("%.17g", x))
out <- file(args[[1L]], "w")
writeLines(sprintf("# empPvals of qvalue %s (R %s), pool = TRUE; written by tests/fdr/empirical_reference.R",
                   packageVersion("qvalue"), getRversion()), out)
for (case in cases) {
  p <- empPvals(case$stat, case$null, pool = TRUE)
  writeLines(paste("case", case$name), out)
  writeLines(paste(c("stat", length(case$stat), fmt(case$stat)), collapse = " "), out)
  writeLines(paste(c("null", length(case$null), fmt(case$null)), collapse = " "), out)
  writeLines(paste(c("p", length(p), fmt(p)), collapse = " "), out)
}
close(out)
