\name{summary.tarvel}
\alias{summary.tarvel}
\alias{print.summary.tarvel}
\alias{print.tarvel}
\title{Summary of a fit}
\description{
\code{print} shows pi0 with its standard error and pair, the root of the
search's criterion (\code{rmse}), the null the fit used with the estimate
of the null (its sides, centre and spread with their standard errors), the counts of
values, the truncation point of a truncated sample, the number of pairs
the search judged, the pi0 of the q-values and why, the discoveries at the FDR level
and the fit's warnings. \code{summary} adds, as the \pkg{qvalue} package's
summary does, the cumulative numbers of p-values, q-values and local FDR
below each cut-off. The fit of a tally (\code{\link{tarvel_tally}}) has no
per-value results: its summary has the fit's figures and no counts.
}
\usage{
\method{summary}{tarvel}(object, cuts = c(0.0001, 0.001, 0.01, 0.025, 0.05, 0.1, 1), ...)
\method{print}{summary.tarvel}(x, digits = getOption("digits"), ...)
\method{print}{tarvel}(x, digits = getOption("digits"), ...)
}
\arguments{
  \item{object, x}{a fit from \code{\link{tarvel}}, or its summary.}
  \item{cuts}{increasing cut-offs; a value counts below a cut-off when it is
    strictly smaller. Missing values count nowhere.}
  \item{digits}{significant digits of the figures (less three).}
  \item{...}{not used.}
}
\value{\code{summary}: an object of class \code{"summary.tarvel"}, the fit's
figures with \code{counts}, a matrix with rows \code{"p-value"},
\code{"q-value"} and \code{"local FDR"} and one column per cut-off. The print
methods return their argument invisibly.}
\seealso{\code{\link{tarvel}}}
\examples{
set.seed(4)
p <- c(runif(8000), rbeta(2000, 0.3, 6))
fit <- tarvel(p, fdr.level = 0.1)
print(fit)
s <- summary(fit)
s
s$counts["q-value", "<0.05"]
}
