# The R package's fits against R's own on the designs its tests use: svycox()
# against svycoxph(..., method = "breslow") on the same design object for the
# coefficients, the design-based covariance, the t intervals and the robust
# Wald test; residuals(), svycox_zph() and predict(type = "curve") against
# residuals.coxph, cox.zph and survfit.coxph on the same weighted fit. Every
# expected value is computed here by R. Prints one Markdown table.
#
#   R CMD INSTALL -l /tmp/rlib r/coxsurvey
#   COXSURVEY=build/coxsurvey Rscript tools/validate/rpkg_against_svycoxph.R /tmp/rlib
#
# The argument, if given, is the library the package was installed into; the
# script installs nothing. Run from the top of the repository.

args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 1) .libPaths(c(args[1], .libPaths()))
suppressPackageStartupMessages(library(coxsurvey))
tests <- "r/coxsurvey/tests/testthat"
# the tests' designs and svycoxph reference fit, and the check cases with
# their weighted coxph fit (the definitions of test-checks.R, not its tests)
source(file.path(tests, "helper-designs.R"))
for (e in parse(file.path(tests, "test-checks.R")))
    if (is.call(e) && identical(e[[1]], as.name("<-"))) eval(e)
stopifnot(have_program())
quiet <- function(x) suppressWarnings(x)
tight <- coxph.control(eps = 1e-14, toler.chol = 1e-15, iter.max = 200)

# coef, design covariance, t intervals and robust Wald test of a fit against
# a reference coefficient vector and covariance on the design's degrees of freedom
design_row <- function(fit, b, V, df, wald = drop(b %*% solve(V, b))) {
    se <- sqrt(diag(V))
    ci <- cbind(b - qt(0.975, df) * se, b + qt(0.975, df) * se)
    stopifnot(identical(names(coef(fit)), names(b)), degf(fit) == df)
    c(coef = rel_diff(coef(fit), b), vcov = rel_diff(vcov(fit), unname(V)),
      confint = rel_diff(unname(confint(fit)), unname(ci)),
      wald = abs(fit$wald_test[["chi_square"]] / as.numeric(wald) - 1))
}

against_svycoxph <- function(f, des, ...) {
    ref <- svycoxph_ref(f, des)
    fit <- quiet(svycox(f, des, ...))
    design_row(fit, coef(ref), vcov(ref), degf(des), ref$wald.test)
}

# A formula as the call it was written as: svycoxph's replicate fits take
# theirs from the frame of the design's variables, where the call makes it
unclass_formula <- function(f) {
    attributes(f) <- NULL
    f
}

# a replicate design: svycoxph's coefficients; the replicate covariance
# from a coxph fit of each replicate to convergence (svycoxph's own replicate
# fits stop at coxph's default tolerance), as svrVar forms it
against_replicates <- function(f, des) {
    ref <- eval(bquote(svycoxph(.(unclass_formula(f)), design = .(des), method = "breslow")))
    fit <- svycox(f, des)
    W <- weights(des, "analysis")
    d <- des$variables
    B <- t(vapply(seq_len(ncol(W)), function(j) {
        d$w <- W[, j]
        coef(eval(bquote(coxph(.(f), data = d, weights = w, ties = "breslow", subset = w > 0, control = tight))))
    }, numeric(length(coef(ref)))))
    V <- unname(svrVar(B, des$scale, des$rscales, mse = des$mse, coef = coef(ref)))
    c(design_row(fit, coef(ref), V, degf(des)), svycoxph_vcov = rel_diff(vcov(fit), unclass(vcov(ref))))
}

rows <- list()
add <- function(design, model, values) rows[[length(rows) + 1]] <<- list(design = design, model = model, values = values)
label <- function(f) paste(deparse(f[[3]], width.cutoff = 500), collapse = " ")

f <- Surv(time, death) ~ log(bili) + protime + albumin + age
add("pbc: 3 strata, 12 PSUs, unequal weights", label(f), against_svycoxph(f, pbc_design()))
f <- Surv(time, death) ~ log(bili) + trig
add("pbc, missing covariates left out (na.omit)", label(f), against_svycoxph(f, pbc_design()))
f <- Surv(time, death) ~ log(bili) + protime + edema
add("subpopulation: women with protime", label(f),
    against_svycoxph(f, subset(pbc_design(), sex == "f" & !is.na(protime))))
f <- Surv(time, death) ~ factor(edema) + sex * age + strata(ascites)
add("pbc: factors, an interaction, blocks", label(f), against_svycoxph(f, pbc_design()))
for (f in list(Surv(time, death) ~ factor(edema) * sex + age + strata(stratum),
               Surv(time, death) ~ factor(edema) * log(bili) + sex + strata(stratum)))
    add("pbc: full Newton steps from 0 overshoot", label(f), against_svycoxph(f, pbc_design()))
f <- Surv(start, stop, event) ~ age + year + transplant + surgery
add("heart: (start, stop], time-dependent transplant", label(f), against_svycoxph(f, heart_design()))
f <- Surv(time, death) ~ age + log(bili)
add("pbc: finite population correction", label(f), against_svycoxph(f, pbc_fpc_design()))
add("fpc, subpopulation: a stratum's PSUs outside it", label(f),
    against_svycoxph(f, subset(pbc_fpc_design(), !(stratum == 2 & psu > 2))))
# a stratum of one PSU under each of the program's single-PSU modes
f <- Surv(time, status == 2) ~ age
for (mode in c("remove", "adjust", "average", "certainty")) {
    old <- options(survey.lonely.psu = mode)
    add(paste0("lonely PSU, survey.lonely.psu = \"", mode, "\""), label(f), against_svycoxph(f, lonely_design()))
    options(old)
}
f <- Surv(start, stop, event) ~ age + transplant + surgery
set.seed(1)
replicates <- list("JKn" = as.svrepdesign(heart_design(), type = "JKn"),
                   "bootstrap, 30 replicates" = as.svrepdesign(heart_design(), type = "bootstrap", replicates = 30),
                   "BRR, 10 strata of 2 PSUs" = as.svrepdesign(heart_halves_design(), type = "BRR"),
                   "Fay, rho = 0.3" = as.svrepdesign(heart_halves_design(), type = "Fay", fay.rho = 0.3))
for (r in names(replicates))
    add(paste("heart, replicate weights:", r), label(f), against_replicates(f, replicates[[r]]))
if (coxsurvey:::program_has_option(coxsurvey_program(), "--ties")) {
    d <- survival::heart
    d$wt <- 1 + (d$id %% 4) / 2
    des <- svydesign(ids = ~id, weights = ~wt, data = d)
    ref <- eval(bquote(svycoxph(.(f), design = .(des), method = "efron", control = tight)))
    add("heart, Efron's ties (svycoxph method = \"efron\")", label(f),
        design_row(svycox(f, des, ties = "efron"), coef(ref), vcov(ref), degf(des), ref$wald.test))
}

# the model checks on test-checks.R's cases, against coxph on the records of
# the fit with the program's weights (scaled to average 1 over them)
profiles <- list(
    heart = data.frame(age = c(-10, 5), transplant = factor(c(0, 1)), surgery = c(0, 1), row.names = c("young", "old")),
    efron = data.frame(age = c(-5, 3), transplant = factor(0:1), surgery = c(0, 1), row.names = c("a", "b")))
curve_diff <- function(fit, ref, newdata) {
    cu <- predict(fit, newdata, type = "curve")
    sf <- survfit(ref, newdata = newdata)
    max(vapply(seq_len(nrow(newdata)), function(k) {
        mine <- cu[cu$profile == rownames(newdata)[k], ]
        ss <- summary(if (nrow(newdata) > 1) sf[k] else sf, censored = FALSE)
        stopifnot(isTRUE(all.equal(mine$time, ss$time)))
        rel_diff(mine$surv, ss$surv)
    }, 0))
}
check_names <- c(heart = "heart: (start, stop], blocks", pbc = "subpopulation: factors, an interaction",
                 pads = "subpopulation: a stratum's PSUs outside it", efron = "heart, Efron's ties")
for (k in names(check_cases())) {
    case <- check_cases()[[k]]
    fit <- quiet(fit_case(case))
    ref <- program_scale_fit(case$formula, case$design, fit)
    res <- max(vapply(c("martingale", "deviance", "score", "schoenfeld", "dfbeta", "dfbetas", "scaledsch"),
                      function(type) rel_diff(residuals(fit, type = type), residuals(ref, type = type)), 0))
    zph <- max(vapply(c("km", "rank", "identity", "log"), function(transform)
        rel_diff(svycox_zph(fit, transform)$table[, 1:3], cox.zph(ref, transform = transform, terms = FALSE)$table), 0))
    nd <- profiles[[k]]
    if (is.null(nd)) {
        used <- which(coxsurvey:::fit_records(fit))
        nd <- case$design$variables[used[c(1, length(used) %/% 2)], ]
    }
    add(paste("checks,", check_names[[k]]), label(case$formula),
        c(coef = rel_diff(coef(fit), coef(ref)), residuals = res, zph = zph, survfit = curve_diff(fit, ref, nd)))
}

columns <- c(coef = "coef", vcov = "vcov (design)", confint = "confint", wald = "robust Wald",
             svycoxph_vcov = "vcov vs svycoxph's own", residuals = "residuals (7 types)",
             zph = "cox.zph (4 transforms)", survfit = "survfit curves")
cell <- function(v, key) if (is.na(v[key])) "" else sprintf("%.1e", v[[key]])
cat("| design | model |", paste(columns, collapse = " | "), "|\n")
cat("|---|---|", paste(rep("---:", length(columns)), collapse = "|"), "|\n", sep = "")
for (r in rows)
    cat("| ", r$design, " | `", r$model, "` | ",
        paste(vapply(names(columns), function(key) cell(r$values, key), ""), collapse = " | "), " |\n", sep = "")
cat("\nR ", as.character(getRversion()), ", survival ", as.character(packageVersion("survival")),
    ", survey ", as.character(packageVersion("survey")), ", coxsurvey ", as.character(packageVersion("coxsurvey")),
    ". Each value is max |svycox - R| / max |R| over the quantity's entries (the Wald test: |ratio - 1|).\n",
    "Replicate designs: the covariance from coxph refits of every replicate to convergence; svycoxph's own\n",
    "stops its replicate fits at coxph's default tolerance (its column). The checks: coxph on the fit's\n",
    "records with the program's weights (average 1 over them), residuals.coxph, cox.zph(terms = FALSE)\n",
    "and survfit.coxph at two profiles.\n", sep = "")
