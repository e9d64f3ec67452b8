# Rebuilds the validation inputs and their reference values under
# tests/reference/<case>/: the data file <case>.dat, the parameter file
# <case>.par and reference.txt.
#
#   Rscript tools/validate/make_reference.R [case ...]
#
# With no case named, every case is rebuilt. With --ties=efron (before the
# cases) the data and parameter files are left as they are and the values of
# a fit with Efron's approximation go to reference_efron.txt beside them.

args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", args[grep("^--file=", args)])))
source(file.path(here, "common.R"))
source(file.path(here, "datasets.R"))
root <- normalizePath(file.path(here, "..", "..", "tests", "reference"), mustWork = FALSE)

want <- commandArgs(trailingOnly = TRUE)
if (length(want) && want[1] == "--ties=efron") {
    TIES <- "efron"
    want <- want[-1]
}
for (case in all_cases()) {
    if (length(want) && !(case$name %in% want)) next
    v <- make_case(case, root)
    cat(sprintf("%-8s %5d records, %d models, %5d reference values\n", case$name,
                nrow(case$data), length(case$models), length(v)))
}
