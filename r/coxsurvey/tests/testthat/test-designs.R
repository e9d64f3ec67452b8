# svycox against svycoxph(..., method = "breslow") on four designs and a
# replicate design.

test_that("a stratified clustered design gives svycoxph's estimates and design variance", {
    skip_if_not(have_program())
    des <- pbc_design()
    f <- Surv(time, death) ~ log(bili) + protime + albumin + age
    ref <- svycoxph_ref(f, des)
    expect_warning(fit <- svycox(f, des), "2 records with missing values")
    expect_as_svycoxph(fit, ref, des)
    # the classical covariance: the program scales the weights to average 1
    # over the records of the fit, svycoxph over all the design's records
    used <- complete.cases(des$variables[, c("bili", "protime", "albumin", "age")])
    w <- weights(des)
    ratio <- mean(w[used]) / mean(w)
    expect_lt(rel_diff(vcov(fit, type = "classical"), ref$naive.var * ratio), 1e-8)
    expect_equal(nobs(fit), sum(used))
    expect_equal(fit$nevent, sum(des$variables$death[used]))
    # with the same weights the two likelihoods differ by the ratio too
    expect_lt(abs(fit$lr_test[["chi_square"]] / (2 * diff(ref$ll)) - 1 / ratio), 1e-8)
    expect_s3_class(logLik(fit), "logLik")
})

test_that("a subpopulation keeps the whole design's PSUs", {
    skip_if_not(have_program())
    des <- subset(pbc_design(), sex == "f" & !is.na(protime))
    f <- Surv(time, death) ~ log(bili) + protime + edema
    ref <- svycoxph_ref(f, des)
    fit <- svycox(f, des)
    expect_as_svycoxph(fit, ref, des)
    expect_equal(nobs(fit), nrow(des))
})

test_that("factors and an interaction keep R's names and estimates", {
    skip_if_not(have_program())
    des <- pbc_design()
    f <- Surv(time, death) ~ factor(edema) + sex * age + strata(ascites)
    ref <- svycoxph_ref(f, des)
    expect_warning(fit <- svycox(f, des), "106 records with missing values")
    expect_as_svycoxph(fit, ref, des)
    expect_true("sexf:age" %in% names(coef(fit)))
    # one baseline hazard per block, the Breslow estimate at covariates 0
    bh <- suppressWarnings(basehaz(ref, centered = FALSE))
    h <- cumhaz(fit)
    expect_setequal(levels(h$strata), paste0("ascites=", 0:1))
    for (s in levels(h$strata)) {
        r <- bh[bh$strata == s, ]
        mine <- h[h$strata == s & h$time %in% r$time, ]
        expect_lt(rel_diff(mine$hazard, r$hazard[match(mine$time, r$time)]), 1e-8)
    }
})

test_that("(start, stop] records with a time-dependent covariate", {
    skip_if_not(have_program())
    des <- heart_design()
    f <- Surv(start, stop, event) ~ age + year + transplant + surgery
    ref <- svycoxph_ref(f, des)
    fit <- svycox(f, des)
    expect_as_svycoxph(fit, ref, des)
})

test_that("replicate weights give the replicate variance of svycoxph's design", {
    skip_if_not(have_program())
    f <- Surv(start, stop, event) ~ age + transplant + surgery
    halves <- heart_halves_design()
    set.seed(1)
    designs <- list(as.svrepdesign(heart_design(), type = "JKn"),
                    as.svrepdesign(heart_design(), type = "bootstrap", replicates = 30),
                    as.svrepdesign(halves, type = "BRR"),
                    as.svrepdesign(halves, type = "Fay", fay.rho = 0.3))
    for (des in designs) {
        fit <- svycox(f, des)
        # each replicate fitted by coxph to convergence: svycoxph's own
        # replicate fits stop at its default tolerance (about 3e-8 off)
        W <- weights(des, "analysis")
        d <- des$variables
        B <- t(vapply(seq_len(ncol(W)), function(j) {
            d$w <- W[, j]
            coef(coxph(f, data = d, weights = w, ties = "breslow", subset = w > 0,
                       control = coxph.control(eps = 1e-14, toler.chol = 1e-15, iter.max = 200)))
        }, numeric(3)))
        V <- des$scale * crossprod(sweep(B, 2, colMeans(B)) * sqrt(des$rscales))
        ref <- svycoxph(Surv(start, stop, event) ~ age + transplant + surgery, design = des,
                        method = "breslow")
        expect_lt(rel_diff(coef(fit), coef(ref)), 1e-8)
        expect_lt(rel_diff(vcov(fit), unname(V)), 1e-8)
        expect_lt(rel_diff(vcov(fit), unclass(vcov(ref))), 1e-6)
        expect_equal(degf(fit), degf(des))
    }
})

test_that("summary, tidy and glance carry the design-based numbers", {
    skip_if_not(have_program())
    des <- heart_design()
    fit <- svycox(Surv(start, stop, event) ~ age + transplant, des)
    s <- summary(fit)
    expect_equal(unname(s$coefficients[, "robust se"]), unname(sqrt(diag(vcov(fit)))))
    expect_equal(unname(s$conf.int[, 3:4]), unname(exp(confint(fit))))
    expect_output(print(s), "Wald test \\(design\\)")
    skip_if_not_installed("generics")
    tb <- generics::tidy(fit, conf.int = TRUE)
    expect_equal(tb$estimate, unname(coef(fit)))
    expect_equal(tb$conf.low, unname(confint(fit)[, 1]))
    expect_equal(generics::glance(fit)$n, nobs(fit))
})

test_that("a model whose first full Newton steps overshoot is fitted from coxph's start", {
    skip_if_not(have_program())
    des <- pbc_design()
    # from 0 the program's full steps overflow the exponential (R halves them)
    for (f in list(Surv(time, death) ~ factor(edema) * sex + age + strata(stratum),
                   Surv(time, death) ~ factor(edema) * log(bili) + sex + strata(stratum))) {
        ref <- svycoxph_ref(f, des)
        fit <- svycox(f, des)
        expect_as_svycoxph(fit, ref, des)
        # with starting values of one's own the program runs from them alone
        expect_error(svycox(f, des, init = rep(0, length(coef(ref)))), "arithmetic error")
        expect_as_svycoxph(svycox(f, des, init = coef(ref) * 0.9), ref, des)
    }
})

test_that("Efron's ties, where the program offers them, give svycoxph's", {
    skip_if_not(have_program())
    skip_if_not(coxsurvey:::program_has_option(coxsurvey_program(), "--ties"), "the program has no --ties")
    d <- survival::heart
    d$wt <- 1 + (d$id %% 4) / 2
    des <- svydesign(ids = ~id, weights = ~wt, data = d)
    fit <- svycox(Surv(start, stop, event) ~ age + transplant + surgery, des, ties = "efron")
    ref <- svycoxph(Surv(start, stop, event) ~ age + transplant + surgery, design = des, method = "efron",
                    control = coxph.control(eps = 1e-14, toler.chol = 1e-15, iter.max = 200))
    expect_as_svycoxph(fit, ref, des)
})
