# Case "basic": a null model with blocks, a record with two events and a block
# without events (hazard page and file); a one-covariate model (matrices, no
# correlations; estimates; hazard file only); a two-covariate model from given
# starting values with every iteration listed. Writes run.par, basic.dat and
# expected/. Run: Rscript make.R
a <- commandArgs(trailingOnly = FALSE)
source(file.path(dirname(normalizePath(sub("^--file=", "", a[grepl("^--file=", a)]))), "..", "lib", "run.R"))

set.seed(20240611)
n <- 40
tok <- NULL
for (i in 1:n) {
  x2 <- rbinom(1, 1, 0.5)
  x3 <- round(rnorm(1, 1, 0.8), 2)
  T <- rexp(1, 0.1 * exp(0.9 * x2 - 0.7 * (x3 - 1)))
  C <- runif(1, 5, 20)
  ev_last <- as.integer(T <= C)
  T <- max(1.5, ceiling(2 * min(T, C)) / 2)
  nr <- min(sample(1:3, 1, prob = c(0.4, 0.35, 0.25)), 2 * T - 1)
  cuts <- sort(sample(seq(0.5, T - 0.5, by = 0.5), nr - 1))
  start <- c(0, cuts)
  stop <- c(cuts, T)
  blk <- sample(c(1, 2, 3), 1, prob = c(0.45, 0.4, 0.15))
  b <- rep(blk, nr)
  ev <- c(rep(0, nr - 1), ev_last)
  ev[b == 3] <- 0
  x1 <- round(rnorm(nr) + 0.8 * ev, 2)
  for (r in 1:nr)
    tok <- rbind(tok, c(i, format(start[r]), format(stop[r]), ev[r], ev[r], b[r], format(x1[r]), x2, format(x3)))
}
# a subject whose last record lies in another block
multi <- tok[duplicated(tok[, 1]) & tok[, 6] == "1", 1][1]
last <- max(which(tok[, 1] == multi))
tok[last, 6] <- "2"
# one record with two events (column 5 only), in block 2
k <- which(tok[, 6] == "2" & tok[, 4] == "1")[2]
tok[k, 5] <- "2"
sep <- rep(" ", nrow(tok))
sep[seq(3, nrow(tok), by = 7)] <- ","
df <- data_file(tok, sep)

run <- list(data = "basic.dat", print = "basic.out", est = "basic.est", haz = "basic.haz",
            limits = c(200, 100, 12, 4), D = df$D, data_text = df$text,
            models = list(
  model("NULL MODEL BY BLOCK, ONE RECORD WITH TWO EVENTS", MISCOD = 0, IPRNTH = 1, IOUTH = 1,
        ITIN = 2, ITOUT = 3, IEVENT = 5, ID = 1, IBLOCK = 6),
  model("ONE TIME-DEPENDENT COVARIATE, SUBJECTS AS PSUS", ICOVB = 2, ICORRB = 1, IOUTH = 1, IOUTE = 1,
        ITIN = 2, ITOUT = 3, IEVENT = 4, ID = 1, IBLOCK = 6, cov = list(list(ix = 7, name = "X1"))),
  model("TWO COVARIATES FROM GIVEN STARTING VALUES, ITERATIONS LISTED", INIT = 1, ITRPRT = -1, MAXITR = 10,
        EPSLON = "1.0E-6", ITIN = 2, ITOUT = 3, IEVENT = 4, ID = 1,
        cov = list(list(ix = 8, name = "GROUP", beta = "0.5"), list(ix = 9, name = "SCORE", beta = "-0.25")),
        tests = list(2L))
))
make_case(run)
