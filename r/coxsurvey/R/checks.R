# The model checks and the curves: the program run again on the fit's
# records with --residuals, --ph-test and --predict, or at fit time.

# na.action: records with missing values are always out of the fit; the
# choice is whether the rows of residuals() and predict() keep a place for them.
na_exclude <- function(na.action) {
    if (is.character(na.action)) na.action <- get(na.action, mode = "function")
    if (identical(na.action, stats::na.exclude)) return(TRUE)
    if (identical(na.action, stats::na.omit)) return(FALSE)
    stop("na.action must be na.omit or na.exclude", call. = FALSE)
}

# Files of the program the caller keeps: NULL or a name each, checked before
# the run, since no file is ever written over.
keep_files <- function(...) {
    keep <- Filter(Negate(is.null), list(...))
    for (k in names(keep)) {
        f <- keep[[k]]
        if (!is.character(f) || length(f) != 1 || !nzchar(f))
            stop(k, " must be a file name", call. = FALSE)
        if (file.exists(f)) stop("the file '", f, "' exists already: ", k, " = is never written over",
                                 call. = FALSE)
    }
    keep
}

keep_outputs <- function(keep, files) {
    for (k in names(keep)) {
        if (!file.copy(files[[k]], keep[[k]], overwrite = FALSE))
            stop("the ", k, " file '", keep[[k]], "' could not be written", call. = FALSE)
    }
}

check_args <- function(transform) list(residuals = TRUE, ph_test = transform)

# The residuals file, one row per record of the design in its order (NA
# outside the fit), the program's padding records left out. Its k-th line
# is the k-th record of the data file.
read_residuals <- function(file, rec, n, threads) {
    map <- rec$order
    map[map > n] <- 0L
    cols <- .Call(coxsurvey_read_csv, file, map, as.double(n), as.integer(threads))
    tab <- structure(cols, class = "data.frame", row.names = c(NA_integer_, -n))
    kept <- which(map > 0)
    if (!identical(tab$line[map[kept]], as.numeric(kept)))
        stop("the program's residuals file is not in the order of its data file", call. = FALSE)
    tab
}

store_checks <- function(fit, out, rec, transform) {
    tab <- read_residuals(out$files$residuals, rec, length(rec$subp), fit$run$threads)
    assign(transform, list(residuals = tab, ph_test = out$res$ph_test, infit = rec$subp == 1), envir = fit$cache)
}

# The program run again on the records of the fit, with its start and
# options: the same coefficients to the bit, and the outputs asked for.
rerun <- function(fit, extra, keep = list()) {
    keep <- do.call(keep_files, keep)
    des <- design_parts(fit$survey.design)
    mod <- model_parts(fit$formula, des$variables)
    rec <- suppressWarnings(build_records(mod, des))
    dir <- program_dir(rec, des, fit$run$threads)
    on.exit(unlink(dir, recursive = TRUE), add = TRUE)
    # the fit's own program, or the one found now for a fit saved elsewhere
    prog <- if (file.exists(fit$program)) fit$program else coxsurvey_program()
    out <- run_model(prog, dir, rec, fit$run, 1, extra)
    b <- vapply(out$res$covariates, function(cv) json_num(cv$estimate), 0)
    if (!identical(unname(b), unname(coef(fit))))
        stop("the program's run for the checks did not give the fit's coefficients: ",
             "have the design's data changed since the fit?", call. = FALSE)
    if (!is.null(extra$residuals))
        out$residuals <- read_residuals(out$files$residuals, rec, des$n, fit$run$threads)
    out$infit <- rec$subp == 1
    keep_outputs(keep, out$files)
    out
}

# The residuals and the test for a transform, run once and kept with the fit.
checks_of <- function(fit, transform = NULL) {
    have <- ls(fit$cache)
    if (is.null(transform) && length(have) > 0) return(get(have[1], envir = fit$cache))
    if (is.null(transform)) transform <- "km"
    if (transform %in% have) return(get(transform, envir = fit$cache))
    out <- rerun(fit, check_args(transform))
    got <- list(residuals = out$residuals, ph_test = out$res$ph_test, infit = out$infit)
    assign(transform, got, envir = fit$cache)
    got
}

no_checks_for_singular <- function(fit) {
    if (identical(fit$status, "singular information"))
        stop("the information matrix of the fit is singular: the program makes no residuals, ",
             "test or curves for it", call. = FALSE)
}

# ---------------------------------------------------------------------------
# residuals()

residuals.svycox <- function(object, type = c("martingale", "deviance", "score", "schoenfeld",
                                              "dfbeta", "dfbetas", "scaledsch"),
                             collapse = FALSE, weighted = (type %in% c("dfbeta", "dfbetas")), ...) {
    type <- match.arg(type)
    no_checks_for_singular(object)
    ck <- checks_of(object)
    tab <- ck$residuals
    infit <- ck$infit
    p <- length(coef(object))
    cols <- function(stem) {
        m <- as.matrix(tab[, paste0(stem, "_X", seq_len(p)), drop = FALSE])
        dimnames(m) <- list(NULL, names(coef(object)))
        m
    }
    w <- tab$weight
    if (type %in% c("schoenfeld", "scaledsch")) return(event_residuals(object, tab, infit, type, weighted, cols))
    if (p == 0 && type %in% c("score", "dfbeta", "dfbetas"))
        stop("a model without covariates has no ", type, " residuals", call. = FALSE)
    rr <- switch(type,
                 martingale = , deviance = cbind(tab$martingale),
                 score = cols("score"),
                 dfbeta = , dfbetas = cols("dfbeta") / w)
    if (type == "dfbetas") rr <- rr %*% diag(1 / sqrt(diag(object$naive.var)), p, p)
    if (weighted) rr <- rr * w
    status <- cbind(tab$event)
    rows <- rownames(object$survey.design$variables)
    keep <- infit | object$na.exclude
    if (!isFALSE(collapse)) {
        g <- collapse_groups(object, collapse, infit)
        rr <- rowsum(rr[infit, , drop = FALSE], g[infit])
        status <- rowsum(status[infit, , drop = FALSE], g[infit])
        rows <- rownames(rr)
        if (object$na.exclude) {
            # the groups without a record in the fit get a row of NA
            rows <- as.character(sort(unique(g[!is.na(g)])))
            at <- match(rownames(rr), rows)
            rr <- pad_rows(rr, at, length(rows))
            status <- pad_rows(status, at, length(rows))
        }
        keep <- rep(TRUE, length(rows))
    } else if (type == "deviance" && !weighted) {
        rr <- cbind(tab$deviance)
    }
    if (type == "deviance" && (weighted || !isFALSE(collapse)))
        rr <- sign(rr) * sqrt(-2 * (rr + ifelse(status == 0, 0, status * log(status - rr))))
    rr <- rr[keep, , drop = FALSE]
    if (type %in% c("martingale", "deviance")) return(setNames(rr[, 1], rows[keep]))
    dimnames(rr) <- list(rows[keep], names(coef(object)))
    rr
}

pad_rows <- function(m, at, n) {
    out <- matrix(NA_real_, n, ncol(m))
    out[at, ] <- m
    out
}

# collapse = a vector with a value per record of the design, or a one-sided
# formula evaluated in its variables
collapse_groups <- function(fit, collapse, infit) {
    n <- length(infit)
    if (inherits(collapse, "formula")) {
        collapse <- eval(collapse[[length(collapse)]], fit$survey.design$variables, environment(collapse))
    }
    if (length(collapse) == sum(infit) && sum(infit) != n) {
        g <- rep(NA, n)
        g[infit] <- collapse
        collapse <- g
    }
    if (length(collapse) != n)
        stop("collapse must have one value per record of the design (", n, ") or of the fit (",
             sum(infit), "), or be a formula such as ~id", call. = FALSE)
    if (anyNA(collapse[infit])) stop("collapse has missing values on records of the fit", call. = FALSE)
    collapse
}

# The Schoenfeld residuals, as residuals.coxph gives them: one row per event,
# ordered by block and time, the times as row names.
event_residuals <- function(fit, tab, infit, type, weighted, cols) {
    if (length(coef(fit)) == 0) stop("a model without covariates has no ", type, " residuals", call. = FALSE)
    ev <- which(infit & tab$event > 0)
    ev <- ev[order(tab$block[ev], tab$stop[ev])]
    w <- tab$weight[ev]
    if (type == "schoenfeld" || weighted) {
        rr <- cols("schoenfeld")[ev, , drop = FALSE]
        if (weighted) rr <- rr * w
        if (type == "scaledsch")
            rr <- rr %*% fit$naive.var * length(ev) + rep(coef(fit), each = nrow(rr))
    } else {
        rr <- cols("scaled_schoenfeld")[ev, , drop = FALSE]
    }
    colnames(rr) <- names(coef(fit))
    rownames(rr) <- tab$stop[ev]
    if (!is.null(fit$block_levels))
        attr(rr, "strata") <- table(factor(fit$block_levels[tab$block[ev]], levels = fit$block_levels))
    rr
}

# ---------------------------------------------------------------------------
# The proportional-hazards test

svycox_zph <- function(fit, transform = c("km", "rank", "identity", "log"), results = NULL,
                       residuals = NULL) {
    if (!inherits(fit, "svycox")) stop("svycox_zph() takes a svycox() fit", call. = FALSE)
    transform <- match.arg(transform)
    no_checks_for_singular(fit)
    if (length(coef(fit)) == 0) stop("a model without covariates has no proportional-hazards test", call. = FALSE)
    ck <- if (is.null(results) && is.null(residuals)) checks_of(fit, transform)
          else {
              out <- rerun(fit, check_args(transform), list(results = results, residuals = residuals))
              list(residuals = out$residuals, ph_test = out$res$ph_test, infit = out$infit)
          }
    ph <- ck$ph_test
    part <- function(t, k) if (is.null(t) || is.null(t[[k]])) NA_real_ else json_num(t[[k]])
    row <- function(t) c(chisq = part(t$classical, "chi_square"), df = part(t$classical, "df"),
                         p = part(t$classical, "p_value"), chisq = part(t$design, "chi_square"),
                         F = part(t$design, "f"), df = part(t$design, "df"), ddf = part(t$design, "df2"),
                         p = part(t$design, "p_value"))
    table <- rbind(do.call(rbind, lapply(ph$covariates, row)), GLOBAL = row(ph$global))
    rownames(table) <- c(names(coef(fit)), "GLOBAL")
    tab <- ck$residuals
    ev <- which(ck$infit & tab$event > 0)
    ev <- ev[order(tab$block[ev], tab$stop[ev])]
    y <- as.matrix(tab[ev, paste0("scaled_schoenfeld_X", seq_along(coef(fit))), drop = FALSE])
    dimnames(y) <- list(tab$stop[ev], names(coef(fit)))
    structure(list(table = table, x = tab$g_time[ev], time = tab$stop[ev], y = y,
                   strata = if (is.null(fit$block_levels)) NULL else factor(fit$block_levels[tab$block[ev]], levels = fit$block_levels),
                   transform = transform, df = fit$df, call = match.call()),
              class = "svycox_zph")
}

print.svycox_zph <- function(x, digits = max(getOption("digits") - 4L, 3L), ...) {
    t <- x$table
    num <- function(v) ifelse(is.na(v), "NA", formatC(signif(v, digits), digits = digits, format = "fg", flag = "#"))
    whole <- function(v) ifelse(is.na(v), "NA", format(v))
    pv <- function(v) ifelse(is.na(v), "NA", format.pval(v, digits = digits))
    out <- cbind(num(t[, 1]), whole(t[, 2]), pv(t[, 3]), "", num(t[, 4]), num(t[, 5]), whole(t[, 6]),
                 whole(t[, 7]), pv(t[, 8]))
    dimnames(out) <- list(rownames(t), c("chisq", "df", "p", "", "chisq", "F", "df", "ddf", "p"))
    out <- sub(" +$", "", trimws(out))
    cat("Proportional-hazards test, g(t) = ", x$transform, "\n", sep = "")
    # the two groups of columns, headed over their own width
    body <- utils::capture.output(print(out, quote = FALSE, right = TRUE))
    left <- nchar(sub("^(.* p) .*$", "\\1", body[1]))
    cat(formatC("classical", width = left), "  design-based\n", sep = "")
    writeLines(body)
    cat("(classical: as cox.zph on the weighted fit; design-based: Wald chi-square and adjusted F\n",
        " with the design degrees of freedom, p from F)\n", sep = "")
    invisible(x)
}

# ---------------------------------------------------------------------------
# predict()

predict.svycox <- function(object, newdata, type = c("lp", "risk", "expected", "survival", "curve"),
                           se.fit = FALSE, se = se.fit, ci = c("loglog", "log", "plain"),
                           results = NULL, labels = NULL, ...) {
    type <- match.arg(type)
    ci <- match.arg(ci)
    fit <- object
    have_new <- !missing(newdata) && !is.null(newdata)
    if (have_new) {
        if (!is.data.frame(newdata)) stop("newdata must be a data frame", call. = FALSE)
        X <- newdata_matrix(fit, newdata)
        data <- newdata
        rows <- rownames(newdata)
        keep <- rep(TRUE, nrow(newdata))
    } else {
        if (type == "curve") stop("type = \"curve\" needs newdata: the covariate profiles", call. = FALSE)
        data <- fit$survey.design$variables
        X <- newdata_matrix(fit, data)
        rows <- rownames(data)
        keep <- fit_records(fit)
        if (!fit$na.exclude) {
            X <- X[keep, , drop = FALSE]
            data <- data[keep, , drop = FALSE]
            rows <- rows[keep]
        }
    }
    b <- coef(fit)
    if (type == "curve") return(curves(fit, X, data, se, ci, results, labels))
    lp <- drop(X %*% b)
    if (!have_new && fit$na.exclude) lp[!keep] <- NA
    pred <- switch(type, lp = lp, risk = exp(lp),
                   expected = , survival = {
                       e <- exp(lp) * hazard_over(fit, data, X)
                       if (type == "expected") e else exp(-e)
                   })
    names(pred) <- rows
    if (!se) return(pred)
    if (type %in% c("expected", "survival"))
        stop("se = TRUE is given for type = \"lp\", \"risk\" and \"curve\"", call. = FALSE)
    s <- sqrt(rowSums((X %*% fit$var) * X))
    if (type == "risk") s <- s * pred
    s[is.na(pred)] <- NA
    list(fit = pred, se.fit = setNames(s, rows))
}

fit_records <- function(fit) {
    des <- design_parts(fit$survey.design)
    rec <- suppressWarnings(build_records(model_parts(fit$formula, des$variables), des))
    rec$subp == 1
}

# The model matrix of new records, built as the fit's (its factor levels and
# contrasts), with a refusal that names what is missing or new.
newdata_matrix <- function(fit, newdata) {
    rhs <- fit$covariate_terms
    known <- names(fit$survey.design$variables)
    need <- intersect(all.vars(rhs), known)
    lack <- setdiff(need, names(newdata))
    if (length(lack) > 0)
        stop("newdata has no column ", paste0("'", lack, "'", collapse = ", "), " (the model's covariates use ",
             paste(need, collapse = ", "), ")", call. = FALSE)
    mf <- model.frame(rhs, newdata, na.action = na.pass)
    for (v in names(fit$xlevels)) {
        val <- mf[[v]]
        new <- setdiff(unique(as.character(val[!is.na(val)])), fit$xlevels[[v]])
        if (length(new) > 0)
            stop("newdata's ", v, " has the level", if (length(new) > 1) "s", " ",
                 paste0("'", new, "'", collapse = ", "), " that the fit does not have (its levels: ",
                 paste(fit$xlevels[[v]], collapse = ", "), ")", call. = FALSE)
    }
    p <- length(coef(fit))
    if (fit$plain) {
        X <- as.matrix(as.data.frame(lapply(mf, as.numeric)))
    } else {
        mf <- model.frame(rhs, newdata, na.action = na.pass, xlev = fit$xlevels)
        X <- model.matrix(rhs, mf, contrasts.arg = fit$contrasts)
        X <- X[, colnames(X) != "(Intercept)", drop = FALSE]
    }
    if (ncol(X) != p) stop("newdata gives ", ncol(X), " covariates for the model's ", p, call. = FALSE)
    dimnames(X) <- list(rownames(newdata), names(coef(fit)))
    X
}

# The block of each row of data (all 1 without strata()); NA where its
# strata() values are not a block of the fit.
row_blocks <- function(fit, data, required = TRUE) {
    if (is.null(fit$strata_terms)) return(rep(1L, nrow(data)))
    vars <- intersect(all.vars(fit$strata_terms), names(fit$survey.design$variables))
    if (!all(vars %in% names(data))) {
        if (!required) return(NULL)
        stop("newdata has no column ", paste0("'", setdiff(vars, names(data)), "'", collapse = ", "),
             " for the model's strata()", call. = FALSE)
    }
    mf <- model.frame(fit$strata_terms, data, na.action = na.pass)
    lab <- as.character(interaction(as.list(mf), drop = TRUE, sep = ", "))
    blk <- match(lab, fit$block_levels)
    bad <- !is.na(lab) & is.na(blk)
    if (any(bad))
        stop("newdata's strata ", paste0("'", unique(lab[bad]), "'", collapse = ", "),
             " are not blocks of the fit (", paste(fit$block_levels, collapse = ", "), ")", call. = FALSE)
    blk
}

# The baseline hazard's increments over (start, stop] of each row, in its block.
hazard_over <- function(fit, data, X) {
    tm <- fit$times
    get <- function(e) if (is.null(e)) rep(0, nrow(data)) else as.numeric(eval(e, data, tm$env))
    start <- get(tm$start)
    stop_t <- get(tm$stop)
    blk <- row_blocks(fit, data)
    hz <- fit$cumhaz
    out <- rep(NA_real_, nrow(data))
    for (k in unique(blk[!is.na(blk)])) {
        h <- hz[hz$block == k, ]
        at <- function(t) {
            i <- findInterval(t, h$time)
            ifelse(i == 0, 0, h$baseline_hazard[pmax(i, 1)])
        }
        r <- which(blk == k)
        out[r] <- at(stop_t[r]) - at(start[r])
    }
    out
}

# The adjusted survival curves of the profiles X: from the fit's baseline
# hazard (se = FALSE) or from the program's --predict (se = TRUE).
curves <- function(fit, X, data, se, ci, results, labels) {
    if (anyNA(X)) stop("newdata has missing covariate values in row ",
                       paste(which(rowSums(is.na(X)) > 0), collapse = ", "), call. = FALSE)
    if (nrow(X) == 0) stop("newdata has no rows", call. = FALSE)
    no_checks_for_singular(fit)
    blk <- row_blocks(fit, data, required = FALSE)
    lab <- if (is.null(labels)) rownames(X) else as.character(labels)
    if (length(lab) != nrow(X)) stop("labels must give one label per row of newdata", call. = FALSE)
    b <- coef(fit)
    hz <- fit$cumhaz
    hz <- hz[hz$events > 0, , drop = FALSE]
    if (se || !is.null(results)) {
        # the profile file: model, label, the values in full
        vals <- apply(X, 1, function(x) paste(sprintf("%.17g", x), collapse = " "))
        prof <- paste0("1 \"", gsub("\"", "'", lab), "\" ", vals)
        out <- rerun(fit, list(profiles = prof, ci = ci), list(results = results))
        pr <- out$res$predictions
        parts <- lapply(pr, function(c) {
            k <- c$profile
            nums <- function(v) vapply(v, json_num, 0)
            data.frame(profile = rep(k, length(c$time)), block = rep(c$block, length(c$time)),
                       time = nums(c$time), surv = nums(c$survival), std.err = nums(c$std_err),
                       lower = nums(c$lower), upper = nums(c$upper))
        })
        cur <- do.call(rbind, parts)
    } else {
        parts <- lapply(seq_len(nrow(X)), function(k) {
            r <- exp(sum(X[k, ] * b))
            data.frame(profile = rep(k, nrow(hz)), block = hz$block, time = hz$time,
                       surv = exp(-hz$baseline_hazard * r))
        })
        cur <- do.call(rbind, parts)
    }
    if (!is.null(blk)) cur <- cur[cur$block == blk[cur$profile], , drop = FALSE]
    out <- data.frame(profile = factor(lab[cur$profile], levels = unique(lab)))
    if (!is.null(fit$block_levels))
        out$strata <- factor(fit$block_levels[cur$block], levels = fit$block_levels)
    out <- cbind(out, cur[, setdiff(names(cur), c("profile", "block")), drop = FALSE])
    rownames(out) <- NULL
    attr(out, "ci") <- if (se) ci
    out
}

# ---------------------------------------------------------------------------
# The labels file of coxsurvey-plot: the program's covariate names (X1, X2,
# ...) and block numbers given the fit's names.

coxsurvey_labels <- function(fit, file, labels = NULL) {
    if (!inherits(fit, "svycox")) stop("coxsurvey_labels() takes a svycox() fit", call. = FALSE)
    keep_files(labels = file)
    unknown <- setdiff(names(labels), c(names(coef(fit)), fit$block_levels))
    if (length(labels) > 0 && (is.null(names(labels)) || length(unknown) > 0))
        stop("labels must be named by the fit's coefficients or blocks; not: ",
             paste(if (is.null(names(labels))) "(no names)" else unknown, collapse = ", "), call. = FALSE)
    q <- function(s) {
        s <- ifelse(s %in% names(labels), labels[s], s)
        paste0("'", gsub("'", "''", s), "'")
    }
    lines <- paste0("X", seq_along(coef(fit)), " ", q(names(coef(fit))))
    if (!is.null(fit$block_levels))
        lines <- c(lines, paste0("block ", seq_along(fit$block_levels), " ", q(fit$block_levels)))
    writeLines(lines, file)
    invisible(file)
}
