# Case "trouble": numerical trouble that the run survives. Model 1: a covariate
# identically 0 (singular information: the report alone, no estimates, no
# hazard). Model 2: stopped after MAXITR = 2 iterations. Model 3: a stratum with
# a single PSU (design error). Model 4: the subpopulation lies in one PSU per
# stratum (no design degrees of freedom). The header names no estimates or
# hazard file, so the records go to FOR020 and FOR021. Writes run.par,
# trouble.dat and expected/. Run: Rscript make.R
a <- commandArgs(trailingOnly = FALSE)
source(file.path(dirname(normalizePath(sub("^--file=", "", a[grepl("^--file=", a)]))), "..", "lib", "run.R"))

set.seed(5150)
tok <- NULL
id <- 0
for (h in 1:4) for (g in 1:3) {
  for (s in 1:(if (g == 1) 9 else 5)) {
    id <- id + 1
    x2 <- round(rnorm(1), 2)
    x1c <- rbinom(1, 1, 0.5)
    T <- rexp(1, 0.1 * exp(0.7 * x1c - 0.5 * x2))
    C <- runif(1, 6, 18)
    ev_last <- as.integer(T <= C)
    T <- max(1, ceiling(4 * min(T, C)) / 4)
    nr <- if (T > 2 && runif(1) < 0.4) 2 else 1
    stop <- if (nr == 2) c(ceiling(2 * runif(1, 0.5, T - 0.5)) / 2, T) else T
    stop[1] <- min(stop[1], T - 0.25)
    if (nr == 1) stop <- T
    start <- c(0, stop[-nr])
    ev <- c(rep(0, nr - 1), ev_last)
    w <- round(runif(1, 1, 3), 1)
    blk <- 1 + (id %% 2)
    # stratum with a single PSU: the first PSU of stratum 4 gets its own
    strat_b <- if (h == 4 && g == 1) 5 else h
    sub <- as.integer(g == 1)
    for (r in 1:nr) {
      x1 <- if (r == nr) x1c else 1 - x1c  # time-dependent
      tok <- rbind(tok, c(id, h, g, format(w), blk, 0, format(start[r]), format(stop[r]), ev[r], x1,
                          format(x2), strat_b, sub))
    }
  }
}
df <- data_file(tok)

design <- list(ITIN = 7, ITOUT = 8, IEVENT = 9, ID = 1, IPSU = 3, IWGT = 4)
with_design <- function(...) do.call(model, c(list(...), design))
x12 <- list(list(ix = 10, name = "TREATED"), list(ix = 11, name = "AGE"))
run <- list(data = "trouble.dat", print = "trouble.out", est = "", haz = " ",
            limits = c(300, 200, 13, 2), D = df$D, data_text = df$text,
            models = list(
  with_design("A COVARIATE THAT IS ZERO THROUGHOUT", ICOVB = 1, ICORRB = 1, IPRNTH = 1, IOUTE = 1,
              ISTRAT = 2, cov = list(list(ix = 6, name = "ZERO"), x12[[1]]), tests = list(1:2)),
  with_design("STOPPED AFTER TWO ITERATIONS", IOUTE = 1, IOUTH = 1, MAXITR = 2, EPSLON = "1.0E-10",
              ISTRAT = 2, IBLOCK = 5, cov = x12),
  with_design("A STRATUM WITH ONE PSU", ICOVB = 1, ICORRB = 1, IOUTE = 1, ISTRAT = 12, cov = x12,
              tests = list(2L)),
  with_design("THE SUBPOPULATION IN ONE PSU PER STRATUM", IPRNTH = 1, IOUTE = 1, ISTRAT = 2, ISUBP = 13,
              cov = x12, tests = list(1:2, 2L))
))
make_case(run)
