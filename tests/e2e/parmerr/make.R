# Case "parmerr": two good models, then a block whose NTEST is not an integer.
# The print file holds the two reports, the third echo and the parameter-file
# message, and no time stamps; the named hazard file stays empty. Writes
# run.par, parmerr.dat and expected/. Run: Rscript make.R
a <- commandArgs(trailingOnly = FALSE)
source(file.path(dirname(normalizePath(sub("^--file=", "", a[grepl("^--file=", a)]))), "..", "lib", "run.R"))

set.seed(424242)
df <- data_file(small_cohort(30))
x1 <- list(ix = 5, name = "MARKER")
x2 <- list(ix = 6, name = "AGE")
run <- list(data = "parmerr.dat", print = "parmerr.out", est = "parmerr.est", haz = "parmerr.haz",
            limits = c(100, 60, 6, 3), D = df$D, data_text = df$text,
            models = list(
  model("ONE COVARIATE", ITIN = 2, ITOUT = 3, IEVENT = 4, ID = 1, cov = list(x1)),
  model("TWO COVARIATES", ICOVB = 1, IOUTE = 1, ITIN = 2, ITOUT = 3, IEVENT = 4, ID = 1, cov = list(x1, x2)),
  model("A BLOCK WITH A REAL NUMBER OF TESTS", ITIN = 2, ITOUT = 3, IEVENT = 4, ID = 1, cov = list(x2, x1),
        bad_ntest = "1.0")
))
make_case(run)
