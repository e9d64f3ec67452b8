# Lower-tail probabilities of the four distributions from R's pchisq, pf, pnorm
# and pt, for the distribution-function tests.
# Run from this folder: Rscript cdf_reference.R  (writes cdf_values.txt)
out <- file("cdf_values.txt", "w")
put <- function(kind, args, p) {
  cat(kind, sprintf("%.17g", args), sprintf("%.17g", p), "\n", file = out)
}
for (df in c(1, 2, 3, 5, 10, 12, 30, 100, 1000)) {
  for (x in c(1e-8, 0.001, 0.5, 1, 3.84, 6.25, 20, 75, 300)) put("chi", c(x, df), pchisq(x, df))
}
for (dfn in c(1, 2, 5, 12)) {
  for (dfd in c(1, 2, 9, 10, 40, 500)) {
    for (f in c(1e-6, 0.2, 1, 2.5, 4, 30, 1000)) put("f", c(f, dfn, dfd), pf(f, dfn, dfd))
  }
}
for (x in c(-40, -8.5, -3, -1.96, -0.5, 0, 1e-9, 0.25, 1, 1.644854, 2.5, 5, 8.2, 12, 40)) {
  put("nor", x, pnorm(x))
}
for (df in c(1, 2, 3, 9, 10, 30, 250, 5000)) {
  for (t in c(-50, -2, -0.3, 0, 0.7, 1, 2, 2.228, 4.5, 15, 200)) put("t", c(t, df), pt(t, df))
}
close(out)
