\name{pi0}
\alias{pi0}
\alias{est_rk}
\alias{print.tarvel_pi0}
\title{Choose (r, k) and estimate pi0}
\description{
Searches the tuning pair (r, k) of the Bernstein estimate of pi0 (the
height at 1 of the density of a sample of p-values) and returns the
estimate at the chosen pair. \code{est_rk} is the same function under the
library's name.
}
\usage{
pi0(x, r_start = 2L, k_start = 10L, k_limit = 100L, rise_tolerance = 2L,
    patience = 2L, criterion = "approx", heights = "smoothed", quiet = TRUE)
est_rk(x, r_start = 2L, k_start = 10L, k_limit = 100L, rise_tolerance = 2L,
       patience = 2L, criterion = "approx", heights = "smoothed", quiet = TRUE)
\method{print}{tarvel_pi0}(x, digits = getOption("digits"), ...)
}
\arguments{
  \item{x}{numeric vector of values in [0, 1] (for \code{print}, a result).
    Missing values are dropped with a warning.}
  \item{r_start}{first centre of the scans over r; from 2 to \code{k_start}.}
  \item{k_start}{first k of the search; 3 to 1000.}
  \item{k_limit}{exclusive upper bound of k; at most 1000.}
  \item{rise_tolerance}{error rises one scan over r tolerates; at least 0.}
  \item{patience}{passes without improvement one phase tolerates; any
    whole number (negative: no pass runs).}
  \item{criterion}{\code{"approx"} or \code{"direct"}: the error criterion.}
  \item{heights}{\code{"smoothed"} or \code{"raw"}: the distribution
    function the cell heights are taken from.}
  \item{quiet}{if \code{FALSE}, the library's result line is printed on
    the standard output.}
  \item{digits, ...}{passed on by \code{print}.}
}
\value{
An object of class \code{"tarvel_pi0"}: a list with \code{r}, \code{k},
\code{pi0} (the estimate, at most 1), \code{pi0_raw} (before that bound),
\code{n} (values used), \code{n_missing} (values dropped) and
\code{settings}.
}
\examples{
set.seed(1)
p <- c(runif(800), rbeta(200, 0.5, 8))
fit <- pi0(p)
fit
fit$pi0
}
