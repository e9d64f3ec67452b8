# The results files against the reference values: a round trip of both forms
# through R.
#
#   Rscript tools/validate/results.R OUTDIR [case ...]
#
# OUTDIR/<case>/<case>.json and OUTDIR/<case>/csv/<case>.csv are the results
# files (--results) of runs on tests/reference/<case>/<case>.par. The JSON
# form is read with jsonlite, the CSV form with read.csv; every model's
# tests, design counts, coefficients and standard errors must agree with the
# reference values at full precision (relative 1e-7, as the print file's),
# the hazard ratios and intervals with those formed from the reference
# coefficients and standard errors, the covariance matrices and the
# cumulative hazard rows of the JSON form with the reference matrices and
# hazards wherever the case's print, estimates or hazard file shows them, and
# the CSV values with the JSON values exactly. Exits with status 1 when a
# value disagrees.

suppressMessages(library(jsonlite))
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", args[grep("^--file=", args)])))
source(file.path(here, "outputs.R"))
ca <- case_args(here, "results.R")
root <- ca$root
outdir <- ca$outdir
cases <- ca$cases

num <- function(x) if (is.null(x)) NA_real_ else if (is.character(x))
    switch(x, Infinity = Inf, "-Infinity" = -Inf, NA_real_) else as.numeric(x)

bad <- 0
for (cs in cases) {
    ref <- read_reference(file.path(root, cs, Sys.getenv("COXSURVEY_REFERENCE", "reference.txt")))
    r <- function(key) as.numeric(ref[[key]])
    has <- function(key) key %in% names(ref)
    doc <- fromJSON(file.path(outdir, cs, paste0(cs, ".json")), simplifyVector = FALSE)
    csv <- read.csv(file.path(outdir, cs, "csv", paste0(cs, ".csv")), stringsAsFactors = FALSE)
    n <- 0
    nb <- 0
    check <- function(what, got, want, p = FALSE) {
        n <<- n + 1
        ok <- !is.na(got) && abs(got - want) <= REL_TOL * abs(want) + if (p) PVALUE_SLACK else 0
        if (!ok) {
            nb <<- nb + 1
            cat(sprintf("    %-36s reference %.17g results file %.17g\n", what, want, got))
        }
    }
    same <- function(what, got, want) {
        n <<- n + 1
        if (!identical(is.na(got), is.na(want)) || (!is.na(got) && got != want)) {
            nb <<- nb + 1
            cat(sprintf("    %-36s JSON %.17g CSV %.17g\n", what, want, got))
        }
    }
    for (m in doc$models) {
        k <- m$model
        key <- function(q) paste(k, "P", q)
        check(key("M2LL0"), num(m$minus2_log_likelihood_null), r(key("M2LL0")))
        check(key("M2LL"), num(m$minus2_log_likelihood_fitted), r(key("M2LL")))
        check(key("LR"), num(m$lr_test$chi_square), r(key("LR")))
        check(key("LR_P"), num(m$lr_test$p_value), r(key("LR_P")), TRUE)
        if (has(key("WALDC"))) {
            check(key("WALDC"), num(m$wald_classical$chi_square), r(key("WALDC")))
            check(key("WALDR"), num(m$wald_robust$chi_square), r(key("WALDR")))
            check(key("WALDF"), num(m$wald_robust_f$f), r(key("WALDF")))
            check(key("WALDF_P"), num(m$wald_robust_f$p_value), r(key("WALDF_P")), TRUE)
        }
        d <- m$design
        design <- c(NSTRSP = "strata", NPSUSP = "psus", NSUBSP = "subjects", NEVSP = "events",
                    NREC = "records", DFROB = "design_df", SUMWSP = "sum_of_weights")
        for (q in names(design)) check(key(q), num(d[[design[[q]]]]), r(key(q)))
        q_t <- if (d$design_df > 0) qt(0.975, d$design_df) else qnorm(0.975)
        rows <- csv[csv$model == k & csv$row == "covariate", ]
        for (i in seq_along(m$covariates)) {
            cv <- m$covariates[[i]]
            b <- r(key(paste("BETA", i)))
            sc <- r(key(paste("SEC", i)))
            sr <- r(key(paste("SER", i)))
            check(key(paste("BETA", i)), num(cv$estimate), b)
            check(key(paste("SEC", i)), num(cv$se_classical), sc)
            check(key(paste("SER", i)), num(cv$se_robust), sr)
            check(key(paste("PT", i)), num(cv$p_t), r(key(paste("PT", i))), TRUE)
            check(paste(k, "HR", i), num(cv$hazard_ratio), exp(b))
            check(paste(k, "HR_CI_CLASSICAL", i), num(cv$hr_ci_classical[[1]]), exp(b - qnorm(0.975) * sc))
            check(paste(k, "HR_CI_CLASSICAL", i), num(cv$hr_ci_classical[[2]]), exp(b + qnorm(0.975) * sc))
            check(paste(k, "HR_CI_ROBUST", i), num(cv$hr_ci_robust[[1]]), exp(b - q_t * sr))
            check(paste(k, "HR_CI_ROBUST", i), num(cv$hr_ci_robust[[2]]), exp(b + q_t * sr))
            row <- rows[i, ]
            if (row$covariate != cv$name) {
                nb <- nb + 1
                cat(sprintf("    %d CSV covariate %s, JSON %s\n", k, row$covariate, cv$name))
            }
            same(paste(k, "CSV estimate", i), row$estimate, num(cv$estimate))
            same(paste(k, "CSV hazard_ratio", i), row$hazard_ratio, num(cv$hazard_ratio))
            same(paste(k, "CSV se_robust", i), row$se_robust, num(cv$se_robust))
            same(paste(k, "CSV hr_lower_robust", i), row$hr_lower_robust, num(cv$hr_ci_robust[[1]]))
            same(paste(k, "CSV hr_upper_classical", i), row$hr_upper_classical, num(cv$hr_ci_classical[[2]]))
            same(paste(k, "CSV p_t", i), row$p_t, num(cv$p_t))
            same(paste(k, "CSV m2ll_fitted", i), row$m2ll_fitted, num(m$minus2_log_likelihood_fitted))
        }
        # the matrices: where the print file lists them or the estimates file holds the robust one
        for (q in c("COVB", "RCOVB")) {
            mat <- m[[if (q == "COVB") "covariance_classical" else "covariance_robust"]]
            for (i in seq_along(m$covariates)) for (j in seq_along(m$covariates)) {
                rk <- Filter(has, c(key(paste(q, i, j)), paste(k, "E", q, i, j)))
                if (length(rk) > 0) check(paste(k, q, i, j), num(mat[[i]][[j]]), r(rk[1]))
            }
        }
        # the hazard rows: where the print page or the hazard file shows them
        hk <- Filter(function(src) has(paste(k, src, "ROWS")), c("H", "P HAZ"))
        if (length(hk) > 0) {
            hz <- m$cumulative_hazard
            fields <- c(BLOCK = "block", TIME = "time", H0 = "null_hazard", H = "baseline_hazard",
                        NATRSK = "at_risk", NEVT = "events", WATRSK = "weighted_at_risk",
                        WEVT = "weighted_events")
            check(paste(k, "HAZARD ROWS"), length(hz), r(paste(k, hk[1], "ROWS")))
            for (i in seq_len(min(length(hz), r(paste(k, hk[1], "ROWS")))))
                for (f in names(fields))
                    check(paste(k, "HAZARD", i, f), num(hz[[i]][[fields[[f]]]]), r(paste(k, hk[1], i, f)))
        }
        for (t in m$subset_tests) {
            check(key(paste("TEST", t$test, "WALDC")), num(t$wald_classical$chi_square),
                  r(key(paste("TEST", t$test, "WALDC"))))
            check(key(paste("TEST", t$test, "WALDR")), num(t$wald_robust$chi_square),
                  r(key(paste("TEST", t$test, "WALDR"))))
        }
    }
    bad <- bad + nb
    cat(sprintf("%-8s %5d results-file values compared, %d disagree\n", cs, n, nb))
}
quit(status = if (bad > 0) 1 else 0)
