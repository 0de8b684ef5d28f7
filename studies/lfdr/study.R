# The accuracy of Tarvel's local false discovery rate against qvalue's and
# fdrtool's, on simulated one-sided z-tests.  Run by studies/lfdr/run.sh,
# which builds the two programs it calls:
#
#   Rscript study.R [--quick] TARVEL LFDR_DRIVER TIMING_FILE
#
# TARVEL is the command line (its --json output gives pi0), LFDR_DRIVER the
# program of lfdr_driver.cpp, TIMING_FILE the driver's --time output.  Writes
# studies/lfdr/summary.csv and docs/lfdr-accuracy.md.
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
if (length(args) != 3) stop("usage: Rscript study.R [--quick] TARVEL LFDR_DRIVER TIMING_FILE")
tarvel_cli <- normalizePath(args[1])
driver <- normalizePath(args[2])
timing_file <- args[3]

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

tarvel_pi0 <- function(p, stem) {
  path <- paste0(stem, ".txt")
  writeLines(sprintf("%.17g", p), path)
  out <- system2(tarvel_cli, c("--json", path), stdout = TRUE, stderr = FALSE)
  line <- grep('"pi0":', out, value = TRUE)[1]
  as.numeric(sub('.*"pi0": *([-+0-9.eE]+).*', "\\1", line))
}

tarvel_lfdr <- function(p, pi0, stem) {
  inp <- paste0(stem, ".in")
  outp <- paste0(stem, ".out")
  writeLines(c(sprintf("%d %.17g", length(p), pi0), sprintf("%.17g", p)), inp)
  status <- system2(driver, c(inp, outp))
  if (status != 0) stop("lfdr_driver failed")
  res <- matrix(scan(outp, quiet = TRUE), ncol = 2, byrow = TRUE)
  unlink(c(inp, outp))
  res[, 2]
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
  pi0_t <- min(1, max(0, tarvel_pi0(p, stem)))
  mae <- function(l) if (is.null(l) || anyNA(l)) NA_real_ else mean(abs(l - truth))
  try_lfdr <- function(expr) tryCatch(expr, error = function(e) NULL)
  qv <- try_lfdr(qvalue::qvalue(p))
  ft <- try_lfdr(fdrtool::fdrtool(p, statistic = "pvalue", plot = FALSE, verbose = FALSE))
  data.frame(cell = i, replicate = r, seed = seed_of(i, r),
             pi0_tarvel = pi0_t,
             pi0_qvalue = if (is.null(qv)) NA_real_ else qv$pi0,
             pi0_fdrtool = if (is.null(ft)) NA_real_ else unname(ft$param[1, "eta0"]),
             tarvel = mae(tarvel_lfdr(p, pi0_t, stem)),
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
unlink(work, recursive = TRUE)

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
  "[0, 1] and made non-increasing by its running minimum from p = 0 up).",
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
  "- Tarvel: π0 from the command line (`tarvel --json`, field `pi0`), f and",
  "  the local FDR from `studies/lfdr/lfdr_driver.cpp`, built from",
  "  `fdr/lfdr_density.cpp` with the library's floating-point flags.",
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
  "  true local FDR is. The price: f's mass is below 1, a little for samples",
  "  with signal (0.97–0.999 in the tests) and more for all-null samples (0.78",
  "  for 100,000 uniform values), where π0 / f ≥ 1 and the local FDR is 1.",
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
cat(sprintf("wrote %s and %s (%.0f s)\n", doc, file.path(script_dir, "summary.csv"), elapsed))
