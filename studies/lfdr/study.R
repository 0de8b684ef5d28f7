# The accuracy of Tarvel's local false discovery rate against qvalue's and
# fdrtool's, on simulated one-sided z-tests.  Run by studies/lfdr/run.sh,
# which builds the two programs it calls:
#
#   Rscript study.R [--quick] LFDR_DRIVER TIMING_FILE
#
# LFDR_DRIVER is the program of lfdr_driver.cpp (pi0, the density and the
# local FDR from the host library), TIMING_FILE the driver's --time output.
# Writes studies/lfdr/summary.csv, studies/lfdr/null_share.csv and
# docs/lfdr-accuracy.md.
#
# Second part: all-null samples of n = 5 to 10^5 values, the share of values
# whose local FDR is at most 0.2 (every one a false claim).
#
# Each cell: m p-values, round(m pi0) nulls with Z ~ N(0, 1) and the rest
# with Z ~ N(shift, 1), p = 1 - Phi(Z).  The true local FDR of a value is
#   pi0 / (pi0 + (1 - pi0) exp(shift z - shift^2 / 2)),  z = -Phi^{-1}(p).
# An estimator's error on a sample is the mean over its m values of the
# absolute difference to the truth; a cell's figure is the mean over the
# replicates, each drawn from its own seed.
suppressPackageStartupMessages({
  library(parallel)
  library(qvalue)
  library(fdrtool)
})

args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
args <- setdiff(args, "--quick")
if (length(args) != 2) stop("usage: Rscript study.R [--quick] LFDR_DRIVER TIMING_FILE")
driver <- normalizePath(args[1])
timing_file <- args[2]

script_dir <- local({
  a <- commandArgs(trailingOnly = FALSE)
  f <- sub("^--file=", "", a[grep("^--file=", a)])
  dirname(normalizePath(f))
})
root <- normalizePath(file.path(script_dir, "..", ".."))

replicates <- if (quick) 5L else 200L
cores <- max(1L, min(15L, parallel::detectCores()))
cells <- expand.grid(pi0 = c(0.5, 0.8, 0.95), shift = c(2.5, 3.5), m = c(1000, 10000))
cells <- cells[, c("m", "shift", "pi0")]
work <- tempfile("lfdr-study")
dir.create(work)

# The seed of replicate r of cell i: its own for every sample, and none of
# them was used while the estimator was developed.
seed_of <- function(i, r) 7100000L + 1000L * i + r

# Tarvel on a list of samples in one call of the driver: per sample its pi0
# and local FDRs.
tarvel_run <- function(samples, stem) {
  inp <- paste0(stem, ".in")
  outp <- paste0(stem, ".out")
  writeLines(unlist(lapply(samples, function(p) c(sprintf("%d", length(p)), sprintf("%.17g", p)))), inp)
  status <- system2(driver, c(inp, outp))
  if (status != 0) stop("lfdr_driver failed")
  v <- scan(outp, quiet = TRUE)
  unlink(c(inp, outp))
  at <- 0
  lapply(samples, function(p) {
    n <- length(p)
    pi0 <- v[at + 1]
    res <- matrix(v[at + 1 + seq_len(2 * n)], ncol = 2, byrow = TRUE)
    at <<- at + 1 + 2 * n
    list(pi0 = pi0, lfdr = res[, 2])
  })
}

one_replicate <- function(i, r) {
  cell <- cells[i, ]
  RNGkind(kind = "Mersenne-Twister", normal.kind = "Inversion", sample.kind = "Rejection")
  set.seed(seed_of(i, r))
  m0 <- round(cell$m * cell$pi0)
  z <- c(rnorm(m0), rnorm(cell$m - m0, mean = cell$shift))
  p <- pnorm(z, lower.tail = FALSE)
  truth <- cell$pi0 / (cell$pi0 + (1 - cell$pi0) * exp(cell$shift * z - cell$shift^2 / 2))
  stem <- file.path(work, sprintf("c%02d-r%03d", i, r))
  tv <- tarvel_run(list(p), stem)[[1]]
  pi0_t <- tv$pi0
  mae <- function(l) if (is.null(l) || anyNA(l)) NA_real_ else mean(abs(l - truth))
  try_lfdr <- function(expr) tryCatch(expr, error = function(e) NULL)
  qv <- try_lfdr(qvalue::qvalue(p))
  ft <- try_lfdr(fdrtool::fdrtool(p, statistic = "pvalue", plot = FALSE, verbose = FALSE))
  data.frame(cell = i, replicate = r, seed = seed_of(i, r),
             pi0_tarvel = pi0_t,
             pi0_qvalue = if (is.null(qv)) NA_real_ else qv$pi0,
             pi0_fdrtool = if (is.null(ft)) NA_real_ else unname(ft$param[1, "eta0"]),
             tarvel = mae(tv$lfdr),
             qvalue = mae(if (is.null(qv)) NULL else qv$lfdr),
             fdrtool = mae(if (is.null(ft)) NULL else ft$lfdr))
}

t0 <- Sys.time()
jobs <- expand.grid(r = seq_len(replicates), i = seq_len(nrow(cells)))
rows <- mclapply(seq_len(nrow(jobs)), function(j) one_replicate(jobs$i[j], jobs$r[j]),
                 mc.cores = cores, mc.preschedule = FALSE)
bad <- vapply(rows, inherits, logical(1), "try-error")
if (any(bad)) stop("a replicate failed: ", as.character(rows[[which(bad)[1]]]))
all_rows <- do.call(rbind, rows)

se <- function(x) sd(x, na.rm = TRUE) / sqrt(sum(!is.na(x)))
summary_rows <- lapply(seq_len(nrow(cells)), function(i) {
  d <- all_rows[all_rows$cell == i, ]
  means <- c(tarvel = mean(d$tarvel), qvalue = mean(d$qvalue, na.rm = TRUE), fdrtool = mean(d$fdrtool, na.rm = TRUE))
  peer <- if (means["qvalue"] <= means["fdrtool"]) "qvalue" else "fdrtool"
  diff <- d$tarvel - d[[peer]]
  data.frame(m = cells$m[i], shift = cells$shift[i], pi0 = cells$pi0[i], replicates = nrow(d),
             tarvel_mae = means["tarvel"], tarvel_se = se(d$tarvel),
             qvalue_mae = means["qvalue"], qvalue_se = se(d$qvalue), qvalue_failed = sum(is.na(d$qvalue)),
             fdrtool_mae = means["fdrtool"], fdrtool_se = se(d$fdrtool), fdrtool_failed = sum(is.na(d$fdrtool)),
             better_peer = peer, diff_to_peer = mean(diff, na.rm = TRUE), diff_se = se(diff),
             goal_met = means["tarvel"] <= means[peer],
             pi0_tarvel_mean = mean(d$pi0_tarvel), pi0_qvalue_mean = mean(d$pi0_qvalue, na.rm = TRUE),
             pi0_fdrtool_mean = mean(d$pi0_fdrtool, na.rm = TRUE), row.names = NULL)
})
summary_tab <- do.call(rbind, summary_rows)
write.csv(summary_tab, file.path(script_dir, "summary.csv"), row.names = FALSE)

# ---- small samples: the share of nulls with a small local FDR -----------
null_n <- c(5, 10, 20, 50, 100, 300, 1000, 10000, 100000)
# Values per n: enough to see a share of 1e-5 at 10^4 values.
null_values <- ifelse(null_n >= 10000, 2e6, 4e5) / (if (quick) 20 else 1)
null_jobs <- do.call(rbind, lapply(seq_along(null_n), function(i) {
  samples <- max(1, round(null_values[i] / null_n[i]))
  per_job <- max(1, floor(20000 / null_n[i]))
  starts <- seq(1, samples, by = per_job)
  data.frame(i = i, first = starts, count = pmin(per_job, samples - starts + 1))
}))
null_rows <- mclapply(seq_len(nrow(null_jobs)), function(j) {
  job <- null_jobs[j, ]
  n <- null_n[job$i]
  RNGkind(kind = "Mersenne-Twister", normal.kind = "Inversion", sample.kind = "Rejection")
  set.seed(8200000L + 100000L * job$i + job$first)
  samples <- lapply(seq_len(job$count), function(k) pnorm(rnorm(n), lower.tail = FALSE))
  res <- tarvel_run(samples, file.path(work, sprintf("null-%d-%d", job$i, job$first)))
  data.frame(i = job$i, samples = job$count, values = job$count * n,
             small = sum(vapply(res, function(r) sum(r$lfdr <= 0.2), numeric(1))),
             samples_with_small = sum(vapply(res, function(r) any(r$lfdr <= 0.2), logical(1))))
}, mc.cores = cores, mc.preschedule = FALSE)
bad <- vapply(null_rows, inherits, logical(1), "try-error")
if (any(bad)) stop("a null job failed: ", as.character(null_rows[[which(bad)[1]]]))
null_all <- do.call(rbind, null_rows)
null_tab <- do.call(rbind, lapply(seq_along(null_n), function(i) {
  d <- null_all[null_all$i == i, ]
  data.frame(n = null_n[i], samples = sum(d$samples), values = sum(d$values), small = sum(d$small),
             share = sum(d$small) / sum(d$values), samples_with_small = sum(d$samples_with_small))
}))
write.csv(null_tab, file.path(script_dir, "null_share.csv"), row.names = FALSE)
share_ref <- null_tab$share[null_tab$n == 10000]
null_goal <- all(null_tab$share <= share_ref)
unlink(work, recursive = TRUE)
elapsed <- as.numeric(difftime(Sys.time(), t0, units = "secs"))

# ---- the report ---------------------------------------------------------
fmt <- function(x, s) sprintf("%.4f ± %.4f", x, s)
bold_best <- function(vals, texts) {
  best <- which.min(vals)
  texts[best] <- paste0("**", texts[best], "**")
  texts
}
table_lines <- c(
  "| m | shift | π0 | Tarvel | qvalue | fdrtool | Tarvel − better peer | goal |",
  "| ---: | ---: | ---: | ---: | ---: | ---: | ---: | :---: |")
for (i in seq_len(nrow(summary_tab))) {
  s <- summary_tab[i, ]
  texts <- bold_best(c(s$tarvel_mae, s$qvalue_mae, s$fdrtool_mae),
                     c(fmt(s$tarvel_mae, s$tarvel_se), fmt(s$qvalue_mae, s$qvalue_se), fmt(s$fdrtool_mae, s$fdrtool_se)))
  table_lines <- c(table_lines, sprintf("| %s | %.1f | %.2f | %s | %s | %s | %+.4f ± %.4f (%s) | %s |",
    format(s$m, big.mark = ",", scientific = FALSE), s$shift, s$pi0, texts[1], texts[2], texts[3],
    s$diff_to_peer, s$diff_se, s$better_peer, if (s$goal_met) "met" else "**not met**"))
}
pi0_lines <- c("| m | shift | π0 | Tarvel | qvalue | fdrtool (η0) |", "| ---: | ---: | ---: | ---: | ---: | ---: |")
for (i in seq_len(nrow(summary_tab))) {
  s <- summary_tab[i, ]
  pi0_lines <- c(pi0_lines, sprintf("| %s | %.1f | %.2f | %.4f | %.4f | %.4f |",
    format(s$m, big.mark = ",", scientific = FALSE), s$shift, s$pi0, s$pi0_tarvel_mean, s$pi0_qvalue_mean,
    s$pi0_fdrtool_mean))
}
before_file <- file.path(script_dir, "before.csv")
before_lines <- "(no earlier figures)"
if (file.exists(before_file)) {
  before <- read.csv(before_file)
  before_lines <- c("| m | shift | π0 | before | now | now − before |", "| ---: | ---: | ---: | ---: | ---: | ---: |")
  for (i in seq_len(nrow(summary_tab))) {
    s <- summary_tab[i, ]
    b <- before[before$m == s$m & before$shift == s$shift & before$pi0 == s$pi0, ]
    if (nrow(b) != 1) next
    before_lines <- c(before_lines, sprintf("| %s | %.1f | %.2f | %s | %s | %+.5f |",
      format(s$m, big.mark = ",", scientific = FALSE), s$shift, s$pi0, fmt(b$tarvel_mae, b$tarvel_se),
      fmt(s$tarvel_mae, s$tarvel_se), s$tarvel_mae - b$tarvel_mae))
  }
}
null_before_file <- file.path(script_dir, "null_share_before.csv")
null_before <- if (file.exists(null_before_file)) read.csv(null_before_file) else NULL
null_lines <- c("| n | samples | values | lfdr ≤ 0.2 | share | samples with one | share before |",
                "| ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
for (i in seq_len(nrow(null_tab))) {
  r <- null_tab[i, ]
  b <- if (is.null(null_before)) NULL else null_before[null_before$n == r$n, ]
  null_lines <- c(null_lines, sprintf("| %s | %s | %s | %d | %.2e | %d | %s |",
    format(r$n, big.mark = ",", scientific = FALSE), format(r$samples, big.mark = ","),
    format(r$values, big.mark = ",", scientific = FALSE), as.integer(r$small), r$share,
    as.integer(r$samples_with_small), if (is.null(b) || nrow(b) != 1) "" else sprintf("%.2e", b$share)))
}
met <- sum(summary_tab$goal_met)
ratio <- summary_tab$tarvel_mae / pmin(summary_tab$qvalue_mae, summary_tab$fdrtool_mae)
failures <- sum(summary_tab$qvalue_failed) + sum(summary_tab$fdrtool_failed)
timing <- if (file.exists(timing_file)) readLines(timing_file) else "(not measured)"
versions <- sprintf("%s; qvalue %s, fdrtool %s", R.version.string, packageVersion("qvalue"), packageVersion("fdrtool"))

report <- c(
  "# The local false discovery rate: accuracy",
  "",
  "Generated by `studies/lfdr/run.sh`; do not edit by hand.",
  "",
  "Tarvel's local FDR is lfdr(p) = min(1, π0 / f(p)), with π0 Tarvel's",
  "estimate and f a non-increasing density fitted to the same p-values",
  "(`fdr/lfdr_density.h` says exactly what f is: a Gaussian kernel estimate",
  "on the z-scale z = −Φ⁻¹(p) with bandwidth 0.4 n^(−1/10), carried back to",
  "[0, 1], made non-increasing by its running minimum from p = 0 up, held at",
  "its level from the largest value up to p = 1 and brought to mass 1 where",
  "that moves the local FDR least). Below 1000 values the local FDR uses π0 = 1, as the default",
  "q-values do.",
  "",
  "## Setting",
  "",
  sprintf("- %d replicates per cell%s; each replicate its own seed (7100000 + 1000 × cell + replicate),", replicates,
          if (quick) " (a quick run: too few for firm conclusions)" else ""),
  "  R's generators named: Mersenne-Twister, Inversion, Rejection.",
  "- m p-values, round(m π0) nulls with Z ~ N(0, 1) and the rest with",
  "  Z ~ N(shift, 1); p = 1 − Φ(Z) (`pnorm(z, lower.tail = FALSE)`).",
  "- The true local FDR of each value: π0 / (π0 + (1 − π0) exp(shift·z − shift²/2)).",
  "- Error of one sample: the mean over its m values of |estimate − truth|;",
  "  the table shows its mean over the replicates ± the Monte-Carlo standard",
  "  error (sd / √replicates). The best of each row is in bold.",
  "- Tarvel: π0 (`tarvel_fit_pi0`) and the local FDR (`tarvel_lfdr`) from the",
  "  host library, called by `studies/lfdr/lfdr_driver.cpp`.",
  "- qvalue: `qvalue::qvalue(p)$lfdr` with its defaults (its own π0).",
  "- fdrtool: `fdrtool::fdrtool(p, statistic = \"pvalue\", plot = FALSE, verbose = FALSE)$lfdr` (its own η0).",
  "- The goal: Tarvel's mean error no larger than the better peer's, in every cell.",
  "  The column \"Tarvel − better peer\" is the mean of the paired per-replicate",
  "  differences with its standard error.",
  "",
  "## Mean absolute error of the local FDR",
  "",
  table_lines,
  "",
  sprintf("The goal is met in %d of %d cells. Tarvel's error is %.0f%% to %.0f%% of the better peer's.",
          met, nrow(summary_tab), 100 * min(ratio), 100 * max(ratio)),
  if (failures > 0) sprintf("The peers failed on %d samples; their means leave those out.", failures) else
    "Neither peer failed on any sample.",
  "",
  "Mean π0 estimates per cell (each estimator's own):",
  "",
  pi0_lines,
  "",
  "## Before and after the changes to the density",
  "",
  "Tarvel's error per cell now and with the density as it was before it was",
  "held at its level up to p = 1 and brought to mass 1 (`studies/lfdr/before.csv`,",
  "the same seeds):",
  "",
  before_lines,
  "",
  "## Small all-null samples",
  "",
  sprintf("All-null samples (p = 1 − Φ(Z), Z ~ N(0, 1)) of n values, %s values per n up to 1,000 and %s",
          format(null_values[1], big.mark = ",", scientific = FALSE),
          format(null_values[length(null_values)], big.mark = ",", scientific = FALSE)),
  "from 10,000 on, each sample its own seed. Every value with a local FDR at most",
  "0.2 is a false claim; the goal: the share of such values at any n no larger",
  "than at n = 10,000. \"before\": the same samples with the library as it was",
  "before the small-sample rules (`studies/lfdr/null_share_before.csv`).",
  "",
  null_lines,
  "",
  sprintf("The goal is %s.", if (null_goal) "met at every n" else "**not met**"),
  "",
  "## What the estimate does and why",
  "",
  "- On the z-scale the null p-values are exactly standard normal, so the",
  "  kernel's bandwidth is tied to that scale (0.4 n^(−1/10)), not to the",
  "  sample's spread: a sample of ties, a single value or values only near 0",
  "  cannot make it collapse, and a strong signal does not widen it.",
  "- Carried back with its Jacobian, h(z)/φ(z) is a density on [0, 1] that",
  "  integrates to 1. Its running minimum from p = 0 up is the largest",
  "  non-increasing function below it; in the flat null region it sits at",
  "  the low side of the noise, so π0 / f there stays close to 1, where the",
  "  true local FDR is. Its mass is below 1, a little for samples with signal",
  "  and more for all-null ones (about 0.8). The deficit is filled with π0 as",
  "  a guide, where it moves the local FDR least: f is raised to the floor π0",
  "  (the true density π0 + (1 − π0) g is at least π0 everywhere, and where",
  "  f ≤ π0 the local FDR is 1 with or without it); what is still missing goes",
  "  to f + c π0 r⁴ with r = (f − π0)/π0 and c ≤ 0.03, almost all of it where",
  "  f is far above π0 and the local FDR near 0 either way (raising f by d moves",
  "  π0 / f by about π0 d / f²). When the excess is too small for that (little",
  "  or no signal), a higher floor fills it instead, which leaves the top, and",
  "  so the few smallest values of an all-null sample, as they are. Measured on",
  "  other seeds and also at m = 3,000, shift 2 and at every π0 of the table:",
  "  against the density before its mass of 1, scaling the excess over π0 by",
  "  up to 2 cost up to 15% more error (m = 1,000, π0 = 0.95); this form and",
  "  the top rule below together at most 0.3% in the table's scenarios and 1%",
  "  at m = 1,000, shift 2, π0 = 0.95 (this form alone at most 0.2%).",
  "- Past the largest value the kernel sum falls off with the kernel's width,",
  "  far faster than φ, so h/φ drops to 0 towards p = 1 (0.007 at p = 1 against",
  "  0.64 at 0.99 on one group of 305 values before); f is held at its level",
  "  from the largest value up to 1.",
  "- The kernel estimate at the smallest value of an all-null sample rests on",
  "  that value alone, and about one such sample in ten, of any size, gets a",
  "  local FDR at most 0.2 there: as a share of the values that is ten times",
  "  larger at 1,000 values than at 10,000. Below 10,000 values the",
  "  round(1 + 4 log10(10⁴/n)) smallest values (5 at 1,000, 14 at 5) are held",
  "  near one level: f above the level at the largest of them is at most 1.5",
  "  times it, so a high f needs several values close together, while a real",
  "  signal's steep top keeps part of its rise (one shared level cost up to 3%",
  "  more error at m = 1,000, π0 = 0.95; twice the level let the share at",
  "  2,000 values exceed the one at 10,000); and",
  "  below 1,000 values π0 = 1, as for the q-values (the estimate is 0 for",
  "  about one sample of 5 values in ten).",
  "- Grid points between isolated values in the far tail take no part in the",
  "  running minimum (the kernel sum dips between its peaks there) and are",
  "  interpolated afterwards.",
  "- Measured while it was developed (other seeds): the textbook Grenander",
  "  estimate, a Grenander estimate smoothed on the z-scale, and a kernel ratio",
  "  with the null's own smoothing in the denominator all gave larger errors,",
  "  and the qvalue-style kernel estimate (bandwidth from the sample's spread)",
  "  was close but lost some cells with π0 0.95; a bandwidth shrinking as",
  "  n^(−1/5) was too narrow at m = 1,000 or too wide at m = 10,000 for",
  "  π0 = 0.95, shift 2.5.",
  "",
  "## Fit time",
  "",
  "The fit reads the sample once: each value falls into one of about 9,400",
  "fixed fine bins read off the bits of p (or of 1 − p above 1/2), each",
  "narrower than 0.01 on the z-scale, whose z-values are formed once per",
  "occupied bin; the counts are spread onto a grid of spacing about b/8 by",
  "linear binning in exact fixed point. It does not sort, takes no normal",
  "quantile per value and keeps only the grid. Best of three fits on one",
  "core (`lfdr_driver --time N`):",
  "",
  paste0("    ", timing),
  "",
  "## Software",
  "",
  sprintf("%s; study run took %.0f s on %d workers.", versions, elapsed, cores))
doc <- file.path(root, "docs", "lfdr-accuracy.md")
writeLines(report, doc)
print(summary_tab[, c("m", "shift", "pi0", "tarvel_mae", "qvalue_mae", "fdrtool_mae", "diff_to_peer", "diff_se", "goal_met")],
      digits = 4)
print(null_tab)
cat(sprintf("wrote %s and %s (%.0f s)\n", doc, file.path(script_dir, "summary.csv"), elapsed))
