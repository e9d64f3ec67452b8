\name{coxsurvey_labels}
\alias{coxsurvey_labels}
\title{The labels file of coxsurvey-plot for a svycox fit}
\description{
Writes the labels file that \code{coxsurvey-plot --labels=} reads: the
program's covariate names (\code{X1}, \code{X2}, ..., in the order of
\code{coef(fit)}) given the coefficients' names, and the blocks
(\code{strata()} levels) theirs.
}
\usage{
coxsurvey_labels(fit, file, labels = NULL)
}
\arguments{
\item{fit}{a \code{\link{svycox}} fit.}
\item{file}{the file to create (never over an existing one).}
\item{labels}{labels of one's own for some coefficients or blocks: a character
  vector named by the coefficients' names or the blocks' levels; the others
  keep theirs.}
}
\value{\code{file}, invisibly.}
\seealso{\code{\link{svycox}} (\code{results =}, \code{hazard =}), the user guide's section 14}
\examples{
if (!inherits(try(coxsurvey_program(), silent = TRUE), "try-error")) {
  library(survey)
  heart <- survival::heart
  heart$wt <- 1 + (heart$id \%\% 4) / 2
  des <- svydesign(ids = ~id, weights = ~wt, data = heart)
  out <- tempfile()
  fit <- svycox(Surv(start, stop, event) ~ age + transplant + strata(surgery), des,
                results = paste0(out, ".json"))
  coxsurvey_labels(fit, paste0(out, ".labels"), labels = c(transplant1 = "transplant"))
  readLines(paste0(out, ".labels"))
  # then: coxsurvey-plot --labels=OUT.labels OUT.json -o forest.png
}
}
