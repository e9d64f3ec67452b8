\name{coxsurvey_program}
\alias{coxsurvey_program}
\title{The coxsurvey program the package runs}
\description{
Finds the program: \code{getOption("coxsurvey.program")}, then the environment
variable \code{COXSURVEY}, then \code{coxsurvey} on the PATH. After
\code{scripts/test} or \code{scripts/run} of the repository the program is
\code{build/coxsurvey}: \code{Sys.setenv(COXSURVEY = "/path/to/build/coxsurvey")}
or \code{export COXSURVEY=/path/to/build/coxsurvey} before starting R.
}
\usage{coxsurvey_program()}
\value{The program's full path; an error saying how to name it when none is found.}
\examples{
try(coxsurvey_program())
}
