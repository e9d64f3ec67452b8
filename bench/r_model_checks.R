# R's model checks of a benchmark cohort (bench/make_cohort.cpp), timed on
# the data and the fit already in memory, for the model-checks section of
# docs/performance.md:
#
#   Rscript bench/r_model_checks.R DATAFILE PROFILES
#
# Reads the 17 columns of DATAFILE, scales the weights to average 1 over the
# subjects (the program's weights), fits coxph(Surv(start, stop, event) ~ x1
# + ... + x10, weights = w, ties = "breslow") and times, each alone: the
# residuals of each type that --residuals writes (martingale, deviance, score,
# schoenfeld, dfbeta with weighted = TRUE), cox.zph(fit, transform = "km",
# terms = FALSE) and survfit(fit, newdata) for the profiles of PROFILES (the
# program's profile file: model number, quoted label, 10 values), standard
# errors included. Nothing is written to a file: the times are of the numbers
# in memory. Each call is timed 3 times and the median printed (the fit
# once).

suppressPackageStartupMessages(library(survival))

args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 2) stop("usage: Rscript r_model_checks.R DATAFILE PROFILES")
cols <- c("strat", "psu", "id", "wt", "start", "stop", "event", paste0("x", 1:10))
d <- as.data.frame(setNames(scan(args[1], what = rep(list(0), length(cols)), quiet = TRUE), cols))
first <- !duplicated(d$id)
d$w <- d$wt / mean(d$wt[first])
prof <- read.table(args[2], quote = "'", col.names = c("model", "label", paste0("x", 1:10)))
form <- as.formula(paste("Surv(start, stop, event) ~", paste0("x", 1:10, collapse = " + ")))

timed <- function(what, expr, runs = 3) {
  f <- substitute(expr)
  env <- parent.frame()
  t <- vapply(seq_len(runs), function(i) system.time(eval(f, env))[["elapsed"]], 0)
  cat(sprintf("r: %-32s %.3f s (runs %s)\n", what, median(t), paste(sprintf("%.3f", t), collapse = " ")))
  invisible(median(t))
}

cat(sprintf("r: versions R %s survival %s; records %d events %d\n", getRversion(),
            packageVersion("survival"), nrow(d), sum(d$event)))
timed("coxph fit", fit <- coxph(form, data = d, weights = w, ties = "breslow"), runs = 1)
tr <- 0
for (type in c("martingale", "deviance", "score", "schoenfeld"))
  tr <- tr + timed(paste("residuals", type), r <- residuals(fit, type = type))
tr <- tr + timed("residuals dfbeta (weighted)", r <- residuals(fit, type = "dfbeta", weighted = TRUE))
cat(sprintf("r: %-32s %.3f s\n", "residuals, all five types", tr))
timed("cox.zph km", z <- cox.zph(fit, transform = "km", terms = FALSE))
timed("survfit, 5 profiles with se", s <- survfit(fit, newdata = prof[, paste0("x", 1:10)]))
