\name{tarvel_adjust}
\alias{tarvel_adjust}
\title{Adjusted p-values}
\description{
Adjusted p-values by the methods of R's \code{\link[stats]{p.adjust}}
(Holm, Hochberg, Hommel, Bonferroni, Benjamini-Hochberg and
Benjamini-Yekutieli) and by the two-stage Benjamini-Hochberg
(\code{"TSBH"}) and Benjamini-Krieger-Yekutieli (\code{"TSBKY"})
procedures, from the host library: the same values on every host of
Tarvel.
}
\usage{
tarvel_adjust(p, method = NULL, alpha = 0.05)
}
\arguments{
  \item{p}{a numeric vector of raw p-values in [0, 1]; \code{NA} marks a
    missing value, which stays \code{NA} in its place and is not counted.}
  \item{method}{the method, as \code{p.adjust} spells it: \code{"holm"},
    \code{"hochberg"}, \code{"hommel"}, \code{"bonferroni"}, \code{"BH"}
    (or its alias \code{"fdr"}), \code{"BY"}; or \code{"TSBH"},
    \code{"TSBKY"}. \code{NULL} takes the library's default method,
    \code{"BH"}.}
  \item{alpha}{the FDR level in (0, 1) of the two-stage procedures; the
    other methods do not read it.}
}
\details{
For the methods of \code{p.adjust}, the result is \code{p.adjust(p,
method)} with n the number of non-missing values. The two-stage procedures
estimate the number of true nulls as the values their first stage (BH)
does not reject, and scale the BH-adjusted p-values by that share (by 1
when the first stage rejects none or all of them); their adjusted
p-values at or below \code{alpha} are their discoveries at that level.
\code{"TSBH"}'s first stage works at \code{alpha}; \code{"TSBKY"}'s at
\code{alpha / (1 + alpha)}, and its values are multiplied by
\code{1 + alpha} too. These are the values of \code{multipletests(p,
alpha, method = "fdr_tsbh")} and \code{method = "fdr_tsbky"} of Python's
statsmodels, on the non-missing values. Every method takes O(n log n)
time, Hommel's included.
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
sum(tarvel_adjust(p, method = "TSBKY", alpha = 0.05) <= 0.05)
}
