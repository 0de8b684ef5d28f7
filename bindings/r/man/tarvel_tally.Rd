\name{tarvel_tally}
\alias{tarvel_tally}
\alias{tarvel_tally_add}
\alias{tarvel_tally_merge}
\alias{tarvel_tally_n}
\alias{tarvel_tally_n_missing}
\alias{tarvel_tally_key}
\alias{tarvel_tally_set_key}
\alias{tarvel_tally_settings}
\alias{print.tarvel_tally}
\title{Tallies: one fit over p-values seen in pieces}
\description{
A tally is what the fit reads of a sample of p-values, gathered from its
values in any number of pieces: the chunks of a file read a piece at a time,
several files, the workers of a cluster. Values added in any order and
split, and tallies of disjoint pieces merged, give the same tally, and
\code{\link{tarvel}(tally)} gives the fit that \code{tarvel} gives on all
the values at once, to the last bit: r, k, pi0 and its standard error, the
raw pi0, the MSE, the warnings, the pi0 of every q-value mode and the
search's path. Its size does not grow with the values (about 150 KB at the
default settings, a few MB at \code{k_limit = 1000}), so a sample
too large for memory is fitted from a tally filled chunk by chunk.
}
\usage{
tarvel_tally(r_start = NULL, k_start = NULL, k_limit = NULL,
             rise_tolerance = NULL, patience = NULL, criterion = NULL,
             heights = NULL, null = NULL, key = "")
tarvel_tally_add(x, p, column = NULL)
tarvel_tally_merge(...)
tarvel_tally_n(x)
tarvel_tally_n_missing(x)
tarvel_tally_key(x)
tarvel_tally_set_key(x, key)
tarvel_tally_settings(x)
\method{print}{tarvel_tally}(x, ...)
}
\arguments{
  \item{r_start, k_start, k_limit, rise_tolerance, patience, criterion, heights, null}{the
    settings of the fit, as \code{\link{tarvel}} takes them (\code{NULL}
    keeps the default). A tally is fitted with its own settings, and only
    tallies of the same settings merge.}
  \item{key}{a label carried with the tally and in its written form, e.g.
    the group or the column it tallies: a single string of at most 65535
    bytes. \code{\link{tarvel_tally_read}} names the tallies of a file by
    their keys.}
  \item{x}{a tally.}
  \item{p}{p-values to add, as \code{tarvel} takes them: numbers in [0, 1],
    \code{NA} or \code{NaN} for a missing value (counted, not used); a
    matrix or a data frame with \code{column}.}
  \item{column}{for a matrix or a data frame \code{p}: the column of
    p-values, by name or by number.}
  \item{...}{for \code{tarvel_tally_merge}: tallies, or lists of tallies, at
    least one tally in all. For \code{print}: not used.}
}
\details{
A tally is a value, as R objects are: \code{tarvel_tally_add},
\code{tarvel_tally_merge} and \code{tarvel_tally_set_key} return a new tally
and leave their arguments as they were, so a loop reads
\code{t <- tarvel_tally_add(t, chunk)}. A refused value (outside [0, 1])
is an error that names its position in \code{p} and among all the values
the tally has seen, and no value of that call is added. The merge of
tallies of other settings is an error that names the tally, the first
setting that differs and both values. A merge keeps the key of its first
tally. Merge tallies of disjoint pieces: a tally merged with itself counts
its values twice.

While it has seen few values a tally keeps them, past that it keeps counts
(the number of values at or below every grid point of the degrees the
search may visit, the counts of the fine bins of the local-FDR density, the
missing values, those equal to 1 and those at least 0.9, and the smallest
distinct values); a tally cannot give q-values or local FDRs of single
values, which \code{tarvel(tally)} therefore leaves out (see
\code{\link{tarvel}}).

A tally survives \code{saveRDS}, \code{serialize} and the transfer to the
workers of \pkg{parallel}: it carries its written form (see
\code{\link{tarvel_tally_write}}), from which a restored tally is read back
when it is first used.
}
\value{
\code{tarvel_tally}, \code{tarvel_tally_add}, \code{tarvel_tally_merge} and
\code{tarvel_tally_set_key}: a tally, an object of class
\code{"tarvel_tally"}. \code{tarvel_tally_n} and
\code{tarvel_tally_n_missing}: the number of values tallied (missing values
left out) and of missing values, an integer, or a double beyond the integer
range. \code{tarvel_tally_key}: the key. \code{tarvel_tally_settings}: the
seven settings, as a fit lists them. \code{print} returns its argument
invisibly.
}
\seealso{\code{\link{tarvel_tally_write}} and \code{\link{tarvel_tally_read}}
to move tallies between R processes and machines; \code{\link{tarvel}}.}
\examples{
set.seed(3)
p <- c(runif(40000), rbeta(10000, 0.3, 8))

# chunk by chunk, as a reader of a large file gives them
t <- tarvel_tally(key = "all genes")
for (chunk in split(p, rep(1:5, each = 10000))) t <- tarvel_tally_add(t, chunk)
t
fit <- tarvel(t)
fit
identical(fit$pi0, tarvel(p)$pi0)

# tallies of pieces made apart (on other workers, say), merged
parts <- lapply(split(p, rep(1:4, length.out = length(p))),
                function(piece) tarvel_tally_add(tarvel_tally(), piece))
merged <- tarvel_tally_merge(parts)
identical(tarvel(merged)$pi0, fit$pi0)
# the same tally as t but for its key, to the byte
identical(tarvel_tally_write(merged),
          tarvel_tally_write(tarvel_tally_set_key(t, "")))

# the column of a table, NA counted as missing
chunk <- data.frame(id = 1:3, P.Value = c(0.01, NA, 0.7))
tarvel_tally_n_missing(tarvel_tally_add(t, chunk, column = "P.Value"))

# only tallies of the same settings merge
try(tarvel_tally_merge(t, tarvel_tally(k_limit = 50)))
}
