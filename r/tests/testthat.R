library(testthat)
library(structpf)

test_check("structpf")
