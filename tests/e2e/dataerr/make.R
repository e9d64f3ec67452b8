# Case "dataerr": a good model, then a model whose start-time column has a
# record that does not start before it stops (requirement 5). The print file
# holds the first report, the second echo and the data-file message, and no
# time stamps. Writes run.par, dataerr.dat and expected/. Run: Rscript make.R
a <- commandArgs(trailingOnly = FALSE)
source(file.path(dirname(normalizePath(sub("^--file=", "", a[grepl("^--file=", a)]))), "..", "lib", "run.R"))

set.seed(8086)
tok <- small_cohort(25)
# column 7: the start times again, but record 17 starts where it stops
tok <- cbind(tok, tok[, 2])
tok[17, 7] <- tok[17, 3]
df <- data_file(tok)
run <- list(data = "dataerr.dat", print = "dataerr.out", est = "", haz = "",
            limits = c(100, 60, 7, 2), D = df$D, data_text = df$text,
            models = list(
  model("MARKER AND AGE", IPRNTH = 1, ITIN = 2, ITOUT = 3, IEVENT = 4, ID = 1,
        cov = list(list(ix = 5, name = "MARKER"), list(ix = 6, name = "AGE"))),
  model("THE SAME WITH THE OTHER START TIMES", ITIN = 7, ITOUT = 3, IEVENT = 4, ID = 1,
        cov = list(list(ix = 5, name = "MARKER")))
))
make_case(run)
