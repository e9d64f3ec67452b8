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
#   "<model> <profile> <block> <time> lin <value>": its linearised standard
#     error formed directly: each subject's influence on H_b(t) exp(x'b) at
#     every event time (the hazard increments from the risk sets found by their
#     times, the coefficients through R's dfbeta residuals), totalled by
#     svytotal on the whole design;
#   "<model> <profile> <block> <time> jk <value>": the standard error of that
#     survival by a delete-one-PSU jackknife: as.svrepdesign(type = "JKn") on the
#     whole design, a refit per replicate on the subpopulation, and svrVar of
#     the replicates' survival at the same times;
# and for the independent sample "srs" (heart, one stratum, each subject its
# own PSU, weights 1; heart_srs.par), "<model> <profile> <block> <time> model
# <value>": survfit.coxph's own standard error of the survival.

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

lin_se <- function(fit, sub, dd, x, b, times) {
    p <- length(x)
    X <- as.matrix(sub[, sprintf("v%d", seq_len(p)), drop = FALSE])
    r <- exp(drop(X %*% coef(fit)))
    ex <- exp(sum(x * coef(fit)))
    dfb <- matrix(residuals(fit, "dfbeta"), ncol = p)
    subjects <- unique(dd$subj)
    IF <- matrix(0, length(subjects), length(times))
    acc <- rep(0, nrow(sub))
    D <- rep(0, p)
    for (g in seq_along(times)) {
        t <- times[g]
        risk <- sub$block == b & sub$start < t & sub$stop >= t
        S0 <- sum((sub$w * r)[risk])
        S1 <- colSums((X * (sub$w * r))[risk, , drop = FALSE])
        # the k-th of the d tied events (k = 0..d-1) sees S0 - (k/d) E0 (Efron;
        # Breslow's is the case of every k = 0); with d = 1 both are the same
        ev <- sub$block == b & sub$stop == t & sub$event > 0
        nd <- sum(ev)
        tk <- if (ties == "efron") (seq_len(nd) - 1) / nd else rep(0, nd)
        mw <- sum(sub$w[ev]) / nd
        E0 <- sum((sub$w * r)[ev])
        E1 <- colSums((X * (sub$w * r))[ev, , drop = FALSE])
        Dk <- S0 - tk * E0
        dH <- sum(mw / Dk)
        xh <- Reduce(`+`, lapply(seq_len(nd), function(k) mw / Dk[k] * (S1 - tk[k] * E1) / Dk[k]))
        D <- D + ex * (dH * x - xh)
        acc <- acc + sub$w * ev * (sum(1 / Dk) / nd) - sub$w * r * risk * sum(mw / Dk^2) +
            sub$w * r * ev * sum(tk * mw / Dk^2)
        rec <- ex * acc + drop(dfb %*% D)
        IF[, g] <- vapply(split(rec, factor(sub$subj, levels = subjects)), sum, 0)
    }
    first <- match(subjects, dd$subj)
    sd <- data.frame(psu = dd$psu[first], stratum = dd$stratum[first], IF)
    des <- svydesign(ids = ~psu, strata = ~stratum, weights = ~1, data = sd, nest = TRUE)
    cols <- setdiff(names(sd), c("psu", "stratum"))
    sqrt(diag(vcov(svytotal(as.formula(paste("~", paste(cols, collapse = "+"))), des))))
}

profiles_of <- function(sub, p) {
    X <- as.matrix(sub[, sprintf("v%d", seq_len(p)), drop = FALSE])
    m <- colSums(X * sub$w) / sum(sub$w)
    s <- sqrt(sum(sub$w * (X[, 1] - m[1])^2) / sum(sub$w))
    x2 <- m
    x2[1] <- m[1] + s
    list(m, x2)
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
        for (b in sort(unique(sub$block))) {
            sb <- sub[sub$block == b, ]
            times <- sort(unique(sb$stop[sb$event > 0]))
            for (j in seq_along(pr)) {
                s <- surv_at(fit, pr[[j]], blocks, b, times)$surv
                out <- c(out, sprintf("%d %d %d %s surv %s", k, j, b, f17(times), f17(s)))
                lin <- s * lin_se(fit, sub, dd, pr[[j]], b, times)
                out <- c(out, sprintf("%d %d %d %s lin %s", k, j, b, f17(times), f17(lin)))
                if (jackknife) {
                    reps <- sapply(fits, function(f) surv_at(f, pr[[j]], blocks, b, times)$surv)
                    reps <- matrix(reps, nrow = length(times))
                    se <- sapply(seq_along(times), function(i)
                        sqrt(svrVar(reps[i, ], rep$scale, rep$rscales, mse = rep$mse, coef = s[i])))
                    out <- c(out, sprintf("%d %d %d %s jk %s", k, j, b, f17(times), f17(se)))
                }
            }
        }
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
for (nm in c("heart", "cgd", "bladder")) curves_case(cases[[nm]])

# The independent sample: heart, AGE and TRANSPL, one stratum, each subject its
# own PSU, weights 1; the model-based standard errors of survfit.coxph.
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
sub <- data.frame(start = md$v$start, stop = md$v$stop, event = md$v$event, w = md$v$w, md$X)[md$insub, ]
fit <- refit_cox(sub, 2, FALSE, c(0, 0))
pr <- profiles_of(sub, 2)
times <- sort(unique(sub$stop[sub$event > 0]))
out <- character(0)
for (j in seq_along(pr)) {
    s <- surv_at(fit, pr[[j]], FALSE, 1, times)
    out <- c(out, sprintf("1 %d 1 %s surv %s", j, f17(times), f17(s$surv)),
             sprintf("1 %d 1 %s model %s", j, f17(times), f17(s$se)))
}
writeLines(sapply(seq_along(pr), function(j) paste(1, sprintf("'P%d'", j), paste(f17(pr[[j]]), collapse = " "))),
           file.path(out_dir, "heart_srs.profiles"))
writeLines(c(sprintf("# heart_srs: curves computed by tools/validate/curves_reference.R %s", ties),
             sprintf("# with %s and survival %s; n = %d subjects.", R.version.string,
                     packageVersion("survival"), length(unique(md$v$ksubj[md$insub]))), out),
           file.path(out_dir, paste0("heart_srs", ties_suffix, ".curves.txt")))
cat(sprintf("%-8s %6d values\n", "heart_srs", length(out)))
