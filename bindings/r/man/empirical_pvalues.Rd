\name{empirical_pvalues}
\alias{empirical_pvalues}
\title{Empirical p-values from null statistics}
\description{
The p-values of observed statistics against a pooled sample of statistics
drawn under the null (by permutation, say), larger being more extreme: as
the \pkg{qvalue} package's \code{empPvals(stat, stat0, pool = TRUE)} gives
them.
}
\usage{
empirical_pvalues(stat, null)
}
\arguments{
  \item{stat}{the observed statistics; \code{NA} gives \code{NA}.}
  \item{null}{the null statistics, finite numbers (a matrix of them is
    pooled).}
}
\details{
The p-value of a statistic s is the share of null statistics strictly
above s, but at least \code{1 / length(null)} (a null statistic equal to
s does not count, as in \code{empPvals}). It takes O((m + n) log n) time
for m statistics and n null ones.
}
\value{A double vector aligned with \code{stat}, with its names: p-values
to fit with \code{\link{tarvel}}.}
\seealso{\code{\link{tarvel}}}
\examples{
set.seed(8)
null <- abs(rnorm(20000))
stat <- abs(c(rnorm(900), rnorm(100, 3)))
p <- empirical_pvalues(stat, null)
tarvel(p)$pi0
}
