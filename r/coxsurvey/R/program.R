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
