\name{hk}
\alias{hk}
\alias{mse_pi0_est}
\alias{mse_pi0_approx}
\title{Error criteria for pi0}
\description{
\code{hk} is the sum of the squared averaging weights of the pair (r, k).
\code{mse_pi0_est} and \code{mse_pi0_approx} are the direct and the
approximate estimate of the mean squared error of the pi0 estimate for
(r, k).
}
\usage{
hk(r, k)
mse_pi0_est(n, r, k, density = NULL, cdf_smooth)
mse_pi0_approx(n, r, k, density, slope, slope_rev)
}
\arguments{
  \item{n}{sample size, a whole number.}
  \item{r, k}{whole numbers with \code{1 <= r <= k}.}
  \item{density}{the smoothed density at the k + 1 grid points (not read
    by \code{mse_pi0_est}).}
  \item{cdf_smooth}{the smoothed distribution function at the k + 1 grid
    points.}
  \item{slope}{the k slopes of the density polynomial.}
  \item{slope_rev}{the slopes at the upper points; only the first is
    read.}
}
\value{A double.}
\examples{
hk(2, 2)                                   # 0.625
mse_pi0_est(10, 1, 2, cdf_smooth = c(0, 0.5, 1))
mse_pi0_approx(10, 1, 2, c(0, 1, 1), c(1, 1), 1)
}
