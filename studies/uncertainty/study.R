# The uncertainty study: how well the reported uncertainty of Tarvel's pi0
# matches its real spread, what the empirical null costs and buys, and how
# Tarvel's estimates, q-values and local FDRs compare with established tools,
# on scenarios with a known truth: continuous, heavy-tailed, tiny and beta
# effects, discrete tests, a common factor, serial dependence, and null
# statistics narrower or wider than N(0, 1).
#
#   Rscript study.R --full|--quick|--ci DRIVER OUTDIR
#
# DRIVER is the batch driver built from driver.c; OUTDIR receives the CSV
# file of every figure and tables.md (the tables of the report).  --full
# draws 200 replicates per cell, --quick 10, --ci the few cells that
# scripts/check-uncertainty.sh checks.
suppressPackageStartupMessages({
  library(parallel)
  library(qvalue)
  library(limma)
  library(fdrtool)
})

args <- commandArgs(trailingOnly = TRUE)
mode <- sub("^--", "", args[1])
if (length(args) != 3 || !mode %in% c("full", "quick", "ci"))
  stop("usage: Rscript study.R --full|--quick|--ci DRIVER OUTDIR")
driver <- normalizePath(args[2])
outdir <- args[3]
dir.create(outdir, showWarnings = FALSE, recursive = TRUE)

cores <- max(1L, min(as.integer(Sys.getenv("UNCERTAINTY_CORES", "12")), parallel::detectCores()))
alpha <- 0.05
ms <- c(200, 2000, 20000)
replicates <- switch(mode, full = 200L, quick = 10L, ci = NA)
# limma's convest takes about 3 s a sample of 20000 (100 iterations over the
# whole sample), more than all the other methods together: in the full run
# it sees the first 100 replicates of the cells of that size.
convest_reps <- function(m) if (mode == "full" && m >= 20000) 100L else .Machine$integer.max

# ---- Scenarios ----------------------------------------------------------------
#
# Each draws m p-values of which m1 = round(m (1 - pi0)) are alternatives, at
# positions drawn at random, and returns them with the alternatives' flags
# and, where the density of the p-values is known, the true local FDR of
# every value: pi0 f0(p) / (pi0 f0(p) + (1 - pi0) f1(p)), with f0 the density
# the null p-values really have (not the uniform one in the cells whose null
# z-values have sd 0.8 or 1.2).
shift <- 2.5
rho <- 0.6          # serial correlation of the AR(1) cells
factor_share <- 0.3 # the common factor's share of each z's variance
fisher_n <- 10      # subjects per group of the 2x2 tables
wilcoxon_n <- 5     # values per group of the rank-sum tests
tiny_sd <- 1.5      # sd of the alternatives' shifts in the cells of tiny effects
t_ncp <- 4          # noncentrality of the alternatives' t statistics (4 df)

# Local FDR from the two densities at each value.
lfdr_of <- function(pi0, f0, f1) pi0 * f0 / (pi0 * f0 + (1 - pi0) * f1)

# Two-sided p-values of Fisher's exact test for every table of two groups of
# fisher_n with x1 and x2 events, and of the exact rank-sum test of two
# groups of wilcoxon_n for every value of the Mann-Whitney statistic U (as
# wilcox.test computes them).
fisher_p <- outer(0:fisher_n, 0:fisher_n, Vectorize(function(a, b)
  fisher.test(matrix(c(a, fisher_n - a, b, fisher_n - b), 2))$p.value))
wilcoxon_p <- local({
  u <- 0:(wilcoxon_n^2)
  lower <- pwilcox(u, wilcoxon_n, wilcoxon_n)
  upper <- pwilcox(u - 1, wilcoxon_n, wilcoxon_n, lower.tail = FALSE)
  pmin(1, 2 * ifelse(u > wilcoxon_n^2 / 2, upper, lower))
})

# Two-sided z-test cells: z = sd e + effect, effects +-2.5 with a random sign
# (or N(0, tiny_sd^2) shifts); p = 2 Phi(-|z|).  The density of |z| under the
# null is 2 phi(a / sd) / sd, under the alternative the mixture of the signs.
two_sided <- function(m, alt, null_sd, tiny = FALSE) {
  m1 <- sum(alt)
  z <- null_sd * rnorm(m)
  z[alt] <- z[alt] + if (tiny) rnorm(m1, 0, tiny_sd) else shift * sample(c(-1, 1), m1, replace = TRUE)
  a <- abs(z)
  f0 <- 2 * dnorm(a / null_sd) / null_sd
  f1 <- if (tiny) 2 * dnorm(a, 0, sqrt(null_sd^2 + tiny_sd^2))
        else (dnorm((a - shift) / null_sd) + dnorm((a + shift) / null_sd)) / null_sd
  list(p = 2 * pnorm(-a), f0 = f0, f1 = f1)
}

scenarios <- list(
  z_one = list(label = "one-sided z, shift 2.5", pi0s = c(0.8, 0.95, 1), kind = "independent",
    draw = function(m, alt) {
      z <- rnorm(m) + shift * alt
      list(p = pnorm(z, lower.tail = FALSE), f0 = dnorm(z), f1 = dnorm(z - shift))
    }),
  z_two = list(label = "two-sided z, shift +-2.5", pi0s = c(0.8, 0.95), kind = "independent",
    draw = function(m, alt) two_sided(m, alt, 1)),
  # A t-test on 5 values: the alternatives' statistics are noncentral t
  # (a shifted t would have the null's tails, so that no value could be
  # told from the nulls), with a noncentrality that gives the z cells' power.
  t4 = list(label = "t, 4 df, noncentrality 4", pi0s = c(0.8, 0.95), kind = "independent",
    draw = function(m, alt) {
      t <- rt(m, 4)
      t[alt] <- rt(sum(alt), 4, ncp = t_ncp)
      list(p = pt(t, 4, lower.tail = FALSE), f0 = dt(t, 4), f1 = dt(t, 4, ncp = t_ncp))
    }),
  tiny = list(label = "tiny effects, shifts N(0, 1.5^2), two-sided", pi0s = c(0.8, 0.95), kind = "independent",
    draw = function(m, alt) two_sided(m, alt, 1, tiny = TRUE)),
  beta = list(label = "Beta(0.25, 1) alternatives", pi0s = c(0.8, 0.95), kind = "independent",
    draw = function(m, alt) {
      p <- runif(m)
      p[alt] <- rbeta(sum(alt), 0.25, 1)
      list(p = p, f0 = rep(1, m), f1 = 0.25 * p^(-0.75))
    }),
  fisher = list(label = "Fisher exact, 2x2 of 10 + 10, rates 0.3 / 0.2 vs 0.8", pi0s = c(0.8, 0.95, 1),
    kind = "discrete",
    draw = function(m, alt) {
      x1 <- rbinom(m, fisher_n, ifelse(alt, 0.2, 0.3))
      x2 <- rbinom(m, fisher_n, ifelse(alt, 0.8, 0.3))
      list(p = fisher_p[cbind(x1 + 1, x2 + 1)])
    }),
  wilcoxon = list(label = "rank-sum, 5 + 5, shift 2.5", pi0s = c(0.8, 0.95), kind = "discrete",
    draw = function(m, alt) {
      x <- matrix(rnorm(m * wilcoxon_n), m)
      y <- matrix(rnorm(m * wilcoxon_n), m) + shift * alt
      u <- integer(m)
      for (i in seq_len(wilcoxon_n)) for (j in seq_len(wilcoxon_n)) u <- u + (y[, j] > x[, i])
      list(p = wilcoxon_p[u + 1])
    }),
  factor = list(label = "common factor, one-sided z, shift 2.5", pi0s = c(0.8, 0.95, 1), kind = "dependent",
    draw = function(m, alt) {
      # The sample is drawn from the densities given W, so its local FDR is
      # the one given W.
      centre <- sqrt(factor_share) * rnorm(1)
      s <- sqrt(1 - factor_share)
      z <- centre + s * rnorm(m) + shift * alt
      list(p = pnorm(z, lower.tail = FALSE), f0 = dnorm((z - centre) / s), f1 = dnorm((z - centre - shift) / s))
    }),
  ar1 = list(label = "AR(1), rho 0.6, one-sided z, shift 2.5", pi0s = c(0.8, 0.95), kind = "dependent",
    draw = function(m, alt) {
      # Stationary: the first value N(0, 1), each next rho times the last plus
      # new noise of variance 1 - rho^2; every z is N(0, 1) on its own, so
      # the local FDR is the marginal one of the independent cell.
      e <- rnorm(m) * c(1, rep(sqrt(1 - rho^2), m - 1))
      z <- as.numeric(stats::filter(e, rho, method = "recursive")) + shift * alt
      list(p = pnorm(z, lower.tail = FALSE), f0 = dnorm(z), f1 = dnorm(z - shift))
    }),
  sd08 = list(label = "conservative null, z sd 0.8, two-sided, shift +-2.5", pi0s = c(0.8, 0.95),
    kind = "independent", draw = function(m, alt) two_sided(m, alt, 0.8)),
  sd12 = list(label = "anti-conservative null, z sd 1.2, two-sided, shift +-2.5", pi0s = c(0.8, 0.95, 1),
    kind = "independent", draw = function(m, alt) two_sided(m, alt, 1.2))
)
scenario_names <- names(scenarios)
# Cells whose null p-values are uniform and independent: where the
# theoretical null is right and the empirical one can only cost power.
null_right <- c("z_one", "z_two", "t4", "tiny", "beta")

grid <- do.call(rbind, lapply(seq_along(scenarios), function(s) {
  expand.grid(scenario = scenario_names[s], m = ms, pi0 = scenarios[[s]]$pi0s, stringsAsFactors = FALSE)
}))
grid <- grid[order(match(grid$scenario, scenario_names), grid$m, grid$pi0), ]
rownames(grid) <- NULL
grid$reps <- replicates
if (mode == "ci") {
  # The cells scripts/check-uncertainty.sh reads: the SE's calibration on an
  # independent cell, the null's warnings on a wide null, ties, a factor.
  keep <- data.frame(scenario = c("z_one", "sd12", "fisher", "factor"), m = c(20000, 20000, 2000, 2000),
                     pi0 = c(0.8, 0.8, 0.8, 0.95), reps = c(20L, 10L, 10L, 10L))
  grid <- merge(grid[, c("scenario", "m", "pi0")], keep)
}
grid$cell <- seq_len(nrow(grid))

# The seed of replicate r of a cell: fixed by the scenario, m, pi0 and r, so
# that any cell can be redrawn alone.
seed_of <- function(scenario, m, pi0, r) {
  s <- match(scenario, scenario_names)
  9000000L + 100000L * s + 10000L * match(m, ms) + 1000L * match(pi0, scenarios[[s]]$pi0s) + r
}

draw <- function(g, r) {
  set.seed(seed_of(g$scenario, g$m, g$pi0, r), kind = "Mersenne-Twister", normal.kind = "Inversion",
           sample.kind = "Rejection")
  m1 <- round(g$m * (1 - g$pi0))
  alt <- logical(g$m)
  if (m1 > 0) alt[sample.int(g$m, m1)] <- TRUE
  d <- scenarios[[g$scenario]]$draw(g$m, alt)
  truth <- if (is.null(d$f0)) NULL else lfdr_of(g$pi0, d$f0, d$f1)
  list(p = d$p, alt = alt, truth = truth)
}

# ---- Methods --------------------------------------------------------------------

# Discoveries of Storey q-values with a given pi0 at level alpha: the
# step-up set {p <= p_(k)}, k the largest j with p_(j) <= alpha j / (M pi0).
step_up <- function(p, pi0) {
  ps <- sort(p)
  k <- which(ps <= alpha * seq_along(ps) / (length(ps) * pi0))
  if (length(k) == 0) p < 0 else p <= ps[max(k)]
}

tarvel_methods <- c("Tarvel safe", "Tarvel adaptive", "Tarvel safe, empirical null", "Tarvel adaptive, empirical null")
peer_methods <- c("qvalue", "qvalue bootstrap", "Storey lambda 0.5", "fdrtool", "limma lfdr", "limma convest")
methods <- c(tarvel_methods, peer_methods, "BH", "oracle")
pi0_methods <- c("Tarvel", "Tarvel raw", "Tarvel, empirical null", peer_methods)
lfdr_methods <- c("Tarvel", "Tarvel, empirical null", "fdrtool", "qvalue")

fit_fields <- c("pi0", "pi0_raw", "se", "rmse", "pi0_q", "warnings", "r", "k", "null_sides", "null_centre",
                "null_centre_se", "null_spread", "null_spread_se", "safe_count", "safe_largest",
                "adaptive_count", "adaptive_largest", "null_used")
summary_fields <- c("n", "ones", paste0("t_", fit_fields), paste0("e_", fit_fields))
warning_table <- read.table(text = system2(driver, "--warnings", stdout = TRUE), col.names = c("bit", "name"))

# A peer that refuses a sample (qvalue when its estimate is 0 or no p lies
# in its lambda range) gives NA; its decisions there are counted as none and
# the refusal is reported.
quietly <- function(expr) tryCatch(suppressWarnings(expr), error = function(e) NULL)

run_chunk <- function(cell, reps) {
  g <- grid[cell, ]
  samples <- lapply(reps, function(r) draw(g, r))
  bin <- tempfile(fileext = ".bin")
  sum_path <- tempfile(fileext = ".sum")
  lfdr_path <- tempfile(fileext = ".lfdr")
  con <- file(bin, "wb")
  for (s in samples) writeBin(c(length(s$p), s$p), con)
  close(con)
  status <- system2(driver, c(bin, sum_path, lfdr_path))
  if (status != 0) stop("driver failed on cell ", cell)
  fits <- matrix(readBin(sum_path, "double", length(samples) * length(summary_fields) + 1),
                 ncol = length(summary_fields), byrow = TRUE, dimnames = list(NULL, summary_fields))
  lf <- readBin(lfdr_path, "double", 2 * g$m * length(samples) + 1)
  unlink(c(bin, sum_path, lfdr_path))
  stopifnot(nrow(fits) == length(samples), length(lf) == 2 * g$m * length(samples))
  fits <- as.data.frame(fits)
  rows <- vector("list", length(samples))
  for (i in seq_along(samples)) {
    p <- samples[[i]]$p
    alt <- samples[[i]]$alt
    truth <- samples[[i]]$truth
    f <- fits[i, ]
    at <- (i - 1) * 2 * g$m
    lfdr_t <- lf[at + seq_len(g$m)]
    lfdr_e <- lf[at + g$m + seq_len(g$m)]
    qv <- quietly(qvalue(p))
    qb <- quietly(qvalue(p, pi0.method = "bootstrap"))
    q5 <- quietly(qvalue(p, lambda = 0.5))
    ft <- quietly(fdrtool(p, statistic = "pvalue", plot = FALSE, verbose = FALSE))
    ll <- quietly(propTrueNull(p, method = "lfdr"))
    lc_ran <- reps[i] <= convest_reps(g$m)
    lc <- if (lc_ran) quietly(propTrueNull(p, method = "convest")) else NULL
    # Decisions.  Tarvel's are the values at or below the largest p-value
    # its own q-values declared; the study checks the count, and recomputes
    # the theoretical fit's from its pi0 values.
    # A refused empirical fit (NaN pi0) makes no decisions, like a refusing peer.
    below <- function(largest) if (is.na(largest)) p < 0 else p <= largest
    e_fit <- !is.na(f$e_pi0)
    dec <- list(
      "Tarvel safe" = below(f$t_safe_largest),
      "Tarvel adaptive" = if (is.na(f$t_adaptive_count)) NULL else below(f$t_adaptive_largest),
      "Tarvel safe, empirical null" = if (!e_fit) NULL else below(f$e_safe_largest),
      "Tarvel adaptive, empirical null" = if (is.na(f$e_adaptive_count)) NULL else below(f$e_adaptive_largest),
      "qvalue" = if (is.null(qv)) NULL else qv$qvalues <= alpha,
      "qvalue bootstrap" = if (is.null(qb)) NULL else qb$qvalues <= alpha,
      "Storey lambda 0.5" = if (is.null(q5)) NULL else q5$qvalues <= alpha,
      "fdrtool" = if (is.null(ft)) NULL else ft$qval <= alpha,
      "limma lfdr" = if (is.null(ll) || !(ll > 0)) NULL else step_up(p, min(1, ll)),
      "limma convest" = if (is.null(lc) || !(lc > 0)) NULL else step_up(p, min(1, lc)),
      "BH" = step_up(p, 1),
      "oracle" = step_up(p, g$pi0))
    mismatches <- (sum(dec[["Tarvel safe"]]) != f$t_safe_count) +
      (e_fit && sum(dec[["Tarvel safe, empirical null"]]) != f$e_safe_count) +
      (!is.na(f$t_adaptive_count) && sum(dec[["Tarvel adaptive"]]) != f$t_adaptive_count) +
      (!is.na(f$e_adaptive_count) && sum(dec[["Tarvel adaptive, empirical null"]]) != f$e_adaptive_count) +
      (sum(step_up(p, f$t_pi0_q)) != f$t_safe_count) +
      (f$t_pi0 > 0 && sum(step_up(p, f$t_pi0)) != f$t_adaptive_count)
    row <- data.frame(cell = cell, rep = reps[i], m1 = sum(alt), mismatches = mismatches)
    for (meth in methods) row[[paste0("ran.", meth)]] <- meth != "limma convest" || lc_ran
    for (meth in methods) {
      d <- dec[[meth]]
      row[[paste0("V.", meth)]] <- if (is.null(d)) NA else sum(d & !alt)
      row[[paste0("R.", meth)]] <- if (is.null(d)) NA else sum(d)
      row[[paste0("S.", meth)]] <- if (is.null(d)) NA else sum(d & alt)
    }
    est <- c("Tarvel" = f$t_pi0, "Tarvel raw" = f$t_pi0_raw, "Tarvel, empirical null" = f$e_pi0,
             "qvalue" = if (is.null(qv)) NA else qv$pi0, "qvalue bootstrap" = if (is.null(qb)) NA else qb$pi0,
             "Storey lambda 0.5" = if (is.null(q5)) NA else q5$pi0,
             "fdrtool" = if (is.null(ft)) NA else unname(ft$param[1, "eta0"]),
             "limma lfdr" = if (is.null(ll)) NA else ll, "limma convest" = if (is.null(lc)) NA else lc)
    for (meth in pi0_methods) row[[paste0("pi0.", meth)]] <- est[[meth]]
    row[["ran.pi0.limma convest"]] <- lc_ran
    mae <- function(x) if (is.null(truth) || is.null(x)) NA else mean(abs(x - truth))
    row[["mae.Tarvel"]] <- mae(lfdr_t)
    row[["mae.Tarvel, empirical null"]] <- mae(lfdr_e)
    row[["mae.fdrtool"]] <- mae(if (is.null(ft)) NULL else ft$lfdr)
    row[["mae.qvalue"]] <- mae(if (is.null(qv)) NULL else qv$lfdr)
    rows[[i]] <- cbind(row, f)
  }
  do.call(rbind, rows)
}

# Jobs: each cell in chunks of replicates, the large samples first.
chunk_size <- function(m) if (m >= 20000) 10L else if (m >= 2000) 50L else 200L
jobs <- do.call(rbind, lapply(grid$cell, function(cell) {
  r <- seq_len(grid$reps[cell])
  chunks <- split(r, ceiling(r / chunk_size(grid$m[cell])))
  data.frame(cell = cell, first = sapply(chunks, min), last = sapply(chunks, max))
}))
jobs <- jobs[order(-grid$m[jobs$cell], jobs$cell, jobs$first), ]
started <- Sys.time()
results <- mclapply(seq_len(nrow(jobs)), function(j) run_chunk(jobs$cell[j], jobs$first[j]:jobs$last[j]),
                    mc.cores = cores, mc.preschedule = FALSE)
failed <- vapply(results, function(r) !is.data.frame(r), TRUE)
if (any(failed)) stop("failed jobs: ", paste(which(failed), collapse = ", "), "\n", results[[which(failed)[1]]])
elapsed <- as.numeric(difftime(Sys.time(), started, units = "secs"))
reps <- do.call(rbind, results)
reps <- reps[order(reps$cell, reps$rep), ]
mismatches <- sum(reps$mismatches)

# ---- Figures per cell --------------------------------------------------------------

cell_keys <- function(g) data.frame(scenario = g$scenario, kind = scenarios[[g$scenario]]$kind, m = g$m,
                                    pi0 = g$pi0)
mse <- function(x) sd(x) / sqrt(length(x))
has <- function(w, bit) bitwAnd(as.integer(w), as.integer(bit)) != 0L
per_cell <- function(f) do.call(rbind, lapply(split(reps, reps$cell), function(d) f(grid[d$cell[1], ], d)))

pi0_tab <- per_cell(function(g, d) do.call(rbind, lapply(pi0_methods, function(meth) {
  ran <- d[[paste0("ran.pi0.", meth)]]
  if (!is.null(ran)) d <- d[ran, ]
  x <- d[[paste0("pi0.", meth)]]
  ok <- !is.na(x)
  x <- x[ok]
  cbind(cell_keys(g), method = meth, reps = length(x), refused = sum(!ok), mean = mean(x), bias = mean(x) - g$pi0,
        bias_se = mse(x), rmse = sqrt(mean((x - g$pi0)^2)), sd = sd(x), below = mean(x < g$pi0))
})))

# The SE's calibration: the mean reported SE over the SD of the estimate
# across the replicates, for the standard error and for the criterion's root,
# against the clamped and the raw estimate.  Samples where a value is NaN
# (degenerate, or a criterion below 0) are left out of its mean and counted.
se_tab <- per_cell(function(g, d) {
  sd_pi0 <- sd(d$t_pi0)
  sd_raw <- sd(d$t_pi0_raw)
  se <- d$t_se[is.finite(d$t_se)]
  rm <- d$t_rmse[is.finite(d$t_rmse)]
  e_se <- d$e_se[is.finite(d$e_se)]
  pair <- paste0("r=", d$t_r, " k=", d$t_k)
  modal <- names(which.max(table(pair)))
  at_modal <- pair == modal
  cbind(cell_keys(g), reps = nrow(d), sd_pi0 = sd_pi0, sd_raw = sd_raw, mean_se = mean(se),
        se_missing = nrow(d) - length(se), mean_rmse = mean(rm), rmse_missing = nrow(d) - length(rm),
        se_over_sd_pi0 = mean(se) / sd_pi0, se_over_sd_raw = mean(se) / sd_raw,
        rmse_over_sd_pi0 = mean(rm) / sd_pi0, rmse_over_sd_raw = mean(rm) / sd_raw,
        # How far the realised error is from the SE: bias and RMSE about the truth.
        raw_bias = mean(d$t_pi0_raw) - g$pi0, raw_rmse = sqrt(mean((d$t_pi0_raw - g$pi0)^2)),
        cover_raw = mean(abs(d$t_pi0_raw - g$pi0) <= 2 * d$t_se, na.rm = TRUE),
        empirical_se_over_sd_raw = mean(e_se) / sd(d$e_pi0_raw, na.rm = TRUE),
        empirical_refused = sum(is.na(d$e_pi0)),
        distinct_k = length(unique(d$t_k)), distinct_r = length(unique(d$t_r)),
        # The SE is that of the estimate at the chosen pair: over the
        # replicates that chose the cell's most common pair the choice is
        # held fixed, and the ratio there shows what the choice adds.
        modal_pair = modal, modal_share = mean(at_modal), modal_se_over_sd_raw =
          if (sum(at_modal) >= 10) mean(d$t_se[at_modal & is.finite(d$t_se)]) / sd(d$t_pi0_raw[at_modal]) else NA)
})

fdr_tab <- per_cell(function(g, d) do.call(rbind, lapply(methods, function(meth) {
  d <- d[d[[paste0("ran.", meth)]], ]
  V <- d[[paste0("V.", meth)]]
  R <- d[[paste0("R.", meth)]]
  S <- d[[paste0("S.", meth)]]
  ok <- !is.na(R)
  # A refused sample makes no discoveries: its FDP is 0 and its power 0.
  fdp_all <- ifelse(ok, V / pmax(R, 1), 0)
  tpp <- if (g$pi0 < 1) ifelse(ok, S / d$m1, 0) else rep(NA_real_, nrow(d))
  cbind(cell_keys(g), method = meth, reps = nrow(d), refused = sum(!ok), fdr = mean(fdp_all), fdr_se = mse(fdp_all),
        power = mean(tpp), power_se = mse(tpp), mean_R = mean(ifelse(ok, R, 0)),
        any_false = mean(ifelse(ok, V > 0, FALSE)), within = mean(fdp_all) <= alpha + 2 * mse(fdp_all))
})))

lfdr_tab <- per_cell(function(g, d) do.call(rbind, lapply(lfdr_methods, function(meth) {
  x <- d[[paste0("mae.", meth)]]
  cbind(cell_keys(g), method = meth, reps = sum(!is.na(x)), mae = if (all(is.na(x))) NA else mean(x, na.rm = TRUE),
        mae_se = if (all(is.na(x))) NA else mse(x[!is.na(x)]))
})))

warn_tab <- per_cell(function(g, d) do.call(rbind, lapply(c("theoretical", "empirical"), function(null) {
  if (null == "empirical") d <- d[!is.na(d$e_pi0), ]  # refused fits carry no warnings
  w <- d[[if (null == "theoretical") "t_warnings" else "e_warnings"]]
  pi0 <- d[[if (null == "theoretical") "t_pi0" else "e_pi0"]]
  do.call(rbind, lapply(seq_len(nrow(warning_table)), function(b) {
    on <- has(w, warning_table$bit[b])
    cbind(cell_keys(g), null = null, warning = warning_table$name[b], reps = nrow(d), share = mean(on),
          bias_fired = if (any(on)) mean(pi0[on]) - g$pi0 else NA,
          bias_not_fired = if (any(!on)) mean(pi0[!on]) - g$pi0 else NA)
  }))
})))

bit_of <- function(name) warning_table$bit[match(name, warning_table$name)]
null_tab <- per_cell(function(g, d) {
  fin <- function(x) x[is.finite(x)]
  cbind(cell_keys(g), reps = nrow(d), estimated = sum(is.finite(d$t_null_spread)),
        one_sided = mean(d$t_null_sides == 1), two_sided = mean(d$t_null_sides == 2),
        centre = mean(fin(d$t_null_centre)), centre_sd = sd(fin(d$t_null_centre)),
        centre_se = mean(fin(d$t_null_centre_se)),
        spread = mean(fin(d$t_null_spread)), spread_sd = sd(fin(d$t_null_spread)),
        spread_se = mean(fin(d$t_null_spread_se)),
        null_wide = mean(has(d$t_warnings, bit_of("null_wide"))),
        null_narrow = mean(has(d$t_warnings, bit_of("null_narrow"))),
        null_shifted = mean(has(d$t_warnings, bit_of("null_shifted"))),
        # The share of samples whose fit with the empirical null used the
        # estimate (the others keep the theoretical null), of those fitted.
        empirical_used = mean(d$e_null_used[!is.na(d$e_null_used)] == 1))
})

# ---- Goals ------------------------------------------------------------------------

goal_rows <- list()
goal <- function(name, g, value, lo, hi, what, pass = isTRUE(value >= lo & value <= hi)) {
  goal_rows[[length(goal_rows) + 1]] <<- data.frame(goal = name, scenario = g$scenario, m = g$m, pi0 = g$pi0,
    what = what, value = value, lo = lo, hi = hi, pass = pass)
}
for (i in seq_len(nrow(se_tab))) {
  g <- se_tab[i, ]
  if (g$kind == "independent" && g$m >= 1000)
    goal("SE / SD of the raw pi0 in [0.75, 1.33]", g, g$se_over_sd_raw, 0.75, 1.33, "tarvel_fit_pi0_se")
}
for (i in seq_len(nrow(fdr_tab))) {
  g <- fdr_tab[i, ]
  if (g$scenario %in% c("sd12", "factor") && grepl("empirical null", g$method))
    goal("FDR <= alpha + 2 MC s.e. with the empirical null", g, (g$fdr - alpha) / g$fdr_se, -Inf, 2,
         paste0(g$method, ": (FDR - alpha) / s.e."), pass = g$within)
}
power_rows <- list()
for (sc in null_right) for (m in ms) for (pi0 in scenarios[[sc]]$pi0s[scenarios[[sc]]$pi0s < 1]) {
  d <- reps[reps$cell %in% grid$cell[grid$scenario == sc & grid$m == m & grid$pi0 == pi0], ]
  if (nrow(d) == 0) next
  for (q in c("safe", "adaptive")) {
    th <- paste("Tarvel", q)
    em <- paste0("Tarvel ", q, ", empirical null")
    pt <- d[[paste0("S.", th)]] / d$m1
    pe <- d[[paste0("S.", em)]] / d$m1
    ok <- !is.na(pt) & !is.na(pe)
    # Relative to the theoretical null's power; 0 where neither finds anything.
    loss <- if (mean(pt[ok]) > 0) 1 - mean(pe[ok]) / mean(pt[ok]) else if (mean(pe[ok]) == 0) 0 else -Inf
    power_rows[[length(power_rows) + 1]] <- data.frame(scenario = sc, m = m, pi0 = pi0, q_values = q,
      power_theoretical = mean(pt[ok]), power_empirical = mean(pe[ok]), difference = mean(pe[ok] - pt[ok]),
      difference_se = mse(pe[ok] - pt[ok]), relative_loss = loss)
    goal("power loss of the empirical null <= 2%", data.frame(scenario = sc, m = m, pi0 = pi0), loss, -Inf, 0.02,
         paste0(q, " q-values: 1 - power(empirical) / power(theoretical)"))
  }
}
power_tab <- do.call(rbind, power_rows)
goals <- do.call(rbind, goal_rows)

num <- function(d) { for (n in names(d)) if (is.numeric(d[[n]])) d[[n]] <- signif(d[[n]], 6); d }
write.csv(num(pi0_tab), file.path(outdir, "pi0.csv"), row.names = FALSE)
write.csv(num(se_tab), file.path(outdir, "se.csv"), row.names = FALSE)
write.csv(num(fdr_tab), file.path(outdir, "fdr.csv"), row.names = FALSE)
write.csv(num(lfdr_tab), file.path(outdir, "lfdr.csv"), row.names = FALSE)
write.csv(num(warn_tab), file.path(outdir, "warnings.csv"), row.names = FALSE)
write.csv(num(null_tab), file.path(outdir, "null.csv"), row.names = FALSE)
if (!is.null(power_tab)) write.csv(num(power_tab), file.path(outdir, "power_loss.csv"), row.names = FALSE)
write.csv(num(goals), file.path(outdir, "goals.csv"), row.names = FALSE)
writeLines(c(sprintf("mode %s, %d cells, %d samples, %.0f s on %d processes", mode, nrow(grid), nrow(reps), elapsed,
                     cores),
             sprintf("decisions of the library that differ from the study's recomputation: %d", mismatches)),
           file.path(outdir, "run.txt"))

# ---- Tables of the report -------------------------------------------------------------

source(file.path(dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))),
                 "tables.R"))
writeLines(report_tables(), file.path(outdir, "tables.md"))
cat(sprintf("study: %d cells, %d samples, %.0f s, %d decision mismatches; goals passed %d of %d\n", nrow(grid),
            nrow(reps), elapsed, mismatches, sum(goals$pass), nrow(goals)))
if (mismatches > 0) quit(status = 1)
