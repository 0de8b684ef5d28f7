\name{tarvel_adjust}
\alias{tarvel_adjust}
\title{Adjusted p-values}
\description{
Adjusted p-values by the methods of R's \code{\link[stats]{p.adjust}}
(Holm, Hochberg, Hommel, Bonferroni, Benjamini-Hochberg and
Benjamini-Yekutieli) and by the two-stage Benjamini-Krieger-Yekutieli
procedure (\code{"TSBH"}), from the host library: the same values on every
host of Tarvel.
}
\usage{
tarvel_adjust(p, method = "BH", alpha = 0.05)
}
\arguments{
  \item{p}{a numeric vector of raw p-values in [0, 1]; \code{NA} marks a
    missing value, which stays \code{NA} in its place and is not counted.}
  \item{method}{the method, as \code{p.adjust} spells it: \code{"holm"},
    \code{"hochberg"}, \code{"hommel"}, \code{"bonferroni"}, \code{"BH"}
    (or its alias \code{"fdr"}), \code{"BY"}; or \code{"TSBH"}.}
  \item{alpha}{the FDR level in (0, 1) of the two-stage procedure, whose
    first stage works at \code{alpha / (1 + alpha)}; the other methods do
    not read it.}
}
\details{
For the methods of \code{p.adjust}, the result is \code{p.adjust(p,
method)} with n the number of non-missing values. The two-stage procedure
estimates the number of true nulls as those its first stage (BH at
\code{alpha / (1 + alpha)}) does not reject, and scales the BH-adjusted
p-values by \code{1 + alpha} and by that share; its adjusted p-values at
or below \code{alpha} are its discoveries at that level. These are the
values of \code{multipletests(p, alpha, method = "fdr_tsbky")} of Python's
statsmodels, on the non-missing values. Every method takes
O(n log n) time, Hommel's included.
}
\value{A double vector aligned with \code{p}, with its names.}
\seealso{\code{\link{tarvel}}, \code{\link[stats]{p.adjust}}}
\examples{
set.seed(6)
p <- c(runif(900), rbeta(100, 0.3, 20))
bh <- tarvel_adjust(p, method = "BH")
all.equal(bh, p.adjust(p, "BH"))
sum(tarvel_adjust(p, method = "holm") <= 0.05)
sum(tarvel_adjust(p, method = "TSBH", alpha = 0.05) <= 0.05)
}
