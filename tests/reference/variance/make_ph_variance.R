# Reference values of the design-based proportional-hazards test (--ph-test,
# transform km) under the variance options, on the data and models of
# make_variance.R (which must have been run: its .dat files are read back),
# for every variant of variants.txt. Writes ph_reference.txt beside itself:
# per case, variant and model the Wald chi-square and adjusted F of each
# covariate and of all together ("global").
#
#   Rscript tests/reference/variance/make_ph_variance.R [efron]
#
# With "efron" every fit takes Efron's ties and only the replicate variants
# of variants_efron.txt are made, into ph_reference_efron.txt.
#
# Each subject's efficient score for gamma at the fitted beta comes from R's
# own pieces (tools/validate/ph_scores.R: the split records, coxph at
# (beta, 0) and its score residuals), not weighted. The linearized variants
# take svytotal of it on the survey design with the variant's fpc and
# lonely.psu; the replicate variants svytotal on svrepdesign with the same
# replicate weights, scale, rscales and mse (as.svrepdesign's for the
# replicates built from the design), and the script checks that total's
# variance against the replicate totals formed here directly,
#     scale * sum_j rscale_j (t_j - c)^2,  t_j = sum_s w_js e_s,
# with c the replicates' mean or, with mse, the full-sample total. The
# replicate variance is that of the same fixed scores: nothing is refitted.

args <- commandArgs(trailingOnly = FALSE)
efron <- identical(commandArgs(trailingOnly = TRUE)[1], "efron")
if (efron) ties_method <- "efron"
variance_main <- FALSE
source(file.path(dirname(normalizePath(sub("^--file=", "", args[grep("^--file=", args)]))), "make_variance.R"))
source(file.path(top, "tools", "validate", "ph_scores.R"))

ph_rows <- function(est, V, D) {
    tests <- design_wald(est, V, D)
    out <- list()
    for (row in names(tests)) {
        out[[sprintf("ph_chi_square %s", row)]] <- tests[[row]][["chisq"]]
        out[[sprintf("ph_f %s", row)]] <- tests[[row]][["f"]]
    }
    out
}

# The variance of the replicate totals of e (records by p), formed directly.
direct_replicate_variance <- function(W, dw, e, scale, rscales, mse) {
    t <- crossprod(W, e)                               # replicates by p
    full <- colSums(dw * e)
    centre <- if (mse) full else colMeans(t[rscales > 0, , drop = FALSE])
    d <- sweep(t, 2, centre)
    scale * crossprod(d * sqrt(rscales))
}

variant_reference <- function(dd, m, vn) {
    ff <- fit_full(dd, m)
    md <- ff$md
    p <- ff$p
    insub <- md$insub
    sub <- ff$frame[insub, ]
    sub$subj <- md$v$ksubj[insub]
    fit <- coxph(ff$form, data = sub, weights = w, ties = ties_method, control = tight, model = TRUE, x = TRUE)
    z <- cox.zph(fit, transform = "km", terms = FALSE)
    es <- efficient_scores(fit, z, sub, p, !is.null(m$block), ties_method, weighted = FALSE)
    # each subject's score on its first record, 0 on the others and outside
    E <- matrix(0, nrow(dd), p)
    E[match(as.integer(rownames(es)), md$v$ksubj), ] <- es
    colnames(E) <- sprintf("e%d", seq_len(p))
    etot <- as.formula(paste("~", paste(colnames(E), collapse = " + ")))
    frame <- cbind(ff$frame, E)
    frame$dw <- ifelse(frame$w > 0, frame$w, 1)
    lin <- function(extra = list(), lonely = "fail") {
        old <- options(survey.lonely.psu = lonely)
        on.exit(options(old))
        fr <- frame
        fr$fpc_n <- dd$fpc_n
        fr$fpc_f <- dd$fpc_f
        a <- c(list(ids = ~psu, weights = ~dw, data = fr), extra)
        if (max(fr$stratum) > 1) a <- c(a, list(strata = ~stratum, nest = TRUE))
        tot <- svytotal(etot, do.call(svydesign, a))
        ph_rows(coef(tot), unname(vcov(tot)), md$counts$DFROB)
    }
    rep_ref <- function(W, scale, rscales, mse = FALSE) {
        rd <- svrepdesign(data = frame, repweights = W, weights = ~dw, type = "other", scale = scale,
                          rscales = rscales, mse = mse, combined.weights = TRUE)
        tot <- svytotal(etot, rd)
        V <- unname(vcov(tot))
        Vd <- unname(direct_replicate_variance(W, frame$dw, E, scale, rscales, mse))
        stopifnot(max(abs(V - Vd)) <= 1e-10 * max(abs(V)))
        ph_rows(coef(tot), V, qr(W[insub, , drop = FALSE], tol = 1e-5)$rank - 1)
    }
    built <- function(extra = list(), lonely = "fail") {
        old <- options(survey.lonely.psu = lonely)
        on.exit(options(old))
        des <- svy_of(ff, dd, extra)
        rep <- as.svrepdesign(des, type = if (max(ff$frame$stratum) > 1) "JKn" else "JK1", compress = FALSE)
        rep_ref(analysis_weights(rep), rep$scale, rep$rscales)
    }
    # supplied replicate weights scaled as the full-sample weights are
    supplied <- function(prefix)
        unname(as.matrix(dd[, grep(paste0("^", prefix, "[0-9]+$"), names(dd))])) * (frame$dw / raw_weights(md))
    by_variant(vn, m, lin, built, rep_ref, supplied)
}

values <- list()
for (case in list(case_heart(), case_cgd(), case_pbcseq(), case_bladder())) {
    r <- make_variance_case(case, write = FALSE,
                            only = if (efron) c("jk_built", "jk_built_fpc", "jk_built_certainty", "jk1_supplied",
                                                "jkn_supplied", "brr_supplied", "fay_supplied", "boot_supplied",
                                                "boot_mse"))
    values <- c(values, r$values)
    cat(sprintf("%-8s %d reference values\n", case$name, length(r$values)))
}
writeLines(c(sprintf("# The design-based proportional-hazards test (--ph-test=km%s) under the variance options against R:",
                     if (efron) ", --ties=efron" else ""),
             sprintf("# written by tests/reference/variance/make_ph_variance.R with %s, survival %s and survey %s.",
                     R.version.string, packageVersion("survival"), packageVersion("survey")),
             "# case variant model quantity row value",
             sprintf("%s %.17g", names(values), unlist(values))),
           file.path(here, if (efron) "ph_reference_efron.txt" else "ph_reference.txt"))
