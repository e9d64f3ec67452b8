# svycox(): a survey design and a formula in, the program's fit out.

svycox <- function(formula, design, ties = "breslow", method = "auto", threads = NULL,
                   eps = NULL, iter.max = 50, init = NULL, na.action = na.omit,
                   residuals = FALSE, results = NULL, hazard = NULL, ...) {
    cl <- match.call()
    if (length(list(...)) > 0)
        stop("svycox() does not take the argument(s) ", paste(names(list(...)), collapse = ", "),
             call. = FALSE)
    ties <- match.arg(ties, c("breslow", "efron"))
    method <- match.arg(method, c("auto", "exact", "fast"))
    exclude <- na_exclude(na.action)
    keep <- keep_files(results = results, hazard = hazard)
    prog <- coxsurvey_program()
    if (ties == "efron" && !program_has_option(prog, "--ties"))
        stop("ties = \"efron\" needs a coxsurvey program that offers --ties, and ", prog,
             " does not (its --help does not list it): use ties = \"breslow\"", call. = FALSE)
    des <- design_parts(design)
    mod <- model_parts(formula, des$variables)
    rec <- build_records(mod, des)
    if (is.null(eps)) eps <- default_eps(rec$nsub)
    if (!is.null(init) && (!is.numeric(init) || length(init) != rec$p || any(!is.finite(init))))
        stop("init must hold ", rec$p, " finite starting coefficients", call. = FALSE)
    nthreads <- if (is.null(threads)) max(1L, parallel_cores()) else as.integer(threads)
    if (length(nthreads) != 1 || is.na(nthreads) || nthreads < 1)
        stop("threads must be a whole number of 1 or more", call. = FALSE)
    args <- c(paste0("--method=", method), rec$options)
    if (!is.null(threads)) args <- c(args, paste0("--threads=", nthreads))
    if (ties == "efron") args <- c(args, "--ties=efron")
    run <- list(args = args, eps = eps, iter.max = iter.max, start = init, threads = nthreads)
    checks <- if (isTRUE(residuals)) check_args("km") else NULL
    dir <- program_dir(rec, des, nthreads)
    on.exit(unlink(dir, recursive = TRUE), add = TRUE)
    attempt <- function(k, start)
        run_model(prog, dir, rec, modifyList(run, list(start = start)), k, checks, !is.null(keep$hazard))
    # The program's Newton-Raphson takes full steps: where the first ones
    # overshoot (an overflow, no convergence, or an information matrix made
    # singular by a coefficient run off to infinity), the fit is run again from
    # coxph's estimate, whose steps are halved where they overshoot.
    out <- tryCatch(attempt(1, init), error = function(e) e)
    diverged <- if (inherits(out, "error")) grepl("arithmetic error", conditionMessage(out))
                else out$res$status %in% c("not converged", "singular information")
    if (diverged && is.null(init) && rec$p > 0) {
        start <- start_values(mod, rec, des, ties)
        if (!is.null(start)) {
            again <- tryCatch(attempt(2, start), error = function(e) e)
            if (!inherits(again, "error") && identical(again$res$status, "converged")) {
                out <- again
                run$start <- start
            }
        }
    }
    if (inherits(out, "error")) stop(out)
    for (w in out$notes) warning(w, call. = FALSE)
    fit <- make_fit(out$res, mod, des, rec, cl, ties, method, eps, iter.max, prog)
    fit$run <- run
    fit$na.exclude <- exclude
    if (!is.null(checks) && !identical(fit$status, "singular information")) store_checks(fit, out, rec, "km")
    keep_outputs(keep, out$files)
    fit
}

parallel_cores <- function() {
    n <- suppressWarnings(parallel_detect())
    if (is.na(n)) 1L else as.integer(n)
}
parallel_detect <- function() {
    out <- tryCatch(system2("nproc", stdout = TRUE, stderr = FALSE), error = function(e) NA)
    suppressWarnings(as.integer(out[1]))
}

# A tolerance on the score and step that the score's rounding can meet: the
# score is a sum over the subpopulation's records on the scale of weights
# averaging 1, so its rounding grows with their number.
default_eps <- function(n) max(1e-9, 2e-14 * n)

# ---------------------------------------------------------------------------
# The design, as the program can take it.

design_parts <- function(design) {
    if (inherits(design, "svyrep.design")) return(replicate_parts(design))
    if (!inherits(design, "survey.design2")) {
        what <- if (inherits(design, c("twophase", "twophase2"))) "a two-phase design"
                else if (inherits(design, "DBIsvydesign")) "a database-backed design"
                else if (inherits(design, "survey.design")) "a design of the old survey.design class (build it with svydesign())"
                else paste0("an object of class ", class(design)[1])
        stop("the design must be a svydesign() or svrepdesign() object, not ", what, call. = FALSE)
    }
    refuse_design(design)
    if (is.call(design$call) && identical(deparse(design$call[[1]]), "svydesign") &&
        is.null(design$call$weights) && is.null(design$call$probs))
        stop("the design has no sampling weights (svydesign() was given neither weights = nor probs =): ",
             "give the design its weights", call. = FALSE)
    n <- nrow(design$variables)
    prob <- design$prob
    w <- 1 / prob
    if (any(w < 0)) stop("the design has negative weights", call. = FALSE)
    strat <- design$strata[, 1]
    psu <- design$cluster[, 1]
    scode <- int_code(strat)
    nested <- scode * (length(psu) + 1) + match(psu, unique(psu))
    popsize <- if (is.null(design$fpc$popsize)) NULL else design$fpc$popsize[, 1]
    lonely <- getOption("survey.lonely.psu")
    if (is.null(lonely)) lonely <- "fail"
    if (!lonely %in% c("fail", "certainty", "remove", "adjust", "average"))
        stop("options(survey.lonely.psu = \"", lonely, "\") has no counterpart in the program", call. = FALSE)
    list(kind = "linearization", variables = design$variables, weights = w,
         strata = scode, psu = match(nested, unique(nested)),
         sampsize = design$fpc$sampsize[, 1], popsize = popsize, lonely = lonely,
         design = design, n = n)
}

refuse_design <- function(design) {
    if (inherits(design, "pps"))
        stop("the design has unequal-probability (pps) variance, which the program cannot compute ",
             "(it forms the with-replacement variance of PSUs within strata)", call. = FALSE)
    if (!is.null(design$postStrata) || inherits(design, "cal") ||
        !is.null(design$calibration))
        stop("the design is calibrated, raked or post-stratified: the program cannot represent ",
             "the variance of such weights (it takes them as plain sampling weights); ",
             "use the design before calibration, or svrepdesign() replicate weights calibrated ",
             "replicate by replicate", call. = FALSE)
    if (NCOL(design$cluster) > 1 && !is.null(design$fpc$popsize) && NCOL(design$fpc$popsize) > 1 &&
        !isTRUE(getOption("survey.ultimate.cluster")))
        stop("the design has a multi-stage variance (a finite population correction at stage 2 or ",
             "later): the program computes the first stage only (PSUs within strata)", call. = FALSE)
}

replicate_parts <- function(design) {
    type <- design$type
    if (!is.null(design$postStrata) || inherits(design, "cal"))
        stop("the replicate design is calibrated or post-stratified after the replicates were made: ",
             "the program cannot represent it", call. = FALSE)
    w <- weights(design, "sampling")
    W <- as.matrix(weights(design, "analysis"))
    if (ncol(W) < 2) stop("the replicate design has fewer than 2 replicates", call. = FALSE)
    variance <- switch(type, JK1 = "jackknife", JKn = "jackknife", BRR = "brr", Fay = "fay",
                       bootstrap = "bootstrap", subbootstrap = "bootstrap", mrbbootstrap = "bootstrap",
                       "bootstrap")
    rscales <- design$rscales
    if (is.null(rscales)) rscales <- rep(1, ncol(W))
    list(kind = "replicate", variables = design$variables, weights = w, repweights = W,
         variance = variance, scale = design$scale, rscales = rscales, mse = isTRUE(design$mse),
         rho = design$rho, type = type, design = design, n = nrow(design$variables))
}

# 1, 2, ... in the sorted order of the values (factor() of a long numeric
# vector costs its conversion to text)
int_code <- function(x) {
    if (is.factor(x)) return(as.integer(x))
    match(x, sort(unique(x)))
}

# ---------------------------------------------------------------------------
# The model: the survival times, the covariates and the blocks.

model_parts <- function(formula, data) {
    if (!inherits(formula, "formula") || length(formula) != 3)
        stop("the formula must have a response: Surv(time, event) ~ ... or Surv(start, stop, event) ~ ...",
             call. = FALSE)
    env <- environment(formula)
    lhs <- formula[[2]]
    if (!is.call(lhs) || !deparse(lhs[[1]]) %in% c("Surv", "survival::Surv"))
        stop("the response must be a call of Surv(), not ", deparse(lhs), call. = FALSE)
    lhs[[1]] <- quote(survival::Surv)
    sa <- as.list(match.call(survival::Surv, lhs))[-1]
    if (!is.null(sa$type) && !eval(sa$type, env) %in% c("right", "counting"))
        stop("Surv(type = \"", eval(sa$type, env), "\") is not a type the program fits ",
             "(right-censored or counting-process records only)", call. = FALSE)
    if (!is.null(sa$origin)) stop("Surv(origin = ) is not supported: shift the times", call. = FALSE)
    ev <- function(e) eval(e, data, env)
    if (is.null(sa$time2)) stop("Surv() needs an event: Surv(time, event)", call. = FALSE)
    if (is.null(sa$event)) {
        start <- NULL
        time_e <- sa$time
        event_e <- sa$time2
    } else {
        start <- ev(sa$time)
        time_e <- sa$time2
        event_e <- sa$event
    }
    stop_t <- ev(time_e)
    for (v in list(list(start, sa$time), list(stop_t, time_e)))
        if (!is.null(v[[1]]) && !is.numeric(v[[1]]))
            stop("the survival time ", deparse(v[[2]]), " is not numeric (it is ",
                 class(v[[1]])[1], ")", call. = FALSE)
    event <- ev(event_e)
    if (is.logical(event)) {
        event <- as.numeric(event)
    } else if (!is.numeric(event) || .Call(coxsurvey_column_counts, event)[3] > 0) {
        bad <- if (is.numeric(event)) paste0("holds ", paste(utils::head(setdiff(unique(event[!is.na(event)]), c(0, 1)), 3),
                                                            collapse = ", "))
               else paste0("is ", class(event)[1])
        stop("the event ", deparse(event_e), " must be 0/1 or logical; it ", bad,
             " (a status coded 1/2? write status == 2)", call. = FALSE)
    }
    n <- nrow(data)
    if (length(stop_t) != n || length(event) != n || (!is.null(start) && length(start) != n))
        stop("the survival times and event must have one value per record of the design", call. = FALSE)

    tt <- terms(formula, specials = c("strata", "cluster", "offset", "tt", "frailty"), data = data)
    sp <- attr(tt, "specials")
    for (s in c("cluster", "tt", "frailty"))
        if (!is.null(sp[[s]]))
            stop(s, "() terms are not supported", if (s == "cluster") ": the design gives the clusters", call. = FALSE)
    if (!is.null(attr(tt, "offset")) || !is.null(sp$offset)) stop("offset terms are not supported", call. = FALSE)
    rhs <- delete.response(tt)
    mf <- model.frame(rhs, data = data, na.action = na.pass)
    block <- NULL
    block_levels <- NULL
    strata_terms <- NULL
    if (!is.null(sp$strata)) {
        fac <- attr(tt, "factors")
        # the strata() variables index the rows of the factors table (response first)
        srows <- sp$strata
        sterm <- which(colSums(fac[srows, , drop = FALSE] > 0) > 0)
        if (any(attr(tt, "order")[sterm] > 1))
            stop("strata() in an interaction is not supported", call. = FALSE)
        bf <- interaction(as.list(mf[, srows - 1, drop = FALSE]), drop = TRUE, sep = ", ")
        block <- as.integer(bf)
        block_levels <- levels(bf)
        others <- setdiff(seq_len(ncol(fac)), sterm)
        strata_terms <- if (length(others) == 0) delete.response(tt)
                        else drop.terms(delete.response(tt), others, keep.response = FALSE)
        rhs <- if (length(sterm) == ncol(fac)) terms(~1) else drop.terms(rhs, sterm, keep.response = FALSE)
        mf2 <- model.frame(rhs, data = data, na.action = na.pass)
    } else {
        mf2 <- mf
    }
    plain <- ncol(mf2) > 0 && all(attr(rhs, "order") == 1) && attr(rhs, "intercept") == 1 &&
        all(vapply(mf2, function(v) is.numeric(v) && is.null(dim(v)), TRUE))
    contrasts <- NULL
    if (plain) {
        # numeric covariates alone: the model frame's columns are the model
        # matrix's (model.matrix would cost half a second at 600,000 records,
        # most of it in row names)
        X <- lapply(mf2, function(v) if (is.double(v)) as.vector(v) else as.numeric(v))
        names(X) <- names(mf2)
        assign <- seq_along(X)
    } else {
        X <- model.matrix(rhs, mf2)
        contrasts <- attr(X, "contrasts")
        if (nrow(X) != n) stop("the covariates must have one value per record of the design", call. = FALSE)
        rownames(X) <- NULL
        keep <- which(colnames(X) != "(Intercept)")
        assign <- attr(X, "assign")[keep]
        xnames <- colnames(X)[keep]
        X <- lapply(keep, function(j) X[, j])
        names(X) <- xnames
    }
    if (any(lengths(X) != n)) stop("the covariates must have one value per record of the design", call. = FALSE)
    list(formula = formula, terms = tt, start = if (is.null(start)) NULL else as.numeric(start),
         stop = as.numeric(stop_t), event = event, X = X, block = block, block_levels = block_levels,
         block_name = if (is.null(sp$strata)) NULL else paste(attr(tt, "term.labels")[sterm], collapse = ":"),
         assign = assign, covariate_terms = rhs, plain = plain, xlevels = .getXlevels(rhs, mf2),
         contrasts = contrasts, strata_terms = strata_terms,
         times = list(start = if (is.null(start)) NULL else sa$time, stop = time_e, env = env))
}

# ---------------------------------------------------------------------------
# The records of the data file, their order and the parameter file's numbers.

build_records <- function(mod, des) {
    n <- des$n
    p <- length(mod$X)
    miss <- logical(n)
    for (v in c(list(mod$stop, mod$event, mod$start, mod$block), mod$X)) {
        if (anyNA(v)) miss <- miss | is.na(v)
    }
    w <- des$weights
    nmiss <- sum(miss)
    if (nmiss > 0)
        warning(nmiss, " record", if (nmiss > 1) "s", " with missing values left out of the fit (as na.omit)",
                call. = FALSE)
    for (v in c(list(mod$start, mod$stop), mod$X))
        if (length(v) > 0 && .Call(coxsurvey_column_counts, v)[2] > 0)
            stop("the times or covariates hold infinite values", call. = FALSE)
    subp <- as.numeric(!miss & is.finite(w) & w > 0)
    wcol <- w
    wcol[!is.finite(w)] <- 0
    cols <- list()
    add <- function(name, v) {
        cols[[name]] <<- if (is.double(v) && is.null(attributes(v))) v else as.numeric(v)
        length(cols)
    }
    ix <- list()
    ix$tin <- if (is.null(mod$start)) 0L else add("start", mod$start)
    ix$tout <- add("stop", mod$stop)
    ix$event <- add("event", mod$event)
    if (des$kind == "linearization") {
        ix$strat <- add("stratum", des$strata)
        ix$psu <- add("psu", des$psu)
    } else {
        ix$strat <- 0L
        ix$psu <- 0L
    }
    ix$wgt <- add("weight", wcol)
    ix$block <- if (is.null(mod$block)) 0L else add("block", mod$block)
    ix$subp <- add("subp", subp)
    ix$x <- vapply(seq_len(p), function(j) add(paste0("x", j), mod$X[[j]]), 0L)
    options <- character(0)
    rscales_needed <- FALSE
    order <- seq_len(n)
    if (des$kind == "linearization") {
        if (!is.null(des$popsize)) options <- c(options, paste0("--fpc=", add("fpc", des$popsize)))
        if (des$lonely != "fail") options <- c(options, paste0("--single-psu=", des$lonely))
        # a subset() of a design keeps only its own rows; the strata's other
        # PSUs come back as records outside the subpopulation, so that every
        # stratum has its PSUs of the whole design
        nh <- max(des$strata)
        present <- tabulate(des$strata[!duplicated(des$psu)], nh)
        full <- des$sampsize[match(seq_len(nh), des$strata)]
        lack <- !is.na(full) & full > present
        short <- seq_len(nh)[lack]
        extra <- (full - present)[lack]
        if (length(short) > 0) {
            k <- sum(extra)
            hs <- rep(short, extra)
            pad <- list(start = 0, stop = 1, event = 0, stratum = hs,
                        psu = max(des$psu) + seq_len(k), weight = 1, block = 1, subp = 0,
                        fpc = if (!is.null(des$popsize)) des$popsize[match(hs, des$strata)])
            for (nm in names(cols)) {
                v <- if (nm %in% names(pad)) pad[[nm]] else 0
                cols[[nm]] <- c(cols[[nm]], rep_len(v, k))
            }
            order <- c(order, n + seq_len(k))
        }
        strat <- cols$stratum
        order <- order[base::order(strat[order], cols$psu[order], order)]
    } else {
        first <- length(cols) + 1
        W <- des$repweights
        for (j in seq_len(ncol(W))) add(paste0("r", j), ifelse(is.finite(W[, j]), W[, j], 0))
        last <- length(cols)
        options <- c(options, paste0("--variance=", des$variance),
                     paste0("--replicate-weights=", first, "-", last),
                     paste0("--replicate-scale=", sprintf("%.17g", des$scale)),
                     "--replicate-rscales=rscales.txt")
        rscales_needed <- TRUE
        if (des$mse) options <- c(options, "--replicate-mse")
        if (des$variance == "fay") options <- c(options, paste0("--fay-rho=", sprintf("%.17g", des$rho)))
    }
    # a missing-data code that no value of the file takes
    miscod <- -999999L
    while (.Call(coxsurvey_holds_value, cols, miscod)) miscod <- miscod - 7919L
    for (nm in names(cols)) if (anyNA(cols[[nm]])) cols[[nm]][is.na(cols[[nm]])] <- miscod
    list(columns = unname(cols), order = as.integer(order), ix = ix, p = p, miscod = miscod,
         nrec = length(order), nevent = sum(cols$event[cols$event > 0]), nvar = length(cols),
         options = options, rscales_needed = rscales_needed, nmiss = nmiss,
         nsub = sum(subp), nfit = sum(subp), subp = subp)
}

# Starting coefficients from survival's coxph on the records of the fit
# (NULL when it fails too).
start_values <- function(mod, rec, des, ties) {
    use <- rec$subp == 1
    X <- do.call(cbind, mod$X)[use, , drop = FALSE]
    y <- if (is.null(mod$start)) Surv(mod$stop[use], mod$event[use])
         else Surv(mod$start[use], mod$stop[use], mod$event[use])
    w <- des$weights[use]
    blk <- if (is.null(mod$block)) rep(1L, sum(use)) else mod$block[use]
    fit <- tryCatch(suppressWarnings(survival::coxph(y ~ X + strata(blk), weights = w / mean(w),
                                                     ties = ties, control = survival::coxph.control(iter.max = 50))),
                    error = function(e) NULL)
    if (is.null(fit) || any(!is.finite(coef(fit)))) NULL else unname(coef(fit))
}

write_parameters <- function(file, rec, eps, iter.max, init = NULL, k = 1, hazard = FALSE) {
    ix <- rec$ix
    line <- function(...) paste(..., collapse = " ")
    out <- c("'d.dat'", sprintf("'m%d.prt'", k), "''", if (hazard) sprintf("'h%d.txt'", k) else "''",
             line(rec$nrec, max(1, rec$nevent), rec$nvar, max(1, rec$p)),
             "'svycox'",
             line(rec$p, rec$miscod, as.integer(!is.null(init))), line(0, 0), line(0, as.integer(hazard), 0),
             line(0, as.integer(iter.max), sprintf("%.3E", eps)),
             line(ix$tin, ix$tout, ix$event),
             line(0, ix$strat, ix$psu, ix$wgt),
             line(ix$block, ix$subp))
    for (j in seq_len(rec$p))
        out <- c(out, sprintf("%d 'X%d'%s", ix$x[j], j, if (is.null(init)) "" else sprintf(" %.17g", init[j])))
    out <- c(out, "0")
    writeLines(out, file)
}
