# Reference values of the model checks (--residuals, --ph-test) from R's
# survival package, for the validation cases under tests/reference/:
# tests/reference/checks/<case>.txt.
#
#   Rscript tools/validate/checks_reference.R [breslow|efron]
#
# Each model with covariates is fitted as the validation fits it (the
# program's scaled weights, the ties asked for (Breslow's by default; Efron's
# go to <case>.efron.txt), a stratum per block, the
# subpopulation's records), and its residuals are R's residuals.coxph with
# its default `weighted` (weighted for dfbeta only): per record of the
# subpopulation, keyed by the record's line in the data file. The Schoenfeld
# rows, which R gives in the order of block, time and status, are put back on
# their records. The proportional-hazards tests are cox.zph(fit, transform =,
# terms = FALSE) for each transform.
#
# The design-based test is formed from R's own pieces (ph_scores.R): the
# efficient score residuals U_gamma - I_gb I_bb^-1 U_beta of each subject,
# weighted, go to svytotal on the whole design (PSUs within strata, the
# subjects outside the subpopulation with 0), and the Wald chi-square of the
# total against its covariance and its adjusted F follow.
#
# Lines: "<model> <line> <quantity>[ <covariate>] <value>" for residuals and
# "<model> ph <transform> <row> <chisq|df|p> <value>" for the classical tests
# (row: the covariate's number, or "global"), "<model> phd <transform> <row>
# <chisq|f> <value>" for the design-based ones.

args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", args[grep("^--file=", args)])))
source(file.path(here, "common.R"))
source(file.path(here, "datasets.R"))
source(file.path(here, "checks_ties.R"))
source(file.path(here, "ph_scores.R"))
root <- normalizePath(file.path(here, "..", "..", "tests", "reference"), mustWork = FALSE)
out_dir <- file.path(root, "checks")
dir.create(out_dir, showWarnings = FALSE)

residual_cases <- c("heart", "cgd", "bladder")
test_cases <- c("heart", "cgd", "bladder", "pbcseq")

f17 <- function(v) sprintf("%.17g", v)

checks_of <- function(d, m, k, with_residuals) {
    md <- model_data(d, m)
    p <- length(m$x)
    if (p == 0) return(character(0))
    v <- md$v
    dd <- data.frame(start = v$start, stop = v$stop, event = v$event, block = v$block,
                     w = v$w, line = seq_len(nrow(d)), md$X)
    sub <- dd[md$insub, ]
    blocks <- !is.null(m$block)
    fit <- refit_cox(sub, p, blocks, if (is.null(m$init)) rep(0, p) else m$init)
    out <- character(0)
    put <- function(line, what, value) out <<- c(out, sprintf("%d %s %s %s", k, line, what, f17(value)))
    if (with_residuals) {
        X <- as.matrix(sub[, sprintf("v%d", seq_len(p)), drop = FALSE])
        lp <- drop(X %*% coef(fit))
        mart <- residuals(fit, "martingale")
        dev <- residuals(fit, "deviance")
        sc <- matrix(residuals(fit, "score"), ncol = p)
        dfb <- matrix(residuals(fit, "dfbeta"), ncol = p)
        sch <- matrix(residuals(fit, "schoenfeld"), ncol = p)
        ssch <- matrix(residuals(fit, "scaledsch"), ncol = p)
        # the Schoenfeld rows' records: R's order of block, stop time, -status
        st <- if (blocks) as.numeric(factor(sub$block)) else rep(0, nrow(sub))
        ord <- order(st, sub$stop, -sub$event)
        evrec <- ord[sub$event[ord] == 1]
        for (i in seq_len(nrow(sub))) {
            line <- sub$line[i]
            put(line, "linear_predictor", lp[i])
            put(line, "martingale", mart[i])
            put(line, "deviance", dev[i])
            for (j in seq_len(p)) put(line, paste("score", j), sc[i, j])
            for (j in seq_len(p)) put(line, paste("dfbeta", j), dfb[i, j])
        }
        for (e in seq_along(evrec)) {
            line <- sub$line[evrec[e]]
            for (j in seq_len(p)) put(line, paste("schoenfeld", j), sch[e, j])
            for (j in seq_len(p)) put(line, paste("scaled_schoenfeld", j), ssch[e, j])
        }
    }
    for (tr in c("km", "rank", "identity", "log")) {
        z <- cox.zph(fit, transform = tr, terms = FALSE)
        out <- c(out, design_test(fit, z, sub, md, blocks, p, k, tr))
        tab <- z$table
        for (i in seq_len(nrow(tab))) {
            row <- if (i <= p) as.character(i) else "global"
            for (q in c("chisq", "df", "p"))
                out <- c(out, sprintf("%d ph %s %s %s %s", k, tr, row, q, f17(tab[i, q])))
        }
        if (with_residuals && tr == "km") {
            # the transform at each event record's time
            st <- if (blocks) as.numeric(factor(sub$block)) else rep(0, nrow(sub))
            ord <- order(st, sub$stop, -sub$event)
            evrec <- ord[sub$event[ord] == 1]
            for (e in seq_along(evrec)) put(sub$line[evrec[e]], "g_time", z$x[e])
        }
    }
    out
}

design_test <- function(fit, z, sub, md, blocks, p, k, tr) {
    sub$subj <- md$v$ksubj[md$insub]
    e <- efficient_scores(fit, z, sub, p, blocks, ties)
    # every subject of the file, those outside the fit with 0
    v <- md$v
    first <- !duplicated(v$ksubj)
    subj <- data.frame(ksubj = v$ksubj[first], psu = v$kpsu[first], stratum = v$kstrat[first])
    E <- matrix(0, nrow(subj), p)
    E[match(as.integer(rownames(e)), subj$ksubj), ] <- e
    colnames(E) <- sprintf("e%d", seq_len(p))
    subj <- cbind(subj, E)
    des <- svydesign(ids = ~psu, strata = ~stratum, weights = ~1, data = subj, nest = TRUE)
    tot <- svytotal(as.formula(paste("~", paste(colnames(E), collapse = " + "))), des)
    est <- coef(tot)
    V <- vcov(tot)
    out <- character(0)
    tests <- design_wald(est, V, md$counts$DFROB)
    for (row in names(tests))
        out <- c(out, sprintf("%d phd %s %s chisq %s", k, tr, row, f17(tests[[row]][["chisq"]])),
                 sprintf("%d phd %s %s f %s", k, tr, row, f17(tests[[row]][["f"]])))
    out
}

for (case in all_cases()) {
    if (!(case$name %in% test_cases)) next
    d <- read_back(case, file.path(root, case$name, paste0(case$name, ".dat")))
    lines <- c(sprintf("# %s: model checks computed by tools/validate/checks_reference.R %s", case$name, ties),
               sprintf("# with %s and survival %s.", R.version.string, packageVersion("survival")))
    for (k in seq_along(case$models))
        lines <- c(lines, checks_of(d, case$models[[k]], k, case$name %in% residual_cases))
    writeLines(lines, file.path(out_dir, paste0(case$name, ties_suffix, ".txt")))
    cat(sprintf("%-8s %6d values\n", case$name, length(lines) - 2))
}
