# Compares R's coefficients and robust standard errors (the values file of
# bench/r_fit.R) with one model's print file and estimates file:
#
#   Rscript bench/compare.R VALUES PRINT-FILE ESTIMATES-FILE
#
# Checked: the estimate and the robust standard error of the coefficient table
# (F16.8), and the coefficient and the robust variance of the estimates file
# (E15.8; R's variance is its standard error squared). A printed value agrees
# to its digits when it is within half a unit in its last digit of R's value;
# the script prints, per quantity, how many values do, the largest difference
# beyond that half unit relative to the value, and one line per value that
# does not agree. Exit status 0 either way: this is a report, not a test.

here <- function() {
  a <- commandArgs(trailingOnly = FALSE)
  dirname(normalizePath(sub("^--file=", "", a[grepl("^--file=", a)])))
}
source(file.path(here(), "..", "tools", "validate", "outputs.R"))

args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 3) stop("usage: Rscript compare.R VALUES PRINT-FILE ESTIMATES-FILE")
vals <- read.table(args[1], colClasses = c("character", "character", "integer", "character", "numeric", "numeric"),
                   col.names = c("tag", "kind", "j", "name", "beta", "se"))
p <- nrow(vals)
ref <- c(setNames(vals$beta, sprintf("1 P BETA %d", vals$j)), setNames(vals$se, sprintf("1 P SER %d", vals$j)),
         setNames(vals$beta, sprintf("1 E BETA %d", vals$j)), setNames(vals$se^2, sprintf("1 E RCOVB %d %d", vals$j, vals$j)))
got <- c(read_print(args[2]), read_estimates(args[3]))[names(ref)]
names(got) <- names(ref)

tok <- unname(got)
printed <- suppressWarnings(as.numeric(sub("([0-9])([-+][0-9]+)$", "\\1E\\2", tok)))
half <- vapply(tok, function(t) if (is.na(t)) NA_real_ else half_unit(t), 0, USE.NAMES = FALSE)
d <- abs(printed - ref)
excess <- pmax(0, d - half) / ifelse(ref != 0, abs(ref), 1)
ok <- !is.na(d) & d <= half
qty <- sub(" [0-9]+( [0-9]+)?$", "", sub("^1 ", "", names(ref)))
for (q in unique(qty)) {
  k <- qty == q
  cat(sprintf("compare: %-7s %2d of %2d agree to the printed digits; largest difference beyond them %.1e relative\n",
              q, sum(ok[k]), sum(k), max(excess[k], na.rm = TRUE)))
}
for (i in which(!ok)) {
  cat(sprintf("compare: differs: %-12s R %.17g printed %s (difference %.2e, half unit %.0e)\n",
              names(ref)[i], ref[i], if (is.na(tok[i])) "(missing)" else trimws(tok[i]), d[i], half[i]))
}
cat(sprintf("compare: %s\n", if (all(ok)) sprintf("all %d values agree with R to the printed digits", length(ok))
            else sprintf("%d of %d values differ from R beyond the printed digits", sum(!ok), length(ok))))
