library(testthat)
library(coxsurvey)
test_check("coxsurvey")
