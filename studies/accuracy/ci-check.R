# Regression check of the pi0 estimate: redraws the first replicates of one
# cell of the accuracy study, estimates pi0 with Tarvel's defaults and fails
# (exit status 1) unless the RMSE lies within ci_tolerance (relative) of the
# value the study recorded in ci-reference.csv.  The samples are drawn from
# fixed seeds and the estimate is deterministic, so any change beyond the
# tolerance means the estimate itself changed.
#
#   Rscript studies/accuracy/ci-check.R
#
# Run from the repository's top folder with the tarvel R package on the
# library path; it needs no other package.

source("studies/accuracy/common.R")
reference <- read.csv("studies/accuracy/ci-reference.csv")
stopifnot(nrow(reference) == 1L, reference$family == ci_cell$family, reference$m == ci_cell$m,
          reference$pi0 == ci_cell$pi0, reference$replicates == length(ci_cell$replicates),
          reference$estimator == ci_cell$estimator)

got <- ci_subset()
bound <- ci_tolerance * reference$rmse
cat(sprintf("accuracy check: %s, m = %g, pi0 = %g, %d replicates\n", ci_cell$estimator, ci_cell$m,
            ci_cell$pi0, length(ci_cell$replicates)))
cat(sprintf("  RMSE %.6f (recorded %.6f, allowed %.6f to %.6f); bias %+.6f (recorded %+.6f)\n",
            got[["rmse"]], reference$rmse, reference$rmse - bound, reference$rmse + bound,
            got[["bias"]], reference$bias))
if (!is.finite(got[["rmse"]]) || abs(got[["rmse"]] - reference$rmse) > bound) {
  cat("accuracy check FAILED: the RMSE moved beyond the bound\n")
  quit(status = 1L)
}
cat("accuracy check passed\n")
