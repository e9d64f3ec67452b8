# Reference values of the replicate variances under --ties=efron, on the
# cases of make_variance.R (its data and parameter files, as written there):
# the full-sample fit and every replicate fit by coxph(..., ties = "efron",
# weights = <replicate weights>, control = coxph.control(eps = 1e-14), init =
# <full-sample estimate>), and svrVar over the replicate estimates, for the
# replicate variants (built jackknife, supplied JK1, JKn, BRR, Fay and
# bootstrap). Writes variants_efron.txt and reference_efron.txt beside
# itself, in the layouts of variants.txt and reference.txt; the runs add
# --ties=efron to the options given there.
#
#   Rscript tests/reference/variance/make_variance_efron.R

args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", args[grep("^--file=", args)])))
ties_method <- "efron"
variance_main <- FALSE
source(file.path(here, "make_variance.R"))

replicate_variants <- c("jk_built", "jk_built_fpc", "jk_built_certainty", "jk1_supplied", "jkn_supplied",
                        "brr_supplied", "fay_supplied", "boot_supplied", "boot_mse")
variants <- character(0)
values <- list()
for (case in list(case_heart(), case_cgd(), case_pbcseq(), case_bladder())) {
    r <- make_variance_case(case, write = FALSE, only = replicate_variants)
    variants <- c(variants, r$variants)
    values <- c(values, r$values)
    cat(sprintf("%-8s %d reference values\n", case$name, length(r$values)))
}
hdr <- c("# The replicate variances under Efron's ties against R: written by",
         "# tests/reference/variance/make_variance_efron.R",
         sprintf("# with %s, survival %s and survey %s.", R.version.string, packageVersion("survival"),
                 packageVersion("survey")))
writeLines(c(hdr, "# case variant options (run with --ties=efron)", unname(variants)),
           file.path(here, "variants_efron.txt"))
writeLines(c(hdr, "# case variant model quantity [covariate] value",
             sprintf("%s %.17g", names(values), unlist(values))), file.path(here, "reference_efron.txt"))
