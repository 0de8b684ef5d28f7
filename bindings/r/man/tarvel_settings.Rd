\name{tarvel_settings}
\alias{tarvel_settings}
\title{The settings of the search, as the library holds them}
\description{
The settings of the search for (r, k) as Tarvel's host library checks and
completes them: a setting left \code{NULL} takes the library's default, so
\code{tarvel_settings()} gives the defaults every fit uses when it is given
none (the same as the command line's). The library checks each value given
against its range and refuses one outside it with an error that names the
range.
}
\usage{
tarvel_settings(r_start = NULL, k_start = NULL, k_limit = NULL,
                rise_tolerance = NULL, patience = NULL, criterion = NULL,
                heights = NULL, null = NULL)
}
\arguments{
  \item{r_start, k_start, k_limit, rise_tolerance, patience, criterion, heights, null}{the
    settings, as \code{\link{tarvel}} takes them; \code{NULL} keeps the
    library's default.}
}
\value{
A named list of the eight settings: \code{r_start}, \code{k_start},
\code{k_limit}, \code{rise_tolerance} and \code{patience} as integers,
\code{criterion}, \code{heights} and \code{null} by their words; the list a
fit's \code{settings} holds.
}
\seealso{\code{\link{tarvel}}, \code{\link{tarvel_tally_settings}}}
\examples{
tarvel_settings()$k_limit                # the library's default
tarvel_settings(k_start = 20)$k_start
try(tarvel_settings(r_start = 1))
}
