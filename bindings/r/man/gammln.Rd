\name{gammln}
\alias{gammln}
\alias{betacf}
\alias{betai}
\alias{choose}
\title{Special functions}
\description{
Log-gamma, the regularised incomplete beta function with its continued
fraction, and counts of selections. Arguments are recycled to a common
length.
}
\usage{
gammln(x)
betacf(a, b, x)
betai(a, b, x)
choose(n, m, ordered = FALSE)
}
\arguments{
  \item{x}{numeric; for \code{betai} within [0, 1].}
  \item{a, b}{numeric; for \code{betai} finite and positive.}
  \item{n, m}{whole numbers, \code{n > 0} and \code{m >= 0}.}
  \item{ordered}{count ordered selections n!/(n-m)! instead of C(n, m).}
}
\value{
\code{gammln}: ln Gamma(x). \code{betacf}: the continued fraction cf with
I_x(a, b) = bt * cf / a. \code{betai}: I_x(a, b). \code{choose}: an integer
count. Arguments for which the continued fraction would not converge are
refused.
}
\examples{
gammln(5)          # log(24)
betai(2, 3, 0.4)
choose(5, 2)
choose(5, 2, ordered = TRUE)
}
