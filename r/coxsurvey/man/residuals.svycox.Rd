\name{residuals.svycox}
\alias{residuals.svycox}
\title{Residuals of a svycox fit}
\description{
The martingale, deviance, score, Schoenfeld, dfbeta, dfbetas and scaled
Schoenfeld residuals of a \code{\link{svycox}} fit, as the program writes them
with \code{--residuals} and \code{--ph-test}: those of
\code{residuals.coxph} for the weighted fit on the same records.
}
\usage{
\method{residuals}{svycox}(object, type = c("martingale", "deviance", "score",
          "schoenfeld", "dfbeta", "dfbetas", "scaledsch"),
          collapse = FALSE, weighted = (type \%in\% c("dfbeta", "dfbetas")), ...)
}
\arguments{
\item{object}{a \code{svycox} fit.}
\item{type}{the kind of residual.}
\item{collapse}{\code{FALSE}, or the groups to sum the residuals over (a subject
  identifier, for example): a vector with one value per record of the design
  (or per record of the fit), or a one-sided formula such as \code{~id}
  evaluated in the design's variables.}
\item{weighted}{multiply by the weights of the fit; by default only dfbeta and
  dfbetas are weighted, as in \code{residuals.coxph}.}
\item{...}{not used.}
}
\details{
The definitions are R's \code{residuals.coxph(fit, type = ...)} for
\code{coxph(Surv(...) ~ ... + strata(...), weights = w, ties = ...)} on the
records of the fit, with \code{w} the design's weights scaled to average 1
over those records (the program's scale, the same for every record). So the
weighted score residuals summed by PSU are what the design-based variance
totals, and the weighted dfbeta summed by PSU what it sums into the robust
covariance.

The martingale, deviance, score, dfbeta and dfbetas residuals have one row
per record of the fit in the order of the design's data, named by its row
names (under \code{na.action = na.exclude} one row per record of the design,
\code{NA} outside the fit); with \code{collapse} one row per group, sorted.
The deviance of a group is formed from its summed martingale residual and
events, as R does. The Schoenfeld and scaled Schoenfeld residuals have one
row per event, ordered by block (\code{strata()}) and time, the event times
as row names and the counts per block in the attribute \code{"strata"}, as
\code{residuals.coxph} gives them. The columns are named by the
coefficients.

The first call runs the program again on the design's records (about the
time of the fit); the residuals are kept with the fit for the later calls.
}
\value{A vector (martingale, deviance) or a matrix.}
\seealso{\code{\link{svycox}}, \code{\link{svycox_zph}}, \code{\link[survival]{residuals.coxph}}}
\examples{
if (!inherits(try(coxsurvey_program(), silent = TRUE), "try-error")) {
  library(survey)
  heart <- survival::heart
  heart$wt <- 1 + (heart$id \%\% 4) / 2
  des <- svydesign(ids = ~id, weights = ~wt, data = heart)
  fit <- svycox(Surv(start, stop, event) ~ age + transplant + surgery, des)
  summary(residuals(fit, type = "deviance"))
  head(residuals(fit, type = "dfbeta", collapse = ~id))
  head(residuals(fit, type = "schoenfeld"))
}
}
