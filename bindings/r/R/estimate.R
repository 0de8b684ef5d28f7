# The choice of (r, k) and the pi0 estimate at the chosen pair.

# The sample: numbers in [0, 1], missing values dropped with a warning.
sample_arg <- function(x) {
  if (!is.numeric(x))
    stop("'x' must be a numeric vector of values in [0, 1]", call. = FALSE)
  missing <- is.na(x)
  n_missing <- sum(missing)
  if (n_missing > 0L) {
    warning(sprintf("%d missing value%s dropped", n_missing, if (n_missing == 1L) "" else "s"),
            call. = FALSE)
    x <- x[!missing]
  }
  if (length(x) < 1L)
    stop("'x' holds no values", call. = FALSE)
  if (length(x) > 1e8)
    stop("'x' holds more than 100,000,000 values", call. = FALSE)
  if (!all(is.finite(x)) || any(x < 0 | x > 1))
    stop("the values of 'x' must be finite and within [0, 1]", call. = FALSE)
  list(values = as.double(x), n_missing = as.integer(n_missing))
}

settings_arg <- function(r_start, k_start, k_limit, rise_tolerance, patience, criterion, heights) {
  s <- list(
    r_start = count_arg(r_start, "r_start", lo = 2),
    k_start = count_arg(k_start, "k_start", lo = 3, hi = 1000),
    k_limit = count_arg(k_limit, "k_limit", hi = 1000),
    rise_tolerance = count_arg(rise_tolerance, "rise_tolerance", lo = 0),
    patience = count_arg(patience, "patience"),
    criterion = choice_arg(criterion, "criterion", c("approx", "direct")),
    heights = choice_arg(heights, "heights", c("smoothed", "raw")))
  # The starting pair is the answer when no pass improves on it, so it must
  # be a pair with an estimate.
  if (s$r_start > s$k_start)
    stop("'r_start' must not exceed 'k_start'", call. = FALSE)
  s
}

pi0 <- function(x, r_start = 2L, k_start = 10L, k_limit = 100L, rise_tolerance = 2L,
                patience = 2L, criterion = "approx", heights = "smoothed", quiet = TRUE) {
  settings <- settings_arg(r_start, k_start, k_limit, rise_tolerance, patience, criterion, heights)
  if (!is.logical(quiet) || length(quiet) != 1L || is.na(quiet))
    stop("'quiet' must be TRUE or FALSE", call. = FALSE)
  s <- sample_arg(x)
  smooth <- if (settings$heights == "smoothed") 1L else 0L
  rk <- .Call(C_est_rk, s$values, settings$r_start, settings$k_start, settings$k_limit,
              settings$rise_tolerance, settings$patience,
              if (settings$criterion == "approx") 1L else 0L, smooth, quiet)
  r <- rk[1L]
  k <- rk[2L]
  raw <- .Call(C_pi0_at, s$values, r, k, smooth)
  structure(list(r = r, k = k, pi0 = min(raw, 1), pi0_raw = raw,
                 n = length(s$values), n_missing = s$n_missing, settings = settings),
            class = "tarvel_pi0")
}

est_rk <- pi0

print.tarvel_pi0 <- function(x, digits = getOption("digits"), ...) {
  cat("Tarvel pi0 estimate\n")
  cat(sprintf("  pi0 = %s (raw %s)\n", format(x$pi0, digits = digits),
              format(x$pi0_raw, digits = digits)))
  cat(sprintf("  r = %d, k = %d\n", x$r, x$k))
  cat(sprintf("  n = %d (%d missing dropped)\n", x$n, x$n_missing))
  s <- x$settings
  cat(sprintf("  settings: %s\n",
              paste(names(s), vapply(s, format, ""), sep = " = ", collapse = ", ")))
  invisible(x)
}
