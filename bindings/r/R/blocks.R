# The core's building blocks, one R function each.  They keep the core's
# names, except tarvel_choose and tarvel_ecdf: choose and ecdf would mask
# base::choose and stats::ecdf.  Each goes through the host library's block
# of the same name, which gives the core routine's value and refuses, with a
# message naming the argument and its range, where the core routine would
# end the process; R converts the arguments' shapes (R/checks.R) and raises
# the library's refusal as an error.

# The glue's result, or the library's refusal raised in the caller's name.
block <- function(res) checked(res, sys.call(-1L))

# ---- special functions --------------------------------------------------------

gammln <- function(x) {
  block(.Call(C_gammln, reals_arg(x, "x")))
}

betacf <- function(a, b, x) {
  v <- recycled(reals_arg(a, "a"), reals_arg(b, "b"), reals_arg(x, "x"))
  block(.Call(C_betacf, v[[1L]], v[[2L]], v[[3L]]))
}

betai <- function(a, b, x) {
  v <- recycled(reals_arg(a, "a"), reals_arg(b, "b"), reals_arg(x, "x"))
  block(.Call(C_betai, v[[1L]], v[[2L]], v[[3L]]))
}

tarvel_choose <- function(n, m, ordered = FALSE) {
  if (!is.logical(ordered) || anyNA(ordered))
    stop("tarvel_choose: 'ordered' must be TRUE or FALSE", call. = FALSE)
  v <- recycled(counts_arg(n, "n"), counts_arg(m, "m"), as.integer(ordered))
  block(.Call(C_choose, v[[1L]], v[[2L]], v[[3L]]))
}

# ---- comparators, minimum and maximum ---------------------------------------------------------

fcompare <- function(a, b) {
  v <- recycled(reals_arg(a, "a"), reals_arg(b, "b"))
  block(.Call(C_fcompare, v[[1L]], v[[2L]]))
}

compare <- function(a, b) {
  v <- recycled(counts_arg(a, "a"), counts_arg(b, "b"))
  block(.Call(C_compare, v[[1L]], v[[2L]]))
}

fmax2 <- function(a, b) {
  v <- recycled(reals_arg(a, "a"), reals_arg(b, "b"))
  block(.Call(C_fmax2, v[[1L]], v[[2L]]))
}

fmin2 <- function(a, b) {
  v <- recycled(reals_arg(a, "a"), reals_arg(b, "b"))
  block(.Call(C_fmin2, v[[1L]], v[[2L]]))
}

imin2 <- function(a, b) {
  v <- recycled(counts_arg(a, "a"), counts_arg(b, "b"))
  block(.Call(C_imin2, v[[1L]], v[[2L]]))
}

imax2 <- function(a, b) {
  v <- recycled(counts_arg(a, "a"), counts_arg(b, "b"))
  block(.Call(C_imax2, v[[1L]], v[[2L]]))
}

# ---- ordering and ranking ------------------------------------------------------------

forder <- function(x) {
  block(.Call(C_forder, reals_arg(x, "x")))
}

iorder <- function(x) {
  block(.Call(C_iorder, counts_arg(x, "x")))
}

Rank <- function(x, v) {
  block(.Call(C_Rank, reals_arg(x, "x"), reals_arg(v, "v")))
}

# ---- Bernstein estimation --------------------------------------------------------------

tarvel_ecdf <- function(sample, x) {
  block(.Call(C_ecdf, reals_arg(sample, "sample"), reals_arg(x, "x")))
}

Bernstein_polynom <- function(i, n, x) {
  v <- recycled(counts_arg(i, "i"), counts_arg(n, "n"), reals_arg(x, "x"))
  block(.Call(C_Bernstein_polynom, v[[1L]], v[[2L]], v[[3L]]))
}

Bf <- function(coef, x) {
  block(.Call(C_Bf, reals_arg(coef, "coef"), reals_arg(x, "x")))
}

# ---- error criteria --------------------------------------------------------------------

hk <- function(r, k) {
  block(.Call(C_hk, count_arg(r, "r"), count_arg(k, "k")))
}

# The direct criterion does not read the density; one given is only checked
# to be numeric.
mse_pi0_est <- function(n, r, k, density = NULL, cdf_smooth) {
  if (!is.null(density)) reals_arg(density, "density")
  block(.Call(C_mse_pi0_est, count_arg(n, "n"), count_arg(r, "r"), count_arg(k, "k"),
              reals_arg(cdf_smooth, "cdf_smooth")))
}

mse_pi0_approx <- function(n, r, k, density, slope, slope_rev) {
  block(.Call(C_mse_pi0_approx, count_arg(n, "n"), count_arg(r, "r"), count_arg(k, "k"),
              reals_arg(density, "density"), reals_arg(slope, "slope"), reals_arg(slope_rev, "slope_rev")))
}

# ---- descriptive statistics ---------------------------------------------------------------

Mean <- function(x) {
  block(.Call(C_Mean, reals_arg(x, "x")))
}

Median <- function(x) {
  block(.Call(C_Median, reals_arg(x, "x")))
}

StDev <- function(x) {
  block(.Call(C_StDev, reals_arg(x, "x")))
}
