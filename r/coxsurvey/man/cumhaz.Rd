\name{cumhaz}
\alias{cumhaz}
\title{Cumulative baseline hazards of a svycox fit, by block}
\description{
The weighted Breslow cumulative baseline hazard at covariates 0, one curve per
\code{strata()} block, as \code{survival::basehaz(fit, centered = FALSE)} gives it,
with the weighted Nelson-Aalen (null) hazard and the weighted numbers at risk
and of events beside it.
}
\usage{cumhaz(fit, centered = FALSE)}
\arguments{
\item{fit}{a \code{\link{svycox}} fit.}
\item{centered}{only \code{FALSE}: the hazard is at covariates 0.}
}
\value{A data frame with \code{hazard}, \code{time}, \code{strata} (when the
model has blocks), \code{null_hazard}, \code{n.risk} and \code{n.event}, at the
first time of each block, every event time and its last time.}
\examples{
if (!inherits(try(coxsurvey_program(), silent = TRUE), "try-error")) {
  library(survey)
  heart <- survival::heart
  heart$wt <- 1 + (heart$id \%\% 4) / 2
  des <- svydesign(ids = ~id, weights = ~wt, data = heart)
  fit <- svycox(Surv(start, stop, event) ~ age + transplant + strata(surgery), des)
  head(cumhaz(fit))
}
}
