\name{tarvel}
\alias{tarvel}
\title{pi0, q-values and local FDR from p-values}
\description{
Fits a sample of p-values: estimates pi0, the proportion of true null
hypotheses, as the height near 1 of a Bernstein-polynomial estimate of the
p-values' density, with its tuning pair (r, k) chosen by a greedy search for
the smallest estimated mean squared error (k cells of [0, 1], r grid points
below 1); that error gives pi0 its standard error. From the fit come the
q-values, the local false discovery rates and, at an FDR level, the
decisions. The whole fit is one call of Tarvel's host library, which checks
every setting and value and names the allowed range when it refuses one.
}
\usage{
tarvel(p, fdr.level = NULL, r_start = NULL, k_start = NULL, k_limit = NULL,
       rise_tolerance = NULL, patience = NULL, criterion = NULL,
       heights = NULL, column = NULL)
}
\arguments{
  \item{p}{a numeric vector of p-values in [0, 1]; \code{NA} (or
    \code{NaN}) marks a missing value, which is left out of the fit and gets
    \code{NA} in every per-value result. A matrix or a data frame is taken
    only with \code{column}.}
  \item{fdr.level}{\code{NULL}, or an FDR level in (0, 1]: the p-values with
    q-values at or below it are called significant.}
  \item{r_start}{first centre of the scans over r (default 2; 2 ...
    \code{k_start}).}
  \item{k_start}{first k of the search (default 10; 3 ... 1000).}
  \item{k_limit}{k stays below \code{k_limit} (default 100; at most 1000).}
  \item{rise_tolerance}{error rises one scan over r accepts (default 2).}
  \item{patience}{passes without improvement one phase accepts (default 2;
    negative: no search, the starting pair is used).}
  \item{criterion}{the error criterion of the search: \code{"approx"}
    (default) or \code{"direct"}.}
  \item{heights}{cell heights from the \code{"smoothed"} (default) or the
    \code{"raw"} distribution function.}
  \item{column}{for a matrix or a data frame \code{p}: the column of
    p-values, by name or by number.}
}
\details{
A setting left \code{NULL} takes the library's default, which is also the
command line's. The ranges above are the library's: a value outside them is
an error of class \code{"tarvel_error"} whose message names the setting, the
value and the range, e.g. \code{r_start = 1: must be 2 ... k_start (10)}.

The q-values are the command line's default, the safe ones: Storey q-values
with pi0 = \code{pi0.q}, which is 1 (Benjamini-Hochberg) below 1000 values
and otherwise pi0 plus twice its standard error, capped at 1; this kept the
realised FDR at the nominal level on small and dependent samples.
\code{\link{qvalues}} gives q-values with any other pi0.

The local FDR is min(1, pi0 / f(p)), with f a density fitted to the sample;
it does not decrease with p.

Samples on which the estimate should not be trusted as it stands (fewer than
1000 values, many values exactly 1, few distinct values, nothing in
[0.9, 1], k at an end of the search's range, a negative raw estimate) give
R warnings of class \code{"tarvel_warning"}, whose \code{name} element is
the library's short name (\code{"few_values"}, \code{"many_ones"},
\code{"few_distinct"}, \code{"no_upper"}, \code{"k_at_bound"},
\code{"pi0_negative"}); the same texts are in \code{warnings} of the fit.
}
\value{
An object of class \code{"tarvel"}, a list with
  \item{call}{the call.}
  \item{pi0}{the estimate of pi0, in [0, 1].}
  \item{pi0.se}{its standard error (\code{NA} when the criterion gives none).}
  \item{qvalues}{the q-values, aligned with \code{p}.}
  \item{pvalues}{the p-values, as doubles.}
  \item{lfdr}{the local false discovery rates, aligned with \code{p}.}
  \item{fdr.level, significant, discoveries, largest.p}{with
    \code{fdr.level}: the level, \code{qvalues <= fdr.level} (logical,
    \code{NA} where \code{p} is), their number and the largest p-value
    among them (\code{NA} when there is none).}
  \item{r, k}{the chosen pair.}
  \item{pi0.raw}{the estimate before it is clamped to [0, 1].}
  \item{mse}{the estimated mean squared error of pi0 at the pair.}
  \item{n, n.missing}{values used and missing values left out.}
  \item{pi0.q, pi0.q.reason}{the pi0 of the q-values and, when it differs
    from \code{pi0}, why (\code{NA} otherwise).}
  \item{warnings}{the texts of the fit's warnings, named by their short
    names.}
  \item{settings}{the seven settings the fit was made with.}
The numbers are the library's doubles as they are: the same bits as the
command line and the other hosts of the library give.
}
\seealso{
\code{\link{summary.tarvel}}, \code{\link{plot.tarvel}},
\code{\link{qvalues}}, \code{\link{lfdr}}, \code{\link{pi0}};
\code{\link{tarvel-package}} for the building blocks.
}
\examples{
set.seed(1)
p <- c(runif(8000), rbeta(2000, 0.3, 6))
fit <- tarvel(p, fdr.level = 0.05)
fit
summary(fit)
fit$pi0
sum(fit$significant)

# a column of a data frame
results <- data.frame(gene = seq_along(p), p.value = p)
tarvel(results, column = "p.value")$pi0

# settings, checked by the library
tarvel(p, k_start = 20, criterion = "direct")$k
try(tarvel(p, r_start = 1))
}
