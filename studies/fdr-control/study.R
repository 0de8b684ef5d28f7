# The FDR-control study: realised FDR and power of q-values built from
# several choices of pi0, on a grid of sample sizes, null proportions and
# dependence / tie settings; and the fit's standard error of pi0 beside the
# realised RMSE of pi0 in each cell.
#
#   Rscript study.R [--quick] DRIVER OUTDIR
#
# DRIVER is the batch driver built from driver.c; OUTDIR receives
# rules.csv (one row per cell, level and rule), fits.csv (one row per cell)
# and tables.md (the tables of the report).
suppressPackageStartupMessages({
  library(parallel)
  library(qvalue)
})

args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
args <- setdiff(args, "--quick")
stopifnot(length(args) == 2)
driver <- args[1]
outdir <- args[2]
dir.create(outdir, showWarnings = FALSE, recursive = TRUE)

cores <- as.integer(Sys.getenv("FDR_STUDY_CORES", "15"))
alphas <- c(0.05, 0.1)
ms <- c(100, 1000, 10000)
pi0s <- c(0.5, 0.8, 0.9, 0.95, 1)
shifts <- c(2.5, 3.5)
settings <- c("independent", "block", "ties")
rho <- 0.5
block_size <- 50
tie_share <- 0.3
reps_of <- function(m) if (quick) 40 else if (m <= 1000) 2000 else 1000

# One cell per setting, m, pi0 and shift; at pi0 = 1 there are no
# alternatives, so the shift does not matter and the cell is drawn once.
grid <- expand.grid(shift = shifts, pi0 = pi0s, m = ms, setting = settings, stringsAsFactors = FALSE)
grid <- grid[!(grid$pi0 == 1 & grid$shift != shifts[1]), ]
grid$shift[grid$pi0 == 1] <- NA
grid <- grid[, c("setting", "m", "pi0", "shift")]
rownames(grid) <- NULL
grid$cell <- seq_len(nrow(grid))
grid$reps <- vapply(grid$m, reps_of, 0)

# One replicate: a seed of its own, named generators.
draw <- function(setting, m, pi0, shift, seed) {
  set.seed(seed, kind = "Mersenne-Twister", normal.kind = "Inversion", sample.kind = "Rejection")
  m1 <- round(m * (1 - pi0))
  alt <- logical(m)
  if (m1 > 0) alt[sample.int(m, m1)] <- TRUE
  if (setting == "block") {
    w <- rnorm(m / block_size)
    z <- sqrt(rho) * rep(w, each = block_size) + sqrt(1 - rho) * rnorm(m)
  } else {
    z <- rnorm(m)
  }
  if (m1 > 0) z[alt] <- z[alt] + shift
  p <- pnorm(z, lower.tail = FALSE)
  if (setting == "ties") {
    nulls <- which(!alt)
    tied <- nulls[sample.int(length(nulls), round(tie_share * length(nulls)))]
    p[tied] <- 1
  }
  list(p = p, alt = alt)
}

# The candidate rules: each maps a fit (pi0 clamped, se, rmse, n) to the
# pi0 of the q-values.  Benjamini-Hochberg is pi0 = 1.  se is the standard
# error of pi0 over independent samples (tarvel_fit_pi0_se), rmse the root of
# the search's criterion (tarvel_fit_rmse), which the default used before.
# A raised pi0 is capped at 1; as in the library, a width that is not a
# finite number >= 0, or a raised value that is not above 0, gives 1.
WARN_FEW_VALUES <- 1L
WARN_MANY_ONES <- 2L
has <- function(w, bit) bitwAnd(as.integer(w), bit) != 0L
raised <- function(pi0, width) {
  r <- pmin(1, pi0 + width)
  ifelse(is.finite(width) & width >= 0 & r > 0, r, 1)
}
bh_below <- function(f, x) ifelse(f$n < 1000, 1, x)
zs <- 1:4
se_rule <- function(z) function(f) raised(f$pi0, z * f$se)
se_name <- function(z) if (z == 1) "pi0 + SE" else sprintf("pi0 + %d SE", z)
rules <- c(
  list("BH" = function(f) rep(1, nrow(f)),
       "adaptive" = function(f) f$pi0,
       "oracle (true pi0)" = function(f) f$true_pi0),
  setNames(lapply(zs, se_rule), vapply(zs, se_name, "")),
  list("pi0 + 2 RMSE" = function(f) raised(f$pi0, 2 * f$rmse),
       "floor 0.8" = function(f) pmax(f$pi0, 0.8),
       "BH if n < 1000, else pi0" = function(f) bh_below(f, f$pi0)),
  setNames(lapply(zs, function(z) { rule <- se_rule(z); function(f) bh_below(f, rule(f)) }),
           paste0("BH if n < 1000, else ", vapply(zs, se_name, ""))),
  list("BH if n < 1000, else pi0 + 2 RMSE" = function(f) bh_below(f, raised(f$pi0, 2 * f$rmse)))
)
storey <- "Storey lambda = 0.5"
# The rule the library implements as its default (tarvel_fit_pi0_q); the
# study checks the driver's pi0_q against it on every sample.
chosen <- "BH if n < 1000, else pi0 + 3 SE"
# The default before the standard error was one over independent samples:
# the same rule on the criterion's root.
earlier <- "BH if n < 1000, else pi0 + 2 RMSE"
# What the choice is made among: every rule but the oracle, which needs the
# truth.
candidates <- setdiff(c(names(rules), storey), "oracle (true pi0)")
rule_names <- c(names(rules), storey)

# Discoveries of q-values with a given pi0 at level alpha: the step-up set
# {p <= p_(k)}, k the largest j with p_(j) <= alpha j / (M pi0).  This is
# q <= alpha for the q-values min over j >= i of pi0 M p_(j) / j.
discoveries <- function(ps, ord, pi0, alpha) {
  M <- length(ps)
  if (!(pi0 > 0)) return(ord)
  k <- which(ps <= alpha * seq_len(M) / (M * pi0))
  if (length(k) == 0) integer(0) else ord[seq_len(max(k))]
}

run_chunk <- function(cell, reps) {
  g <- grid[cell, ]
  samples <- lapply(reps, function(r) draw(g$setting, g$m, g$pi0, g$shift, seed = 100000L * cell + r))
  bin <- tempfile(fileext = ".bin")
  txt <- tempfile(fileext = ".txt")
  con <- file(bin, "wb")
  for (s in samples) writeBin(c(length(s$p), s$p), con)
  close(con)
  status <- system2(driver, c(bin, txt))
  if (status != 0) stop("driver failed on cell ", cell)
  fits <- read.table(txt, col.names = c("n", "pi0", "pi0_raw", "se", "rmse", "pi0_q", "warnings", "ones",
                                        "lib_safe05", "lib_safe10", "lib_adaptive05", "lib_adaptive10"))
  unlink(c(bin, txt))
  stopifnot(nrow(fits) == length(samples))
  fits$true_pi0 <- g$pi0
  choice <- sapply(rules, function(rule) rule(fits))
  if (!is.matrix(choice)) choice <- matrix(choice, nrow = 1, dimnames = list(NULL, names(rules)))
  default_differs <- sum(choice[, chosen] != fits$pi0_q)
  # V, R and S per replicate, rule and level, and the check of the library's
  # own decisions against the step-up sets computed here.
  out <- array(0, dim = c(length(samples), length(rule_names), length(alphas), 3),
               dimnames = list(NULL, rule_names, alphas, c("V", "R", "S")))
  mismatches <- 0
  refused <- 0
  for (i in seq_along(samples)) {
    p <- samples[[i]]$p
    alt <- samples[[i]]$alt
    ord <- order(p)
    ps <- p[ord]
    # qvalue refuses a sample whose estimate is 0 (no p above lambda); those
    # replicates get its q-values at pi0 = 1 and are counted.
    qs <- tryCatch(qvalue(p, lambda = 0.5)$qvalues, error = function(e) NULL)
    if (is.null(qs)) {
      refused <- refused + 1
      qs <- qvalue(p, pi0 = 1)$qvalues
    }
    for (a in seq_along(alphas)) {
      for (j in seq_along(rules)) {
        d <- discoveries(ps, ord, choice[i, j], alphas[a])
        out[i, j, a, ] <- c(sum(!alt[d]), length(d), sum(alt[d]))
      }
      d <- which(qs <= alphas[a])
      out[i, length(rule_names), a, ] <- c(sum(!alt[d]), length(d), sum(alt[d]))
      lib_safe <- fits[i, c("lib_safe05", "lib_safe10")[a]]
      lib_adaptive <- fits[i, c("lib_adaptive05", "lib_adaptive10")[a]]
      mismatches <- mismatches +
        (lib_safe != length(discoveries(ps, ord, fits$pi0_q[i], alphas[a]))) +
        (lib_adaptive >= 0 && lib_adaptive != out[i, "adaptive", a, "R"])
    }
  }
  list(cell = cell, fits = fits, counts = out, choice = choice, mismatches = mismatches,
       refused = refused, default_differs = default_differs)
}

# Jobs: each cell split into chunks of about 100 replicates.
jobs <- do.call(rbind, lapply(grid$cell, function(cell) {
  r <- seq_len(grid$reps[cell])
  chunks <- split(r, ceiling(r / 100))
  data.frame(cell = cell, first = sapply(chunks, min), last = sapply(chunks, max))
}))
jobs <- jobs[order(-grid$m[jobs$cell]), ]  # the large samples first
started <- Sys.time()
results <- mclapply(seq_len(nrow(jobs)), function(j) run_chunk(jobs$cell[j], jobs$first[j]:jobs$last[j]),
                    mc.cores = cores, mc.preschedule = FALSE)
failed <- vapply(results, function(r) inherits(r, "try-error") || is.null(r$cell), TRUE)
if (any(failed)) stop("failed jobs: ", paste(which(failed), collapse = ", "), "\n", results[[which(failed)[1]]])
elapsed <- as.numeric(difftime(Sys.time(), started, units = "secs"))

# The count arrays of a cell's chunks, one after another along the replicates.
bind_replicates <- function(xs) {
  d <- dim(xs[[1]])
  n <- sum(vapply(xs, function(x) dim(x)[1], 0))
  y <- array(0, dim = c(n, d[-1]), dimnames = c(list(NULL), dimnames(xs[[1]])[-1]))
  at <- 0
  for (x in xs) {
    y[at + seq_len(dim(x)[1]), , , ] <- x
    at <- at + dim(x)[1]
  }
  y
}

by_cell <- split(results, vapply(results, `[[`, 0, "cell"))
mismatches <- sum(vapply(results, `[[`, 0, "mismatches"))
default_differs <- sum(vapply(results, `[[`, 0, "default_differs"))
samples_total <- sum(grid$reps)

rows <- list()
fit_rows <- list()
for (key in names(by_cell)) {
  parts <- by_cell[[key]]
  cell <- parts[[1]]$cell
  g <- grid[cell, ]
  counts <- bind_replicates(lapply(parts, `[[`, "counts"))
  fits <- do.call(rbind, lapply(parts, `[[`, "fits"))
  refused <- sum(vapply(parts, `[[`, 0, "refused"))
  B <- dim(counts)[1]
  m1 <- round(g$m * (1 - g$pi0))
  for (rule in rule_names) for (a in seq_along(alphas)) {
    V <- counts[, rule, a, "V"]
    R <- counts[, rule, a, "R"]
    S <- counts[, rule, a, "S"]
    fdp <- V / pmax(R, 1)
    tpp <- if (m1 > 0) S / m1 else rep(NA_real_, B)
    rows[[length(rows) + 1]] <- data.frame(
      setting = g$setting, m = g$m, pi0 = g$pi0, shift = g$shift, alpha = alphas[a], rule = rule, reps = B,
      fdr = mean(fdp), fdr_se = sd(fdp) / sqrt(B), power = mean(tpp), power_se = sd(tpp) / sqrt(B),
      any_false = mean(V > 0), refused = if (rule == storey) refused else 0)
  }
  # The realised error is that of the clamped estimate about the truth; the
  # standard error is one of the raw estimate, so its own yardstick is the
  # spread of pi0_raw over the replicates (sd_raw).  The criterion's root
  # (fit_rmse) is NaN on a few samples; its mean is over the others.
  err <- fits$pi0 - g$pi0
  fit_rows[[length(fit_rows) + 1]] <- data.frame(
    setting = g$setting, m = g$m, pi0 = g$pi0, shift = g$shift, reps = B,
    mean_pi0 = mean(fits$pi0), bias = mean(err), rmse = sqrt(mean(err^2)), sd_pi0 = sd(fits$pi0),
    sd_raw = sd(fits$pi0_raw), mean_se = mean(fits$se), rms_se = sqrt(mean(fits$se^2)),
    ratio = mean(fits$se) / sqrt(mean(err^2)), se_sd_raw = mean(fits$se) / sd(fits$pi0_raw),
    mean_fit_rmse = mean(fits$rmse, na.rm = TRUE), fit_rmse_nan = sum(!is.finite(fits$rmse)),
    fit_rmse_ratio = mean(fits$rmse, na.rm = TRUE) / sqrt(mean(err^2)),
    below = mean(fits$pi0 < g$pi0), cover1 = mean(abs(err) <= fits$se), cover2 = mean(abs(err) <= 2 * fits$se),
    few = mean(has(fits$warnings, WARN_FEW_VALUES)), ones = mean(has(fits$warnings, WARN_MANY_ONES)),
    mean_pi0_q = mean(fits$pi0_q), pi0_q_bh = mean(fits$pi0_q == 1))
}
res <- do.call(rbind, rows)
fitres <- do.call(rbind, fit_rows)
res <- res[order(res$alpha, match(res$setting, settings), res$m, res$pi0, res$shift, match(res$rule, rule_names)), ]
fitres <- fitres[order(match(fitres$setting, settings), fitres$m, fitres$pi0, fitres$shift), ]
write.csv(res, file.path(outdir, "rules.csv"), row.names = FALSE)
write.csv(fitres, file.path(outdir, "fits.csv"), row.names = FALSE)

# Which rules stay within alpha + 2 MC s.e. in every cell, and their power.
res$ok <- res$fdr <= res$alpha + 2 * res$fdr_se
verdict <- do.call(rbind, lapply(split(res, list(res$rule, res$alpha)), function(d) data.frame(
  rule = d$rule[1], alpha = d$alpha[1], cells = nrow(d), failing = sum(!d$ok),
  worst_excess = max((d$fdr - d$alpha) / d$fdr_se), mean_power = mean(d$power, na.rm = TRUE),
  mean_power_large = mean(d$power[d$m >= 1000], na.rm = TRUE))))
verdict <- verdict[order(verdict$alpha, match(verdict$rule, rule_names)), ]
write.csv(verdict, file.path(outdir, "verdict.csv"), row.names = FALSE)

fmt <- function(x, d = 3) ifelse(is.na(x), "–", formatC(x, format = "f", digits = d))
md <- character(0)
add <- function(...) md <<- c(md, paste0(...))
add("<!-- written by studies/fdr-control/study.R", if (quick) " (quick run)" else "", " -->")
add("")
add("Replicates per cell: ", paste(sprintf("%d at m = %s", sapply(ms, reps_of), format(ms, big.mark = ",",
    scientific = FALSE, trim = TRUE)), collapse = ", "), ". Run time ", round(elapsed), " s on ", cores,
    " cores. Decisions of the library's own default and adaptive q-values that differ from the ones",
    " recomputed by the study: ", mismatches, ". Samples whose default pi0 (tarvel_fit_pi0_q) differs from",
    " the rule \"", chosen, "\": ", default_differs, " of ", samples_total, ".")
refusals <- res[res$rule == storey & res$alpha == alphas[1] & res$refused > 0, ]
if (nrow(refusals) > 0) {
  add("")
  add("qvalue(p, lambda = 0.5) refused samples with no p above 0.5 (its estimate is 0); those replicates use its",
      " q-values at pi0 = 1: ", paste(sprintf("%s, m = %g, pi0 = %g, shift = %s: %d of %d", refusals$setting,
      refusals$m, refusals$pi0, fmt(refusals$shift, 1), refusals$refused, refusals$reps), collapse = "; "), ".")
}
add("")
# The choice: the most powerful rule (mean power over the cells at alpha =
# 0.05) among those within the bound in every cell at both levels.
wide <- do.call(rbind, lapply(rule_names, function(rule) {
  v <- verdict[verdict$rule == rule, ]
  v <- v[match(alphas, v$alpha), ]
  data.frame(rule = rule, failing05 = v$failing[1], failing10 = v$failing[2], worst05 = v$worst_excess[1],
             worst10 = v$worst_excess[2], power05 = v$mean_power[1], power_large05 = v$mean_power_large[1],
             power10 = v$mean_power[2], power_large10 = v$mean_power_large[2])
}))
holding <- wide[wide$rule %in% candidates & wide$failing05 == 0 & wide$failing10 == 0, ]
best <- holding$rule[which.max(holding$power05)]
add("### Verdict: cells where the realised FDR exceeds alpha + 2 MC s.e.")
add("")
add("Worst cell: the largest (FDR − alpha) / MC s.e. over the ", nrow(grid), " cells. Mean power over the cells",
    " with alternatives (", sum(!is.na(grid$shift)), "), and over those at m ≥ 1000 (",
    sum(!is.na(grid$shift) & grid$m >= 1000), ").")
add("")
add("| rule | failing cells, 0.05 | failing cells, 0.1 | worst cell, 0.05 | worst cell, 0.1 |",
    " mean power, 0.05 | m ≥ 1000, 0.05 | mean power, 0.1 | m ≥ 1000, 0.1 |")
add("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
for (i in seq_len(nrow(wide))) with(wide[i, ], add(
  "| ", rule, if (rule == chosen) " (default)" else if (rule == earlier) " (earlier default)" else "", " | ",
  failing05, " | ", failing10, " | ", fmt(worst05, 1), " | ", fmt(worst10, 1), " | ", fmt(power05), " | ",
  fmt(power_large05), " | ", fmt(power10), " | ", fmt(power_large10), " |"))
add("")
add("Within the bound in every cell at both levels (the oracle aside): ",
    paste(sprintf("%s (%s)", holding$rule, fmt(holding$power05)), collapse = ", "),
    ". The most powerful of them at alpha = 0.05: ", best, ".")
add("")

show_rules <- c("BH", "oracle (true pi0)", "adaptive", storey, "pi0 + 2 SE", "BH if n < 1000, else pi0",
                paste0("BH if n < 1000, else ", vapply(zs, se_name, "")), earlier)
abbrev <- c("BH", "oracle", "adapt.", "Storey", "+2SE", "BH<1e3", "BH<1e3, +SE", "BH<1e3, +2SE", "BH<1e3, +3SE",
            "BH<1e3, +4SE", "BH<1e3, +2RMSE")
abbrev <- ifelse(show_rules == chosen, paste0("default: ", abbrev), ifelse(show_rules == earlier, paste0("earlier: ", abbrev), abbrev))
for (a in alphas) for (st in settings) {
  add("")
  add("### Realised FDR (MC s.e.) and power, alpha = ", a, ", ", st)
  add("")
  add("| m | pi0 | shift | ", paste(abbrev, collapse = " | "), " |")
  add("|---:|---:|---:|", paste(rep("---:", length(abbrev)), collapse = "|"), "|")
  cells <- grid[grid$setting == st, ]
  for (i in seq_len(nrow(cells))) {
    g <- cells[i, ]
    d <- res[res$alpha == a & res$setting == st & res$m == g$m & res$pi0 == g$pi0 &
             (is.na(res$shift) & is.na(g$shift) | (!is.na(res$shift) & !is.na(g$shift) & res$shift == g$shift)), ]
    d <- d[match(show_rules, d$rule), ]
    cellv <- ifelse(d$ok, "", "**")
    entries <- paste0(cellv, fmt(d$fdr), " (", fmt(d$fdr_se), ")", cellv,
                      ifelse(is.na(d$power), "", paste0(" / ", fmt(d$power, 2))))
    add("| ", format(g$m, big.mark = ",", scientific = FALSE), " | ", g$pi0, " | ", fmt(g$shift, 1), " | ",
        paste(entries, collapse = " | "), " |")
  }
}
add("")
add("### The fit's standard error of pi0 against the realised error")
add("")
add("RMSE: of the clamped estimate about the true pi0. sd raw: the spread of the raw estimate over the replicates,",
    " what the SE (tarvel_fit_pi0_se, a standard error of the raw estimate) stands for. Criterion: the mean of",
    " tarvel_fit_rmse, the root of the search's criterion (over the samples where it is a number).")
add("")
add("| setting | m | pi0 | shift | mean pi0 | bias | RMSE | sd raw | mean SE | SE / sd raw | SE / RMSE |",
    " criterion | criterion / RMSE | within ±SE | within ±2 SE | below truth |")
add("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
for (i in seq_len(nrow(fitres))) with(fitres[i, ], add(
  "| ", setting, " | ", format(m, big.mark = ",", scientific = FALSE), " | ", pi0, " | ", fmt(shift, 1), " | ",
  fmt(mean_pi0), " | ", sprintf("%+.3f", bias), " | ", fmt(rmse), " | ", fmt(sd_raw), " | ", fmt(mean_se), " | ",
  fmt(se_sd_raw, 2), " | ", fmt(ratio, 2), " | ", fmt(mean_fit_rmse), " | ", fmt(fit_rmse_ratio, 2), " | ",
  fmt(cover1, 2), " | ", fmt(cover2, 2), " | ", fmt(below, 2), " |"))
nan_rmse <- sum(fitres$fit_rmse_nan)
if (nan_rmse > 0) {
  add("")
  add("Samples whose tarvel_fit_rmse is not a number: ", nan_rmse, " (",
      paste(sprintf("%s, m = %g, pi0 = %g, shift = %s: %d", fitres$setting, fitres$m, fitres$pi0, fmt(fitres$shift, 1),
                    fitres$fit_rmse_nan)[fitres$fit_rmse_nan > 0], collapse = "; "),
      "); the rules on it use pi0 = 1 there.")
}
writeLines(md, file.path(outdir, "tables.md"))
cat(sprintf("study: %d cells, %d samples, %.0f s, %d decision mismatches, %d default pi0 off the rule\n",
            nrow(grid), samples_total, elapsed, mismatches, default_differs))
print(wide, row.names = FALSE, digits = 3)
cat("most powerful rule within the bound everywhere:", best, "\n")
