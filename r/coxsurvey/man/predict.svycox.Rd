\name{predict.svycox}
\alias{predict.svycox}
\title{Predictions and adjusted survival curves from a svycox fit}
\description{
The linear predictor, relative risk, expected events and survival of records,
computed in R from the coefficients and the baseline hazard; and the adjusted
survival curves of covariate profiles with design-based standard errors and
95\% intervals, from the program's \code{--predict}.
}
\usage{
\method{predict}{svycox}(object, newdata, type = c("lp", "risk", "expected",
        "survival", "curve"), se.fit = FALSE, se = se.fit,
        ci = c("loglog", "log", "plain"), results = NULL, labels = NULL, ...)
}
\arguments{
\item{object}{a \code{\link{svycox}} fit.}
\item{newdata}{a data frame with the model's covariates (and, for
  \code{"expected"} and \code{"survival"}, its times and \code{strata()}
  variables). Without it, the records of the fit.}
\item{type}{\code{"lp"}: x'b, not centred (\code{predict.coxph}'s
  \code{reference = "zero"}); \code{"risk"}: exp(x'b); \code{"expected"}: the
  expected number of events over each record's interval, exp(x'b) times the
  increase of its block's baseline hazard; \code{"survival"}: exp(-expected);
  \code{"curve"}: the survival curve S(t | x) = exp(-H(t) exp(x'b)) of each row
  of \code{newdata} at every event time, in the row's block when
  \code{newdata} has the \code{strata()} variables, in every block when not.}
\item{se.fit, se}{standard errors: for \code{"lp"} and \code{"risk"} from the
  design-based covariance of the coefficients; for \code{"curve"} the
  program's design-based standard error of the survival, with the intervals.}
\item{ci}{the scale of the curves' 95\% intervals: log(-log), log or plain.}
\item{results}{a file name: the program's JSON results file with the curves
  is kept there, for \code{coxsurvey-plot --survival} (the program is run even
  when \code{se = FALSE}).}
\item{labels}{the curves' labels, one per row of \code{newdata} (default: its
  row names); they name the profiles in the results file.}
\item{...}{not used.}
}
\details{
New data are refused with a message that names what is wrong: a covariate
column that is missing, a factor level the fit does not have, a stratum that
is not a block of the fit, or (for curves) missing values. Factors take the
levels and contrasts of the fit.

The survival values are those of \code{survfit.coxph(fit, newdata)} for the
weighted \code{coxph} fit on the same records (under Efron's ties its
default, Efron's form). Without \code{se} they are computed in R from the
fit's baseline hazard; with it the program is run again with
\code{--predict}. The standard errors are the linearised design-based ones
of the program (user guide, section 17.3), not those of
\code{predict(svycoxph_fit, type = "curve")}.
}
\value{
For \code{"lp"}, \code{"risk"}, \code{"expected"} and \code{"survival"} a named
vector, or with \code{se.fit} a list of \code{fit} and \code{se.fit}. For
\code{"curve"} a data frame in long form: \code{profile} (the label),
\code{strata} (with blocks), \code{time}, \code{surv}, and with \code{se}
\code{std.err}, \code{lower} and \code{upper}, the interval's scale in the
attribute \code{"ci"}.
}
\seealso{\code{\link{svycox}}, \code{\link[survival]{survfit.coxph}}}
\examples{
if (!inherits(try(coxsurvey_program(), silent = TRUE), "try-error")) {
  library(survey)
  heart <- survival::heart
  heart$wt <- 1 + (heart$id \%\% 4) / 2
  des <- svydesign(ids = ~id, weights = ~wt, data = heart)
  fit <- svycox(Surv(start, stop, event) ~ age + transplant + surgery, des)
  head(predict(fit, type = "risk"))
  profiles <- data.frame(age = c(-10, 5), transplant = factor(c(0, 1)), surgery = 0,
                         row.names = c("younger, no transplant", "older, transplant"))
  cu <- predict(fit, profiles, type = "curve", se = TRUE)
  head(cu)
}
}
