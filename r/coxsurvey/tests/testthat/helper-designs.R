# The designs the fits are compared on, and R's svycoxph fit of each, with
# Breslow's ties, iterated until nothing moves.
suppressPackageStartupMessages({
    library(survival)
    library(survey)
})

have_program <- function() !inherits(try(coxsurvey_program(), silent = TRUE), "try-error")

# (svycoxph evaluates its arguments in a frame of its own: the formula and the
# control go in as they are written)
svycoxph_ref <- function(formula, design) {
    eval(bquote(svycoxph(.(formula), design = .(design), method = "breslow",
                         control = coxph.control(eps = 1e-14, toler.chol = 1e-15, iter.max = 200))))
}

pbc_design <- function() {
    d <- survival::pbc
    n <- nrow(d)
    d$psu <- (seq_len(n) * 7) %% 12 + 1
    d$stratum <- (seq_len(n) %% 3) + 1
    d$wt <- 50 + 30 * ((seq_len(n) * 13) %% 5) + d$age / 10
    d$death <- as.numeric(d$status == 2)
    svydesign(ids = ~psu, strata = ~stratum, weights = ~wt, data = d, nest = TRUE)
}

heart_design <- function() {
    d <- survival::heart
    d$wt <- 1 + (d$id %% 4) / 2
    d$stratum <- 1 + d$id %% 2
    svydesign(ids = ~id, strata = ~stratum, weights = ~wt, data = d, nest = TRUE)
}

# with a finite population correction: 3 strata of 10 PSUs
pbc_fpc_design <- function() {
    d <- survival::pbc
    d$stratum <- 1 + d$id %% 3
    d$psu <- 1 + (d$id * 7) %% 10
    d$wt <- 20 + d$id %% 5
    d$popsize <- c(40, 25, 60)[d$stratum]
    d$death <- as.numeric(d$status == 2)
    svydesign(ids = ~psu, strata = ~stratum, weights = ~wt, fpc = ~popsize, data = d, nest = TRUE)
}

# 60 records, a second stratum of one PSU of one record, and a covariate 0 throughout
lonely_design <- function() {
    d <- survival::pbc[1:60, ]
    d$wt <- 1
    d$zero <- 0
    d$psu <- 1 + (seq_len(60) > 30)
    d$stratum <- 1 + (seq_len(60) > 59)
    svydesign(ids = ~psu, strata = ~stratum, weights = ~wt, data = d, nest = TRUE)
}

# heart in 10 strata of 2 PSUs, for half-sample replicates
heart_halves_design <- function() {
    d <- survival::heart
    d$wt <- 1 + (d$id %% 4) / 2
    d$stratum <- 1 + (d$id %% 10)
    d$psu <- 1 + (d$id %/% 10) %% 2
    svydesign(ids = ~psu, strata = ~stratum, weights = ~wt, data = d, nest = TRUE)
}

rel_diff <- function(a, b) max(abs(a - b)) / max(abs(b))

# coef, the design-based covariance, the t intervals and the robust Wald
# test of a svycox fit against svycoxph on the same design
expect_as_svycoxph <- function(fit, ref, design, tol = 1e-8) {
    expect_equal(names(coef(fit)), names(coef(ref)))
    expect_lt(rel_diff(coef(fit), coef(ref)), tol)
    expect_lt(rel_diff(vcov(fit), vcov(ref)), tol)
    df <- degf(design)
    expect_equal(degf(fit), df)
    se <- sqrt(diag(vcov(ref)))
    ci <- cbind(coef(ref) - qt(0.975, df) * se, coef(ref) + qt(0.975, df) * se)
    expect_lt(rel_diff(unname(confint(fit)), unname(ci)), tol)
    expect_lt(abs(fit$wald_test[["chi_square"]] / as.numeric(ref$wald.test) - 1), tol)
}
