# Readers of coxsurvey's output files. Each returns a named character vector:
# the names are the keys of reference.txt ("<model> <file> <quantity>
# [indices]"), the values the numbers exactly as printed.

read_lines <- function(file) sub("\r$", "", readLines(file, warn = FALSE))

num_tokens <- function(s) {
    s <- trimws(gsub(",", " ", s))
    if (s == "") character(0) else strsplit(s, " +")[[1]]
}

is_number <- function(tok) grepl("^[-+]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([EeDd]?[-+]?[0-9]+)?$", tok)

# Label of a "label = value" line of the summaries and of the tests.
summary_keys <- c(
    "# STRATA IN DATA FILE" = "NSTRAT", "# PSUS (CLUSTERS) IN DATA FILE" = "NPSU",
    "# SUBJECTS IN DATA FILE" = "NSUBJ", "# EVENTS IN DATA FILE" = "NEVENT",
    "# RECORDS IN DATA FILE" = "NREC", "# RECORDS WITH MISSING DATA" = "NMISS",
    "# STRATA WITH SUBJECTS IN SUBPOPULATION" = "NSTRSP",
    "# PSUS WITH SUBJECTS IN SUBPOPULATION" = "NPSUSP",
    "# SUBJECTS IN SUBPOPULATION" = "NSUBSP", "# EVENTS IN SUBPOPULATON" = "NEVSP",
    "SUM OF WEIGHTS IN SUBPOPULATION" = "SUMWSP",
    "D.F. FOR ROBUST VARIANCE AND T-TESTS" = "DFROB")
test_keys <- c("-2 * LOG PARTIAL LIKELIHOOD FOR NULL MODEL" = "M2LL0",
               "-2 * LOG PARTIAL LIKELIHOOD FOR FITTED MODEL" = "M2LL",
               "-2 * LOG PARTIAL LIKELIHOOD RATIO" = "LR",
               "CLASSICAL WALD CHI-SQUARE" = "WALDC", "ROBUST WALD CHI-SQUARE" = "WALDR",
               "ROBUST ADJUSTED WALD F" = "WALDF")
matrix_keys <- c("CLASSICAL COVARIANCE MATRIX:" = "COVB", "ROBUST COVARIANCE MATRIX:" = "RCOVB",
                 "CLASSICAL CORRELATION MATRIX:" = "CORRB", "ROBUST CORRELATION MATRIX:" = "RCORRB")
table_cols <- list(BETA = c(11, 26), SEC = c(28, 43), SER = c(45, 60), Z = c(62, 77),
                   T = c(79, 94), PZ = c(96, 111), PT = c(113, 128))
haz_fields <- c("BLOCK", "TIME", "H0", "H", "NATRSK", "NEVT", "WATRSK", "WEVT")

read_print <- function(file) {
    out <- character(0)
    put <- function(key, tok) out[[key]] <<- tok
    model <- 0
    mode <- ""
    test <- 0
    row <- 0
    band <- 0
    mat <- ""
    hrow <- 0
    finish_haz <- function() if (mode == "haz") put(sprintf("%d P HAZ ROWS", model), as.character(hrow))
    for (ln in read_lines(file)) {
        if (startsWith(ln, "1")) {   # a page begins
            finish_haz()
            mode <- ""
            next
        }
        if (grepl("^ TIME-DEPENDENT COX REGRESSION FOR SURVEY DATA,  MODEL", ln)) {
            m <- as.integer(sub(".*MODEL *([0-9]+):.*", "\\1", ln))
            if (m != model) test <- 0
            model <- m
            next
        }
        t <- trimws(ln)
        if (t == "") {
            if (mode == "table" && row > 0) mode <- ""
            next
        }
        pre <- function(name) sprintf("%d P %s", model, name)
        if (t %in% names(matrix_keys)) {
            mode <- "matrix"
            mat <- matrix_keys[[t]]
            band <- 0
            next
        }
        if (t == "CUMLATIVE HAZARD FUNCTION:") {
            mode <- "haz"
            hrow <- 0
            next
        }
        if (t == "SUMMARY OF BLOCKS:") {
            mode <- "blocks"
            next
        }
        if (startsWith(t, "CONVERGED AFTER")) {
            put(pre("CONVERGED"), "1")
            test <- 0
            next
        }
        if (grepl("^TEST *[0-9]+:$", t)) {
            test <- as.integer(sub("^TEST *([0-9]+):$", "\\1", t))
            next
        }
        if (startsWith(ln, " COVARIATE")) {
            mode <- "table"
            row <- 0
            out <- out[!grepl(sprintf("^%d P (BETA|SEC|SER|Z|T|PZ|PT) ", model), names(out))]
            next
        }
        if (grepl("=", t, fixed = TRUE)) {
            label <- trimws(sub("=.*$", "", t))
            rest <- sub("^[^=]*=", "", t)
            if (label %in% names(summary_keys)) {
                put(pre(summary_keys[[label]]), trimws(rest))
                next
            }
            if (label %in% names(test_keys)) {
                name <- test_keys[[label]]
                if (test > 0) name <- sprintf("TEST %d %s", test, name)
                tok <- num_tokens(gsub("D\\.F\\. =|P-VALUE =", " ", rest))
                put(pre(name), tok[1])
                if (length(tok) == 3) {
                    put(pre(paste0(name, "_DF")), tok[2])
                    put(pre(paste0(name, "_P")), tok[3])
                } else if (length(tok) == 4) {
                    put(pre(paste0(name, "_DF1")), tok[2])
                    put(pre(paste0(name, "_DF2")), tok[3])
                    put(pre(paste0(name, "_P")), tok[4])
                }
                next
            }
        }
        if (mode == "blocks") {
            tok <- num_tokens(t)
            if (length(tok) == 3 && all(is_number(tok))) {
                put(pre(sprintf("BLOCK %s SUBJ", tok[1])), tok[2])
                put(pre(sprintf("BLOCK %s EVENTS", tok[1])), tok[3])
            }
        } else if (mode == "table") {
            row <- row + 1
            for (f in names(table_cols)) {
                tok <- trimws(substr(ln, table_cols[[f]][1], table_cols[[f]][2]))
                if (tok != "") put(pre(sprintf("%s %d", f, row)), tok)
            }
        } else if (mode == "matrix") {
            vals <- substr(ln, 11, nchar(ln))
            tok <- num_tokens(vals)
            if (length(tok) && all(is_number(tok))) {
                if (band == 0) band <- 1
                row <- row + 1
                for (j in seq_along(tok)) put(pre(sprintf("%s %d %d", mat, row, 8 * (band - 1) + j)), tok[j])
            } else {   # the column labels of a band
                band <- band + 1
                row <- 0
            }
        } else if (mode == "haz") {
            tok <- num_tokens(t)
            if (length(tok) == 8 && all(is_number(tok))) {
                hrow <- hrow + 1
                for (j in 1:8) put(pre(sprintf("HAZ %d %s", hrow, haz_fields[j])), tok[j])
            }
        }
    }
    finish_haz()
    out
}

read_estimates <- function(file) {
    out <- character(0)
    lines <- read_lines(file)
    i <- 1
    take <- function(n) {   # the values of the records holding n values
        tok <- character(0)
        while (length(tok) < n) {
            tok <- c(tok, num_tokens(lines[i]))
            i <<- i + 1
        }
        tok
    }
    while (i <= length(lines)) {
        h <- num_tokens(lines[i])
        i <- i + 1
        m <- as.integer(h[1])
        p <- as.integer(h[2])
        out[[sprintf("%d E NBETA", m)]] <- h[2]
        out[[sprintf("%d E DFROB", m)]] <- h[3]
        b <- take(p)
        for (j in seq_len(p)) out[[sprintf("%d E BETA %d", m, j)]] <- b[j]
        for (r in seq_len(p)) {
            v <- take(p)
            for (j in seq_len(p)) out[[sprintf("%d E RCOVB %d %d", m, r, j)]] <- v[j]
        }
    }
    out
}

read_hazard <- function(file) {
    out <- character(0)
    rows <- integer(0)
    for (ln in read_lines(file)) {
        tok <- num_tokens(ln)
        if (!length(tok)) next
        m <- tok[1]
        k <- if (is.na(rows[m])) 1L else rows[m] + 1L
        rows[m] <- k
        for (j in 1:8) out[[sprintf("%s H %d %s", m, k, haz_fields[j])]] <- tok[j + 1]
    }
    for (m in names(rows)) out[[sprintf("%s H ROWS", m)]] <- as.character(rows[[m]])
    out
}

read_outputs <- function(dir, name) {
    f <- function(ext) file.path(dir, paste0(name, ext))
    c(read_print(f(".prt")), if (file.exists(f(".est"))) read_estimates(f(".est")),
      if (file.exists(f(".haz"))) read_hazard(f(".haz")))
}

# The command line of results.R and compare.R, "OUTDIR [case ...]", for the
# script in the directory here: the reference cases' directory, OUTDIR and the
# cases (by default every one with reference values), each with a parameter
# file.
case_args <- function(here, script) {
    root <- normalizePath(file.path(here, "..", "..", "tests", "reference"))
    a <- commandArgs(trailingOnly = TRUE)
    if (!length(a)) stop("usage: ", script, " OUTDIR [case ...]", call. = FALSE)
    cases <- if (length(a) > 1) a[-1] else
        basename(dirname(list.files(root, pattern = "^reference\\.txt$", recursive = TRUE, full.names = TRUE)))
    cases <- cases[file.exists(file.path(root, cases, paste0(cases, ".par")))]
    list(root = root, outdir = a[1], cases = cases)
}

read_reference <- function(file) {
    lines <- readLines(file)
    lines <- lines[!startsWith(lines, "#") & nzchar(lines)]
    key <- sub(" [^ ]+$", "", lines)
    setNames(sub("^.* ", "", lines), key)
}

# Half a unit in the last digit of a printed number: 0 for an integer.
half_unit <- function(tok) {
    m <- regmatches(tok, regexec("^[-+]?[0-9]*\\.([0-9]*)(([EeDd]([-+]?[0-9]+))|([-+][0-9]+))?$", tok))[[1]]
    if (!length(m)) return(0)
    e <- if (m[5] != "") as.numeric(m[5]) else if (m[6] != "") as.numeric(m[6]) else 0
    0.5 * 10^(e - nchar(m[2]))
}

# p-values are one minus a probability near 1: the rounding of that
# probability is an absolute error of a few units of 2^-53.
pvalue_key <- function(key) grepl("(_P|^[0-9]+ P PZ|^[0-9]+ P PT)( |$)", key)
PVALUE_SLACK <- 1e-15
REL_TOL <- 1e-7

compare_case <- function(ref, got) {
    keys <- union(names(ref), names(got))
    b <- suppressWarnings(as.numeric(unname(ref[keys])))
    tok <- unname(got[keys])
    a <- suppressWarnings(as.numeric(sub("([0-9])([-+][0-9]+)$", "\\1E\\2", tok)))
    slack <- vapply(tok, function(t) if (is.na(t)) NA_real_ else half_unit(t), 0, USE.NAMES = FALSE) +
        ifelse(pvalue_key(keys), PVALUE_SLACK, 0)
    d <- abs(a - b)
    scale <- ifelse(!is.na(b) & b != 0, abs(b), 1)
    data.frame(key = keys, ref = b, printed = tok, diff = d, rel = d / scale,
               excess = pmax(0, d - slack) / scale,
               ok = !is.na(d) & d <= REL_TOL * abs(b) + slack, stringsAsFactors = FALSE)
}

# The quantity of a key: its file and name without model and indices.
quantity <- function(key) {
    tok <- strsplit(key, " ")[[1]][-1]
    paste(tok[!grepl("^-?[0-9]+$", tok)], collapse = " ")
}
