# Hazard ratios and their 95 % intervals for the first model of the cgd case
# (tests/reference/cgd: an Andersen-Gill model with weights, strata and PSUs),
# from coxph (classical) and svycoxph (robust), written to hazard_ratios.txt.
#
#   cd tests/reference/results && Rscript make.R
suppressMessages({
    library(survival)
    library(survey)
})
cols <- c("stratum", "psu", "id", "start", "stop", "event", "weight", "sub", "male", "treat",
          "inherit", "age", "steroids", "propylac", "enum", "eblock")
d <- read.table("../cgd/cgd.dat", col.names = cols)
# the weights scaled so that they sum to the number of subjects (one weight per subject)
first <- !duplicated(d$id)
d$w <- d$weight * sum(first) / sum(d$weight[first])
form <- Surv(start, stop, event) ~ treat + inherit + age + steroids + propylac
ctl <- coxph.control(eps = 1e-12, iter.max = 100)
fit <- coxph(form, data = d, weights = w, ties = "breslow", robust = FALSE, control = ctl)
des <- svydesign(ids = ~psu, strata = ~stratum, weights = ~w, data = d, nest = TRUE)
sfit <- svycoxph(form, design = des, method = "breslow", control = ctl)
df <- degf(des)
b <- coef(fit)
ci_c <- exp(confint(fit))  # normal quantiles
se_r <- sqrt(diag(vcov(sfit)))
q <- qt(0.975, df)
out <- data.frame(name = c("TREAT", "INHERIT", "AGE", "STEROIDS", "PROPYLAC"), hr = exp(b),
                  lower_classical = ci_c[, 1], upper_classical = ci_c[, 2],
                  lower_robust = exp(coef(sfit) - q * se_r), upper_robust = exp(coef(sfit) + q * se_r))
con <- file("hazard_ratios.txt", "w")
writeLines(c("# cgd, model 1: hazard ratio and 95 % intervals (classical: coxph, normal;",
             sprintf("# robust: svycoxph, t with %d design degrees of freedom); made by make.R with", df),
             sprintf("# %s, survival %s, survey %s.", R.version.string, packageVersion("survival"),
                     packageVersion("survey")),
             "# name hr lower_classical upper_classical lower_robust upper_robust"), con)
write.table(format(out, digits = 17), con, quote = FALSE, row.names = FALSE, col.names = FALSE)
close(con)
