\name{fmax2}
\alias{fmax2}
\alias{fmin2}
\alias{imin2}
\alias{imax2}
\title{Minimum and maximum of two numbers}
\description{
Element-wise maximum and minimum of doubles (\code{fmax2}, \code{fmin2})
and of whole numbers (\code{imin2}, \code{imax2}). On ties and with NaN,
\code{fmax2} returns \code{a} and \code{fmin2} returns \code{b}.
}
\usage{
fmax2(a, b)
fmin2(a, b)
imin2(a, b)
imax2(a, b)
}
\arguments{
  \item{a, b}{numeric vectors, recycled to a common length; whole numbers
    without missing values for \code{imin2} and \code{imax2}.}
}
\value{A double vector (\code{fmax2}, \code{fmin2}) or an integer vector.}
\examples{
fmax2(1, NaN)
imin2(3, c(1, 5))
}
