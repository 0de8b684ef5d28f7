# The simulated p-values and the estimators of the accuracy study, shared by
# the full study (study.R) and its fast regression check (ci-check.R), so that
# both draw exactly the same samples.

# R's generators as of R 3.6.0, named so that a changed default cannot change
# the samples.
use_study_rng <- function() {
  RNGkind(kind = "Mersenne-Twister", normal.kind = "Inversion", sample.kind = "Rejection")
}

families <- c(z = "one-sided z-tests, Z ~ N(2, 1)", beta = "Beta(0.3, 1)")
sizes <- c(1e3, 1e4, 1e5)
null_shares <- c(0.5, 0.8, 0.95, 1)
replicates <- function(m) ifelse(m >= 1e5, 20L, 50L)

# One seed per (family, m, pi0, replicate); every cell and replicate has its
# own, so a cell can be redrawn alone.
sample_seed <- function(family, m, pi0, replicate) {
  as.integer(match(family, names(families)) * 1e8 + round(log10(m)) * 1e6 +
               round(pi0 * 100) * 1e3 + replicate)
}

# m p-values of which round(pi0 * m) come from true nulls (uniform) and the
# rest from the family's alternative.
simulate_pvalues <- function(family, m, pi0, replicate) {
  use_study_rng()
  set.seed(sample_seed(family, m, pi0, replicate))
  m0 <- round(pi0 * m)
  m1 <- m - m0
  alternative <- switch(family,
    z = stats::pnorm(stats::rnorm(m1, mean = 2, sd = 1), lower.tail = FALSE),
    beta = stats::rbeta(m1, 0.3, 1))
  c(stats::runif(m0), alternative)
}

# Tarvel at its defaults and at two other settings: the direct error
# criterion, and a wider, more patient search.
tarvel_estimators <- list(
  "Tarvel default" = function(p) tarvel::pi0(p)$pi0,
  "Tarvel direct" = function(p) tarvel::pi0(p, criterion = "direct")$pi0,
  "Tarvel wide" = function(p) tarvel::pi0(p, k_start = 20L, k_limit = 400L,
                                          patience = 4L, rise_tolerance = 4L)$pi0)

# The established estimators, at their defaults.
established_estimators <- list(
  "qvalue smoother" = function(p) qvalue::pi0est(p, pi0.method = "smoother")$pi0,
  "qvalue bootstrap" = function(p) qvalue::pi0est(p, pi0.method = "bootstrap")$pi0,
  "limma lfdr" = function(p) limma::propTrueNull(p),
  "limma convest" = function(p) limma::propTrueNull(p, method = "convest"),
  "fdrtool" = function(p) {
    fit <- fdrtool::fdrtool(p, statistic = "pvalue", plot = FALSE, verbose = FALSE)
    unname(fit$param[1L, "eta0"])
  })

# The cell of the regression check: Tarvel's defaults, the first few
# replicates of one cell of the study.
ci_cell <- list(family = "z", m = 1e4, pi0 = 0.8, replicates = 1:10,
                estimator = "Tarvel default")
# How far the check's RMSE may move from the recorded one, relative to it.
ci_tolerance <- 0.01

bias_rmse <- function(estimates, truth) {
  c(bias = mean(estimates - truth), rmse = sqrt(mean((estimates - truth)^2)))
}

ci_subset <- function() {
  f <- tarvel_estimators[[ci_cell$estimator]]
  estimates <- vapply(ci_cell$replicates, function(i)
    f(simulate_pvalues(ci_cell$family, ci_cell$m, ci_cell$pi0, i)), 0)
  c(bias_rmse(estimates, ci_cell$pi0), n = length(estimates))
}
