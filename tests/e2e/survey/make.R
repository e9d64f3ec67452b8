# Case "survey": a stratified cluster sample with weights, blocks, a
# subpopulation and missing data. Model 1: 16 covariates, two subset tests (one
# of 12 covariates), every matrix, estimates and hazards. Model 2: 9 covariates,
# the whole file, matrices in bands of 8 and 1. Model 3: 21 covariates in the
# estimates file. Writes run.par, survey.dat and expected/. Run: Rscript make.R
a <- commandArgs(trailingOnly = FALSE)
source(file.path(dirname(normalizePath(sub("^--file=", "", a[grepl("^--file=", a)]))), "..", "lib", "run.R"))

set.seed(7107)
nstr <- 8
npsu <- 8
p <- 21
beta <- c(0.3, -0.2, 0.15, 0, 0.1, -0.1, 0, 0.05, 0, 0, -0.1, 0, 0.05, 0, 0, 0, 0.05, 0, 0, -0.05, 0)
tok <- NULL
id <- 0
for (h in 1:nstr) for (g in 1:npsu) {
  psu_eff <- rnorm(1, 0, 0.3)
  for (s in 1:sample(3:7, 1)) {
    id <- id + 1
    x <- c(0, rbinom(1, 1, 0.4), rnorm(1), runif(1, -1, 1), rbinom(1, 1, 0.3), rnorm(p - 5, 0, 0.7))
    x <- round(x, 2)
    eta <- sum(beta[-1] * x[-1]) + psu_eff
    T <- rexp(1, 0.08 * exp(eta))
    C <- runif(1, 4, 24)
    ev_last <- as.integer(T <= C)
    T <- max(1, round(min(T, C), 1))
    nr <- min(sample(1:3, 1, prob = c(0.5, 0.3, 0.2)), floor(T))
    cuts <- if (nr > 1) sort(sample(seq(0.5, T - 0.5, by = 0.5), nr - 1)) else numeric(0)
    start <- c(0, cuts)
    stop <- c(cuts, T)
    ev <- c(rep(0, nr - 1), ev_last)
    w <- round(runif(1, 0.5, 4), 2)
    blk <- sample(1:3, 1)
    sub <- if (runif(1) < 0.15) sample(c(0, -9), 1) else 1
    for (r in 1:nr) {
      x1 <- round(rnorm(1) + 0.6 * ev[r], 2)  # time-dependent
      xr <- x
      xr[1] <- x1
      tok <- rbind(tok, c(id, 100 + h, g, format(w), blk, sub, format(start[r]), format(stop[r]), ev[r],
                          format(xr)))
    }
  }
}
colnames(tok) <- NULL
# missing data: two covariate values (column 12, covariate 3) and the weight of
# the first record of a subject with later records
tok[c(17, 151), 12] <- "-9"
k <- which(duplicated(tok[, 1]))[5] - 1
tok[k, 4] <- "-9"
df <- data_file(tok)

all21 <- lapply(1:21, function(j) list(ix = 9 + j, name = sprintf("X%d", j)))
all21[[2]]$name <- "FEMALE"
all21[[5]]$name <- "SMOKER"
all21[[1]]$name <- "MARKER"
run <- list(data = "survey.dat", print = "survey.out", est = "survey.est", haz = "survey.haz",
            limits = c(1000, 400, 30, 21), D = df$D, data_text = df$text,
            models = list(
  model("SIXTEEN COVARIATES IN THE SUBPOPULATION, WEIGHTED, STRATA, PSUS AND BLOCKS", ICOVB = 1, ICORRB = 1,
        IPRNTH = 1, IOUTH = 1, IOUTE = 1, MAXITR = 25, EPSLON = "1.0E-9", ITIN = 7, ITOUT = 8, IEVENT = 9,
        ID = 1, ISTRAT = 2, IPSU = 3, IWGT = 4, IBLOCK = 5, ISUBP = 6, cov = all21[1:16],
        tests = list(c(2L, 4L, 6L, 8L, 10L, 12L, 14L, 16L, 1L, 3L, 5L, 7L), c(9L, 11L, 13L))),
  model("NINE COVARIATES, WHOLE FILE", ICOVB = 1, ICORRB = 1, ITIN = 7, ITOUT = 8, IEVENT = 9,
        ID = 1, ISTRAT = 2, IPSU = 3, IWGT = 4, cov = all21[c(1, 2, 4, 5, 17:21)]),
  model("ALL TWENTY-ONE COVARIATES", IOUTE = 1, EPSLON = "1.0E-9", ITIN = 7, ITOUT = 8, IEVENT = 9,
        ID = 1, ISTRAT = 2, IPSU = 3, IWGT = 4, IBLOCK = 5, ISUBP = 6, cov = all21)
))
make_case(run)
