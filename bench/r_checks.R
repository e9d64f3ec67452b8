# The R package's model checks on a benchmark cohort (bench/make_cohort.cpp):
#
#   COXSURVEY=build/coxsurvey Rscript bench/r_checks.R DATAFILE [REPEATS]
#
# Times svycox() alone and with residuals = TRUE, REPEATS times each in turns
# (default 3), then the first residuals() of a fit (the program run again
# with --residuals and --ph-test, its file read back), a second one (kept
# with the fit), svycox_zph() with another transform, and the curves of 5
# profiles without and with their standard errors (--predict). Needs the
# package installed (R CMD INSTALL r/coxsurvey).

# the shared part, beside this script
script <- "r_checks.R"
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])), "r_cohort.R"))
plain <- with_checks <- numeric(0)
for (i in seq_len(repeats)) {
    plain <- c(plain, elapsed(fit <- svycox(form, design)))
    with_checks <- c(with_checks, elapsed(svycox(form, design, residuals = TRUE)))
}
first <- elapsed(residuals(fit, "martingale"))
again <- elapsed(residuals(fit, "dfbeta"))
zph <- elapsed(svycox_zph(fit, "rank"))
profiles <- d[round(seq(1, nrow(d), length.out = 5)), paste0("x", 1:10)]
curves <- elapsed(predict(fit, profiles, type = "curve"))
curves_se <- elapsed(predict(fit, profiles, type = "curve", se = TRUE))
times <- function(t) sprintf("%s (median %.3f)", paste(sprintf("%.3f", t), collapse = " "), median(t))
cat(sprintf("records %d events %d\n", nrow(d), sum(d$event)))
cat("svycox", times(plain), "s\n")
cat("svycox(residuals = TRUE)", times(with_checks), "s\n")
cat(sprintf("residuals() first %.3f s, again %.3f s; svycox_zph(rank) %.3f s\n", first, again, zph))
cat(sprintf("curves of 5 profiles %.3f s, with standard errors %.3f s\n", curves, curves_se))
