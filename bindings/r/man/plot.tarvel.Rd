\name{plot.tarvel}
\alias{plot.tarvel}
\alias{hist.tarvel}
\title{Diagnostic plots of a fit}
\description{
\code{plot} draws five panels: the histogram of the p-values as a density
with the fitted Bernstein density, the density behind the local FDR and the
pi0 line; the q-values against the p-values; the number of significant tests
against the q-value cut-off; the local FDR against the p-values; and the
search's diagnostics, its criterion (the estimated mean squared error of
pi0) against k with one line per r and the chosen pair circled, as
\pkg{qvalue} plots pi0 against lambda. \code{hist} draws the first panel
alone. Both need the p-values: for the fit of a tally
(\code{\link{tarvel_tally}}), which has none, they are an error that says
so.
}
\usage{
\method{plot}{tarvel}(x, rng = c(0, 0.1), ...)
\method{hist}{tarvel}(x, breaks = 20L, main = "p-value density", xlab = NULL, ...)
}
\arguments{
  \item{x}{a fit from \code{\link{tarvel}}.}
  \item{rng}{the range of q-values of the second and third panels (when no
    q-value is that small, the lowest tenth of the q-values).}
  \item{breaks}{the number of cells of [0, 1] of the histogram.}
  \item{main, xlab}{titles of the histogram (\code{xlab = NULL}:
    \code{"p-value"}, or \code{"p-value / t"} for a sample truncated at
    t).}
  \item{...}{passed on to the histogram's \code{plot}.}
}
\details{
The densities are evaluated by the library on a grid of [0, 1]; they are
computed from a new fit of \code{x$pvalues} with \code{x$settings}, which
gives the same bits as the first; for a truncated sample, the histogram and
the densities are those of p / t. The lines through the sorted q-values and
local FDR use at most about 2000 points. The diagnostics panel draws each
pair of \code{x$path} once, on a logarithmic axis when every criterion is
positive.
}
\value{\code{plot}: \code{x}, invisibly. \code{hist}: the histogram, an
object of class \code{"histogram"}, invisibly.}
\seealso{\code{\link{tarvel}}}
\examples{
set.seed(3)
p <- c(runif(8000), rbeta(2000, 0.3, 6))
fit <- tarvel(p)
plot(fit)
hist(fit, breaks = 40)
}
