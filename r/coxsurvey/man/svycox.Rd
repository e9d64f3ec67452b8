\name{svycox}
\alias{svycox}
\title{Design-based Cox model fitted by the coxsurvey program}
\description{
Fits a proportional-hazards model with Breslow's ties to the records of a
survey design: the package writes the design's records and a parameter file
into a temporary directory, runs the \code{coxsurvey} program, reads its JSON
results file and removes the directory.
}
\usage{
svycox(formula, design, ties = "breslow", method = "auto", threads = NULL,
       eps = NULL, iter.max = 50, init = NULL, na.action = na.omit,
       residuals = FALSE, results = NULL, hazard = NULL, ...)
}
\arguments{
\item{formula}{\code{Surv(time, event) ~ terms} or \code{Surv(start, stop, event) ~ terms}.
  The event must be 0/1 or logical. Numeric covariates, factors and interactions
  are expanded by \code{model.matrix} (the names are R's); \code{strata(v)}
  gives each level of \code{v} its own baseline hazard (a block of the program).}
\item{design}{a \code{svydesign()} object (ids, strata, weights, \code{fpc},
  \code{nest}), a \code{subset()} of one (the domain, with the whole design's PSUs
  kept), or a \code{svrepdesign()} / \code{as.svrepdesign()} object (its replicate
  weights, type, scale, rscales and mse are passed on). \code{options(survey.lonely.psu)}
  is honoured. Refused: calibrated, raked or post-stratified designs, pps designs,
  multi-stage variances, two-phase designs, designs without weights.}
\item{ties}{\code{"breslow"}, or \code{"efron"}, passed on as \code{--ties=efron}
  when the program's \code{--help} lists \code{--ties} and refused otherwise.}
\item{method}{the program's \code{--method}: \code{"auto"}, \code{"exact"} or \code{"fast"}.}
\item{threads}{the program's \code{--threads} (default: every core); results do not depend on it.}
\item{eps}{the convergence tolerance on the score and the Newton step; by default
  \code{max(1e-9, 2e-14 * n)} for \code{n} records in the fit.}
\item{iter.max}{the most Newton-Raphson iterations.}
\item{init}{starting coefficients, one per column of the model matrix (default: 0).}
\item{na.action}{\code{na.omit} or \code{na.exclude}. Records with missing values
  are left out of the fit either way; under \code{na.exclude} the residuals and
  the predictions for the fit's records keep a row of \code{NA} for every
  record of the design outside the fit, as R's \code{naresid} does.}
\item{residuals}{\code{TRUE}: the fit's run also writes the residuals and the
  proportional-hazards test (\code{--residuals}, \code{--ph-test=km}), which
  \code{\link{residuals.svycox}} and \code{\link{svycox_zph}} then take
  without running the program again.}
\item{results}{a file name: the program's JSON results file of the fit is kept
  there (never over an existing file), for \code{coxsurvey-plot}. Its covariates
  are named \code{X1}, \code{X2}, ... in the order of \code{coef(fit)}:
  \code{\link{coxsurvey_labels}} writes the labels file that gives them their names.}
\item{hazard}{a file name: the program's cumulative hazard file (\code{IOUTH} = 1)
  is kept there, for \code{coxsurvey-plot}'s hazard curves.}
\item{...}{not used (an error when given).}
}
\details{
Records with a missing value in the times, the event, a covariate or a
\code{strata()} variable are left out, with a warning that counts them, as
\code{na.action = na.omit}. Each record is a subject of its own; the
program's notes and warnings (standard error) become R warnings, a failed run
an R error with the program's text.

The coefficients, the design-based covariance, the intervals and the Wald
tests are those of \code{svycoxph(..., method = "breslow")} on the same
design. The classical covariance (\code{vcov(fit, type = "classical")}) and
the likelihood-ratio test are the program's: it scales the weights to average
1 over the records of the fit, while \code{svycoxph} scales them to average 1
over all the design's records (records with missing values included), so
these differ by the ratio of the two means when records are left out.

The program's Newton-Raphson takes full steps (no step halving). When, from
0, its steps overshoot (an overflow of the exponential, or no convergence
within \code{iter.max}), \code{svycox} runs the program once more from the
estimate of \code{survival::coxph} on the same records and weights, which
halves its steps where they overshoot; the program then confirms it in one
or two iterations. With \code{init} given the program runs from it alone.

The residuals (\code{\link{residuals.svycox}}), the test of proportional
hazards (\code{\link{svycox_zph}}) and the curves with design-based standard
errors (\code{\link{predict.svycox}}) run the program once more on the
records of the design kept in the fit, from the fit's starting values, which
gives the same coefficients to the bit (checked: a design whose data have
changed since the fit is refused); the residuals and the test are kept with
the fit after their first run. Without them, and without \code{residuals},
\code{results} and \code{hazard}, the fit costs what it did before they existed.

The program is found by \code{\link{coxsurvey_program}}.
}
\value{An object of class \code{svycox}: see \code{\link{svycox-methods}}.}
\seealso{\code{\link{svycox-methods}}, \code{\link{cumhaz}}, \code{\link{residuals.svycox}},
  \code{\link{predict.svycox}}, \code{\link{svycox_zph}}, \code{\link[survey]{svycoxph}}}
\examples{
if (!inherits(try(coxsurvey_program(), silent = TRUE), "try-error")) {
  library(survey)
  heart <- survival::heart
  heart$wt <- 1 + (heart$id \%\% 4) / 2
  des <- svydesign(ids = ~id, weights = ~wt, data = heart)
  fit <- svycox(Surv(start, stop, event) ~ age + transplant + surgery, des)
  summary(fit)
  exp(confint(fit))
}
}
