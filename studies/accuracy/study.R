# The accuracy study: simulates p-values, estimates pi0 with Tarvel and with
# the established estimators packaged by Debian, and writes the report
# docs/accuracy.md, its plot docs/accuracy-rmse.png, the summary table
# summary.csv and the recorded value of the regression check ci-reference.csv.
#
#   Rscript studies/accuracy/study.R [--quick] [--report-only]
#
# Run from the repository's top folder with the tarvel R package on the
# library path (studies/accuracy/run.sh builds and installs it first).
# --quick runs 3 replicates per cell and writes everything into
# build/accuracy-quick instead, to try the script out.  --report-only redraws
# the plot and rewrites the report from the tables of an earlier run.
# TARVEL_STUDY_CORES sets the number of worker processes (default: all cores
# but one); TARVEL_CLI and TARVEL_LIBRARY name the command line and the
# shared library for the robustness rows of those hosts.

suppressPackageStartupMessages({
  library(parallel)
  library(tarvel)
  library(qvalue)
  library(limma)
  library(fdrtool)
})
source("studies/accuracy/common.R")

args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
report_only <- "--report-only" %in% args
study_dir <- "studies/accuracy"
out_dir <- if (quick) "build/accuracy-quick" else study_dir
doc_dir <- if (quick) out_dir else "docs"
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
cores <- as.integer(Sys.getenv("TARVEL_STUDY_CORES", max(1L, detectCores() - 1L)))
estimators <- c(tarvel_estimators, established_estimators)

# ---- the simulation ----------------------------------------------------------

now <- function() as.numeric(Sys.time())

# The value of f(p) and the time per call: calls are repeated until they have
# taken 20 ms in all, so that fast estimators are timed above the clock's
# resolution.
timed <- function(f, p) {
  value <- NULL
  calls <- 1L
  repeat {
    start <- now()
    for (i in seq_len(calls)) value <- f(p)
    elapsed <- now() - start
    if (elapsed >= 0.02 || calls >= 4096L) return(c(value = value, seconds = elapsed / calls))
    calls <- calls * 4L
  }
}

# ---- robustness ----------------------------------------------------------------

robustness_cases <- function() {
  base <- simulate_pvalues("z", 1e3, 0.8, 1L)
  use_study_rng()
  set.seed(20261222L)
  with_na <- base
  with_na[sample(length(base), 50L)] <- NA
  with_ends <- base
  ends <- sample(length(base), 40L)
  with_ends[ends[1:20]] <- 0
  with_ends[ends[21:40]] <- 1
  many_ones <- base
  many_ones[sample(800L, 300L)] <- 1  # 300 of the 800 null p-values
  list(
    "unchanged" = base,
    "5% missing (NA)" = with_na,
    "20 exact 0s, 20 exact 1s" = with_ends,
    "30% exactly 1" = many_ones,
    "truncated: all p < 0.9" = base[base < 0.9],
    "m = 10" = simulate_pvalues("z", 10, 0.8, 1L),
    "m = 23" = simulate_pvalues("z", 23, 0.8, 1L))
}

one_line <- function(text, width = 110L) {
  text <- gsub("[[:space:]]+", " ", trimws(paste(text, collapse = " ")))
  if (nchar(text) > width) paste0(substr(text, 1L, width - 3L), "...") else text
}

# What f(p) gives: the value, with the warnings it raised, or the error.
outcome <- function(f, p) {
  warned <- character()
  value <- withCallingHandlers(
    tryCatch(f(p), error = function(e) structure(conditionMessage(e), class = "failure")),
    warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  text <- if (inherits(value, "failure")) paste("error:", value)
          else if (length(value) != 1L || !is.numeric(value)) paste("returned", one_line(format(value)))
          else sprintf("%.4f", value)
  if (length(warned)) text <- paste0(text, "; warning: ", paste(unique(warned), collapse = "; "))
  one_line(text)
}

write_values <- function(p) {
  path <- tempfile(fileext = ".txt")
  writeLines(ifelse(is.na(p), "NA", sprintf("%.17g", p)), path)
  path
}

cli_outcome <- function(p) {
  cli <- Sys.getenv("TARVEL_CLI")
  if (!nzchar(cli)) return("not run (TARVEL_CLI not set)")
  path <- write_values(p)
  out <- tempfile()
  err <- tempfile()
  status <- system2(cli, c("--json", shQuote(path)), stdout = out, stderr = err)
  json <- paste(readLines(out, warn = FALSE), collapse = "")
  errors <- readLines(err, warn = FALSE)
  if (status != 0L) return(one_line(sprintf("exit %d: %s", status, paste(errors, collapse = " "))))
  field <- function(name) sub(sprintf('.*"%s": *([-0-9.eE+]+).*', name), "\\1", json)
  one_line(sprintf("%.4f (n_missing %s)", as.numeric(field("pi0")), field("n_missing")))
}

python_outcome <- function(p) {
  library_path <- Sys.getenv("TARVEL_LIBRARY")
  if (!nzchar(library_path)) return("not run (TARVEL_LIBRARY not set)")
  path <- write_values(p)
  res <- system2("/usr/bin/python3", c(file.path(study_dir, "robustness.py"), shQuote(path)),
                 stdout = TRUE, stderr = TRUE,
                 env = c(paste0("PYTHONPATH=", shQuote(file.path(getwd(), "bindings/python")))))
  one_line(res)
}

tasks <- expand.grid(replicate = seq_len(max(replicates(sizes))), pi0 = null_shares,
                     m = sizes, family = names(families), stringsAsFactors = FALSE)
tasks <- tasks[tasks$replicate <= replicates(tasks$m), ]
if (quick) tasks <- tasks[tasks$replicate <= 3L, ]
# The slowest samples first, so that the workers finish together.
tasks <- tasks[order(-tasks$m), ]
cases <- robustness_cases()
hosts <- c(lapply(estimators, function(f) function(p) outcome(f, p)),
           list("Tarvel command line" = cli_outcome, "Tarvel Python" = python_outcome))
started <- now()

if (report_only) {
  summary <- read.csv(file.path(out_dir, "summary.csv"), stringsAsFactors = FALSE)
  robustness <- read.csv(file.path(out_dir, "robustness.csv"), stringsAsFactors = FALSE)
  ci <- unlist(read.csv(file.path(out_dir, "ci-reference.csv"))[c("bias", "rmse")])
} else {
  run_task <- function(i) {
    t <- tasks[i, ]
    p <- simulate_pvalues(t$family, t$m, t$pi0, t$replicate)
    rows <- lapply(names(estimators), function(name) {
      r <- tryCatch(timed(estimators[[name]], p),
                    error = function(e) c(value = NA_real_, seconds = NA_real_))
      data.frame(family = t$family, m = t$m, pi0 = t$pi0, replicate = t$replicate,
                 estimator = name, estimate = r[["value"]], seconds = r[["seconds"]])
    })
    do.call(rbind, rows)
  }

  cat(sprintf("%d samples, %d estimators, %d worker processes\n",
              nrow(tasks), length(estimators), cores))
  started <- now()
  results <- do.call(rbind, mclapply(seq_len(nrow(tasks)), run_task, mc.cores = cores,
                                     mc.preschedule = FALSE))
  cat(sprintf("simulation: %.0f s\n", now() - started))

  summary_rows <- lapply(split(results, list(results$family, results$m, results$pi0,
                                             results$estimator), drop = TRUE), function(d) {
    ok <- !is.na(d$estimate)
    s <- bias_rmse(d$estimate[ok], d$pi0[1L])
    data.frame(family = d$family[1L], m = d$m[1L], pi0 = d$pi0[1L], estimator = d$estimator[1L],
               replicates = nrow(d), failures = sum(!ok), bias = s[["bias"]], rmse = s[["rmse"]],
               median_ms = 1000 * stats::median(d$seconds[ok]))
  })
  summary <- do.call(rbind, summary_rows)
  summary$estimator <- factor(summary$estimator, levels = names(estimators))
  summary <- summary[order(match(summary$family, names(families)), summary$m, summary$pi0,
                           summary$estimator), ]
  summary$estimator <- as.character(summary$estimator)
  rownames(summary) <- NULL
  write.csv(summary, file.path(out_dir, "summary.csv"), row.names = FALSE)

  ci <- ci_subset()
  write.csv(data.frame(family = ci_cell$family, m = ci_cell$m, pi0 = ci_cell$pi0,
                       replicates = length(ci_cell$replicates), estimator = ci_cell$estimator,
                       bias = ci[["bias"]], rmse = ci[["rmse"]]),
            file.path(out_dir, "ci-reference.csv"), row.names = FALSE)

  robustness <- do.call(rbind, lapply(names(hosts), function(h) {
    data.frame(estimator = h, case = names(cases),
               result = vapply(cases, hosts[[h]], ""), row.names = NULL)
  }))
  write.csv(robustness, file.path(out_dir, "robustness.csv"), row.names = FALSE)
}

# ---- the plot ----------------------------------------------------------------------

plot_path <- file.path(doc_dir, "accuracy-rmse.png")
palette <- c("#000000", "#7f7f7f", "#bdbdbd", "#1f77b4", "#17becf", "#d62728", "#ff7f0e",
             "#2ca02c")
line_types <- c(1, 2, 3, 1, 2, 1, 2, 1)
png(plot_path, width = 1800, height = 900, res = 130, type = "cairo")
layout(rbind(1:4, 5:8, 9), heights = c(1, 1, 0.22))
par(mar = c(4, 4.2, 2.6, 0.8), mgp = c(2.4, 0.8, 0))
for (family in names(families)) {
  for (share in null_shares) {
    d <- summary[summary$family == family & summary$pi0 == share, ]
    yl <- range(d$rmse[d$rmse > 0], na.rm = TRUE)
    plot(NA, xlim = range(sizes), ylim = yl, log = "xy", xaxt = "n",
         xlab = "m (number of p-values)", ylab = "RMSE of the pi0 estimate",
         main = sprintf("π0 = %g, alternatives %s", share, families[[family]]),
         cex.main = 0.9)
    axis(1, at = sizes, labels = c("1e3", "1e4", "1e5"))
    for (j in seq_along(estimators)) {
      e <- d[d$estimator == names(estimators)[j], ]
      lines(e$m, pmax(e$rmse, yl[1L]), col = palette[j], lty = line_types[j], lwd = 2, type = "o",
            pch = 20)
    }
  }
}
par(mar = c(0, 0, 0, 0))
plot.new()
legend("center", legend = names(estimators), col = palette, lty = line_types, lwd = 2, pch = 20,
       ncol = 8, bty = "n", cex = 0.95,
       text.width = 1.1 * max(strwidth(names(estimators), cex = 0.95)))
invisible(dev.off())

# ---- the report ----------------------------------------------------------------------

md_table <- function(header, rows) {
  c(paste0("| ", paste(header, collapse = " | "), " |"),
    paste0("|", paste(rep("---", length(header)), collapse = "|"), "|"),
    vapply(rows, function(r) paste0("| ", paste(r, collapse = " | "), " |"), ""))
}

# One table per family and measure: a row per (m, pi0), a column per estimator.
# In the RMSE tables the smallest value of each row is in bold.
measure_table <- function(family, measure) {
  d <- summary[summary$family == family, ]
  cells <- unique(d[, c("m", "pi0")])
  rows <- lapply(seq_len(nrow(cells)), function(i) {
    e <- d[d$m == cells$m[i] & d$pi0 == cells$pi0[i], ]
    e <- e[match(names(estimators), e$estimator), ]
    v <- e[[measure]]
    text <- switch(measure,
                   bias = sprintf("%+.4f", v),
                   rmse = sprintf("%.4f", v),
                   median_ms = formatC(v, digits = 3, format = "fg", flag = "#"))
    text <- sub("\\.$", "", text)
    if (measure == "rmse") {
      best <- which(round(v, 4) == min(round(v, 4)))
      text[best] <- paste0("**", text[best], "**")
    }
    text[e$failures > 0] <- paste0(text[e$failures > 0], " (", e$failures[e$failures > 0], " failed)")
    c(format(cells$m[i], big.mark = ",", scientific = FALSE), format(cells$pi0[i]), text)
  })
  md_table(c("m", "pi0", names(estimators)), rows)
}

robustness_table <- function() {
  rows <- lapply(names(hosts), function(h) {
    r <- robustness[robustness$estimator == h, ]
    c(h, gsub("|", "\\|", r$result[match(names(cases), r$case)], fixed = TRUE))
  })
  md_table(c("estimator", names(cases)), rows)
}

versions <- function() {
  pkgs <- c("tarvel", "qvalue", "limma", "fdrtool")
  paste0(R.version.string, "; ",
         paste(pkgs, vapply(pkgs, function(p) as.character(packageVersion(p)), ""),
               collapse = ", "))
}

fill <- list(
  VERSIONS = versions(),
  CORES = as.character(cores),
  SAMPLES = as.character(nrow(tasks)),
  CI_CELL = sprintf("alternatives from %s, m = %s, pi0 = %g, replicates %d to %d, %s",
                    families[[ci_cell$family]], format(ci_cell$m, big.mark = ","), ci_cell$pi0,
                    min(ci_cell$replicates), max(ci_cell$replicates), ci_cell$estimator),
  CI_RMSE = sprintf("%.6f", ci[["rmse"]]),
  CI_BIAS = sprintf("%+.6f", ci[["bias"]]),
  CI_TOLERANCE = sprintf("%g%%", 100 * ci_tolerance),
  FAILURES = if (sum(summary$failures) == 0) "No estimator failed on any simulated sample."
             else sprintf("%d calls failed on simulated samples; the tables mark them.",
                          sum(summary$failures)),
  ROBUSTNESS = robustness_table())
for (family in names(families)) {
  for (measure in c("bias", "rmse", "median_ms")) {
    fill[[toupper(paste(measure, family, sep = "_"))]] <- measure_table(family, measure)
  }
}

template <- readLines(file.path(study_dir, "report.md.in"), warn = FALSE)
report <- unlist(lapply(template, function(line) {
  m <- regmatches(line, regexec("^@([A-Z_]+)@$", line))[[1L]]
  if (length(m) == 2L && !is.null(fill[[m[2L]]])) return(fill[[m[2L]]])
  for (key in names(fill)) {
    if (length(fill[[key]]) == 1L) line <- gsub(paste0("@", key, "@"), fill[[key]], line, fixed = TRUE)
  }
  line
}))
writeLines(report, file.path(doc_dir, "accuracy.md"))
cat(sprintf("wrote %s and %s (%.0f s in all)\n", file.path(doc_dir, "accuracy.md"), plot_path,
            now() - started))
