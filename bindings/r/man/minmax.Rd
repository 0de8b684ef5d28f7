\name{fmax2}
\alias{fcompare}
\alias{compare}
\alias{fmax2}
\alias{fmin2}
\alias{imin2}
\alias{imax2}
\title{Comparison, minimum and maximum of two numbers}
\description{
The core's qsort comparators, element by element: \code{fcompare} is the
sign of \code{a - b} (0 when the difference is NaN), \code{compare} the
difference of two whole numbers, saturated at the int range. (The
\pkg{testthat} package also has a \code{compare}; \code{tarvel::compare}
always names this one.)
Element-wise maximum and minimum of doubles (\code{fmax2}, \code{fmin2})
and of whole numbers (\code{imin2}, \code{imax2}). On ties and with NaN,
\code{fmax2} returns \code{a} and \code{fmin2} returns \code{b}.
}
\usage{
fcompare(a, b)
compare(a, b)
fmax2(a, b)
fmin2(a, b)
imin2(a, b)
imax2(a, b)
}
\arguments{
  \item{a, b}{numeric vectors, recycled to a common length; whole numbers
    without missing values for \code{compare}, \code{imin2} and
    \code{imax2}.}
}
\value{An integer vector (\code{fcompare}, \code{imin2}, \code{imax2}) or a
double vector (\code{fmax2}, \code{fmin2}, and \code{compare}, whose
saturated difference can be -2147483648, which is no R integer).}
\seealso{\code{\link{tarvel-package}} for the names of the building blocks.}
\examples{
fcompare(c(1, 2, NaN), 2)
compare(-2147483647L, 2147483647L)
fmax2(1, NaN)
imin2(3, c(1, 5))
}
