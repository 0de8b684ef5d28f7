\name{gammln}
\alias{gammln}
\alias{betacf}
\alias{betai}
\alias{tarvel_choose}
\title{Special functions}
\description{
Log-gamma, the regularised incomplete beta function with its continued
fraction, and counts of selections. Arguments are recycled to a common
length. \code{tarvel_choose} is the core's \code{choose}, under a name that
does not mask \code{\link[base]{choose}}.
}
\usage{
gammln(x)
betacf(a, b, x)
betai(a, b, x)
tarvel_choose(n, m, ordered = FALSE)
}
\arguments{
  \item{x}{numeric; for \code{gammln} 0 or above (\code{gammln(0)} is
    \code{Inf}), for \code{betai} within [0, 1].}
  \item{a, b}{numeric, above 0: I_x(a, b) is defined for positive a and b,
    and \code{betacf} and \code{betai} refuse a or b of 0 or below.}
  \item{n, m}{whole numbers, \code{n > 0} and \code{m >= 0}.}
  \item{ordered}{count ordered selections n!/(n-m)! instead of C(n, m).}
}
\value{
\code{gammln}: ln Gamma(x). \code{betacf}: the continued fraction cf with
I_x(a, b) = bt * cf / a. \code{betai}: I_x(a, b). \code{tarvel_choose}: an
integer count, from log-gamma values. Each value is the core's, bit for
bit. Where the core would end the process (x outside [0, 1] for
\code{betai}, \code{n <= 0} or \code{m < 0}, a continued fraction that does
not converge, as it never does for NaN), and where its value would not be
the function's (x below 0 for \code{gammln}, a or b of 0 or below), the
call ends with an R error in the host library's words, naming the argument
and its range.
}
\examples{
gammln(5)          # log(24)
betai(2, 3, 0.4)
tarvel_choose(5, 2)
tarvel_choose(5, 2, ordered = TRUE)
choose(5, 2)      # base R's, unmasked
}
