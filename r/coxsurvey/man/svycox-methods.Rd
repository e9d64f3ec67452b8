\name{svycox-methods}
\alias{svycox-methods}
\alias{coef.svycox}
\alias{vcov.svycox}
\alias{confint.svycox}
\alias{logLik.svycox}
\alias{nobs.svycox}
\alias{degf.svycox}
\alias{print.svycox}
\alias{summary.svycox}
\alias{print.summary.svycox}
\alias{tidy.svycox}
\alias{glance.svycox}
\alias{degf}
\title{Methods for svycox fits}
\description{
The coefficients, covariances, intervals, likelihood, counts and tests of a
\code{\link{svycox}} fit. \code{tidy()} and \code{glance()} are registered for
the generics of the \pkg{generics} package (used by \pkg{broom}) when it is loaded.
}
\usage{
\method{coef}{svycox}(object, ...)
\method{vcov}{svycox}(object, type = c("design", "classical"), ...)
\method{confint}{svycox}(object, parm, level = 0.95, ...)
\method{logLik}{svycox}(object, ...)
\method{nobs}{svycox}(object, ...)
\method{degf}{svycox}(design, ...)
\method{summary}{svycox}(object, conf.int = 0.95, ...)
\method{print}{svycox}(x, digits = max(1L, getOption("digits") - 3L), ...)
\method{print}{summary.svycox}(x, digits = max(getOption("digits") - 3L, 3L),
      signif.stars = getOption("show.signif.stars"), ...)
tidy.svycox(x, exponentiate = FALSE, conf.int = FALSE, conf.level = 0.95, ...)
glance.svycox(x, ...)
}
\arguments{
\item{object, x, design}{a \code{svycox} fit.}
\item{type}{\code{"design"}: the design-based covariance; \code{"classical"}: the inverse information.}
\item{parm}{coefficients, by name or number.}
\item{level, conf.int, conf.level}{the confidence level.}
\item{digits, signif.stars}{as in \code{printCoefmat}.}
\item{exponentiate}{hazard ratios instead of coefficients.}
\item{...}{not used.}
}
\details{
\code{confint} gives intervals on the coefficient scale, with Student's t on
the design degrees of freedom (\code{degf}): \code{exp(confint(fit))} gives the
hazard ratios' intervals. \code{summary} is laid out as R's
\code{summary.svycoxph}: the design, the call, the counts, the coefficient
table (classical and robust standard errors, t on the design degrees of
freedom), the hazard ratios with their intervals, then the likelihood-ratio
test, the design-based Wald test and the design-adjusted F test.
\code{logLik} is the log partial likelihood on the program's weight scale.
\code{nobs} is the number of records in the fit. \code{degf} is re-exported
from \pkg{survey}.
}
\examples{
if (!inherits(try(coxsurvey_program(), silent = TRUE), "try-error")) {
  library(survey)
  pbc <- survival::pbc
  pbc$wt <- 1 + pbc$id \%\% 3
  des <- svydesign(ids = ~1, weights = ~wt, data = pbc)
  fit <- svycox(Surv(time, status == 2) ~ log(bili) + albumin + edema, des)
  coef(fit)
  vcov(fit)
  vcov(fit, type = "classical")
  confint(fit)
  logLik(fit)
  nobs(fit)
  degf(fit)
  fit
}
}
