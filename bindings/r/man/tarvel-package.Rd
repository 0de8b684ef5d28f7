\name{tarvel-package}
\alias{tarvel-package}
\docType{package}
\title{Tarvel: pi0, q-values and local FDR from p-values}
\description{
The package compiles Tarvel's C library and its host library and offers:
\itemize{
  \item \code{\link{tarvel}}: the fit of a sample of p-values (pi0 with its
    standard error, q-values, local FDR, decisions at an FDR level), with
    \code{print}, \code{\link[=summary.tarvel]{summary}},
    \code{\link[=plot.tarvel]{plot}} and \code{hist} methods;
    \code{\link{qvalues}} and \code{\link{lfdr}}; \code{\link{pi0}} for the
    estimate alone; \code{\link{tarvel_adjust}} for the adjusted p-values
    of \code{p.adjust}'s methods and the two-stage procedures;
    \code{\link{empirical_pvalues}} for p-values from null statistics;
    \code{\link{tarvel_warnings}} for the warnings a fit can give;
    \code{\link{tarvel_groups}} for one fit per group of a sample, in
    one call.
  \item \code{\link{tarvel_tally}}: the fit of a sample seen in pieces
    (the chunks of a large file, files, the workers of a cluster), to the
    bits of the fit of all its values: tallies filled piece by piece and
    merged, written to files or raw vectors and read back
    (\code{\link{tarvel_tally_write}}, \code{\link{tarvel_tally_read}}).
  \item The library's building blocks, one R function each, under the
    library's names: \code{\link{gammln}}, \code{\link{betacf}},
    \code{\link{betai}}, \code{\link{fcompare}}, \code{\link{compare}},
    \code{\link{fmax2}}, \code{\link{fmin2}},
    \code{\link{imin2}}, \code{\link{imax2}}, \code{\link{forder}},
    \code{\link{iorder}}, \code{\link{Rank}},
    \code{\link{Bernstein_polynom}}, \code{\link{Bf}}, \code{\link{hk}},
    \code{\link{mse_pi0_est}}, \code{\link{mse_pi0_approx}},
    \code{\link{Mean}}, \code{\link{Median}}, \code{\link{StDev}} and
    \code{\link{est_rk}}. Two names of the library would mask functions of
    base R, so they carry the package's prefix:
    \code{\link{tarvel_choose}} is the library's \code{choose} and
    \code{\link{tarvel_ecdf}} its \code{ecdf}; \code{choose} and
    \code{ecdf} remain base R's. That makes 23 of the
    library's 38 exports; the other 15, the allocators with their free
    routines (\code{cvector} ... \code{free_darray}) and the fatal path
    (\code{ErrorMessage}), hand out C pointers or end the process and have
    no R function.
}
Nothing the package exports has the name of a function of base R or of a
recommended package.

The library's results are fixed to the bit: the package compiles it without
floating-point contraction (\code{-ffp-contract=off}) and refuses to build
with \code{-ffast-math}. Nothing in it writes to the console or ends R: the
library reports every refusal as an R error of class
\code{"tarvel_error"}, and the building blocks check their arguments before
they reach it.
}
\examples{
set.seed(5)
p <- c(runif(9000), rbeta(1000, 0.3, 6))
fit <- tarvel(p)
fit$pi0
tarvel_choose(5, 2)
tarvel_ecdf(c(0.2, 0.5, 0.9), c(0.5, 1))
}
