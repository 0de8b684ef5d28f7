\name{Mean}
\alias{Mean}
\alias{Median}
\alias{StDev}
\title{Mean, median and standard deviation}
\description{
The arithmetic mean, the median and the sample standard deviation
(divisor n - 1) of \code{x}. Missing values are not dropped: they make
\code{Mean} and \code{StDev} NaN and are ordered above every number by
\code{Median}.
}
\usage{
Mean(x)
Median(x)
StDev(x)
}
\arguments{
  \item{x}{numeric vector; at least one value for \code{Median}, two for
    \code{StDev}.}
}
\value{A double.}
\examples{
Mean(1:4)
Median(c(4, 1, 3, 2))
StDev(1:4)
}
