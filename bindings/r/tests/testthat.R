library(testthat)
library(tarvel)

test_check("tarvel")
