# The core's building blocks, one R function each.  They keep the core's
# names, except tarvel_choose and tarvel_ecdf: choose and ecdf would mask
# base::choose and stats::ecdf.  Every argument is checked here or in the
# glue before it reaches the core, whose checks would end the process.

# ---- special functions --------------------------------------------------------

gammln <- function(x) {
  .Call(C_gammln, reals_arg(x, "x"))
}

beta_args <- function(a, b, x, fn) {
  v <- recycled(reals_arg(a, "a"), reals_arg(b, "b"), reals_arg(x, "x"))
  if (anyNA(v[[1L]]) || anyNA(v[[2L]]) || anyNA(v[[3L]]))
    stop(sprintf("%s: missing values are not allowed", fn), call. = FALSE)
  v
}

betacf <- function(a, b, x) {
  v <- beta_args(a, b, x, "betacf")
  .Call(C_betacf, v[[1L]], v[[2L]], v[[3L]])
}

betai <- function(a, b, x) {
  v <- beta_args(a, b, x, "betai")
  if (any(!is.finite(v[[1L]]) | v[[1L]] <= 0 | !is.finite(v[[2L]]) | v[[2L]] <= 0))
    stop("betai: 'a' and 'b' must be finite and positive", call. = FALSE)
  if (any(v[[3L]] < 0 | v[[3L]] > 1))
    stop("betai: 'x' must lie within [0, 1]", call. = FALSE)
  .Call(C_betai, v[[1L]], v[[2L]], v[[3L]])
}

tarvel_choose <- function(n, m, ordered = FALSE) {
  if (!is.logical(ordered) || anyNA(ordered))
    stop("tarvel_choose: 'ordered' must be TRUE or FALSE", call. = FALSE)
  v <- recycled(counts_arg(n, "n"), counts_arg(m, "m"), as.integer(ordered))
  if (any(v[[1L]] <= 0L) || any(v[[2L]] < 0L))
    stop("tarvel_choose: 'n' must be positive and 'm' non-negative", call. = FALSE)
  .Call(C_choose, v[[1L]], v[[2L]], v[[3L]])
}

# ---- comparators, minimum and maximum ---------------------------------------------------------

fcompare <- function(a, b) {
  v <- recycled(reals_arg(a, "a"), reals_arg(b, "b"))
  .Call(C_fcompare, v[[1L]], v[[2L]])
}

compare <- function(a, b) {
  v <- recycled(counts_arg(a, "a"), counts_arg(b, "b"))
  .Call(C_compare, v[[1L]], v[[2L]])
}

fmax2 <- function(a, b) {
  v <- recycled(reals_arg(a, "a"), reals_arg(b, "b"))
  .Call(C_fmax2, v[[1L]], v[[2L]])
}

fmin2 <- function(a, b) {
  v <- recycled(reals_arg(a, "a"), reals_arg(b, "b"))
  .Call(C_fmin2, v[[1L]], v[[2L]])
}

imin2 <- function(a, b) {
  v <- recycled(counts_arg(a, "a"), counts_arg(b, "b"))
  .Call(C_imin2, v[[1L]], v[[2L]])
}

imax2 <- function(a, b) {
  v <- recycled(counts_arg(a, "a"), counts_arg(b, "b"))
  .Call(C_imax2, v[[1L]], v[[2L]])
}

# ---- ordering and ranking ------------------------------------------------------------

forder <- function(x) {
  .Call(C_forder, reals_arg(x, "x"))
}

iorder <- function(x) {
  .Call(C_iorder, counts_arg(x, "x"))
}

Rank <- function(x, v) {
  .Call(C_Rank, reals_arg(x, "x"), reals_arg(v, "v"))
}

# ---- Bernstein estimation --------------------------------------------------------------

tarvel_ecdf <- function(sample, x) {
  .Call(C_ecdf, reals_arg(sample, "sample"), reals_arg(x, "x"))
}

Bernstein_polynom <- function(i, n, x) {
  v <- recycled(counts_arg(i, "i"), counts_arg(n, "n"), unit_arg(x, "x"))
  if (any(v[[1L]] < 0L | v[[1L]] > v[[2L]]))
    stop("Bernstein_polynom: 'i' must lie within 0..n", call. = FALSE)
  .Call(C_Bernstein_polynom, v[[1L]], v[[2L]], v[[3L]])
}

Bf <- function(coef, x) {
  coef <- reals_arg(coef, "coef")
  if (length(coef) < 1L)
    stop("Bf: 'coef' holds no coefficients", call. = FALSE)
  .Call(C_Bf, coef, unit_arg(x, "x"))
}

# ---- error criteria --------------------------------------------------------------------

pair_arg <- function(r, k) {
  k <- count_arg(k, "k", lo = 1)
  r <- count_arg(r, "r", lo = 1)
  if (r > k)
    stop("'r' must not exceed 'k'", call. = FALSE)
  list(r = r, k = k)
}

values_arg <- function(x, name, len) {
  x <- reals_arg(x, name)
  if (length(x) != len)
    stop(sprintf("'%s' must hold %d values", name, len), call. = FALSE)
  x
}

hk <- function(r, k) {
  p <- pair_arg(r, k)
  .Call(C_hk, p$r, p$k)
}

mse_pi0_est <- function(n, r, k, density = NULL, cdf_smooth) {
  n <- count_arg(n, "n")
  p <- pair_arg(r, k)
  if (!is.null(density)) density <- values_arg(density, "density", p$k + 1L)
  .Call(C_mse_pi0_est, n, p$r, p$k, density, values_arg(cdf_smooth, "cdf_smooth", p$k + 1L))
}

mse_pi0_approx <- function(n, r, k, density, slope, slope_rev) {
  n <- count_arg(n, "n")
  p <- pair_arg(r, k)
  slope_rev <- reals_arg(slope_rev, "slope_rev")
  if (length(slope_rev) < 1L)
    stop("'slope_rev' must hold at least one value", call. = FALSE)
  .Call(C_mse_pi0_approx, n, p$r, p$k, values_arg(density, "density", p$k + 1L),
        values_arg(slope, "slope", p$k), slope_rev)
}

# ---- descriptive statistics ---------------------------------------------------------------

Mean <- function(x) {
  .Call(C_Mean, reals_arg(x, "x"))
}

Median <- function(x) {
  x <- reals_arg(x, "x")
  if (length(x) < 1L)
    stop("Median: 'x' holds no values", call. = FALSE)
  .Call(C_Median, x)
}

StDev <- function(x) {
  x <- reals_arg(x, "x")
  if (length(x) < 2L)
    stop("StDev: 'x' needs at least two values", call. = FALSE)
  .Call(C_StDev, x)
}
