# What configure wrote into the build.

test_that("the compiled library carries the package's version", {
  expect_identical(.Call(tarvel:::C_version), rep(as.character(utils::packageVersion("tarvel")), 2L))
})
