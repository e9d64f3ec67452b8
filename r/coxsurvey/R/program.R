# Finding and running the coxsurvey program.

#' The coxsurvey program the package runs: options(coxsurvey.program), then
#' the environment variable COXSURVEY, then the PATH.
coxsurvey_program <- function() {
    candidates <- c(getOption("coxsurvey.program", ""), Sys.getenv("COXSURVEY", ""),
                    Sys.which("coxsurvey"))
    for (p in candidates) {
        if (is.character(p) && length(p) == 1 && nzchar(p) && file.exists(p) && !dir.exists(p))
            return(normalizePath(p))
    }
    stop("the coxsurvey program is not found: set options(coxsurvey.program = \"/path/to/coxsurvey\") ",
         "or the environment variable COXSURVEY (after scripts/test or scripts/run it is ",
         "build/coxsurvey of the repository), or put it on the PATH", call. = FALSE)
}

# The options the program's --help lists, read once per program.
program_options <- local({
    seen <- list()
    function(prog) {
        if (is.null(seen[[prog]])) {
            out <- suppressWarnings(system2(prog, "--help", stdout = TRUE, stderr = TRUE))
            seen[[prog]] <<- regmatches(out, regexpr("--[a-z][a-z-]*", out))
        }
        seen[[prog]]
    }
})

program_has_option <- function(prog, option) option %in% program_options(prog)

# Runs the program in `dir` on the parameter file `par` with `args` before it.
# Returns the lines of its standard error that begin "coxsurvey:" and stops
# with them when the run failed.
run_program <- function(prog, args, dir, par) {
    owd <- setwd(dir)
    on.exit(setwd(owd))
    status <- suppressWarnings(system2(prog, c(args, "--", par), stdout = "screen.txt",
                                       stderr = "stderr.txt"))
    err <- if (file.exists("stderr.txt")) readLines("stderr.txt", warn = FALSE) else character(0)
    lines <- sub("^coxsurvey: ", "", grep("^coxsurvey: ", err, value = TRUE))
    # the model's own name and print file mean nothing to the caller
    lines <- sub(": see m[0-9]*\\.prt$", "", sub("^warning: ", "", lines))
    lines <- sub(" in model 1 \\(svycox\\)", "", sub("model 1 \\(svycox\\)(: |, )", "", lines))
    if (!identical(as.integer(status), 0L)) {
        if (length(lines) == 0) {
            lines <- err[nzchar(trimws(err)) & trimws(err) != "Program Stopped."]
            if (length(lines) == 0 && file.exists("screen.txt"))
                lines <- tail(readLines("screen.txt", warn = FALSE), 5)
        }
        stop("the coxsurvey program failed (exit status ", status, "):\n",
             paste(lines, collapse = "\n"), call. = FALSE)
    }
    lines
}

# A temporary directory holding the data file of the records (and the
# replicate coefficients a replicate design needs).
program_dir <- function(rec, des, nthreads) {
    dir <- tempfile("coxsurvey")
    dir.create(dir)
    .Call(coxsurvey_write_records, file.path(dir, "d.dat"), rec$columns, rec$order, as.integer(nthreads))
    if (rec$rscales_needed) writeLines(sprintf("%.17g", des$rscales), file.path(dir, "rscales.txt"))
    dir
}

# One run of the model in `dir`: the parameter file of run k, the options of
# the fit (`run`) and of the checks asked for (`extra`: residuals, ph_test,
# profiles, ci). Returns the program's notes, its model in the results file
# and the names of the files it wrote.
run_model <- function(prog, dir, rec, run, k, extra = NULL, hazard = FALSE) {
    par <- paste0("m", k, ".par")
    write_parameters(file.path(dir, par), rec, run$eps, run$iter.max, run$start, k, hazard)
    name <- function(stem, ext) paste0(stem, k, ext)
    files <- list(results = name("r", ".json"))
    if (hazard) files$hazard <- name("h", ".txt")
    args <- c(run$args, paste0("--results=", files$results))
    if (isTRUE(extra$residuals)) {
        files$residuals <- name("s", ".csv")
        args <- c(args, paste0("--residuals=", files$residuals))
    }
    if (!is.null(extra$ph_test)) args <- c(args, paste0("--ph-test=", extra$ph_test))
    if (!is.null(extra$profiles)) {
        writeLines(extra$profiles, file.path(dir, name("p", ".txt")))
        args <- c(args, paste0("--predict=", name("p", ".txt")), paste0("--curve-ci=", extra$ci))
    }
    notes <- run_program(prog, args, dir, par)
    files <- lapply(files, function(f) file.path(dir, f))
    # the echo of the variance options and the test's summary line are no
    # news to the caller (the test is returned)
    list(notes = grep("^variance |proportional-hazards test", notes, value = TRUE, invert = TRUE),
         res = read_results(files$results), files = files)
}
