\name{pi0}
\alias{pi0}
\alias{est_rk}
\alias{print.tarvel_pi0}
\title{The estimate of pi0 alone}
\description{
Searches the tuning pair (r, k) of the Bernstein estimate of pi0 and returns
the estimate at the chosen pair, as earlier versions of the package did;
\code{\link{tarvel}} gives the same pair and estimate with the standard
error, q-values and local FDR. \code{est_rk} is the same function under the
library's name.
}
\usage{
pi0(x, r_start = NULL, k_start = NULL, k_limit = NULL, rise_tolerance = NULL,
    patience = NULL, criterion = NULL, heights = NULL, null = NULL, quiet = TRUE)
est_rk(x, r_start = NULL, k_start = NULL, k_limit = NULL, rise_tolerance = NULL,
       patience = NULL, criterion = NULL, heights = NULL, null = NULL,
       quiet = TRUE)
\method{print}{tarvel_pi0}(x, digits = getOption("digits"), ...)
}
\arguments{
  \item{x}{numeric vector of values in [0, 1] (for \code{print}, a result).
    Missing values are left out with a warning.}
  \item{r_start, k_start, k_limit, rise_tolerance, patience, criterion, heights, null}{the
    settings of the search, as \code{\link{tarvel}} takes them; \code{NULL}
    keeps the library's default.}
  \item{quiet}{if \code{FALSE}, the library's result line
    (\code{"r = R, k=K"}) comes as a message.}
  \item{digits, ...}{passed on by \code{print}.}
}
\value{
An object of class \code{"tarvel_pi0"}: a list with \code{r}, \code{k},
\code{pi0} (the estimate, clamped to [0, 1]), \code{pi0_raw} (before that),
\code{n} (values used), \code{n_missing} (values left out) and
\code{settings}.
}
\seealso{\code{\link{tarvel}}}
\examples{
set.seed(1)
p <- c(runif(800), rbeta(200, 0.5, 8))
fit <- pi0(p)
fit
fit$pi0
}
