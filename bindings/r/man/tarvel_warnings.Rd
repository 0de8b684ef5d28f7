\name{tarvel_warnings}
\alias{tarvel_warnings}
\title{The warnings a fit can give}
\description{
Every warning the library can attach to a fit, in the order of its bits:
the texts, named by the short names that the \code{name} element of a
warning of class \code{"tarvel_warning"} carries.
}
\usage{
tarvel_warnings()
}
\value{A named character vector.}
\seealso{\code{\link{tarvel}}}
\examples{
names(tarvel_warnings())
fit <- suppressWarnings(tarvel(rep(c(0.1, 0.4, 0.7, 0.95), 300)))
names(fit$warnings)
}
