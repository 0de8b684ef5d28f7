# Attaching the package hides nothing of base R or of the recommended
# packages.

test_that("no export has the name of a function of base R or a recommended package", {
  ours <- getNamespaceExports("tarvel")
  installed <- utils::installed.packages()
  priority <- installed[, "Priority"]
  packages <- unique(rownames(installed)[!is.na(priority) & priority %in% c("base", "recommended")])
  expect_true(all(c("base", "stats", "utils", "graphics") %in% packages))
  clashes <- character(0)
  for (pkg in packages) {
    theirs <- if (pkg == "base") ls(baseenv(), all.names = TRUE) else
      suppressWarnings(suppressMessages(tryCatch(
        c(getNamespaceExports(pkg), ls(getNamespaceInfo(pkg, "lazydata"), all.names = TRUE)),
        error = function(e) character(0))))
    found <- intersect(ours, theirs)
    if (length(found)) clashes <- c(clashes, paste0(pkg, "::", found))
  }
  expect_identical(clashes, character(0))
})

test_that("base R's choose and stats' ecdf work after library(tarvel)", {
  expect_true("package:tarvel" %in% search())
  expect_identical(get("choose", envir = globalenv()), base::choose)
  expect_identical(get("ecdf", envir = globalenv()), stats::ecdf)
  expect_identical(evalq(choose(50, 25), globalenv()), 126410606437752)
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  on.exit({
    grDevices::dev.off()
    unlink(file)
  })
  expect_silent(evalq(plot(ecdf(c(0.3, 0.1, 0.7))), globalenv()))
  expect_identical(tarvel_choose(50L, 25L), .Machine$integer.max)
})
