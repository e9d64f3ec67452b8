# Calibration of the design-based proportional-hazards test (--ph-test):
# rejection rates of the 5 % tests on simulated clustered survey data under
# proportional hazards, and their power under a known time-varying effect.
#
#   Rscript tools/validate/ph_calibration.R [PROGRAM [REPLICATES [POWER_REPLICATES]]]
#
# PROGRAM defaults to build/coxsurvey; REPLICATES to 2000, POWER_REPLICATES to
# 500. Prints the table of docs/validation.md (Markdown).
#
# Each data set: 30 strata of 2 PSUs, 20 subjects per PSU, one record each.
# x1 is half PSU-level and half subject-level (intra-cluster correlation 0.5),
# x2 a binary subject-level covariate. The event times have the marginal
# proportional-hazards model exactly (unit exponential baseline, coefficients
# 0.5 and -0.5) and a strong intra-cluster correlation: a subject's time is
# H^-1(-log(1 - U) / exp(x'b)) with U = Phi(sqrt(0.6) a_PSU + sqrt(0.4) e),
# so the times of a PSU share a normal a_PSU (a Gaussian copula). Censoring:
# exponential with rate 0.3 and at time 2. Weights: by stratum 1 to 4, times a
# subject factor between 0.5 and 2. Under the alternative, x1's coefficient
# changes from 0.5 to 0 at t = 0.5.
# Every random choice comes from the seed below; each data set is written to a
# temporary directory, fitted by the program with --ph-test=km and read back
# from its results file.

suppressPackageStartupMessages(library(jsonlite))
args <- commandArgs(trailingOnly = TRUE)
prog <- if (length(args) >= 1) normalizePath(args[1]) else normalizePath("build/coxsurvey")
nrep <- if (length(args) >= 2) as.integer(args[2]) else 2000L
npow <- if (length(args) >= 3) as.integer(args[3]) else 500L
set.seed(20261225)

simulate <- function(change) {
    H <- 30; m <- 20
    strat <- rep(seq_len(H), each = 2 * m)
    psu <- rep(seq_len(2 * H), each = m)
    n <- length(psu)
    a <- rnorm(2 * H)[psu]
    x1 <- (rnorm(2 * H)[psu] + rnorm(n)) / sqrt(2)
    x2 <- rbinom(n, 1, 0.4)
    u <- pnorm(sqrt(0.6) * a + sqrt(0.4) * rnorm(n))
    e <- -log(1 - u)
    r1 <- exp(0.5 * x1 - 0.5 * x2)
    if (change) {
        t0 <- 0.5
        r2 <- exp(-0.5 * x2)
        time <- ifelse(e < r1 * t0, e / r1, t0 + (e - r1 * t0) / r2)
    } else {
        time <- e / r1
    }
    cens <- pmin(rexp(n, 0.3), 2)
    w <- c(1, 2, 3, 4)[(strat - 1) %% 4 + 1] * exp(runif(n, log(0.5), log(2)))
    data.frame(id = seq_len(n), stratum = strat, psu = psu, stop = pmin(time, cens),
               event = as.integer(time <= cens), weight = w, x1 = x1, x2 = x2)
}

params <- c("'sim.dat'", "'sim.prt'", "''", "''", "3000 3000 8 2",
            "'PH CALIBRATION'", "2 -9 0", "0 0", "0 0 0", "0 50 1.0E-9",
            "0 4 5", "1 2 3 6", "0 0", "7 'X1'", "8 'X2'", "0")

one_run <- function(change) {
    d <- simulate(change)
    dir <- tempfile("phcal")
    dir.create(dir)
    on.exit(unlink(dir, recursive = TRUE))
    write.table(format(d, digits = 17), file.path(dir, "sim.dat"), row.names = FALSE,
                col.names = FALSE, quote = FALSE)
    writeLines(params, file.path(dir, "sim.par"))
    old <- setwd(dir)
    on.exit(setwd(old), add = TRUE)
    st <- system2(prog, c("--quiet", "--ph-test=km", "--results=r.json", "sim.par"), stdout = FALSE,
                  stderr = FALSE)
    stopifnot(st == 0)
    ph <- fromJSON(file.path(dir, "r.json"), simplifyVector = FALSE)$models[[1]]$ph_test
    rows <- c(ph$covariates, list(ph$global))
    c(classical = sapply(rows, function(r) r$classical$p_value),
      design = sapply(rows, function(r) r$design$p_value))
}

rates <- function(n, change) {
    p <- t(replicate(n, one_run(change)))
    colMeans(p < 0.05)
}

t0 <- proc.time()[["elapsed"]]
null <- rates(nrep, FALSE)
alt <- rates(npow, TRUE)
secs <- proc.time()[["elapsed"]] - t0

se <- function(r, n) sqrt(r * (1 - r) / n)
pct <- function(r) sprintf("%.1f %%", 100 * r)
cat("| data sets | test | X1 | X2 | global |\n|---|---|---|---|---|\n")
cat(sprintf("| %d under proportional hazards | design-based adjusted F | %s | %s | %s |\n", nrep,
            pct(null[["design1"]]), pct(null[["design2"]]), pct(null[["design3"]])))
cat(sprintf("| | classical chi-square | %s | %s | %s |\n",
            pct(null[["classical1"]]), pct(null[["classical2"]]), pct(null[["classical3"]])))
cat(sprintf("| %d with X1's effect changing at t = 0.5 | design-based adjusted F | %s | %s | %s |\n", npow,
            pct(alt[["design1"]]), pct(alt[["design2"]]), pct(alt[["design3"]])))
cat(sprintf("| | classical chi-square | %s | %s | %s |\n",
            pct(alt[["classical1"]]), pct(alt[["classical2"]]), pct(alt[["classical3"]])))
cat(sprintf("\nMonte Carlo standard error of a 5 %% rate over %d data sets: %.1f %%; %.0f s.\n", nrep,
            100 * se(0.05, nrep), secs))
