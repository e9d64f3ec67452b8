# Reading the program's results file and building the fitted object.

json_num <- function(x) {
    if (is.null(x)) return(NA_real_)
    if (is.character(x)) return(switch(x, Infinity = Inf, "-Infinity" = -Inf, NA_real_))
    as.numeric(x)
}

json_matrix <- function(m, p) {
    if (is.null(m)) return(matrix(NA_real_, p, p))
    if (p == 0) return(matrix(0, 0, 0))
    do.call(rbind, lapply(m, function(r) vapply(r, json_num, 0)))
}

read_results <- function(file) {
    if (!file.exists(file)) stop("the coxsurvey program wrote no results file", call. = FALSE)
    doc <- jsonlite::fromJSON(file, simplifyVector = FALSE)
    if (length(doc$models) != 1) stop("the coxsurvey program reported no model", call. = FALSE)
    doc$models[[1]]
}

hazard_frame <- function(rows) {
    if (is.null(rows) || length(rows) == 0)
        return(data.frame(block = integer(0), time = numeric(0), null_hazard = numeric(0),
                          baseline_hazard = numeric(0), at_risk = integer(0), events = integer(0),
                          weighted_at_risk = numeric(0), weighted_events = numeric(0)))
    f <- function(k) vapply(rows, function(r) json_num(r[[k]]), 0)
    data.frame(block = as.integer(f("block")), time = f("time"), null_hazard = f("null_hazard"),
               baseline_hazard = f("baseline_hazard"), at_risk = f("at_risk"), events = f("events"),
               weighted_at_risk = f("weighted_at_risk"), weighted_events = f("weighted_events"))
}

wald_part <- function(w) {
    if (is.null(w)) return(NULL)
    vapply(w, json_num, 0)
}

make_fit <- function(res, mod, des, rec, call, ties, method, eps, iter.max, prog) {
    p <- rec$p
    nm <- names(mod$X)
    b <- vapply(res$covariates, function(cv) json_num(cv$estimate), 0)
    names(b) <- nm
    vr <- json_matrix(res$covariance_robust, p)
    vc <- json_matrix(res$covariance_classical, p)
    dimnames(vr) <- dimnames(vc) <- list(nm, nm)
    hz <- hazard_frame(res$cumulative_hazard)
    if (!is.null(mod$block_levels)) hz$strata <- factor(mod$block_levels[hz$block], levels = mod$block_levels)
    d <- res$design
    structure(list(
        coefficients = b, var = vr, naive.var = vc,
        loglik = c(-json_num(res$minus2_log_likelihood_null) / 2, -json_num(res$minus2_log_likelihood_fitted) / 2),
        lr_test = wald_part(res$lr_test), wald_classical = wald_part(res$wald_classical),
        wald_test = wald_part(res$wald_robust), wald_f = wald_part(res$wald_robust_f),
        df = json_num(d$design_df), n = as.integer(rec$nfit), nevent = json_num(d$events),
        design_counts = d, status = res$status, converged = isTRUE(res$converged),
        iterations = res$iterations, program_warnings = unlist(res$warnings),
        variance = res$variance, cumhaz = hz, block_name = mod$block_name,
        nmiss = rec$nmiss, call = call, formula = mod$formula, terms = mod$terms,
        assign = mod$assign, covariate_terms = mod$covariate_terms, plain = mod$plain,
        xlevels = mod$xlevels, contrasts = mod$contrasts, strata_terms = mod$strata_terms,
        times = mod$times, block_levels = mod$block_levels, cache = new.env(parent = emptyenv()), ties = ties, method = method, eps = eps, iter.max = iter.max,
        program = prog, survey.design = des$design, design_kind = des$kind),
        class = "svycox")
}
