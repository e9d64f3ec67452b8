# residuals(), svycox_zph() and predict() against survival's functions on
# the same weighted fit: coxph on the records of the fit with the program's
# weights, scaled to average 1 over them.

program_scale_fit <- function(formula, design, fit) {
    d <- design$variables
    used <- coxsurvey:::fit_records(fit)
    w <- weights(design)
    d$.w <- w / mean(w[used])
    d <- d[used, , drop = FALSE]
    eval(bquote(coxph(.(formula), data = d, weights = .w, ties = .(fit$ties), model = TRUE, x = TRUE,
                      control = coxph.control(eps = 1e-14, toler.chol = 1e-15, iter.max = 200))))
}

# (start, stop] records with blocks; a subpopulation with factors and an
# interaction; Efron's ties where the program has them
check_cases <- function() {
    cases <- list(
        heart = list(design = heart_design(), formula = Surv(start, stop, event) ~ age + transplant + strata(surgery)),
        pbc = list(design = subset(pbc_design(), !is.na(trig)),
                   formula = Surv(time, death) ~ log(bili) + factor(edema) + sex * age),
        # a stratum with PSUs wholly outside the subpopulation: the records
        # the package adds for them are in no row of the residuals
        pads = list(design = subset(pbc_design(), !(stratum == 2 & psu > 2)),
                    formula = Surv(time, death) ~ age + log(bili)))
    if (coxsurvey:::program_has_option(coxsurvey_program(), "--ties"))
        cases$efron <- list(design = heart_design(), formula = Surv(start, stop, event) ~ age + transplant + surgery,
                            ties = "efron")
    cases
}

fit_case <- function(case) svycox(case$formula, case$design, ties = if (is.null(case$ties)) "breslow" else case$ties)

test_that("residuals of every type are those of residuals.coxph on the same weighted fit", {
    skip_if_not(have_program())
    for (case in check_cases()) {
        fit <- fit_case(case)
        ref <- program_scale_fit(case$formula, case$design, fit)
        expect_lt(rel_diff(coef(fit), coef(ref)), 1e-10)
        for (type in c("martingale", "deviance", "score", "schoenfeld", "dfbeta", "dfbetas", "scaledsch")) {
            mine <- residuals(fit, type = type)
            theirs <- residuals(ref, type = type)
            expect_equal(dim(mine), dim(theirs), info = type)
            expect_equal(names(mine), names(theirs), info = type)
            # (R's dfbeta has no column names; ours are the coefficients')
            expect_equal(rownames(mine), rownames(theirs), info = type)
            if (!is.null(colnames(theirs))) expect_equal(colnames(mine), colnames(theirs), info = type)
            expect_lt(rel_diff(mine, theirs), 1e-9)
        }
        for (type in c("martingale", "score"))
            expect_lt(rel_diff(residuals(fit, type, weighted = TRUE), residuals(ref, type, weighted = TRUE)), 1e-9)
        expect_lt(rel_diff(residuals(fit, "dfbeta", weighted = FALSE), residuals(ref, "dfbeta", weighted = FALSE)), 1e-9)
    }
})

test_that("residuals collapse by subject and keep a row per record under na.exclude", {
    skip_if_not(have_program())
    des <- pbc_design()
    d <- des$variables
    d$family <- (d$id + 1) %/% 2
    des <- svydesign(ids = ~psu, strata = ~stratum, weights = ~wt, data = d, nest = TRUE)
    f <- Surv(time, death) ~ log(bili) + trig
    used <- complete.cases(d[, c("bili", "trig")])
    expect_warning(fit <- svycox(f, des, na.action = na.exclude), "records with missing values")
    ref <- program_scale_fit(f, des, fit)
    m <- residuals(fit)
    expect_length(m, nrow(d))
    expect_true(all(is.na(m[!used])))
    expect_lt(rel_diff(m[used], residuals(ref)), 1e-9)
    # (the deviance of a sum over a family of two events may be NaN, in R's as in ours)
    for (type in c("martingale", "score", "dfbeta")) {
        mine <- residuals(fit, type, collapse = ~family)
        theirs <- residuals(ref, type, collapse = d$family[used])
        have <- if (is.matrix(mine)) rownames(mine) else names(mine)
        want <- if (is.matrix(theirs)) rownames(theirs) else names(theirs)
        # a family with no record in the fit has a row of NA
        expect_setequal(have, as.character(unique(d$family)))
        expect_lt(rel_diff(if (is.matrix(mine)) mine[want, ] else mine[want], theirs), 1e-9)
        expect_true(all(is.na(if (is.matrix(mine)) mine[setdiff(have, want), ] else mine[setdiff(have, want)])))
    }
    omit <- suppressWarnings(svycox(f, des))
    expect_equal(residuals(omit, "score"), residuals(fit, "score")[used, ])
})

test_that("the classical PH test is cox.zph's, the design-based one is laid out beside it", {
    skip_if_not(have_program())
    for (case in check_cases()) {
        fit <- fit_case(case)
        ref <- program_scale_fit(case$formula, case$design, fit)
        p <- length(coef(fit))
        for (transform in c("km", "rank", "identity", "log")) {
            z <- svycox_zph(fit, transform)
            r <- cox.zph(ref, transform = transform, terms = FALSE)
            expect_equal(rownames(z$table), rownames(r$table))
            expect_lt(rel_diff(z$table[, 1:3], r$table), 1e-8)
            # the same events (cox.zph orders the ties of a time otherwise)
            key <- function(s, t, y) order(s, t, y[, 1])
            zs <- if (is.null(z$strata)) z$time * 0 else z$strata
            rs <- if (is.null(r$strata)) r$time * 0 else r$strata
            expect_lt(rel_diff(z$x[key(zs, z$time, z$y)], r$x[key(rs, r$time, r$y)]), 1e-12)
            expect_lt(rel_diff(z$y[key(zs, z$time, z$y), ], r$y[key(rs, r$time, r$y), ]), 1e-9)
            design <- z$table[, 4:8]
            expect_true(all(is.finite(design)))
            expect_equal(unname(design[, "df"]), c(rep(1, p), p))
            expect_true(all(design[, "ddf"] <= degf(fit) & design[, "ddf"] > 0))
            expect_true(all(design[, "p"] >= 0 & design[, "p"] <= 1))
        }
        out <- capture.output(print(z))
        expect_match(out[1], "Proportional-hazards test, g\\(t\\) = log")
        expect_match(out[2], "classical +design-based")
        expect_match(out[3], "chisq +df +p +chisq +F +df +ddf +p")
        expect_match(out[length(rownames(z$table)) + 3], "^GLOBAL ")
    }
})

test_that("adjusted curves are survfit.coxph's, with the program's standard errors", {
    skip_if_not(have_program())
    case <- check_cases()$heart
    fit <- svycox(case$formula, case$design)
    ref <- program_scale_fit(case$formula, case$design, fit)
    nd <- data.frame(age = c(-10, 5), transplant = factor(c(0, 1)), surgery = c(0, 1), row.names = c("young", "old"))
    for (newdata in list(nd, nd[, 1:2])) {
        cu <- predict(fit, newdata, type = "curve")
        sf <- survfit(ref, newdata = newdata)
        # survfit's curves: one per stratum and row; each row of ours its
        # stratum when newdata has it, every stratum when not
        for (k in seq_len(nrow(newdata))) for (s in levels(cu$strata)) {
            mine <- cu[cu$profile == rownames(newdata)[k] & cu$strata == s, ]
            if (nrow(mine) == 0) next
            one <- if (ncol(newdata) == 3) sf[k] else sf[s, k]
            ss <- summary(one, censored = FALSE)
            expect_equal(mine$time, ss$time)
            expect_lt(max(abs(mine$surv - ss$surv)), 1e-9)
        }
        expect_equal(nrow(cu), if (ncol(newdata) == 3) sum(cu$strata == "surgery=0") + sum(cu$strata == "surgery=1")
                                   else 2 * nrow(subset(cumhaz(fit), n.event > 0)))
    }
    # Efron's curves: survfit's default (ctype 2) for an Efron fit
    efron <- check_cases()$efron
    if (!is.null(efron)) {
        fit_e <- fit_case(efron)
        nd_e <- data.frame(age = c(-5, 3), transplant = factor(0:1), surgery = c(0, 1))
        cu <- predict(fit_e, nd_e, type = "curve")
        sf <- survfit(program_scale_fit(efron$formula, efron$design, fit_e), newdata = nd_e)
        for (k in 1:2) {
            ss <- summary(sf[k], censored = FALSE)
            expect_lt(max(abs(cu$surv[cu$profile == k] - ss$surv)), 1e-9)
        }
    }
    for (ci in c("loglog", "log", "plain")) {
        se <- predict(fit, nd, type = "curve", se = TRUE, ci = ci)
        expect_equal(names(se), c("profile", "strata", "time", "surv", "std.err", "lower", "upper"))
        expect_lt(max(abs(se$surv - predict(fit, nd, type = "curve")$surv)), 1e-12)
        expect_true(all(se$std.err >= 0 & se$lower <= se$surv & se$surv <= se$upper & se$lower >= 0 & se$upper <= 1))
        expect_equal(attr(se, "ci"), ci)
    }
})

test_that("the linear predictor, risk and expected events are predict.coxph's", {
    skip_if_not(have_program())
    case <- check_cases()$pbc
    fit <- svycox(case$formula, case$design)
    ref <- program_scale_fit(case$formula, case$design, fit)
    expect_lt(rel_diff(predict(fit), predict(ref, type = "lp", reference = "zero")), 1e-10)
    expect_equal(names(predict(fit)), names(residuals(ref)))
    expect_lt(rel_diff(predict(fit, type = "risk"), predict(ref, type = "risk", reference = "zero")), 1e-10)
    expect_lt(rel_diff(predict(fit, type = "expected"), predict(ref, type = "expected")), 1e-9)
    rows <- names(residuals(ref))[c(5, 9, 30)]
    nd <- case$design$variables[rows, ]
    expect_lt(rel_diff(predict(fit, nd, type = "survival"), predict(ref, nd, type = "survival")), 1e-9)
    p <- predict(fit, nd, se.fit = TRUE)
    X <- model.matrix(ref)[rows, ]
    expect_lt(rel_diff(p$se.fit, sqrt(diag(X %*% vcov(fit) %*% t(X)))), 1e-12)
})

test_that("new data the model cannot take are refused with what is wrong", {
    skip_if_not(have_program())
    fit <- svycox(Surv(start, stop, event) ~ age + transplant + strata(surgery), heart_design())
    cases <- list(
        list(data.frame(age = 1), "curve", "no column 'transplant'"),
        list(data.frame(age = 1, transplant = "2"), "curve", "level '2' that the fit does not have"),
        list(data.frame(age = 1, transplant = "1", surgery = 3), "curve", "'surgery=3' are not blocks"),
        list(data.frame(age = NA, transplant = "1"), "curve", "missing covariate values in row 1"),
        list(data.frame(age = 1, transplant = "1", stop = 5, start = 0), "expected", "no column 'surgery'"),
        list(NULL, "curve", "needs newdata"))
    for (k in seq_along(cases))
        expect_error(predict(fit, cases[[k]][[1]], type = cases[[k]][[2]]), cases[[k]][[3]], info = k)
    expect_error(svycox(Surv(start, stop, event) ~ age, heart_design(), na.action = na.fail),
                 "na.omit or na.exclude")
})

test_that("the program's results, hazard and residuals files are kept for coxsurvey-plot", {
    skip_if_not(have_program())
    dir <- tempfile()
    dir.create(dir)
    on.exit(unlink(dir, recursive = TRUE))
    at <- function(f) file.path(dir, f)
    f <- Surv(start, stop, event) ~ age + transplant + strata(surgery)
    fit <- svycox(f, heart_design(), results = at("fit.json"), hazard = at("fit.haz"), residuals = TRUE)
    doc <- jsonlite::fromJSON(at("fit.json"), simplifyVector = FALSE)
    expect_equal(vapply(doc$models[[1]]$covariates, function(c) c$estimate, 0), unname(coef(fit)))
    expect_equal(doc$models[[1]]$ph_test$transform, "km")
    expect_gt(length(readLines(at("fit.haz"))), 10)
    # the checks asked for at fit time are those of a later run
    expect_equal(residuals(fit, "dfbeta"), residuals(svycox(f, heart_design()), "dfbeta"))
    expect_error(svycox(f, heart_design(), results = at("fit.json")), "exists already")
    z <- svycox_zph(fit, "rank", results = at("ph.json"), residuals = at("ph.csv"))
    expect_true(all(c("g_time", "scaled_schoenfeld_X1") %in% names(read.csv(at("ph.csv")))))
    nd <- data.frame(age = c(-10, 5), transplant = factor(c(0, 1)))
    predict(fit, nd, type = "curve", results = at("curves.json"), labels = c("age 40", "age 55, transplant"))
    pr <- jsonlite::fromJSON(at("curves.json"), simplifyVector = FALSE)$models[[1]]$predictions
    expect_equal(unique(vapply(pr, function(p) p$label, "")), c("age 40", "age 55, transplant"))
    coxsurvey_labels(fit, at("labels.txt"))
    expect_equal(readLines(at("labels.txt")),
                 c("X1 'age'", "X2 'transplant1'", "block 1 'surgery=0'", "block 2 'surgery=1'"))
})
