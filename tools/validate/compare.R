# Compares coxsurvey's outputs with the reference values.
#
#   Rscript tools/validate/compare.R OUTDIR [case ...]
#
# OUTDIR/<case>/ holds the print, estimates and hazard files of a run on
# tests/reference/<case>/<case>.par. Prints, in Markdown, every value outside
# the tolerance and a table, quantity by data set, of the largest relative
# difference of the printed values and, where it is not 0, the largest
# relative difference beyond the printed digits (the figure the tolerance
# 1e-7 applies to). Exits with
# status 1 when a value is outside the tolerance or missing.

args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", args[grep("^--file=", args)])))
source(file.path(here, "outputs.R"))
ca <- case_args(here, "compare.R")
root <- ca$root
outdir <- ca$outdir
cases <- ca$cases

results <- list()
bad <- 0
for (cs in cases) {
    ref <- read_reference(file.path(root, cs, Sys.getenv("COXSURVEY_REFERENCE", "reference.txt")))
    got <- read_outputs(file.path(outdir, cs), cs)
    r <- compare_case(ref, got)
    r$quantity <- vapply(r$key, quantity, "")
    results[[cs]] <- r
    nb <- sum(!r$ok)
    bad <- bad + nb
    cat(sprintf("%-8s %5d values compared, %d outside the tolerance\n", cs, nrow(r), nb))
    if (nb) {
        show <- head(r[!r$ok, c("key", "ref", "printed", "rel")], 30)
        for (k in seq_len(nrow(show)))
            cat(sprintf("    %-28s reference %-24s printed %-16s rel. diff %s\n", show$key[k],
                        if (is.na(show$ref[k])) "none" else format(show$ref[k], digits = 15),
                        if (is.na(show$printed[k])) "nothing" else show$printed[k],
                        format(show$rel[k], digits = 3)))
    }
}

fmt <- function(x) ifelse(x == 0, "0", sprintf("%.1e", x))
qs <- unique(unlist(lapply(results, function(r) r$quantity)))
cat("\nLargest relative difference of the printed values, with the largest relative difference",
    "\nbeyond the printed digits in brackets where that is not 0:\n\n")
cat("| quantity | values |", paste(names(results), collapse = " | "), "|\n")
cat("|---|---:|", paste(rep("---:", length(results)), collapse = "|"), "|\n", sep = "")
for (q in qs) {
    n <- sum(vapply(results, function(r) sum(r$quantity == q), 0))
    cells <- vapply(results, function(r) {
        sel <- r$quantity == q
        if (!any(sel)) return("")
        if (anyNA(r$rel[sel])) return("missing")
        e <- max(r$excess[sel])
        paste0(fmt(max(r$rel[sel])), if (e > 0) sprintf(" [%s]", fmt(e)) else "")
    }, "")
    cat("|", q, "|", n, "|", paste(cells, collapse = " | "), "|\n")
}
all <- do.call(rbind, results)
cat(sprintf("\n%d values; largest relative difference beyond the printed digits: %s\n",
            nrow(all), fmt(max(all$excess, na.rm = TRUE))))
quit(status = if (bad > 0) 1 else 0)
