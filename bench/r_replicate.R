# R's design-based Cox fit of a benchmark cohort (bench/make_cohort.cpp) with
# the delete-one-PSU jackknife, timed on the data already in memory:
#
#   Rscript bench/r_replicate.R DATAFILE [VALUES-FILE]
#
# Reads the 17 columns of DATAFILE, builds the survey design (PSUs within
# strata, the sampling weights) and its jackknife replicate design
# (as.svrepdesign(type = "JKn"): one replicate per PSU, 120 for the cohorts),
# and times svycoxph on the replicate design alone, Breslow's ties (the
# replicate weights are built before the clock starts). Prints the elapsed
# time of that call and the coefficients with their jackknife standard errors
# to 17 significant digits; with VALUES-FILE (which must not exist) the same
# coefficient lines go to that file too.

suppressPackageStartupMessages({
  library(survival)
  library(survey)
})

args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 1 || length(args) > 2) stop("usage: Rscript r_replicate.R DATAFILE [VALUES-FILE]")
data_file <- args[1]
values_file <- if (length(args) == 2) args[2] else ""
if (nzchar(values_file) && file.exists(values_file)) stop("will not overwrite ", values_file)

cols <- c("strat", "psu", "id", "wt", "t0", "t1", "event", paste0("x", 1:10))
d <- as.data.frame(setNames(scan(data_file, what = rep(list(0), length(cols)), quiet = TRUE), cols))
design <- svydesign(ids = ~psu, strata = ~strat, weights = ~wt, nest = TRUE, data = d)
t_rep <- system.time(rep <- as.svrepdesign(design, type = "JKn"))[["elapsed"]]
# the formula written out in the call: svycoxph on a replicate design
# evaluates it among the design's variables
call <- parse(text = paste("svycoxph(Surv(t0, t1, event) ~", paste0("x", 1:10, collapse = " + "),
                           ", rep, method = \"breslow\")"))[[1]]

clock <- proc.time()
fit <- eval(call)
t_fit <- (proc.time() - clock)[["elapsed"]]

b <- coef(fit)
se <- sqrt(diag(vcov(fit)))
cat(sprintf("r: versions R %s survival %s survey %s\n", getRversion(), packageVersion("survival"),
            packageVersion("survey")))
cat(sprintf("r: records %d events %d replicates %d (built in %.2f s) degf %d\n", nrow(d), sum(d$event),
            ncol(rep$repweights$weights), t_rep, degf(rep)))
cat(sprintf("r: fit %.3f s\n", t_fit))
lines <- sprintf("r: coef %d %s %.17g %.17g", seq_along(b), names(b), b, se)
writeLines(lines)
if (nzchar(values_file)) writeLines(lines, values_file)
