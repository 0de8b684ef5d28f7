\name{tarvel}
\alias{tarvel}
\title{pi0, q-values and local FDR from p-values}
\description{
Fits a sample of p-values: estimates pi0, the proportion of true null
hypotheses, as the height near 1 of a Bernstein-polynomial estimate of the
p-values' density, with its tuning pair (r, k) chosen by a greedy search for
the smallest estimated mean squared error (k cells of [0, 1], r grid points
below 1). The standard error of pi0 is the spread of the estimate over
independent samples at the chosen pair; the root of the search's criterion,
an estimate of bias and spread together, is given beside it. The null
distribution of the p-values is the theoretical one (uniform) or one
estimated from the sample. From the fit come the
q-values, the local false discovery rates and, at an FDR level, the
decisions. The whole fit is one call of Tarvel's host library, which checks
every setting and value and names the allowed range when it refuses one.
}
\usage{
tarvel(p, fdr.level = NULL, r_start = NULL, k_start = NULL, k_limit = NULL,
       rise_tolerance = NULL, patience = NULL, criterion = NULL,
       heights = NULL, null = NULL, column = NULL,
       q_values = NULL, pi0 = NULL, truncated.at = NULL)
}
\arguments{
  \item{p}{a numeric vector of p-values in [0, 1]; \code{NA} (or
    \code{NaN}) marks a missing value, which is left out of the fit and gets
    \code{NA} in every per-value result. A matrix or a data frame is taken
    only with \code{column}. Or a tally (\code{\link{tarvel_tally}}), for
    the fit of the values it tallied: see Details.}
  \item{fdr.level}{\code{NULL}, or an FDR level in (0, 1]: the p-values with
    q-values at or below it are called significant.}
  \item{r_start}{first centre of the scans over r (2 ... \code{k_start}).}
  \item{k_start}{first k of the search (3 ... 1000).}
  \item{k_limit}{k stays below \code{k_limit} (at most 1000).}
  \item{rise_tolerance}{error rises one scan over r accepts (at least 0).}
  \item{patience}{passes without improvement one phase accepts (negative:
    no search, the starting pair is used).}
  \item{criterion}{the error criterion of the search: \code{"approx"}
    or \code{"direct"}.}
  \item{heights}{cell heights from the \code{"smoothed"} or the
    \code{"raw"} distribution function.}
  \item{null}{the null distribution of the p-values: \code{"theoretical"}
    (uniform on [0, 1]) or \code{"empirical"}, estimated from the
    sample (see Details): the values are mapped through it before the fit,
    the q-values and the local FDR.}
  \item{column}{for a matrix or a data frame \code{p}: the column of
    raw p-values, by name or by number (e.g. limma's \code{"P.Value"},
    DESeq2's \code{"pvalue"}). Without it the error suggests the columns
    whose names look like p-values. The table's row names (gene ids, say)
    become the names of the per-value results. A column whose name says it
    holds adjusted p-values or q-values (\code{padj}, \code{adj.P.Val},
    \code{FDR}, ...) is fitted all the same, with a warning of class
    \code{"tarvel_warning"} (name \code{"adjusted_column"}) that names the
    raw column when the table has one.}
  \item{q_values}{the pi0 of the q-values, by name (any case):
    \code{"safe"} (see Details), \code{"adaptive"} (the estimate
    \code{pi0} itself) or \code{"bh"} (pi0 = 1: Benjamini-Hochberg);
    \code{NULL} takes the library's default mode, the safe one.}
  \item{pi0}{\code{NULL}, or a pi0 in (0, 1] for the q-values and the
    local FDR, as the \pkg{qvalue} package's \code{pi0} argument: the fit
    still runs (pair, estimate, standard error, path and warnings), but the
    q-values are the Storey q-values at this pi0 and the local FDR is
    min(1, pi0 / f(p)). Not together with \code{q_values}.}
  \item{truncated.at}{\code{NULL}, or t in (0, 1] for a sample truncated
    at t (every p-value at most t, as the top hits carried into a
    replication study): the fit, the q-values and the local FDR are those
    of p / t, which is uniform on [0, 1] under the null. A p-value above t
    is an error that names its position.}
}
\details{
A setting left \code{NULL} takes the library's default, which is also the
command line's: \code{\link{tarvel_settings}()} lists them (e.g.
\code{tarvel_settings()$k_limit}), and a fit's \code{settings} says which
it was made with. The ranges above are the library's: a value outside them is
an error of class \code{"tarvel_error"} whose message names the setting, the
value and the range, e.g. \code{r_start = 1: must be 2 ... k_start (10)}.

The q-values are Storey q-values with pi0 = \code{pi0.q}, which the mode
\code{q_values} chooses. The default, the safe mode (also the command
line's), takes 1 (Benjamini-Hochberg) below 1000 values and otherwise pi0
plus three times its standard error, capped at 1; this kept the realised FDR at
the nominal level on small and dependent samples. \code{pi0} gives them a
pi0 of the caller's; \code{\link{qvalues}} gives q-values with any pi0
without a fit.

The local FDR is min(1, pi0 / f(p)), with f a density fitted to the sample
and pi0 the fit's (1 for fewer than 1000 values, as for the default
q-values, so that small samples get no confident small local FDR); it does
not decrease with p.

Every fit estimates the null distribution of its p-values from the part of
the sample the nulls dominate, on the z-scale: one-sided,
z = qnorm(1 - p) ~ N(centre, spread^2), or two-sided,
z = qnorm(1 - p / 2) ~ |N(centre, spread^2)|, whichever fits better. The
theoretical null is centre 0, spread 1; an estimate far from it gives the
warnings \code{null_wide}, \code{null_narrow} or \code{null_shifted} (a
common factor among the tests, or a test that is not calibrated).
\code{null = "empirical"} fits the values mapped through the estimated
null, and gives the q-values and local FDR of the mapped values, at a given
\code{pi0} too.

The search judges pairs (r, k) one after another; \code{path} lists them
with the criterion at each, and the last panel of
\code{\link[=plot.tarvel]{plot}} draws it.

Samples on which the estimate should not be trusted as it stands give R
warnings of class \code{"tarvel_warning"}, whose \code{name} element is
the library's short name of the warning and whose message is the library's
text; the same texts are in \code{warnings} of the fit.
\code{\link{tarvel_warnings}()} lists every warning the library can give.

The fit of a tally, \code{tarvel(tally)}, is the fit of the values it
tallied, to the bit, with the tally's settings: its \code{r}, \code{k},
\code{pi0}, \code{pi0.se}, \code{rmse}, \code{pi0.raw}, \code{mse}, \code{null}, \code{n},
\code{n.missing}, \code{pi0.q} (of any \code{q_values} mode or a given
\code{pi0}), \code{path} and \code{warnings} are those of \code{tarvel} on
all the values. A tally holds no per-value p-values, so the fit has no
\code{qvalues}, \code{pvalues} or \code{lfdr}; it carries the tally as
\code{tally}. \code{fdr.level}, \code{column}, \code{truncated.at} and the
settings are errors with a tally, and \code{plot}, \code{hist} and
\code{as.data.frame} of its fit say that it has no per-value results;
\code{print} and \code{summary} show its figures.
}
\value{
An object of class \code{"tarvel"}, a list with
  \item{call}{the call.}
  \item{pi0}{the estimate of pi0, in [0, 1].}
  \item{pi0.se}{its standard error: the spread of the raw estimate over
    independent samples at the chosen pair (the choice of the pair and
    dependence between the tests are not in it; \code{NA} on a degenerate
    sample).}
  \item{rmse}{the square root of \code{mse}, an estimate of bias and
    spread together (\code{NA} when the criterion gives none).}
  \item{qvalues}{the q-values, aligned with \code{p}.}
  \item{pvalues}{the p-values, as doubles.}
  \item{lfdr}{the local false discovery rates, aligned with \code{p}.}
  \item{fdr.level, significant, discoveries, largest.p}{with
    \code{fdr.level}: the level, \code{qvalues <= fdr.level} (logical,
    \code{NA} where \code{p} is), their number and the largest p-value
    among them (\code{NA} when there is none; for a truncated sample, of
    p / t, the values fitted).}
  \item{r, k}{the chosen pair.}
  \item{pi0.raw}{the estimate before it is clamped to [0, 1].}
  \item{mse}{the estimated mean squared error of pi0 at the pair.}
  \item{n, n.missing}{values used and missing values left out.}
  \item{q.values}{the q-value mode (\code{"safe"}, \code{"adaptive"} or
    \code{"bh"}), or \code{"given"} with a given \code{pi0}.}
  \item{pi0.q, pi0.q.reason}{the pi0 the q-values used, and a text that
    says why (e.g. \code{"given by the caller"}).}
  \item{truncated.at}{the truncation point, when there is one
    (\code{NULL} otherwise).}
  \item{path}{the search's path: a data frame with one row per pair the
    search judged, in its order, and columns \code{r}, \code{k} and
    \code{criterion} (the estimated mean squared error of pi0 there).}
  \item{warnings}{the texts of the fit's warnings, named by their short
    names.}
  \item{settings}{the eight settings the fit was made with.}
  \item{null}{the null: a list of \code{used} (\code{"theoretical"} or
    \code{"empirical"}, the null the fit used), \code{sides} (1 or 2,
    \code{NA} when the sample gives no estimate), \code{centre},
    \code{centre_se}, \code{spread} and \code{spread_se} (the estimate of
    the null's z-values and their standard errors; \code{NA} when the
    sample gives none).}
  \item{tally}{for the fit of a tally: the tally (and no \code{qvalues},
    \code{pvalues} or \code{lfdr}).}
The numbers are the library's doubles as they are: the same bits as the
command line and the other hosts of the library give.
}
\seealso{
\code{\link{summary.tarvel}}, \code{\link{plot.tarvel}},
\code{\link{as.data.frame.tarvel}}, \code{\link{qvalues}},
\code{\link{lfdr}}, \code{\link{pi0}}, \code{\link{tarvel_adjust}},
\code{\link{empirical_pvalues}}, \code{\link{tarvel_tally}};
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

# the q-value modes, and a pi0 of one's own
tarvel(p, q_values = "adaptive")$pi0.q
tarvel(p, pi0 = 0.8)$pi0.q.reason

# the pairs the search judged
head(fit$path)

# a column of raw p-values of a results table, its row names kept
results <- data.frame(baseMean = rexp(length(p), 1 / 100), pvalue = p,
                      row.names = sprintf("gene\%05d", seq_along(p)))
try(tarvel(results))
head(tarvel(results, column = "pvalue")$qvalues)

# the top hits of a screen, every p-value at most 0.05
top <- p[p <= 0.05]
tarvel(top, truncated.at = 0.05)

# the same fit from a tally filled piece by piece
t <- tarvel_tally()
for (piece in split(p, rep(1:4, length.out = length(p)))) t <- tarvel_tally_add(t, piece)
identical(tarvel(t)[c("r", "k", "pi0", "pi0.se")], fit[c("r", "k", "pi0", "pi0.se")])

# settings, checked by the library
tarvel(p, k_start = 20, criterion = "direct")$k
try(tarvel(p, r_start = 1))
}
