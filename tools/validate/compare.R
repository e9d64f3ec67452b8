# Compares coxsurvey's outputs with the reference values.
#
#   Rscript tools/validate/compare.R OUTDIR [case ...]
#
# OUTDIR/<case>/ holds the print, estimates and hazard files of a run on
# tests/reference/<case>/<case>.par. Prints, in Markdown, every value outside
# the tolerance and two tables, quantity by data set: the largest relative
# difference beyond the printed digits (the figure the tolerance 1e-7
# applies to) and the largest relative difference as printed. Exits with
# status 1 when a value is outside the tolerance or missing.

args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", args[grep("^--file=", args)])))
source(file.path(here, "outputs.R"))
root <- normalizePath(file.path(here, "..", "..", "tests", "reference"))

a <- commandArgs(trailingOnly = TRUE)
if (!length(a)) stop("usage: compare.R OUTDIR [case ...]")
outdir <- a[1]
cases <- if (length(a) > 1) a[-1] else
    basename(dirname(list.files(root, pattern = "^reference\\.txt$", recursive = TRUE, full.names = TRUE)))
cases <- cases[file.exists(file.path(root, cases, paste0(cases, ".par")))]

results <- list()
bad <- 0
for (cs in cases) {
    ref <- read_reference(file.path(root, cs, "reference.txt"))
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

fmt <- function(x) ifelse(is.na(x), "", ifelse(x == 0, "0", sprintf("%.1e", x)))
table_of <- function(field, title) {
    qs <- unique(unlist(lapply(results, function(r) r$quantity)))
    cat("\n", title, "\n\n", sep = "")
    cat("| quantity | values |", paste(names(results), collapse = " | "), "|\n")
    cat("|---|---:|", paste(rep("---:", length(results)), collapse = "|"), "|\n", sep = "")
    for (q in qs) {
        n <- sum(vapply(results, function(r) sum(r$quantity == q), 0))
        cells <- vapply(results, function(r) {
            v <- r[[field]][r$quantity == q]
            if (!length(v)) "" else if (anyNA(v)) "missing" else fmt(max(v))
        }, "")
        cat("|", q, "|", n, "|", paste(cells, collapse = " | "), "|\n")
    }
}
table_of("excess", "Largest relative difference beyond the printed digits:")
table_of("rel", "Largest relative difference of the printed values:")
quit(status = if (bad > 0) 1 else 0)
