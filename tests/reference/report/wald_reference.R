# Wald tests at full precision for the WALD tests: chi-square b' V^-1 b, its
# upper-tail p-value, the adjusted F = X2 (d - n + 1) / (n d) and its p-value.
# Run from this folder: Rscript wald_reference.R  (writes wald_values.txt)
out <- file("wald_values.txt", "w")
put <- function(key, value) cat(key, " ", sprintf("%.17g", value), "\n", sep = "", file = out)
case <- function(key, b, v, d) {
  n <- length(b)
  x2 <- drop(t(b) %*% solve(v) %*% b)
  put(paste0(key, ".x2"), x2)
  put(paste0(key, ".p"), pchisq(x2, n, lower.tail = FALSE))
  if (d - n + 1 > 0 && d > 0) {
    f <- x2 * (d - n + 1) / (n * d)
    put(paste0(key, ".f"), f)
    put(paste0(key, ".pf"), pf(f, n, d - n + 1, lower.tail = FALSE))
  }
}
# three correlated coefficients, 12 design degrees of freedom
v3 <- matrix(c(0.50, 0.10, -0.05,
               0.10, 0.40, 0.08,
               -0.05, 0.08, 0.30), 3, 3)
case("three", c(0.8, -0.6, 0.35), v3, 12)
# one coefficient: X2 = b^2 / v and F = X2
case("one", 0.7, matrix(0.2), 7)
close(out)
