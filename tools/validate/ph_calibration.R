# Calibration of the design-based proportional-hazards test (--ph-test):
# rejection rates of the 5 % tests on simulated clustered survey data under
# proportional hazards, and their power under a known time-varying effect.
#
#   Rscript tools/validate/ph_calibration.R [PROGRAM [REPLICATES [POWER_REPLICATES [WALD_REPLICATES]]]]
#
# PROGRAM defaults to build/coxsurvey; REPLICATES to 2000, POWER_REPLICATES to
# 500, WALD_REPLICATES to 0. Prints the tables of docs/validation.md
# (Markdown). The data sets are run by 4 R processes at a time.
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
# changes from 0.5 to 0 at t = 0.5. Every data set is drawn, in order, from
# the seed below before any is run (the null ones first), so the results do
# not depend on the number of processes.
#
# Each data set is written to a directory of its own, fitted by the program
# with --ph-test=km and read back from its results file. Beside it, on the
# same data:
#   - a direct computation in R of the efficient score total for gamma and
#     its design covariance, every sum written out from the definitions
#     (risk sets, Breslow increments, the score-process residuals for beta and
#     gamma, the projection with the information blocks, PSU totals within
#     strata) at the program's coefficients: the largest relative difference
#     from the program's chi-squares (and the largest difference of the
#     coefficients from coxph's), and, over the null data sets, the mean of the estimated
#     variance of each total against the Monte Carlo variance of the total;
#   - on the first WALD_REPLICATES null data sets, the Wald test of gamma in
#     the model fitted to the records split at every event time with the
#     covariates x g(t) (survSplit, coxph), with svycoxph's design variance
#     (the weighted dfbeta residuals totalled by PSU within strata): the
#     same hypothesis tested at the estimate instead of at gamma = 0, with
#     the F of regTermTest on a svycoxph fit (F = X2 / q, denominator degrees
#     of freedom: the design's less the 2p coefficients, plus 1). A few
#     seconds per data set.

suppressPackageStartupMessages({
    library(jsonlite)
    library(parallel)
    library(survival)
})
args <- commandArgs(trailingOnly = TRUE)
prog <- if (length(args) >= 1) normalizePath(args[1]) else normalizePath("build/coxsurvey")
nrep <- if (length(args) >= 2) as.integer(args[2]) else 2000L
npow <- if (length(args) >= 3) as.integer(args[3]) else 500L
nwald <- if (length(args) >= 4) as.integer(args[4]) else 0L
cores <- 4L
set.seed(20261225)
# times compared as they are, as the program compares them (coxph would make
# two times a tie when they differ by less than about 1e-8 relative)
exact_times <- coxph.control(eps = 1e-12, toler.chol = 1e-13, iter.max = 100, timefix = FALSE)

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

# The program's tests: p-values (classical, design-based) and the design-based chi-squares.
program_run <- function(d, i) {
    dir <- file.path(tempdir(), sprintf("phcal%05d", i))
    dir.create(dir)
    on.exit(unlink(dir, recursive = TRUE))
    write.table(format(d, digits = 17), file.path(dir, "sim.dat"), row.names = FALSE,
                col.names = FALSE, quote = FALSE)
    writeLines(params, file.path(dir, "sim.par"))
    old <- setwd(dir)
    on.exit(setwd(old), add = TRUE)
    st <- system2(prog, c("--quiet", "--threads=1", "--ph-test=km", "--results=r.json", "sim.par"),
                  stdout = FALSE, stderr = FALSE)
    stopifnot(st == 0)
    m <- fromJSON("r.json", simplifyVector = FALSE)$models[[1]]
    rows <- c(m$ph_test$covariates, list(m$ph_test$global))
    # the robust Wald test of the coefficients at their true values, with the
    # adjusted F of the program's own robust tests
    db <- sapply(m$covariates, function(x) x$estimate) - c(0.5, -0.5)
    V <- matrix(unlist(m$covariance_robust), 2, 2)
    D <- m$design$design_df
    x2 <- c(db^2 / diag(V), drop(db %*% solve(V, db)))
    q <- c(1, 1, 2)
    f <- x2 * (D - q + 1) / (q * D)
    c(classical = sapply(rows, function(r) r$classical$p_value),
      design = sapply(rows, function(r) r$design$p_value),
      chisq = sapply(rows, function(r) r$design$chi_square),
      coef = pf(f, q, D - q + 1, lower.tail = FALSE),
      beta = db + c(0.5, -0.5))
}

# The efficient score total for gamma (transform km) and its design
# covariance at the coefficients b, written out from the definitions: one
# record per subject from 0, no tied event times (Breslow's and Efron's
# partial likelihoods agree). Also coxph's estimate.
direct_test <- function(d, b) {
    w <- d$weight * nrow(d) / sum(d$weight)
    X <- cbind(d$x1, d$x2)
    p <- ncol(X)
    fit <- coxph(Surv(stop, event) ~ x1 + x2, data = d, weights = w, ties = "breslow", control = exact_times)
    ex <- exp(drop(X %*% b))
    tev <- sort(unique(d$stop[d$event == 1]))
    m <- length(tev)
    Y <- outer(d$stop, tev, ">=")                          # at risk, subjects by event times
    S0 <- colSums(w * ex * Y)
    xbar <- (t(Y) %*% (w * ex * X)) / S0
    at <- match(d$stop, tev)
    ev <- d$event == 1
    wev <- as.numeric(tapply(w[ev], factor(at[ev], levels = seq_len(m)), sum))
    nev <- tabulate(at[ev], m)
    km <- cumprod(1 - nev / colSums(Y))                    # unweighted, after each event time
    g <- 1 - c(1, km[-m])                                  # 1 - KM just before it
    g <- g - sum(nev * g) / sum(nev)
    dL <- wev / S0
    Ibb <- Igb <- matrix(0, p, p)
    for (j in seq_len(m)) {
        V <- crossprod(X * sqrt(w * ex * Y[, j])) / S0[j] - tcrossprod(xbar[j, ])
        Ibb <- Ibb + wev[j] * V
        Igb <- Igb + wev[j] * g[j] * V
    }
    Ub <- Ug <- matrix(0, nrow(d), p)
    for (k in seq_len(p)) {
        own <- ifelse(d$event == 1, X[, k] - xbar[at, k], 0)
        Ub[, k] <- own - ex * (Y %*% dL * X[, k] - Y %*% (dL * xbar[, k]))
        Ug[, k] <- ifelse(d$event == 1, g[at] * own, 0) - ex * (Y %*% (dL * g) * X[, k] - Y %*% (dL * g * xbar[, k]))
    }
    E <- w * (Ug - Ub %*% t(Igb %*% solve(Ibb)))
    Z <- rowsum(E, d$psu)                                  # PSUs 2h - 1 and 2h make stratum h
    dz <- Z[seq(1, nrow(Z), 2), , drop = FALSE] - Z[seq(2, nrow(Z), 2), , drop = FALSE]
    V <- crossprod(dz)                                     # sum over strata of 2 ((z1 - zbar)^2 + (z2 - zbar)^2)
    tot <- colSums(E)
    list(total = tot, var = diag(V), beta = unname(coef(fit)),
         chisq = c(tot^2 / diag(V), drop(tot %*% solve(V, tot))))
}

# The Wald test of gamma in the split-data fit, svycoxph's design variance.
split_wald <- function(d) {
    d$w <- d$weight * nrow(d) / sum(d$weight)
    fit <- coxph(Surv(stop, event) ~ x1 + x2, data = d, weights = w, control = exact_times)
    z <- cox.zph(fit, transform = "km", terms = FALSE)
    first <- !duplicated(z$time)
    gc <- z$x[first] - mean(z$x)
    d$start <- 0
    sp <- survSplit(Surv(start, stop, event) ~ ., data = d, cut = sort(unique(d$stop[d$event == 1])))
    at <- match(sp$stop, z$time[first])
    g <- ifelse(is.na(at), 0, gc[at])
    sp$z1 <- sp$x1 * g
    sp$z2 <- sp$x2 * g
    f <- coxph(Surv(start, stop, event) ~ x1 + x2 + z1 + z2, data = sp, weights = w, control = exact_times)
    Z <- rowsum(residuals(f, "dfbeta", weighted = TRUE), sp$psu)
    dz <- Z[seq(1, nrow(Z), 2), , drop = FALSE] - Z[seq(2, nrow(Z), 2), , drop = FALSE]
    V <- crossprod(dz)[3:4, 3:4]
    b <- coef(f)[3:4]
    c(b^2 / diag(V), drop(b %*% solve(V, b)))
}

one <- function(i, d) {
    r <- program_run(d, i)
    b <- unname(r[paste0("beta", 1:2)])
    dt <- direct_test(d, b)
    list(p = r[c(paste0("classical", 1:3), paste0("design", 1:3), paste0("coef", 1:3))],
         rel = max(abs(r[paste0("chisq", 1:3)] - dt$chisq) / dt$chisq),
         bdiff = max(abs(b - dt$beta)),
         total = dt$total, var = dt$var)
}

t0 <- proc.time()[["elapsed"]]
null_sets <- lapply(seq_len(nrep), function(i) simulate(FALSE))
alt_sets <- lapply(seq_len(npow), function(i) simulate(TRUE))
sets <- c(null_sets, alt_sets)
out <- mclapply(seq_along(sets), function(i) one(i, sets[[i]]), mc.cores = cores, mc.preschedule = TRUE)
stopifnot(!vapply(out, inherits, TRUE, "try-error"))
P <- t(sapply(out, `[[`, "p"))
null <- colMeans(P[seq_len(nrep), , drop = FALSE] < 0.05)
alt <- colMeans(P[nrep + seq_len(npow), , drop = FALSE] < 0.05)
rel <- max(sapply(out, `[[`, "rel"))
bdiff <- max(sapply(out, `[[`, "bdiff"))
tot <- t(sapply(out[seq_len(nrep)], `[[`, "total"))
vhat <- t(sapply(out[seq_len(nrep)], `[[`, "var"))
wald <- NULL
if (nwald > 0) {
    # a fit that fails (coxph on the split records) is left out and counted
    W <- do.call(rbind, mclapply(null_sets[seq_len(min(nwald, nrep))], function(d)
        tryCatch(split_wald(d), error = function(e) rep(NA_real_, 3)), mc.cores = cores))
    ddf <- 30 - 2 * 2 + 1
    ok <- !is.na(W[, 3])
    wald <- c(mean(W[ok, 1] > qf(0.95, 1, ddf)), mean(W[ok, 2] > qf(0.95, 1, ddf)),
              mean(W[ok, 3] / 2 > qf(0.95, 2, ddf)), sum(ok))
}
secs <- proc.time()[["elapsed"]] - t0

se <- function(r, n) sqrt(r * (1 - r) / n)
pct <- function(r) sprintf("%.1f %%", 100 * r)
row3 <- function(v, prefix) paste(pct(v[[paste0(prefix, 1)]]), pct(v[[paste0(prefix, 2)]]),
                                  pct(v[[paste0(prefix, 3)]]), sep = " | ")
cat("| data sets | test | X1 | X2 | global |\n|---|---|---|---|---|\n")
cat(sprintf("| %d under proportional hazards | design-based adjusted F | %s |\n", nrep, row3(null, "design")))
cat(sprintf("| | classical chi-square | %s |\n", row3(null, "classical")))
cat(sprintf("| | robust Wald test of the coefficients at their true values, adjusted F | %s |\n",
            row3(null, "coef")))
if (!is.null(wald))
    cat(sprintf("| %d of the first %d of them | Wald test of gamma on the split records, svycoxph's variance, regTermTest's F | %s | %s | %s |\n",
                wald[4], min(nwald, nrep), pct(wald[1]), pct(wald[2]), pct(wald[3])))
cat(sprintf("| %d with X1's effect changing at t = 0.5 | design-based adjusted F | %s |\n", npow, row3(alt, "design")))
cat(sprintf("| | classical chi-square | %s |\n", row3(alt, "classical")))
cat(sprintf("\nMonte Carlo standard error of a 5 %% rate over %d data sets: %.2f %%.\n", nrep, 100 * se(0.05, nrep)))
cat(sprintf("Program against the direct computation in R at the program's coefficients, design-based chi-squares, %d data sets: largest relative difference %.1e (the coefficients against coxph's: largest difference %.1e).\n",
            length(sets), rel, bdiff))
cat(sprintf("Under proportional hazards, mean estimated variance of the efficient score total over its Monte Carlo variance: X1 %.3f, X2 %.3f (Monte Carlo mean of the total: %.2f and %.2f standard errors from 0).\n",
            mean(vhat[, 1]) / var(tot[, 1]), mean(vhat[, 2]) / var(tot[, 2]),
            mean(tot[, 1]) / (sd(tot[, 1]) / sqrt(nrep)), mean(tot[, 2]) / (sd(tot[, 2]) / sqrt(nrep))))
cat(sprintf("%.0f s with %d processes.\n", secs, cores))
