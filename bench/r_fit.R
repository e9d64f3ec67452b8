# R's design-based Cox fit of a benchmark cohort (bench/make_cohort.cpp), timed
# on the data already in memory:
#
#   Rscript bench/r_fit.R DATAFILE [VALUES-FILE]
#
# Reads the 17 columns of DATAFILE, builds the survey design (PSUs within
# strata, the sampling weights) and times svycoxph alone, Breslow's ties. Prints
# the elapsed time of that call, the most memory R's heap held from just before
# the call to its end (gc "max used", Ncells + Vcells), and the coefficients
# with their robust standard errors to 17 significant digits. With VALUES-FILE
# (which must not exist) the same coefficient lines go to that file too, for
# bench/compare.R.
#
# The peak resident memory of the whole process (reading the file included) is
# not known inside R: bench/run runs this script under /usr/bin/time -v.
#
# svycoxph(..., ties = "breslow") stops in survey 4.1-1 ("variable lengths
# differ (found for '(ties)')": the argument reaches model.frame); method =
# "breslow" is the argument that reaches coxph.

suppressPackageStartupMessages({
  library(survival)
  library(survey)
})

args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 1 || length(args) > 2) stop("usage: Rscript r_fit.R DATAFILE [VALUES-FILE]")
data_file <- args[1]
values_file <- if (length(args) == 2) args[2] else ""
if (nzchar(values_file) && file.exists(values_file)) stop("will not overwrite ", values_file)

cols <- c("strat", "psu", "id", "wt", "start", "stop", "event", paste0("x", 1:10))
t_read <- system.time(
  d <- as.data.frame(setNames(scan(data_file, what = rep(list(0), length(cols)), quiet = TRUE), cols))
)[["elapsed"]]
design <- svydesign(ids = ~psu, strata = ~strat, weights = ~wt, nest = TRUE, data = d)
form <- as.formula(paste("Surv(start, stop, event) ~", paste0("x", 1:10, collapse = " + ")))

invisible(gc(reset = TRUE))
t0 <- proc.time()
fit <- svycoxph(form, design, method = "breslow")
t_fit <- (proc.time() - t0)[["elapsed"]]
g <- gc()
heap_mb <- sum(g[, ncol(g)])   # the "max used" column, in Mb

b <- coef(fit)
se <- sqrt(diag(vcov(fit)))
cat(sprintf("r: versions R %s survival %s survey %s\n", getRversion(), packageVersion("survival"),
            packageVersion("survey")))
cat(sprintf("r: records %d events %d read %.2f s\n", nrow(d), sum(d$event), t_read))
cat(sprintf("r: fit %.3f s, %d iterations\n", t_fit, fit$iter))
cat(sprintf("r: heap max %.1f MB\n", heap_mb))
lines <- sprintf("r: coef %d %s %.17g %.17g", seq_along(b), names(b), b, se)
writeLines(lines)
if (nzchar(values_file)) writeLines(lines, values_file)
