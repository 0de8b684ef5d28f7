\name{forder}
\alias{forder}
\alias{iorder}
\alias{Rank}
\title{Ordering and ranking}
\description{
\code{forder} and \code{iorder} give the positions of the values in stable
ascending order (NaN last). \code{Rank} gives the mid-rank of each value of
\code{x} among \code{v} (1.5 when it does not occur).
}
\usage{
forder(x)
iorder(x)
Rank(x, v)
}
\arguments{
  \item{x}{numeric vector; whole numbers without missing values for
    \code{iorder}.}
  \item{v}{numeric vector, the sample.}
}
\value{An integer vector of positions, or a double vector of ranks.}
\examples{
forder(c(3, 1, 2, 1, 3))
Rank(c(1, 3), c(3, 1, 2, 1, 3))
}
