# What the R benchmarks share: the packages, the arguments DATAFILE
# [REPEATS], the cohort of bench/make_cohort.cpp as a data frame `d`, its
# design, the model of its 10 covariates, and a timer. Sourced by
# r_svycox.R and r_checks.R with `script` their name.
suppressPackageStartupMessages({
    library(survival)
    library(survey)
    library(coxsurvey)
})
args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 1 || length(args) > 2) stop("usage: Rscript ", script, " DATAFILE [REPEATS]")
repeats <- if (length(args) == 2) as.integer(args[2]) else 3L
cols <- c("strat", "psu", "id", "wt", "start", "stop", "event", paste0("x", 1:10))
d <- as.data.frame(setNames(scan(args[1], what = rep(list(0), length(cols)), quiet = TRUE), cols))
design <- svydesign(ids = ~psu, strata = ~strat, weights = ~wt, nest = TRUE, data = d)
form <- as.formula(paste("Surv(start, stop, event) ~", paste0("x", 1:10, collapse = " + ")))
elapsed <- function(e) {
    t0 <- proc.time()[["elapsed"]]
    force(e)
    proc.time()[["elapsed"]] - t0
}
