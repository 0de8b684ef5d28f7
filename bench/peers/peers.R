# Times tarvel(p) against qvalue::qvalue(p), fdrtool::fdrtool(p) and
# limma::propTrueNull(p) on the same p-values, in one process, and measures
# the peak memory of tarvel(p) in a fresh process per size.
#
#   Rscript peers.R DIR M [M ...]      reads DIR/p-M.f64 (make_samples.py)
#
# Prints one line per size and tool: the median time of several calls (at
# least 3, as many as fit in about 2 s) and, for tarvel, the peak resident
# memory above the loaded input, as a multiple of the input's size.
suppressPackageStartupMessages({
  library(tarvel)
  library(qvalue)
  library(fdrtool)
  library(limma)
})
args <- commandArgs(trailingOnly = TRUE)
dir <- args[[1L]]

read_p <- function(m) {
  path <- file.path(dir, sprintf("p-%d.f64", as.integer(m)))
  readBin(path, "double", n = file.size(path) / 8, size = 8, endian = "little")
}

# The median over batches of the time per call; a batch repeats the call
# until it has taken at least 50 ms (the clock counts milliseconds), and
# batches are timed until 5 of them have run and about 2 s have passed.
median_time <- function(f, budget = 2) {
  per_call <- numeric(0)
  start <- proc.time()[["elapsed"]]
  repeat {
    calls <- 0L
    t0 <- proc.time()[["elapsed"]]
    repeat {
      f()
      calls <- calls + 1L
      t <- proc.time()[["elapsed"]] - t0
      if (t >= 0.05) break
    }
    per_call <- c(per_call, t / calls)
    if (length(per_call) >= 5L && proc.time()[["elapsed"]] - start > budget) break
    if (length(per_call) >= 50L) break
  }
  median(per_call)
}

# kB of a line of /proc/self/status.
status_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(regmatches(line, regexpr("[0-9]+", line)))
}

tools <- list(
  "tarvel(p)" = function(p) tarvel(p),
  "qvalue::qvalue(p)" = function(p) qvalue(p),
  "fdrtool(p)" = function(p) fdrtool(p, statistic = "pvalue", plot = FALSE, verbose = FALSE),
  "limma::propTrueNull(p)" = function(p) propTrueNull(p))

if (length(args) >= 3L && args[[2L]] == "--memory") {
  # A fresh process: the input, then one call of tarvel(p).
  p <- read_p(as.numeric(args[[3L]]))
  invisible(gc())
  # Resets the peak to what is resident now (Linux), so the peak below is
  # this call's.
  writeLines("5", "/proc/self/clear_refs")
  before <- status_kb("VmRSS")
  fit <- tarvel(p)
  peak <- status_kb("VmHWM")
  cat(sprintf("%.2f\n", (peak - before) * 1024 / (8 * length(p))))
  quit(save = "no")
}

sizes <- as.numeric(args[-1L])
cat(sprintf("%-10s %-24s %12s %10s\n", "m", "tool", "median (ms)", "vs tarvel"))
for (m in sizes) {
  p <- read_p(m)
  base <- NA_real_
  for (name in names(tools)) {
    f <- tools[[name]]
    t <- tryCatch(median_time(function() suppressWarnings(f(p))), error = function(e) NA_real_)
    if (name == "tarvel(p)") base <- t
    cat(sprintf("%-10s %-24s %12.3f %9.1fx\n", format(m, scientific = TRUE), name, t * 1e3, t / base))
  }
}
