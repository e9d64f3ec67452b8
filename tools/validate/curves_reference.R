# Reference values of the adjusted survival curves (--predict) from R's
# survival and survey packages, for validation cases under tests/reference/:
# tests/reference/checks/<case>.profiles (the profile file) and
# tests/reference/checks/<case>.curves.txt.
#
#   Rscript tools/validate/curves_reference.R [breslow|efron]
#
# Under Efron's ties (the survival and the linearised error of an Efron fit)
# the files are <case>.efron.curves.txt.
#
# For every model with covariates, two profiles: the subpopulation's weighted
# covariate means, and the means plus one weighted standard deviation for the
# first covariate. Values:
#   "<model> <profile> <block> <time> surv <value>": survfit.coxph(fit, newdata)
#     at every event time of the block (the program's weights, the ties asked for);
#   "<model> <profile> <block> <time> nd <value>": the linearised standard
#     error of that survival by numerical derivatives, with nothing of the
#     program's formula: the weights of each PSU's records scaled by 1 + e and
#     1 - e (e = 1e-5), coxph refitted (from the fit's coefficients) and
#     survfit at the same times; the central difference of -log S in e is the
#     PSU's influence total, and svytotal of those totals on the PSUs'
#     design (strata, with replacement; a PSU without records in the
#     subpopulation has the total 0) their variance;
#   "<model> <profile> <block> <time> jk <value>": the standard error of that
#     survival by a delete-one-PSU jackknife: as.svrepdesign(type = "JKn") on the
#     whole design, a refit per replicate on the subpopulation, and svrVar of
#     the replicates' survival at the same times;
# and for the independent sample "srs" (heart, one stratum, each subject its
# own PSU, weights 1; heart_srs.par), "nd" as above (each subject a PSU) and
# "<model> <profile> <block> <time> model <value>": survfit.coxph's own
# standard error of the survival.

args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", args[grep("^--file=", args)])))
source(file.path(here, "common.R"))
source(file.path(here, "datasets.R"))
source(file.path(here, "checks_ties.R"))
root <- normalizePath(file.path(here, "..", "..", "tests", "reference"), mustWork = FALSE)
out_dir <- file.path(root, "checks")

f17 <- function(v) sprintf("%.17g", v)

# survival of profile x at the given times of block b (all blocks' curves
# come from one survfit)
surv_at <- function(fit, x, blocks, b, times) {
    nd <- as.data.frame(t(x))
    colnames(nd) <- sprintf("v%d", seq_along(x))
    if (blocks) nd$block <- b
    sf <- survfit(fit, newdata = nd, se.fit = TRUE)
    list(surv = summary(sf, times = times, extend = TRUE)$surv,
         se = summary(sf, times = times, extend = TRUE)$std.err)
}

# -log S of every profile at every event time of every block, in the order of
# `points` (rows: block, profile, time)
minus_log_s <- function(fit, pr, blocks, points) {
    v <- numeric(nrow(points))
    for (b in unique(points$block))
        for (j in seq_along(pr)) {
            at <- points$block == b & points$profile == j
            v[at] <- -log(surv_at(fit, pr[[j]], blocks, b, points$time[at])$surv)
        }
    v
}

# The influence totals of -log S at `points` by numerical derivatives in
# each PSU's weights (rows: the PSUs psus, columns: the points)
nd_totals <- function(fit, sub, p, blocks, pr, points, psus, e = 1e-5) {
    Z <- matrix(0, length(psus), nrow(points))
    for (g in seq_along(psus)) {
        mine <- sub$psu == psus[g]
        if (!any(mine)) next
        at <- function(f) {
            s2 <- sub
            s2$w[mine] <- s2$w[mine] * f
            minus_log_s(refit_cox(s2, p, blocks, coef(fit)), pr, blocks, points)
        }
        Z[g, ] <- (at(1 + e) - at(1 - e)) / (2 * e)
    }
    Z
}

# Their standard errors by svytotal on the PSUs' design (fpc: each PSU's
# population count or sampling fraction, as svydesign takes it)
totals_se <- function(Z, psus, stratum, fpc = NULL) {
    sd <- data.frame(psu = psus, stratum = stratum, Z)
    if (!is.null(fpc)) sd$fpc <- fpc
    des <- svydesign(ids = ~psu, strata = ~stratum, weights = ~1, data = sd, nest = TRUE,
                     fpc = if (is.null(fpc)) NULL else ~fpc)
    cols <- setdiff(names(sd), c("psu", "stratum", "fpc"))
    sqrt(diag(vcov(svytotal(as.formula(paste("~", paste(cols, collapse = "+"))), des))))
}

# The linearised standard errors of -log S at `points`; psu and stratum of
# the whole design
nd_se <- function(fit, sub, p, blocks, pr, points, psu, stratum) {
    psus <- sort(unique(psu))
    totals_se(nd_totals(fit, sub, p, blocks, pr, points, psus), psus, stratum[match(psus, psu)])
}

# every event time of every block, for each profile
points_of <- function(sub, npr) {
    do.call(rbind, lapply(sort(unique(sub$block)), function(b) {
        times <- sort(unique(sub$stop[sub$block == b & sub$event > 0]))
        data.frame(block = b, profile = rep(seq_len(npr), each = length(times)),
                   time = rep(times, npr))
    }))
}

profiles_of <- function(sub, p) {
    X <- as.matrix(sub[, sprintf("v%d", seq_len(p)), drop = FALSE])
    m <- colSums(X * sub$w) / sum(sub$w)
    s <- sqrt(sum(sub$w * (X[, 1] - m[1])^2) / sum(sub$w))
    x2 <- m
    x2[1] <- m[1] + s
    list(m, x2)
}

# Printed, not stored: the PSUs per stratum, and the design-based (linearised)
# standard errors of the coefficients (R's dfbeta totalled by PSU, svytotal)
# against the same jackknife's, beside the curves' median and largest gap
jackknife_note <- function(name, k, fit, fits, rep, sub, dd, gap) {
    p <- length(coef(fit))
    B <- t(sapply(fits, coef))
    jk <- sqrt(diag(as.matrix(svrVar(B, rep$scale, rep$rscales, mse = rep$mse, coef = coef(fit)))))
    dfb <- rowsum(matrix(residuals(fit, "dfbeta"), ncol = p), sub$psu)
    psus <- sort(unique(dd$psu))
    Z <- matrix(0, length(psus), p)
    Z[match(as.integer(rownames(dfb)), psus), ] <- dfb
    sd <- data.frame(psu = psus, stratum = dd$stratum[match(psus, dd$psu)], Z)
    des <- svydesign(ids = ~psu, strata = ~stratum, weights = ~1, data = sd, nest = TRUE)
    lin <- sqrt(diag(vcov(svytotal(as.formula(paste("~", paste(sprintf("X%d", seq_len(p)), collapse = "+"))),
                                   des))))
    cat(sprintf("%-8s model %d: PSUs by stratum %s (with subpopulation records %s); coefficients, linearised / jackknife - 1: %s; curves: median |.| %.3f, largest %.3f\n",
                name, k, paste(tapply(dd$psu, dd$stratum, function(x) length(unique(x))), collapse = "/"),
                paste(tapply(sub$psu, sub$stratum, function(x) length(unique(x))), collapse = "/"),
                paste(sprintf("%+.3f", lin / jk - 1), collapse = " "), median(abs(gap)), max(abs(gap))))
}

curves_case <- function(case, jackknife = TRUE) {
    d <- read_back(case, file.path(root, case$name, paste0(case$name, ".dat")))
    out <- character(0)
    prof <- character(0)
    for (k in seq_along(case$models)) {
        m <- case$models[[k]]
        p <- length(m$x)
        if (p == 0) next
        md <- model_data(d, m)
        v <- md$v
        dd <- data.frame(start = v$start, stop = v$stop, event = v$event, block = v$block,
                         w = v$w, psu = v$kpsu, stratum = v$kstrat, subj = v$ksubj, insub = md$insub,
                         md$X)
        sub <- dd[md$insub, ]
        blocks <- !is.null(m$block)
        init <- if (is.null(m$init)) rep(0, p) else m$init
        fit <- refit_cox(sub, p, blocks, init)
        pr <- profiles_of(sub, p)
        for (j in seq_along(pr))
            prof <- c(prof, paste(k, sprintf("'P%d'", j), paste(f17(pr[[j]]), collapse = " ")))
        # the jackknife replicates: weights of the whole design's records
        if (jackknife) {
            dd$dw <- ifelse(dd$w > 0, dd$w, 1)
            des <- svydesign(ids = ~psu, strata = ~stratum, weights = ~dw, data = dd, nest = TRUE)
            rep <- as.svrepdesign(des, type = "JKn", compress = FALSE)
            rw <- weights(rep, "analysis")[md$insub, , drop = FALSE]
            fits <- lapply(seq_len(ncol(rw)), function(r) {
                s2 <- sub
                s2$w <- rw[, r]
                s2 <- s2[s2$w > 0, ]
                refit_cox(s2, p, blocks, coef(fit))
            })
        }
        points <- points_of(sub, length(pr))
        nd <- nd_se(fit, sub, p, blocks, pr, points, dd$psu, dd$stratum)
        gap <- numeric(0)
        for (b in sort(unique(sub$block))) {
            for (j in seq_along(pr)) {
                at <- points$block == b & points$profile == j
                times <- points$time[at]
                s <- surv_at(fit, pr[[j]], blocks, b, times)$surv
                out <- c(out, sprintf("%d %d %d %s surv %s", k, j, b, f17(times), f17(s)))
                out <- c(out, sprintf("%d %d %d %s nd %s", k, j, b, f17(times), f17(s * nd[at])))
                if (jackknife) {
                    reps <- sapply(fits, function(f) surv_at(f, pr[[j]], blocks, b, times)$surv)
                    reps <- matrix(reps, nrow = length(times))
                    se <- sapply(seq_along(times), function(i)
                        sqrt(svrVar(reps[i, ], rep$scale, rep$rscales, mse = rep$mse, coef = s[i])))
                    out <- c(out, sprintf("%d %d %d %s jk %s", k, j, b, f17(times), f17(se)))
                    gap <- c(gap, s * nd[at] / se - 1)
                }
            }
        }
        if (jackknife) jackknife_note(case$name, k, fit, fits, rep, sub, dd, gap)
    }
    writeLines(prof, file.path(out_dir, paste0(case$name, ".profiles")))
    writeLines(c(sprintf("# %s: curves computed by tools/validate/curves_reference.R %s", case$name, ties),
                 sprintf("# with %s, survival %s and survey %s.", R.version.string,
                         packageVersion("survival"), packageVersion("survey")), out),
               file.path(out_dir, paste0(case$name, ties_suffix, ".curves.txt")))
    cat(sprintf("%-8s %6d values\n", case$name, length(out)))
}

cases <- all_cases()
names(cases) <- sapply(cases, function(c) c$name)
for (nm in c("heart", "cgd", "bladder", "pbcseq")) curves_case(cases[[nm]])

# The independent sample: heart, AGE and TRANSPL, one stratum, each subject its
# own PSU, weights 1; the numerical-derivative linearisation as above and the
# model-based standard errors of survfit.coxph.
h <- cases[["heart"]]
h$name <- "heart_srs"
h$models <- list(model("Heart, independent sample", x = c(AGE = "age", TRANSPL = "transplant"),
                       strat = NULL, psu = NULL, wgt = NULL, miscod = -9999))
write_params(h, file.path(out_dir, "heart_srs.par"))
par <- readLines(file.path(out_dir, "heart_srs.par"))
par[1] <- "'heart.dat'"
writeLines(par, file.path(out_dir, "heart_srs.par"))
d <- read_back(h, file.path(root, "heart", "heart.dat"))
md <- model_data(d, h$models[[1]])
sub <- data.frame(start = md$v$start, stop = md$v$stop, event = md$v$event, block = 1, w = md$v$w,
                  psu = md$v$kpsu, md$X)[md$insub, ]
fit <- refit_cox(sub, 2, FALSE, c(0, 0))
pr <- profiles_of(sub, 2)
points <- points_of(sub, length(pr))
nd <- nd_se(fit, sub, 2, FALSE, pr, points, md$v$kpsu, md$v$kstrat)
out <- character(0)
for (j in seq_along(pr)) {
    at <- points$profile == j
    times <- points$time[at]
    s <- surv_at(fit, pr[[j]], FALSE, 1, times)
    out <- c(out, sprintf("1 %d 1 %s surv %s", j, f17(times), f17(s$surv)),
             sprintf("1 %d 1 %s nd %s", j, f17(times), f17(s$surv * nd[at])),
             sprintf("1 %d 1 %s model %s", j, f17(times), f17(s$se)))
}
writeLines(sapply(seq_along(pr), function(j) paste(1, sprintf("'P%d'", j), paste(f17(pr[[j]]), collapse = " "))),
           file.path(out_dir, "heart_srs.profiles"))
writeLines(c(sprintf("# heart_srs: curves computed by tools/validate/curves_reference.R %s", ties),
             sprintf("# with %s, survival %s and survey %s; n = %d subjects.", R.version.string,
                     packageVersion("survival"), packageVersion("survey"),
                     length(unique(md$v$ksubj[md$insub]))), out),
           file.path(out_dir, paste0("heart_srs", ties_suffix, ".curves.txt")))
cat(sprintf("%-8s %6d values\n", "heart_srs", length(out)))

# The design options of the linearisation (--fpc, --single-psu) on the
# variance options' heart case (tests/reference/variance/heart.dat, .par):
# models A (the design), B (a stratum of one PSU), C (one stratum) and D
# (strata of two PSUs), one profile each (the weighted means), into
# heart_design.profiles and heart_design.curves.txt, whose lines are
# "<variant> <model> <profile> <block> <time> <kind> <value>" with the
# variants plain (no option), fpc_counts (--fpc=13), fpc_fractions
# (--fpc=14) of model A and, for model B, the --single-psu modes (R's
# survey.lonely.psu).
if (ties == "breslow") {
    vdir <- file.path(root, "variance")
    h <- cases[["heart"]]
    nc <- length(strsplit(readLines(file.path(vdir, "heart.dat"), n = 1), " +")[[1]])
    h$columns <- c(h$columns, "fpc_n", "fpc_f", "lone", "psu2", "pair",
                   sprintf("rep%d", seq_len(nc - length(h$columns) - 5)))
    d <- read_back(h, file.path(vdir, "heart.dat"))
    base <- h$models[[1]]
    models <- list(A = base, B = modifyList(base, list(strat = "lone")),
                   C = modifyList(base, list(strat = NULL)), D = modifyList(base, list(strat = "pair", psu = "psu2")))
    models$C["strat"] <- list(NULL)
    variants <- list(A = c("plain", "fpc_counts", "fpc_fractions"), B = c("adjust", "average", "remove", "certainty"),
                     C = c("plain"), D = c("plain"))
    out <- character(0)
    prof <- character(0)
    for (k in seq_along(models)) {
        m <- models[[k]]
        md <- model_data(d, m)
        v <- md$v
        sub <- data.frame(start = v$start, stop = v$stop, event = v$event, block = 1, w = v$w, psu = v$kpsu,
                          md$X)[md$insub, ]
        fit <- refit_cox(sub, 4, FALSE, rep(0, 4))
        pr <- profiles_of(sub, 4)[1]
        prof <- c(prof, paste(k, "'MEANS'", paste(f17(pr[[1]]), collapse = " ")))
        points <- points_of(sub, 1)
        psus <- sort(unique(v$kpsu))
        first <- match(psus, v$kpsu)
        Z <- nd_totals(fit, sub, 4, FALSE, pr, points, psus)
        s <- exp(-minus_log_s(fit, pr, FALSE, points))
        out <- c(out, sprintf("all %d 1 1 %s surv %s", k, f17(points$time), f17(s)))
        for (vr in variants[[names(models)[k]]]) {
            fpc <- if (vr == "fpc_counts") d$fpc_n[first] else if (vr == "fpc_fractions") d$fpc_f[first] else NULL
            if (vr %in% c("adjust", "average", "remove", "certainty")) options(survey.lonely.psu = vr)
            se <- totals_se(Z, psus, v$kstrat[first], fpc)
            options(survey.lonely.psu = "fail")
            out <- c(out, sprintf("%s %d 1 1 %s nd %s", vr, k, f17(points$time), f17(s * se)))
        }
    }
    writeLines(prof, file.path(out_dir, "heart_design.profiles"))
    writeLines(c("# heart_design: curves computed by tools/validate/curves_reference.R breslow",
                 sprintf("# with %s, survival %s and survey %s.", R.version.string,
                         packageVersion("survival"), packageVersion("survey")), out),
               file.path(out_dir, "heart_design.curves.txt"))
    cat(sprintf("%-12s %6d values\n", "heart_design", length(out)))
}
