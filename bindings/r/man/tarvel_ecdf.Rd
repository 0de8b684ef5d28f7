\name{tarvel_ecdf}
\alias{tarvel_ecdf}
\alias{Bernstein_polynom}
\alias{Bf}
\title{Distribution function and Bernstein smoother}
\description{
\code{tarvel_ecdf} evaluates the empirical distribution function of
\code{sample} at the points \code{x}: the core's \code{ecdf}, under a name
that does not mask \code{\link[stats]{ecdf}} (which returns a function). \code{Bernstein_polynom} is the
Bernstein basis value B(i; n; x). \code{Bf} evaluates at \code{x} the
Bernstein polynomial of degree \code{length(coef) - 1} with coefficients
\code{coef}.
}
\usage{
tarvel_ecdf(sample, x)
Bernstein_polynom(i, n, x)
Bf(coef, x)
}
\arguments{
  \item{sample}{numeric vector.}
  \item{x}{numeric points; within [0, 1] for a middle basis value
    (\code{0 < i < n}) and for \code{Bf} with three or more coefficients
    (the others are powers, defined everywhere). A point outside is an
    error in the host library's words.}
  \item{i, n}{whole numbers with \code{0 <= i <= n}, recycled with
    \code{x}.}
  \item{coef}{numeric vector of at least one coefficient.}
}
\value{A double vector with one value per point.}
\seealso{\code{\link{tarvel-package}} for the names of the building blocks.}
\examples{
tarvel_ecdf(c(0.2, 0.5, 0.5, 0.9), c(0, 0.5, 1))
Bernstein_polynom(1, 3, 0.5)
Bf(c(0, 1, 1), c(0, 0.5, 1))
}
