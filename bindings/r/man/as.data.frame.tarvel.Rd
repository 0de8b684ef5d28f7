\name{as.data.frame.tarvel}
\alias{as.data.frame.tarvel}
\title{A fit as a table}
\description{
One row per p-value of a fit, with the columns \code{p}, \code{q_value}
and \code{lfdr} (and \code{significant} when the fit has an FDR level),
as the command line's annotated tables and the other hosts name them.
The fit of a tally (\code{\link{tarvel_tally}}) has no per-value results:
its table is an error that says so.
}
\usage{
\method{as.data.frame}{tarvel}(x, row.names = NULL, optional = FALSE, ...)
}
\arguments{
  \item{x}{a fit from \code{\link{tarvel}}.}
  \item{row.names}{\code{NULL} (the names of the p-values, when they have
    any) or the row names.}
  \item{optional, ...}{not used.}
}
\value{A data frame.}
\seealso{\code{\link{tarvel}}}
\examples{
set.seed(9)
p <- setNames(c(runif(1800), rbeta(200, 0.3, 8)), sprintf("gene\%04d", 1:2000))
head(as.data.frame(tarvel(p, fdr.level = 0.05)))
}
