# Expected values of the plotter's smooth (tests/plot_test.cpp,
# PlotPh.TheSmoothIsTheNaturalSplineFitOfR): a least-squares natural cubic
# spline with knots at the range and the thirds of x, as R's ns() spans it,
# its fitted values and their standard errors at chosen points.
library(splines)
x <- c(0.02, 0.05, 0.05, 0.11, 0.16, 0.2, 0.26, 0.31, 0.37, 0.42, 0.5, 0.55, 0.61, 0.7, 0.78, 0.85, 0.9, 0.97)
y <- sin(6 * x) + c(0.3, -0.2, 0.1, 0, -0.4, 0.25, 0.1, -0.15, 0.2, -0.3, 0.05, 0.35, -0.1, 0, 0.15, -0.25, 0.1, -0.05)
k <- quantile(x, c(1/3, 2/3))
fit <- lm(y ~ ns(x, knots = k, Boundary.knots = range(x)))
at <- c(0.02, 0.3, 0.6, 0.97)
p <- predict(fit, data.frame(x = at), se.fit = TRUE)
cat(sprintf("%.15g", p$fit), "\n")
cat(sprintf("%.15g", p$se.fit), "\n")
