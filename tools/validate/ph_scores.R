# The efficient score residuals of the proportional-hazards test, from R's own
# pieces: the records of the fit split at every event time and given the
# covariates x g(t) (g centred at its mean over the events, as cox.zph centres
# it); coxph at (beta, 0) without iterating gives each subject's score
# residuals for beta and gamma and the information, and the efficient score
# residual is U_gamma - I_gb I_bb^-1 U_beta. Sourced by checks_reference.R
# and tests/reference/variance/make_ph_variance.R.
#
#   fit       the coxph fit of the model (the subpopulation's records `sub`,
#             weights w, covariates v1..vp, strata(block) with blocks)
#   z         cox.zph(fit, transform = ..., terms = FALSE)
#   sub       the records, with a subject column `subj`
#   weighted  TRUE: each record's residual times its weight
# A matrix of one row per subject (row names: the subject), p columns.
efficient_scores <- function(fit, z, sub, p, blocks, ties, weighted = TRUE) {
    first <- !duplicated(z$time)                       # the transform at each event time
    etimes <- z$time[first]
    gc <- z$x[first] - mean(z$x)
    sp <- survSplit(Surv(start, stop, event) ~ ., data = sub, cut = sort(unique(sub$stop[sub$event == 1])))
    at <- match(sp$stop, etimes)
    g_row <- ifelse(is.na(at), 0, gc[at])
    for (j in seq_len(p)) sp[[sprintf("z%d", j)]] <- sp[[sprintf("v%d", j)]] * g_row
    rhs <- paste(c(sprintf("v%d", seq_len(p)), sprintf("z%d", seq_len(p))), collapse = " + ")
    if (blocks) rhs <- paste(rhs, "+ strata(block)")
    f2 <- coxph(as.formula(paste("Surv(start, stop, event) ~", rhs)), data = sp, weights = w,
                ties = ties, init = c(coef(fit), rep(0, p)), iter.max = 0, robust = FALSE)
    u <- residuals(f2, "score", collapse = sp$subj, weighted = weighted)
    imat <- solve(f2$var)
    b <- seq_len(p)
    g <- p + seq_len(p)
    e <- u[, g, drop = FALSE] - u[, b, drop = FALSE] %*% t(imat[g, b] %*% solve(imat[b, b]))
    rownames(e) <- rownames(u)
    e
}

# The Wald chi-square and adjusted F, with D design degrees of freedom, of
# each covariate's total and of all of them together (row "global"): a list
# of c(chisq, f) by row.
design_wald <- function(est, V, D) {
    p <- length(est)
    out <- list()
    for (j in seq_len(p + 1)) {
        idx <- if (j <= p) j else seq_len(p)
        x2 <- drop(est[idx] %*% solve(V[idx, idx, drop = FALSE], est[idx]))
        q <- length(idx)
        out[[if (j <= p) as.character(j) else "global"]] <- c(chisq = x2, f = x2 * (D - q + 1) / (q * D))
    }
    out
}
