# The methods of a fitted model.

coef.svycox <- function(object, ...) object$coefficients

vcov.svycox <- function(object, type = c("design", "classical"), ...) {
    type <- match.arg(type)
    if (type == "design") object$var else object$naive.var
}

degf.svycox <- function(design, ...) design$df

# t quantiles on the design degrees of freedom (the normal ones when it has none)
t_quantile <- function(p, df) if (is.finite(df) && df > 0) qt(p, df) else stats::qnorm(p)

confint.svycox <- function(object, parm, level = 0.95, ...) {
    b <- coef(object)
    if (missing(parm)) parm <- names(b) else if (is.numeric(parm)) parm <- names(b)[parm]
    se <- sqrt(diag(object$var))[parm]
    a <- (1 - level) / 2
    q <- t_quantile(1 - a, object$df)
    ci <- cbind(b[parm] - q * se, b[parm] + q * se)
    dimnames(ci) <- list(parm, paste(format(100 * c(a, 1 - a), trim = TRUE, scientific = FALSE, digits = 3), "%"))
    ci
}

logLik.svycox <- function(object, ...) {
    structure(object$loglik[2], df = length(coef(object)), nobs = object$nevent, class = "logLik")
}

nobs.svycox <- function(object, ...) object$n

cumhaz <- function(fit, centered = FALSE) {
    if (!inherits(fit, "svycox")) stop("cumhaz() takes a svycox() fit", call. = FALSE)
    hz <- fit$cumhaz
    h <- hz$baseline_hazard
    if (centered) {
        stop("centered = TRUE is not available: the cumulative hazard is at covariates 0", call. = FALSE)
    }
    out <- data.frame(hazard = h, time = hz$time)
    if (!is.null(hz$strata)) out$strata <- hz$strata
    out$null_hazard <- hz$null_hazard
    out$n.risk <- hz$weighted_at_risk
    out$n.event <- hz$weighted_events
    out
}

coef_table <- function(object) {
    b <- coef(object)
    se_c <- sqrt(diag(object$naive.var))
    se_r <- sqrt(diag(object$var))
    t <- b / se_r
    p <- if (is.finite(object$df) && object$df > 0) 2 * pt(-abs(t), object$df) else 2 * pnorm(-abs(t))
    cbind(coef = b, `exp(coef)` = exp(b), `se(coef)` = se_c, `robust se` = se_r, t = t, `Pr(>|t|)` = p)
}

print_design <- function(x) {
    if (!is.null(x$survey.design))
        print(x$survey.design, varnames = FALSE, design.summaries = FALSE)
}

print.svycox <- function(x, digits = max(1L, getOption("digits") - 3L), ...) {
    print_design(x)
    cat("Call:\n")
    print(x$call)
    cat("\n")
    tab <- coef_table(x)
    if (nrow(tab) > 0) printCoefmat(tab, digits = digits, P.values = TRUE, has.Pvalue = TRUE,
                                    signif.stars = FALSE, ...)
    lr <- x$lr_test
    if (!is.null(lr))
        cat("\nLikelihood ratio test=", format(round(lr[["chi_square"]], 2)), " on ", lr[["df"]],
            " df, p=", format.pval(lr[["p_value"]], digits = digits), "\n", sep = "")
    cat("n= ", x$n, ", number of events= ", x$nevent, "\n", sep = "")
    if (x$nmiss > 0) cat("   (", x$nmiss, " observations deleted due to missingness)\n", sep = "")
    invisible(x)
}

summary.svycox <- function(object, conf.int = 0.95, ...) {
    structure(list(fit = object, coefficients = coef_table(object),
                   conf.int = if (length(coef(object)) > 0) {
                       ci <- exp(confint(object, level = conf.int))
                       cbind(`exp(coef)` = exp(coef(object)), `exp(-coef)` = exp(-coef(object)), ci)
                   }, level = conf.int), class = "summary.svycox")
}

print.summary.svycox <- function(x, digits = max(getOption("digits") - 3L, 3L),
                                 signif.stars = getOption("show.signif.stars"), ...) {
    fit <- x$fit
    print_design(fit)
    cat("Call:\n")
    print(fit$call)
    cat("\n  n= ", fit$n, ", number of events= ", fit$nevent, "\n", sep = "")
    if (fit$nmiss > 0) cat("   (", fit$nmiss, " observations deleted due to missingness)\n", sep = "")
    cat("\n")
    if (nrow(x$coefficients) > 0) {
        printCoefmat(x$coefficients, digits = digits, signif.stars = signif.stars, P.values = TRUE,
                     has.Pvalue = TRUE, ...)
        ci <- x$conf.int
        colnames(ci)[3:4] <- paste(c("lower", "upper"), format(x$level, nsmall = 2) |> sub(pattern = "^0", replacement = ""))
        cat("\n")
        print(ci, digits = digits)
    }
    cat("\n")
    pv <- function(p) format.pval(p, digits = digits)
    lr <- fit$lr_test
    w <- fit$wald_test
    f <- fit$wald_f
    if (!is.null(lr))
        cat("Likelihood ratio test= ", format(round(lr[["chi_square"]], 2)), "  on ", lr[["df"]],
            " df,   p=", pv(lr[["p_value"]]), "\n", sep = "")
    if (!is.null(w))
        cat("Wald test (design)   = ", format(round(w[["chi_square"]], 2)), "  on ", w[["df"]],
            " df,   p=", pv(w[["p_value"]]), "\n", sep = "")
    if (!is.null(f))
        cat("Adjusted F (design)  = ", format(round(f[["f"]], 3)), "  on ", f[["df1"]], " and ", f[["df2"]],
            " df,   p=", pv(f[["p_value"]]), "\n", sep = "")
    cat("Design degrees of freedom: ", fit$df, "\n", sep = "")
    cat("\n  (Note: the likelihood ratio test assumes independence of",
        "\n     observations within a cluster, the design-based Wald and F tests do not).\n")
    invisible(x)
}

# broom's generics, registered when the generics package is installed
tidy.svycox <- function(x, exponentiate = FALSE, conf.int = FALSE, conf.level = 0.95, ...) {
    tab <- coef_table(x)
    out <- data.frame(term = rownames(tab), estimate = tab[, "coef"], std.error = tab[, "robust se"],
                      statistic = tab[, "t"], p.value = tab[, "Pr(>|t|)"], row.names = NULL)
    if (conf.int) {
        ci <- confint(x, level = conf.level)
        out$conf.low <- ci[, 1]
        out$conf.high <- ci[, 2]
    }
    if (exponentiate) {
        out$estimate <- exp(out$estimate)
        if (conf.int) {
            out$conf.low <- exp(out$conf.low)
            out$conf.high <- exp(out$conf.high)
        }
    }
    out
}

glance.svycox <- function(x, ...) {
    num <- function(v, k) if (is.null(v)) NA_real_ else v[[k]]
    data.frame(n = x$n, nevent = x$nevent, df.design = x$df,
               statistic.log = num(x$lr_test, "chi_square"), p.value.log = num(x$lr_test, "p_value"),
               statistic.wald = num(x$wald_test, "chi_square"), p.value.wald = num(x$wald_test, "p_value"),
               statistic.f = num(x$wald_f, "f"), p.value.f = num(x$wald_f, "p_value"),
               logLik = x$loglik[2], iter = x$iterations, converged = x$converged)
}

.onLoad <- function(libname, pkgname) {
    register <- function(...) {
        ns <- asNamespace("generics")
        registerS3method("tidy", "svycox", tidy.svycox, envir = ns)
        registerS3method("glance", "svycox", glance.svycox, envir = ns)
    }
    if (isNamespaceLoaded("generics")) register()
    setHook(packageEvent("generics", "onLoad"), register)
}
