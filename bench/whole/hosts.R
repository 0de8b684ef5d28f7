# The R figure of bench/whole/run.py: tarvel(p) (pi0, its standard error,
# the q-values and the local FDR) beside qvalue::qvalue(p) (pi0, q-values
# and lfdr) on the same p-values, in one process, each call of the pair in
# turn, the order alternating from round to round, after one untimed call
# of each.  A round repeats a call until it has taken 50 ms (R's clock
# counts milliseconds).
#
#   Rscript hosts.R DIR ROUNDS M [M ...]      reads DIR/p-M.f64 (bench/peers/make_samples.py)
#
# With "groups" first: tarvel_groups(p, g, values = TRUE) (every group in
# one call of the library) beside tarvel() on each group of split(p, g),
# on N seeded p-values (80% uniform, 20% Beta(0.3, 8)) in G groups of
# shuffled keys, each call of the pair in turn as above.
#
#   Rscript hosts.R groups N G ROUNDS
suppressPackageStartupMessages({
  library(tarvel)
  library(qvalue)
})
args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 1L && args[[1L]] == "groups") {
  n <- as.integer(args[[2L]])
  g <- as.integer(args[[3L]])
  rounds <- max(3L, as.integer(args[[4L]]))
  set.seed(20261226)
  p <- ifelse(runif(n) < 0.2, rbeta(n, 0.3, 8), runif(n))
  keys <- sample(rep_len(seq_len(g), n))
  calls <- list(groups = function() tarvel_groups(p, keys, values = TRUE),
                per_group = function() lapply(split(p, keys), function(x) suppressWarnings(tarvel(x))))
  one <- calls$groups()
  each <- calls$per_group()
  stopifnot(identical(one$fits$pi0, unname(vapply(each, function(f) f$pi0, 0))))
  times <- list(groups = numeric(0), per_group = numeric(0))
  for (r in seq_len(rounds)) {
    order <- if (r %% 2L == 1L) names(calls) else rev(names(calls))
    for (name in order) times[[name]] <- c(times[[name]], system.time(calls[[name]]())[["elapsed"]])
  }
  ratio <- times$per_group / times$groups
  cat(sprintf("R %s: %d p-values in %d groups, %d rounds\n\n", getRversion(), n, g, rounds))
  cat("| call | median (spread) |\n|---|---:|\n")
  cat(sprintf("| tarvel_groups(p, g, values = TRUE) | %.3g s (%.3g–%.3g) |\n", median(times$groups),
              min(times$groups), max(times$groups)))
  cat(sprintf("| lapply(split(p, g), tarvel) | %.3g s (%.3g–%.3g) |\n", median(times$per_group),
              min(times$per_group), max(times$per_group)))
  cat(sprintf("\nRatio, per-group calls over one call: %.2fx (rounds %.2f–%.2f)\n", median(ratio), min(ratio),
              max(ratio)))
  quit(save = "no")
}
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
