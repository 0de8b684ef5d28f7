\name{qvalues}
\alias{qvalues}
\alias{lfdr}
\title{q-values and local FDR of p-values}
\description{
\code{qvalues} gives the q-values of \code{p}: with \code{pi0 = NULL} the
safe q-values of a fit (those of \code{\link{tarvel}}), with a number the
Storey q-values for that pi0 as it is (\code{pi0 = 1}: the
Benjamini-Hochberg adjusted p-values). \code{lfdr} gives the local false
discovery rates of a fit.
}
\usage{
qvalues(p, pi0 = NULL, ..., column = NULL)
lfdr(p, ..., column = NULL)
}
\arguments{
  \item{p}{p-values in [0, 1], \code{NA} for missing ones; a matrix or data
    frame only with \code{column}.}
  \item{pi0}{\code{NULL}, or the pi0 of the q-values, in (0, 1].}
  \item{...}{settings of the fit, by name, as \code{\link{tarvel}} takes them
    (\code{r_start}, \code{k_start}, ...); with a given \code{pi0}, only
    \code{null}: \code{null = "empirical"} gives the q-values of the values
    under the null estimated from them.}
  \item{column}{the column of p-values of a matrix or a data frame.}
}
\details{
The q-value of the i-th smallest of the M non-missing p-values is the
minimum over j >= i of min(1, pi0 M p_(j) / j); equal p-values get equal
q-values. A fit's warnings are R warnings of class \code{"tarvel_warning"}.
Note that the \pkg{qvalue} package also has a function \code{lfdr}: with
both attached, the one attached last is found first (\code{tarvel::lfdr}
always names this one).
}
\value{A double vector aligned with \code{p} (with its names), \code{NA}
where \code{p} is missing.}
\seealso{\code{\link{tarvel}}}
\examples{
set.seed(2)
p <- c(runif(4000), rbeta(1000, 0.3, 6))
q <- qvalues(p)                  # the safe q-values of the fit
bh <- qvalues(p, pi0 = 1)        # Benjamini-Hochberg
all.equal(bh, p.adjust(p, "BH"))
sum(q <= 0.05)
summary(lfdr(p))
}
