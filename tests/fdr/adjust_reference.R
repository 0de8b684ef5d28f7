# Writes tests/fdr/adjust_reference.txt: samples of p-values and what R's
# p.adjust gives for each of its methods, which the test fdr_adjust_test
# compares with tarvel_adjust to 1e-12 relative.  The samples hold ties,
# missing values (NA), exact 0 and 1, values far below the normal range,
# one and two values, a few hundred values, and for Hommel's method larger
# samples (where R's loop is quadratic).  tests/fdr/adjust_reference.py reads
# the samples from the file this writes and adds statsmodels' two-stage
# procedure.
#
#   Rscript tests/fdr/adjust_reference.R tests/fdr/adjust_reference.txt
#
# Values are written with 17 significant digits, which read back as the same
# doubles.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 1L) stop("usage: Rscript adjust_reference.R output.txt")

set.seed(20261226)
mixture <- function(n, share) {
  k <- round(n * share)
  sample(c(rbeta(k, 0.25, 4), runif(n - k)))
}
with_missing <- function(p, share) {
  p[runif(length(p)) < share] <- NA
  p
}
binomial_tests <- function(n, size) {
  sapply(rbinom(n, size, 0.6), function(x) binom.test(x, size)$p.value)
}

methods <- c("holm", "hochberg", "hommel", "bonferroni", "BH", "BY")
cases <- list(
  list(name = "one", p = 0.03),
  list(name = "one_among_missing", p = c(NA, 0.2, NA)),
  list(name = "two", p = c(0.04, 0.01)),
  list(name = "two_tied", p = c(0.02, 0.02)),
  list(name = "three", p = c(0.03, 0.01, 0.02)),
  list(name = "ties", p = c(0.01, 0.5, 0.01, 0.02, 1, 0.02, 0.02, 0.5, 1, 0)),
  list(name = "missing", p = c(NA, 0.2, 0.001, NA, 0.04, 0.04, 1, 0.3)),
  list(name = "zeros_and_ones", p = c(0, 0, 1, 0, 1, 0.5, 0)),
  list(name = "all_equal", p = rep(0.3, 7)),
  list(name = "all_ones", p = rep(1, 5)),
  list(name = "subnormal", p = c(0.5, 1e-300, 4.9406564584124654e-324, 2e-300, 1e-310, 1e-16)),
  list(name = "uniform_200", p = runif(200)),
  list(name = "mixture_300", p = mixture(300, 0.3)),
  list(name = "rounded_300", p = with_missing(round(mixture(300, 0.4), 2), 0.05)),
  list(name = "binomial_250", p = binomial_tests(250, 30)),
  list(name = "strong_100", p = rbeta(100, 0.05, 5)),
  list(name = "hommel_mixture_2000", p = mixture(2000, 0.2), only = "hommel"),
  list(name = "hommel_rounded_2500", p = with_missing(round(mixture(2500, 0.5), 3), 0.02), only = "hommel")
)

fmt <- function(x) ifelse(is.na(x), "NA", sprintf("%.17g", x))
line <- function(label, x) paste(c(label, length(x), fmt(x)), collapse = " ")
out <- file(args[[1L]], "w")
writeLines(sprintf("# p.adjust of R %s; written by tests/fdr/adjust_reference.R", getRversion()), out)
for (case in cases) {
  writeLines(paste("case", case$name), out)
  writeLines(line("p", case$p), out)
  for (method in if (is.null(case$only)) methods else case$only)
    writeLines(line(method, p.adjust(case$p, method)), out)
}
close(out)
