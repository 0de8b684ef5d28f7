# The R figure of bench/whole/run.py: tarvel(p) (pi0, its standard error,
# the q-values and the local FDR) beside qvalue::qvalue(p) (pi0, q-values
# and lfdr) on the same p-values, in one process, each call of the pair in
# turn, the order alternating from round to round, after one untimed call
# of each.  A round repeats a call until it has taken 50 ms (R's clock
# counts milliseconds).
#
#   Rscript hosts.R DIR ROUNDS M [M ...]      reads DIR/p-M.f64 (bench/peers/make_samples.py)
suppressPackageStartupMessages({
  library(tarvel)
  library(qvalue)
})
args <- commandArgs(trailingOnly = TRUE)
dir <- args[[1L]]
rounds <- max(5L, as.integer(args[[2L]]))
sizes <- as.numeric(args[-(1:2)])

read_p <- function(m) {
  path <- file.path(dir, sprintf("p-%d.f64", as.integer(m)))
  readBin(path, "double", n = file.size(path) / 8, size = 8, endian = "little")
}

per_call <- function(f) {
  calls <- 0L
  t0 <- proc.time()[["elapsed"]]
  repeat {
    f()
    calls <- calls + 1L
    t <- proc.time()[["elapsed"]] - t0
    if (t >= 0.05) break
  }
  t / calls
}

ms <- function(x) sprintf("%.3g", x * 1e3)
spread <- function(x) sprintf("%s ms (%s–%s)", ms(median(x)), ms(min(x)), ms(max(x)))

cat(sprintf("R %s, qvalue %s\n\n", getRversion(), packageVersion("qvalue")))
cat("| m | tarvel(p) | qvalue(p) | ratio (rounds) |\n|---:|---:|---:|---:|\n")
met <- logical(0)
for (m in sizes) {
  p <- read_p(m)
  calls <- list(tarvel = function() tarvel(p), qvalue = function() qvalue(p))
  for (f in calls) invisible(suppressWarnings(f()))
  times <- list(tarvel = numeric(0), qvalue = numeric(0))
  for (r in seq_len(rounds)) {
    order <- if (r %% 2L == 1L) names(calls) else rev(names(calls))
    for (name in order) times[[name]] <- c(times[[name]], per_call(function() suppressWarnings(calls[[name]]())))
  }
  ratio <- times$qvalue / times$tarvel
  cat(sprintf("| %d | %s | %s | %.1fx (%.1f–%.1f) |\n", as.integer(m), spread(times$tarvel), spread(times$qvalue),
              median(ratio), min(ratio), max(ratio)))
  if (m >= 1e4) met <- c(met, median(ratio) >= 10)
}
cat(sprintf("\nRatio: qvalue's time over tarvel's. Goal, at least 10x from 10^4: %s.\n",
            if (length(met) > 0L && all(met)) "met" else "not met"))
