# The linearised standard errors of the adjusted survival curves (--predict)
# against the delete-one-PSU jackknife as the number of PSUs grows, and against
# survfit.coxph's model-based errors for independent samples as they grow.
#
#   Rscript tools/validate/curves_jackknife.R [PROGRAM [DATA_SETS]]
#
# PROGRAM defaults to build/coxsurvey, DATA_SETS (per design and ties) to 20.
# Prints the tables of docs/validation.md (Markdown).
#
# Clustered surveys: 2 strata of n PSUs (n = 3, 6, 12, 24, 48, 96), 8 subjects per
# PSU; x1 half PSU-level and half subject-level, x2 a time-dependent indicator
# that switches on at an exponential time (the subject's follow-up split into
# (start, stop] records there); hazard exp(0.5 x1 - 0.5 x2(t)) with a unit
# baseline, the times of a PSU correlated through a Gaussian copula (0.3 of
# the variance shared); censoring exponential with rate 0.3 and at time 2;
# every time rounded up to a multiple of 0.05, so that events tie; weights 1
# or 3 by stratum times a subject factor between 0.5 and 2. Two profiles,
# (x1, x2) = (0, 0) and (1, 1). The program's standard error of each curve at
# each event time against the jackknife's: as.svrepdesign(type = "JKn"), a
# coxph refit and survfit per replicate, svrVar. The two estimators agree to
# first order; what is left is of the order of 1/PSUs.
#
# Independent samples: one stratum, each subject its own PSU, weights 1, n
# subjects (100, 400, 1600), the same model without the clustering; the
# program's error divided by sqrt(n / (n - 1)) against survfit.coxph's own.
#
# Every random choice comes from the seed below; each data set is written to a
# temporary directory, fitted by the program and read back from its results
# file.

suppressPackageStartupMessages({
    library(jsonlite)
    library(survival)
    library(survey)
})
args <- commandArgs(trailingOnly = TRUE)
prog <- if (length(args) >= 1) normalizePath(args[1]) else normalizePath("build/coxsurvey")
nrep <- if (length(args) >= 2) as.integer(args[2]) else 20L
set.seed(20261226)

# one data set: nh PSUs in each of 2 strata (clustered), or n independent subjects
simulate <- function(nh, m = 8, clustered = TRUE, grid = 0.05) {
    H <- if (clustered) 2 else 1
    npsu <- H * nh
    n <- npsu * m
    psu <- rep(seq_len(npsu), each = m)
    strat <- rep(seq_len(H), each = nh * m)
    rho <- if (clustered) 0.3 else 0
    x1 <- if (clustered) (rnorm(npsu)[psu] + rnorm(n)) / sqrt(2) else rnorm(n)
    u <- pnorm(sqrt(rho) * rnorm(npsu)[psu] + sqrt(1 - rho) * rnorm(n))
    e <- -log(1 - u)
    s <- rexp(n, 1)  # x2 switches on at s
    r0 <- exp(0.5 * x1)
    r1 <- exp(0.5 * x1 - 0.5)
    time <- ifelse(e < r0 * s, e / r0, s + (e - r0 * s) / r1)
    cens <- pmin(rexp(n, 0.3), 2)
    up <- function(t) if (grid > 0) round(pmax(ceiling(t / grid - 1e-9), 1) * grid, 2) else t
    stop <- up(pmin(time, cens))
    event <- as.integer(time <= cens)
    s <- up(s)
    w <- if (clustered) c(1, 3)[strat] * exp(runif(n, log(0.5), log(2))) else rep(1, n)
    one <- data.frame(id = seq_len(n), stratum = strat, psu = psu, start = 0, stop = stop,
                      event = event, weight = w, x1 = x1, x2 = 0)
    split <- s < stop
    two <- one[split, ]
    one$stop[split] <- s[split]
    one$event[split] <- 0L
    two$start <- s[split]
    two$x2 <- 1
    d <- rbind(one, two)
    d[order(d$id, d$start), ]
}

params <- function(clustered) {
    c("'sim.dat'", "'sim.prt'", "''", "''", "20000 20000 9 2", "'CURVES AGAINST THE JACKKNIFE'",
      "2 -9 0", "0 0", "0 0 0", "0 50 1.0E-10", "4 5 6",
      if (clustered) "1 2 3 7" else "1 0 0 0", "0 0", "8 'X1'", "9 'X2'", "0")
}
profiles <- list(c(0, 0), c(1, 1))

# the program's curves: per profile, the times, survival and standard errors
run_program <- function(d, ties, clustered) {
    dir <- tempfile("curvejk")
    dir.create(dir)
    on.exit(unlink(dir, recursive = TRUE))
    write.table(format(d, digits = 17), file.path(dir, "sim.dat"), row.names = FALSE,
                col.names = FALSE, quote = FALSE)
    writeLines(params(clustered), file.path(dir, "sim.par"))
    writeLines(c("1 'A' 0 0", "1 'B' 1 1"), file.path(dir, "p.txt"))
    old <- setwd(dir)
    on.exit(setwd(old), add = TRUE)
    st <- system2(prog, c("--quiet", paste0("--ties=", ties), "--predict=p.txt", "--results=r.json",
                          "sim.par"), stdout = FALSE, stderr = FALSE)
    stopifnot(st == 0)
    back <- read.table("sim.dat", col.names = names(d))
    pr <- fromJSON("r.json", simplifyVector = FALSE)$models[[1]]$predictions
    list(data = back, curves = lapply(pr, function(c)
        list(time = unlist(c$time), surv = unlist(c$survival), se = unlist(c$std_err))))
}

fit_of <- function(d, ties, init = c(0, 0)) {
    coxph(Surv(start, stop, event) ~ x1 + x2, data = d, weights = weight, ties = ties, init = init,
          control = coxph.control(eps = 1e-13, toler.chol = 1e-14, iter.max = 200, timefix = FALSE))
}
surv_of <- function(fit, x, times, se = FALSE) {
    sf <- survfit(fit, newdata = data.frame(x1 = x[1], x2 = x[2]), se.fit = se)
    s <- summary(sf, times = times, extend = TRUE)
    if (se) s$std.err else s$surv
}

# relative differences se / se_other - 1 over every profile and event time
against_jackknife <- function(nh, ties) {
    run <- run_program(simulate(nh), ties, TRUE)
    d <- run$data
    fit <- fit_of(d, ties)
    des <- svydesign(ids = ~psu, strata = ~stratum, weights = ~weight, data = d, nest = TRUE)
    rep <- as.svrepdesign(des, type = "JKn", compress = FALSE)
    rw <- weights(rep, "analysis")
    fits <- lapply(seq_len(ncol(rw)), function(r) {
        d2 <- d
        d2$weight <- rw[, r]
        fit_of(d2[d2$weight > 0, ], ties, coef(fit))
    })
    unlist(lapply(seq_along(profiles), function(j) {
        cv <- run$curves[[j]]
        reps <- matrix(sapply(fits, surv_of, profiles[[j]], cv$time), nrow = length(cv$time))
        jk <- sapply(seq_along(cv$time), function(i)
            sqrt(svrVar(reps[i, ], rep$scale, rep$rscales, mse = rep$mse, coef = cv$surv[i])))
        cv$se / jk - 1
    }))
}

against_model <- function(n, ties, grid) {
    run <- run_program(simulate(n, m = 1, clustered = FALSE, grid = grid), ties, FALSE)
    fit <- fit_of(run$data, ties)
    unlist(lapply(seq_along(profiles), function(j) {
        cv <- run$curves[[j]]
        cv$se / sqrt(n / (n - 1)) / surv_of(fit, profiles[[j]], cv$time, se = TRUE) - 1
    }))
}

pct <- function(r) sprintf("%.1f %%", 100 * r)
# per data set: median |difference|, signed median, largest |difference|;
# then the median of each over the data sets
summary_row <- function(label, diffs) {
    per <- sapply(diffs, function(r) c(median(abs(r)), median(r), max(abs(r)), mean(abs(r) <= 0.02)))
    med <- apply(per, 1, median)
    cat(sprintf("| %s | %s | %s | %s | %s | %s |\n", label, format(length(unlist(diffs)), big.mark = ","),
                pct(med[1]), pct(med[2]), pct(med[4]), pct(med[3])))
}

t0 <- proc.time()[["elapsed"]]
for (ties in c("breslow", "efron")) {
    cat(sprintf("\nClustered surveys, %s ties, %d data sets per design:\n\n", ties, nrep))
    cat("| PSUs (2 strata) | points | median difference | median signed difference | within 2 % | largest |\n")
    cat("|---:|---:|---:|---:|---:|---:|\n")
    for (nh in c(3, 6, 12, 24, 48, 96))
        summary_row(2 * nh, lapply(seq_len(nrep), function(i) against_jackknife(nh, ties)))
    for (grid in c(0, 0.05)) {
        cat(sprintf("\nIndependent samples, %s ties, %s, %d data sets per size:\n\n", ties,
                    if (grid > 0) "times rounded up to multiples of 0.05" else "untied times", nrep))
        cat("| subjects | points | median difference | median signed difference | within 2 % | largest |\n")
        cat("|---:|---:|---:|---:|---:|---:|\n")
        for (n in c(100, 400, 1600, 6400))
            summary_row(n, lapply(seq_len(nrep), function(i) against_model(n, ties, grid)))
    }
}
cat(sprintf("\n(each column the median over the data sets of that quantity over one data set's event times and both profiles; %.0f s)\n",
            proc.time()[["elapsed"]] - t0))
