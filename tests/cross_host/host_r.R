# The R host of the cross-host comparison: fits the native doubles of a file
# with tarvel() and writes r, k, pi0, its standard error, the q-values and the
# local FDR as JSON (17 significant digits, null for missing).
args <- commandArgs(trailingOnly = TRUE)
path <- args[[1L]]
p <- readBin(path, what = "double", n = file.size(path) / 8, size = 8, endian = "little")
fit <- suppressWarnings(tarvel::tarvel(p))
num <- function(x) ifelse(is.na(x), "null", sprintf("%.17g", x))
arr <- function(x) paste0("[", paste(num(x), collapse = ", "), "]")
cat(sprintf('{"r": %d, "k": %d, "pi0": %s, "pi0_se": %s, "qvalues": %s, "lfdr": %s}\n',
            as.integer(fit$r), as.integer(fit$k), num(fit$pi0), num(fit$pi0.se),
            arr(fit$qvalues), arr(fit$lfdr)))
