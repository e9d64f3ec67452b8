# The R package's svycox() against svycoxph() on a benchmark cohort
# (bench/make_cohort.cpp), both on the data and the design already in memory:
#
#   COXSURVEY=build/coxsurvey Rscript bench/r_svycox.R DATAFILE [REPEATS]
#
# Times svycox() end to end (the records written, the program run, its
# results read) REPEATS times (default 3) and svycoxph(method = "breslow")
# once, and prints both, the speed-up of the median, and how far apart the
# coefficients and the design-based covariances are (relative to the largest
# element). Needs the package installed (R CMD INSTALL r/coxsurvey).

# the shared part, beside this script
script <- "r_svycox.R"
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])), "r_cohort.R"))
t_pkg <- vapply(seq_len(repeats), function(i) elapsed(fit <<- svycox(form, design)), 0)
t_r <- elapsed(ref <- svycoxph(form, design, method = "breslow"))
rel <- function(a, b) max(abs(a - b)) / max(abs(b))
cat(sprintf("records %d events %d\n", nrow(d), sum(d$event)))
cat(sprintf("svycox %s s (median %.3f), %d iterations\n", paste(sprintf("%.3f", t_pkg), collapse = " "),
            median(t_pkg), fit$iterations))
cat(sprintf("svycoxph %.3f s\n", t_r))
cat(sprintf("speed-up %.1f\n", t_r / median(t_pkg)))
cat(sprintf("coefficients %.2g apart, design covariance %.2g\n", rel(coef(fit), coef(ref)),
            rel(vcov(fit), vcov(ref))))
