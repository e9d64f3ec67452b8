# The analysis of r/coxsurvey/README.md, run as it stands there, and its
# figures drawn by coxsurvey-plot into docs/figures/ (r-*.png). Needs the
# build (scripts/run or scripts/test) and the package installed
# (R CMD INSTALL r/coxsurvey). Run from the top of the repository:
#   Rscript docs/figures/r-analysis.R
top <- normalizePath(".")
Sys.setenv(COXSURVEY = file.path(top, "build", "coxsurvey"))
plot_program <- file.path(top, "build", "plot", "coxsurvey-plot")
work <- tempfile("analysis")
dir.create(work)
owd <- setwd(work)

suppressPackageStartupMessages({library(survey); library(coxsurvey)})
pbc <- survival::pbc
pbc$death <- as.numeric(pbc$status == 2)
pbc$clinic <- 1 + (pbc$id * 7) %% 12
pbc$region <- 1 + pbc$id %% 3
pbc$wt <- 50 + 30 * ((pbc$id * 13) %% 5) + pbc$age / 10
des <- svydesign(ids = ~clinic, strata = ~region, weights = ~wt, data = pbc, nest = TRUE)

fit <- svycox(Surv(time, death) ~ log(bili) + albumin + age + factor(edema) + strata(sex), des,
              results = "pbc.json", hazard = "pbc.haz")
print(summary(fit))

zph <- svycox_zph(fit, results = "pbc-ph.json", residuals = "pbc-residuals.csv")
print(zph)
dev <- residuals(fit, type = "deviance")
print(dev[abs(dev) > 2.5])
dfb <- residuals(fit, type = "dfbeta", collapse = ~clinic)
print(round(dfb / rep(sqrt(diag(vcov(fit))), each = nrow(dfb)), 2))

profiles <- data.frame(bili = c(1, 5), albumin = 3.5, age = 50, edema = 0,
                       row.names = c("bilirubin 1 mg/dl", "bilirubin 5 mg/dl"))
curves <- predict(fit, profiles, type = "curve", se = TRUE, results = "pbc-curves.json")
print(subset(curves, time > 1800 & time < 1900))

coxsurvey_labels(fit, "pbc.labels", labels = c("log(bili)" = "log bilirubin (mg/dl)",
    albumin = "albumin (g/dl)", age = "age (years)", "factor(edema)0.5" = "edema, no diuretics",
    "factor(edema)1" = "edema despite diuretics", m = "men", f = "women"))

# the figures, at 110 dpi for the page
plot <- function(...) {
    status <- system2(plot_program, c("--dpi=110", "--labels=pbc.labels", "--time-label=Days",
                                      shQuote("--title=Primary biliary cholangitis: death"), ...), stdout = FALSE)
    if (status != 0) stop("coxsurvey-plot failed")
}
plot("pbc.json", "pbc.haz", "-o", "r-pbc.png")
plot("--survival", "--risk-table=0,1000,2000,3000,4000", "pbc-curves.json", "-o", "r-pbc-survival.png")
plot("--ph", "pbc-ph.json", "pbc-residuals.csv", "-o", "r-pbc-ph.png")
setwd(owd)
figures <- list.files(work, "^r-pbc.*[.]png$", full.names = TRUE)
invisible(file.copy(figures, file.path(top, "docs", "figures"), overwrite = TRUE))
unlink(work, recursive = TRUE)
cat("wrote", basename(figures), "\n")
