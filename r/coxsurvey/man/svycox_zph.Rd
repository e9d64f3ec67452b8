\name{svycox_zph}
\alias{svycox_zph}
\alias{print.svycox_zph}
\title{Test of proportional hazards for a svycox fit, classical and design-based}
\description{
For each covariate and globally, the score test of a coefficient that changes
with a transform of time, as the program computes it with \code{--ph-test}:
the classical test (\code{cox.zph}'s on the weighted fit) and the
design-based one (the efficient score totalled by PSU within strata, as a
Wald chi-square and an adjusted F with the design degrees of freedom).
}
\usage{
svycox_zph(fit, transform = c("km", "rank", "identity", "log"), results = NULL,
           residuals = NULL)
\method{print}{svycox_zph}(x, digits = max(getOption("digits") - 4L, 3L), ...)
}
\arguments{
\item{fit}{a \code{\link{svycox}} fit.}
\item{transform}{the transform of time g(t): \code{"km"}, 1 minus the
  Kaplan-Meier estimate just before t over the fit's records (the default);
  \code{"rank"}; \code{"identity"}; \code{"log"}; as in \code{cox.zph}.}
\item{results, residuals}{file names: the program's JSON results file (with the
  test) and its residuals file (with the scaled Schoenfeld residuals and
  \code{g_time}) are kept there, for \code{coxsurvey-plot --ph}.}
\item{x}{a \code{svycox_zph} object.}
\item{digits}{significant digits.}
\item{...}{not used.}
}
\details{
The classical test treats the weights as frequencies and the records as
independent: on clustered data its p-values are too small. Read the
design-based columns; the classical ones are there to compare with other
software. The design-based test is not made for a design with a stratum of
one PSU (\code{NA}).
}
\value{
An object of class \code{svycox_zph}: \code{table}, a matrix with a row per
covariate (its coefficient's name) and \code{GLOBAL}, and the columns
\code{chisq}, \code{df}, \code{p} (classical) and \code{chisq}, \code{F},
\code{df}, \code{ddf}, \code{p} (design-based); \code{x}, the transformed
times of the events; \code{time}, their times; \code{y}, their scaled
Schoenfeld residuals; \code{strata} (with blocks); \code{transform}. The
events are ordered by block and time. \code{print} lays the table out as
\code{cox.zph}'s, the two tests side by side.
}
\seealso{\code{\link{svycox}}, \code{\link[survival]{cox.zph}}}
\examples{
if (!inherits(try(coxsurvey_program(), silent = TRUE), "try-error")) {
  library(survey)
  pbc <- survival::pbc
  pbc$wt <- 1 + pbc$id \%\% 3
  pbc$psu <- 1 + pbc$id \%\% 20
  des <- svydesign(ids = ~psu, weights = ~wt, data = pbc)
  fit <- svycox(Surv(time, status == 2) ~ log(bili) + albumin + edema, des)
  svycox_zph(fit)
  svycox_zph(fit, transform = "rank")
}
}
