# Adjusted p-values, empirical p-values and the list of the library's
# warnings: thin calls of the host library, which checks every value.

tarvel_adjust <- function(p, method = NULL, alpha = 0.05) {
  call <- match.call()
  if (!is.numeric(p) || is.factor(p))
    tarvel_stop(sprintf("p: must be numeric (p-values in [0, 1]), not %s",
                        paste(class(p), collapse = "/")), call)
  # NULL: the library's default method.
  if (!is.null(method) && (!is.character(method) || length(method) != 1L || is.na(method)))
    tarvel_stop("method: must be a single string, the name of a method", call)
  alpha <- number_arg(alpha, "alpha", "a single number in (0, 1)", call)
  if (is.null(alpha)) tarvel_stop("alpha: must be a single number in (0, 1)", call)
  nm <- names(p)
  x <- as.double(p)
  out <- checked(.Call(C_adjust, x, method, alpha), call, c("adjust method" = "method ="))
  names(out) <- nm
  out
}

empirical_pvalues <- function(stat, null) {
  call <- match.call()
  for (arg in c("stat", "null")) {
    v <- get(arg)
    if (!is.numeric(v) || is.factor(v))
      tarvel_stop(sprintf("%s: must be numeric (statistics), not %s", arg,
                          paste(class(v), collapse = "/")), call)
  }
  nm <- names(stat)
  out <- checked(.Call(C_empirical, as.double(stat), as.double(null)), call, c(n_null = "length(null)"))
  names(out) <- nm
  out
}

tarvel_warnings <- function() .Call(C_warnings)
