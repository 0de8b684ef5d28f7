\name{tarvel_groups}
\alias{tarvel_groups}
\title{One fit per group of p-values, in one call}
\description{
Fits pi0 to the p-values of each group of a sample (the tests of one
tissue, one contrast, one chromosome), with the same settings for every
group, in one call of the library. Each group's row holds the very numbers
(the same bits) of \code{\link{tarvel}} on that group's p-values alone, in
the order they have in \code{p}; so do its q-values and local FDRs.
}
\usage{
tarvel_groups(p, groups, values = FALSE, r_start = NULL, k_start = NULL,
              k_limit = NULL, rise_tolerance = NULL, patience = NULL,
              criterion = NULL, heights = NULL, null = NULL,
              q_values = NULL, pi0 = NULL,
              truncated.at = NULL)
}
\arguments{
  \item{p}{the p-values: numbers in [0, 1], \code{NA} or \code{NaN} for a
    missing value (left out of its group's fit and counted in its
    \code{n.missing}).}
  \item{groups}{the group of each p-value: a vector or a factor as long as
    \code{p}. A p-value whose group is \code{NA} belongs to no group and is
    left out. The groups come in the order of the factor's levels (of
    \code{factor(groups)} for a vector), those without values dropped.}
  \item{values}{\code{FALSE} for the table of the groups' fits;
    \code{TRUE} for the q-values and local FDRs of the values as well.}
  \item{r_start, k_start, k_limit, rise_tolerance, patience, criterion, heights, null}{the
    settings of the fit, as \code{\link{tarvel}} takes them, the same for
    every group.}
  \item{q_values, pi0, truncated.at}{as \code{\link{tarvel}} takes them:
    the q-value mode, or a pi0 given for the q-values and local FDRs of
    every group, and the point at which every group's sample is
    truncated.}
}
\details{
A group that cannot be fitted (a value outside [0, 1], no values left, an
empirical null the group gives no estimate of) fails alone: its row holds
the library's message in \code{message} (the error \code{tarvel} would
raise on the group), its counts, and \code{NA} elsewhere, as do its q-values
and local FDRs; the other groups are fitted as ever. The fit's warnings are
not raised as R warnings (a sample of many groups would raise many): each
row names its group's in \code{warnings}. The settings and the options are
checked before any group is fitted, and a bad one is an error of class
\code{"tarvel_error"}.
}
\value{
With \code{values = FALSE} a data frame, one row per group: \code{group}
(the key, as a string), \code{n}, \code{n.missing}, \code{r}, \code{k},
\code{pi0}, \code{pi0.se}, \code{rmse}, \code{pi0.raw}, \code{mse},
\code{pi0.q} (the pi0 of the group's q-values), \code{warnings} (the short
names of the fit's warnings, joined by commas; see
\code{\link{tarvel_warnings}}), \code{null.used} and \code{message}
(\code{NA} for a group fitted). With \code{values = TRUE} a list of that
data frame as \code{fits}, and \code{qvalues} and \code{lfdr}: numeric
vectors aligned with \code{p} (its names kept), each value's q-value and
local FDR within its group, \code{NA} where \code{p} or its group is
missing.
}
\seealso{\code{\link{tarvel}}, the fit of one sample.}
\examples{
set.seed(7)
p <- c(runif(3000), rbeta(600, 0.3, 8), runif(2000))
tissue <- rep(c("liver", "brain"), c(3600, 2000))
fits <- tarvel_groups(p, tissue)
fits[c("group", "n", "pi0", "pi0.se")]
identical(fits$pi0[fits$group == "liver"], tarvel(p[tissue == "liver"])$pi0)

res <- tarvel_groups(p, tissue, values = TRUE)
sum(res$qvalues <= 0.05)
}
