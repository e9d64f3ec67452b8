# Bad input: an R error or warning that says what is wrong, never a silent
# wrong fit.

test_that("records with missing covariates are left out with a count, as na.omit", {
    skip_if_not(have_program())
    des <- pbc_design()
    f <- Surv(time, death) ~ log(bili) + trig
    n_na <- sum(is.na(des$variables$trig))
    expect_warning(fit <- svycox(f, des), paste(n_na, "records with missing values"))
    ref <- svycoxph_ref(f, des)
    expect_lt(rel_diff(coef(fit), coef(ref)), 1e-8)
    expect_lt(rel_diff(vcov(fit), vcov(ref)), 1e-8)
})

test_that("input the program cannot take is refused with a message", {
    skip_if_not(have_program())
    d <- survival::pbc
    d$wt <- 1 + d$id %% 3
    d$chartime <- as.character(d$time)
    d$status12 <- ifelse(d$status == 2, 2, 1)
    d$fstatus <- factor(d$status)
    des <- svydesign(ids = ~1, weights = ~wt, data = d)
    cases <- list(
        list(Surv(chartime, status == 2) ~ age, des, "is not numeric"),
        list(Surv(time, status12) ~ age, des, "must be 0/1 or logical"),
        list(Surv(time, status) ~ age, des, "must be 0/1 or logical"),
        list(Surv(time, fstatus) ~ age, des, "must be 0/1 or logical"),
        list(Surv(time, status == 2) ~ age, suppressWarnings(svydesign(ids = ~1, data = d)), "no sampling weights"),
        list(Surv(time, status == 2) ~ age, postStratify(des, ~sex, data.frame(sex = c("m", "f"), Freq = c(100, 900))),
             "calibrated"),
        list(Surv(time, status == 2) ~ age + cluster(id), des, "cluster"),
        list(time ~ age, des, "Surv")
    )
    for (k in seq_along(cases)) {
        expect_error(svycox(cases[[k]][[1]], cases[[k]][[2]]), cases[[k]][[3]], info = k)
    }
    if (!coxsurvey:::program_has_option(coxsurvey_program(), "--ties"))
        expect_error(svycox(Surv(time, status == 2) ~ age, des, ties = "efron"), "--ties")
})

test_that("the program's failures and notes reach R", {
    skip_if_not(have_program())
    des <- lonely_design()
    # a covariate that is 0 throughout: the program's note, as a warning
    expect_warning(expect_warning(svycox(Surv(time, status == 2) ~ age + zero, des), "singular"), "degrees of freedom")
    # a stratum of one PSU: the program's design error, as a warning
    expect_warning(fit <- svycox(Surv(time, status == 2) ~ age, des), "one PSU")
    expect_true(all(is.na(vcov(fit))))
    old <- options(survey.lonely.psu = "remove")
    on.exit(options(old))
    ref <- svycoxph_ref(Surv(time, status == 2) ~ age, des)
    fit <- svycox(Surv(time, status == 2) ~ age, des)
    expect_lt(rel_diff(vcov(fit), vcov(ref)), 1e-8)
})
