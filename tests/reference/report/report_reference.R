# Expected numbers of the results-report tests, from the inputs that the tests
# set up: likelihood-ratio and Wald tests, standard errors, Z and T statistics
# and their p-values, by R's own linear algebra and distribution functions.
# Each value is written already formatted for its field (F20.8 -> %20.8f,
# 1P E11.3 -> %11.3E, F16.8 -> %16.8f, 1P E16.3 -> %16.3E).
# Run from this folder: Rscript report_reference.R  (writes report_values.txt)
out <- file("report_values.txt", "w")
put <- function(key, value) cat(key, " ", value, "\n", sep = "", file = out)
f20 <- function(x) sprintf("%20.8f", x)
e11 <- function(x) sprintf("%11.3E", x)
f16 <- function(x) sprintf("%16.8f", x)
e16 <- function(x) sprintf("%16.3E", x)

# -2 log likelihoods and the likelihood-ratio test with p degrees of freedom
lr <- function(key, xlogl0, xlogl, p) {
  ratio <- 2 * (xlogl - xlogl0)
  pv <- if (p >= 1 && ratio > 0) pchisq(ratio, p, lower.tail = FALSE) else 1
  put(paste0(key, ".null"), f20(-2 * xlogl0))
  put(paste0(key, ".fitted"), f20(-2 * xlogl))
  put(paste0(key, ".ratio"), f20(ratio))
  put(paste0(key, ".ratio.p"), e11(pv))
}

# Wald chi-square of b against v, and the adjusted F with d design degrees of freedom
wald <- function(key, b, v, d = NA) {
  x2 <- drop(t(b) %*% solve(v) %*% b)
  put(paste0(key, ".x2"), f20(x2))
  put(paste0(key, ".p"), e11(pchisq(x2, length(b), lower.tail = FALSE)))
  if (!is.na(d)) {
    n <- length(b)
    f <- x2 * (d - n + 1) / (n * d)
    put(paste0(key, ".f"), f20(f))
    put(paste0(key, ".pf"), e11(pf(f, n, d - n + 1, lower.tail = FALSE)))
  }
}

# Coefficient rows: estimate, standard errors, Z, T and the two-sided p-values
rows <- function(key, b, v, rv = NULL, d = NA) {
  for (i in seq_along(b)) {
    sec <- sign(v[i, i]) * sqrt(abs(v[i, i]))
    z <- if (sec > 0) b[i] / sec else 0
    k <- paste0(key, ".row", i)
    put(paste0(k, ".b"), f16(b[i]))
    put(paste0(k, ".sec"), f16(sec))
    put(paste0(k, ".z"), f16(z))
    put(paste0(k, ".pz"), e16(2 * pnorm(abs(z), lower.tail = FALSE)))
    if (!is.null(rv)) {
      ser <- sign(rv[i, i]) * sqrt(abs(rv[i, i]))
      tt <- if (ser > 0) b[i] / ser else 0
      pt2 <- if (d > 0) 2 * pt(abs(tt), d, lower.tail = FALSE) else 1
      put(paste0(k, ".ser"), f16(ser))
      put(paste0(k, ".t"), f16(tt))
      put(paste0(k, ".pt"), e16(pt2))
    }
  }
}

# One covariate: b 0.5, classical variance 0.04, robust 0.0625, 10 design df
b <- 0.5; v <- matrix(0.04); rv <- matrix(0.0625)
lr("one", -20, -17.5, 1)
wald("one.c", b, v)
wald("one.r", b, rv, 10)
rows("one", b, v, rv, 10)

# Twelve covariates with one correlated pair, two subset tests (2, 1) and 12..1
b <- c(0.5, -0.25, 1, 0.125, -1.5, 0.75, 0.2, -0.4, 0.3, 0.6, -0.8, 0.05)
v <- diag(0.25, 12); v[1, 2] <- v[2, 1] <- 0.05; v[2, 2] <- 0.16
rv <- diag(0.36, 12); rv[1, 2] <- rv[2, 1] <- -0.06; rv[2, 2] <- 0.25
lr("full", -101.25, -88.5, 12)
wald("full.c", b, v)
wald("full.r", b, rv, 30)
rows("full", b, v, rv, 30)
s1 <- c(2, 1)
wald("full.t1.c", b[s1], v[s1, s1])
wald("full.t1.r", b[s1], rv[s1, s1], 30)
s2 <- 12:1
wald("full.t2.c", b[s2], v[s2, s2])
wald("full.t2.r", b[s2], rv[s2, s2], 30)

# Iteration listing: two covariates, short rows
b <- c(0.4, -1.2); v <- diag(c(0.16, 0.09))
lr("iter", -30, -28.75, 2)
rows("iter", b, v)

# Singular information: variances 0.09, 0 and -0.04 as the failed step left them
b <- c(0.3, 1, 0.5); v <- diag(c(0.09, 0, -0.04))
lr("sing", -15, -14, 3)
rows("sing", b, v)

# Design error: robust covariance all zero, 5 design df
b <- c(1, -0.5); v <- diag(c(0.25, 1)); rv <- matrix(0, 2, 2)
lr("dsgn", -40, -37.875, 2)
wald("dsgn.c", b, v)
rows("dsgn", b, v, rv, 5)

# No design degrees of freedom
b <- c(0.5, 1); v <- diag(c(0.25, 0.25)); rv <- diag(c(1, 4))
lr("df0", -9, -6.5, 2)
wald("df0.c", b, v)
wald("df0.r", b, rv)
rows("df0", b, v, rv, 0)
close(out)
