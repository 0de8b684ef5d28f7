# The shapes of the building blocks' arguments: numbers as doubles, whole
# numbers as integers within the int range, vectors of one length.  Every
# range is checked by the host library, whose refusal R raises (R/blocks.R).

# One whole number within [lo, hi] (and within the int range), as an integer.
count_arg <- function(x, name, lo = -.Machine$integer.max, hi = .Machine$integer.max) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x != round(x))
    stop(sprintf("'%s' must be a single whole number", name), call. = FALSE)
  if (x < lo || x > hi)
    stop(sprintf("'%s' must lie within [%s, %s]", name, format(lo), format(hi)), call. = FALSE)
  as.integer(x)
}

# Whole numbers without missing values, as an integer vector.
counts_arg <- function(x, name) {
  if (!is.numeric(x))
    stop(sprintf("'%s' must be numeric", name), call. = FALSE)
  if (anyNA(x))
    stop(sprintf("'%s' must not hold missing values", name), call. = FALSE)
  if (any(x != round(x)) || any(abs(x) > .Machine$integer.max))
    stop(sprintf("'%s' must hold whole numbers within the int range", name), call. = FALSE)
  as.integer(x)
}

# A numeric vector, as doubles.
reals_arg <- function(x, name) {
  if (!is.numeric(x))
    stop(sprintf("'%s' must be numeric", name), call. = FALSE)
  if (length(x) > .Machine$integer.max)
    stop(sprintf("'%s' is too long", name), call. = FALSE)
  as.double(x)
}

# Recycles arguments of length 1 to the length of the others.
recycled <- function(...) {
  args <- list(...)
  lens <- lengths(args)
  n <- if (any(lens == 0L)) 0L else max(lens)
  if (any(lens != n & lens != 1L))
    stop("arguments must have the same length (or length 1)", call. = FALSE)
  lapply(args, rep_len, length.out = n)
}
