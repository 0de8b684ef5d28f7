# The checks of scripts/check-uncertainty.sh on the few cells that
# `studies/uncertainty/run.sh --ci DIR` draws (10 to 20 replicates each):
# facts that hold with a wide margin at that size, so that a failure means
# a change in the library or the study, not bad luck.
#
#   Rscript ci-check.R DIR
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) == 1)
dir <- args[1]
read <- function(name) read.csv(file.path(dir, name), stringsAsFactors = FALSE)
se <- read("se.csv")
fdr <- read("fdr.csv")
warn <- read("warnings.csv")
null <- read("null.csv")
run <- readLines(file.path(dir, "run.txt"))

passed <- 0
failed <- 0
check <- function(what, ok, detail) {
  ok <- isTRUE(ok)
  cat(sprintf("%s  %s (%s)\n", if (ok) "ok    " else "FAILED", what, detail))
  if (ok) passed <<- passed + 1 else failed <<- failed + 1
}
cell <- function(d, scenario, m, pi0) d[d$scenario == scenario & d$m == m & d$pi0 == pi0, ]

check("the library's decisions are the study's", grepl(": 0$", run[2]), run[2])

# The standard error against the spread of the raw estimate over 20
# independent samples of 20000: the SD of 20 draws is itself uncertain by
# about 16%, so the bounds are wide.
z <- cell(se, "z_one", 20000, 0.8)
check("SE / SD of the raw pi0 on independent z-tests, m = 20000, pi0 = 0.8", nrow(z) == 1 &&
      z$se_over_sd_raw >= 0.5 && z$se_over_sd_raw <= 2, sprintf("%.3f, allowed 0.5 ... 2", z$se_over_sd_raw))
check("a finite SE on every one of those samples", nrow(z) == 1 && z$se_missing == 0 && z$mean_se > 0,
      sprintf("%d missing, mean %.4f", z$se_missing, z$mean_se))

# Ties: the Fisher cell's p-values take few distinct values and many are 1.
w <- cell(warn, "fisher", 2000, 0.8)
w <- w[w$null == "theoretical", ]
for (name in c("few_distinct", "many_ones")) {
  s <- w$share[w$warning == name]
  check(sprintf("%s on every Fisher sample, m = 2000", name), length(s) == 1 && s == 1, sprintf("share %s", s))
}

# A null spread 1.2 times wider than N(0, 1) in samples of 20000: the null's
# estimate sees it and warns.  (The alternatives among the values it reads
# widen it further: about 1.3 on these samples.)
n12 <- cell(null, "sd12", 20000, 0.8)
wide <- cell(warn, "sd12", 20000, 0.8)
wide <- wide$share[wide$null == "theoretical" & wide$warning == "null_wide"]
check("null_wide on samples of 20000 with null z of sd 1.2", length(wide) == 1 && wide >= 0.8,
      sprintf("share %s, allowed >= 0.8", wide))
check("the null's spread is estimated within 1.1 ... 1.5 there", nrow(n12) == 1 && isTRUE(n12$spread > 1.1) &&
      isTRUE(n12$spread < 1.5), sprintf("%.3f", n12$spread))
zw <- cell(warn, "z_one", 20000, 0.8)
zw <- zw$share[zw$null == "theoretical" & zw$warning == "null_wide"]
check("null_wide on few samples of independent z-tests of 20000", length(zw) == 1 && zw <= 0.2,
      sprintf("share %s, allowed <= 0.2", zw))

# The oracle's FDR on independent z-tests: alpha itself (q-values at the
# true pi0), with an s.e. of about 0.001 over 20 samples of 20000; Tarvel's
# default q-values below it, and Benjamini-Hochberg's at pi0 alpha = 0.04.
o <- cell(fdr, "z_one", 20000, 0.8)
rate <- function(method) o$fdr[o$method == method]
check("the oracle's FDR on independent z-tests, m = 20000", length(rate("oracle")) == 1 &&
      rate("oracle") >= 0.04 && rate("oracle") <= 0.06, sprintf("%.4f, allowed 0.04 ... 0.06", rate("oracle")))
check("Tarvel's default q-values there: FDR between BH's and alpha + 0.01",
      length(rate("Tarvel safe")) == 1 && rate("Tarvel safe") >= rate("BH") - 0.002 && rate("Tarvel safe") <= 0.06,
      sprintf("%.4f, BH %.4f", rate("Tarvel safe"), rate("BH")))

cat(sprintf("uncertainty: %d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1 else 0)
