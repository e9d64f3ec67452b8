# Reference values of the variance options (--variance, --fpc, --single-psu,
# --replicate-*) from R's survey package, on four of the validation cases
# (survival's heart, cgd, pbcseq and bladder data sets in a survey design,
# see tools/validate/datasets.R). For each case the script writes, beside
# itself:
#   <case>.dat      the case's data with the columns the options read: the
#                   stratum's population in PSUs and its sampling fraction,
#                   a stratum column where one stratum holds a single PSU,
#                   strata of two PSUs (and their PSUs) for half-samples, and
#                   replicate weights written out by as.svrepdesign(...,
#                   compress = FALSE): JK1, JKn, BRR, Fay (rho 0.3), bootstrap
#   <case>.par      four models of the same covariates and subpopulation:
#                   A the case's design, B the design with a stratum of one
#                   PSU, C one stratum, D strata of two PSUs
#   <case>.rscales  the JKn replicates' coefficients
#   variants.txt    per case and variant, the options of the run
#   reference.txt   per case, variant and model: the robust standard errors,
#                   the robust Wald chi-square and the design degrees of freedom
#
#   Rscript tests/reference/variance/make_variance.R
#
# Linearization is svycoxph's variance; for replicate designs the reference
# is svrVar over replicate fits that coxph converges to eps = 1e-14 from the
# full-sample estimate (svycoxph's own replicate fits stop at 1e-9, which
# moves the standard errors by about 1e-8).

args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", args[grep("^--file=", args)])))
top <- normalizePath(file.path(here, "..", "..", ".."))
source(file.path(top, "tools", "validate", "common.R"))
source(file.path(top, "tools", "validate", "datasets.R"))
set.seed(1616)

tight <- coxph.control(eps = 1e-14, toler.chol = 1e-15, iter.max = 200)
# the ties of every fit (make_variance_efron.R sets "efron" before it sources this)
if (!exists("ties_method")) ties_method <- "breslow"

# The case's first model with a subpopulation, weights, strata and PSUs.
base_model <- function(case) {
    for (m in case$models)
        if (!is.null(m$subp) && !is.null(m$wgt) && !is.null(m$strat) && !is.null(m$psu) && length(m$x) > 0)
            return(m)
    stop("no model with a full design in ", case$name)
}

# Columns for the variance options, from the file-order design of model m.
design_columns <- function(case, m) {
    d <- case$data
    n <- nrow(d)
    chg <- function(x) c(TRUE, x[-1] != x[-n])
    kstrat <- cumsum(chg(d[[m$strat]]))
    kpsu <- cumsum(chg(d[[m$strat]]) | chg(d[[m$psu]]))
    npsu <- tapply(kpsu, kstrat, function(g) length(unique(g)))
    pop <- as.integer(npsu * sample(2:4, length(npsu), replace = TRUE) + sample(0:3, length(npsu), replace = TRUE))
    d$fpc_n <- pop[kstrat]
    d$fpc_f <- round(npsu[kstrat] / pop[kstrat], 6)
    # the first PSU of the first stratum becomes a stratum of its own
    d$lone <- ifelse(kpsu == 1, 0L, kstrat)
    # pairs of PSUs in file order; an odd last PSU joins the one before it
    last <- max(kpsu)
    d$psu2 <- if (last %% 2 == 1) pmin(kpsu, last - 1L) else kpsu
    d$pair <- as.integer((d$psu2 + 1L) %/% 2L)
    d$kstrat <- kstrat
    d$kpsu <- kpsu
    d
}

# A replicate design's full weights, one column per replicate.
analysis_weights <- function(rep) {
    W <- weights(rep, "analysis")
    matrix(as.numeric(W), nrow = NROW(W))
}

# The program's subject weights before scaling (its subpopulation's records
# have them above 0).
raw_weights <- function(md) {
    w <- md$v$w
    f <- md$counts$NSUBSP / md$counts$SUMWSP
    ifelse(w > 0 & w != md$mis, w / f, 1)
}

make_variance_case <- function(case, write = TRUE, only = NULL) {
    m <- base_model(case)
    d <- design_columns(case, m)
    md <- model_data(d, m)
    dw <- raw_weights(md)
    base <- data.frame(psu = d$kpsu, stratum = d$kstrat, lone = d$lone, pair = d$pair, psu2 = d$psu2,
                       fpc_n = d$fpc_n, fpc_f = d$fpc_f, dw = dw)
    desA <- svydesign(ids = ~psu, strata = ~stratum, weights = ~dw, data = base, nest = TRUE)
    desC <- svydesign(ids = ~psu, weights = ~dw, data = base)
    desD <- svydesign(ids = ~psu2, strata = ~pair, weights = ~dw, data = base, nest = TRUE)
    an <- function(rep) analysis_weights(rep)
    jk1 <- as.svrepdesign(desC, type = "JK1", compress = FALSE)
    jkn <- as.svrepdesign(desA, type = "JKn", compress = FALSE)
    brr <- as.svrepdesign(desD, type = "BRR", compress = FALSE)
    fay <- as.svrepdesign(desD, type = "Fay", fay.rho = 0.3, compress = FALSE)
    boot <- as.svrepdesign(desA, type = "bootstrap", replicates = 40, compress = FALSE)
    reps <- list(jk1 = an(jk1), jkn = an(jkn), brr = an(brr), fay = an(fay), boot = an(boot))
    for (k in names(reps)) {
        W <- round(reps[[k]], 8)
        colnames(W) <- sprintf("%s%d", k, seq_len(ncol(W)))
        d <- cbind(d, W)
    }
    d$kstrat <- NULL
    d$kpsu <- NULL
    extra <- setdiff(names(d), case$columns)
    case$columns <- c(case$columns, extra)
    case$data <- d
    mk <- function(title, strat, psu) {
        mm <- m
        mm$title <- title
        mm$strat <- strat
        mm$psu <- psu
        mm$ioute <- 0
        mm$iprnth <- 0
        mm$iouth <- 0
        mm$itrprt <- 0
        mm$icovb <- 0
        mm$icorrb <- 0
        mm$tests <- list()
        mm
    }
    case$models <- list(mk(paste(case$name, "A: the design"), m$strat, m$psu),
                        mk(paste(case$name, "B: a stratum of one PSU"), "lone", m$psu),
                        mk(paste(case$name, "C: one stratum"), NULL, m$psu),
                        mk(paste(case$name, "D: strata of two PSUs"), "pair", "psu2"))
    case$limits <- c(nrow(d) + 10L, sum(d$event) + 50L, length(case$columns), 8L)
    dat <- file.path(here, paste0(case$name, ".dat"))
    if (write) {
        write_data(case, dat)
        write_params(case, file.path(here, paste0(case$name, ".par")))
        writeLines(sprintf("%.17g", jkn$rscales), file.path(here, paste0(case$name, ".rscales")))
    }
    dd <- read_back(case, dat)
    col <- function(name) match(name, case$columns)
    cols <- function(prefix) {
        k <- grep(paste0("^", prefix, "[0-9]+$"), case$columns)
        sprintf("%d-%d", min(k), max(k))
    }
    variants <- list(
        lin_fpc_counts = list(opt = sprintf("--fpc=%d", col("fpc_n")), models = "A"),
        lin_fpc_fractions = list(opt = sprintf("--fpc=%d", col("fpc_f")), models = "A"),
        lone_certainty = list(opt = "--single-psu=certainty", models = "B"),
        lone_remove = list(opt = "--single-psu=remove", models = "B"),
        lone_adjust = list(opt = "--single-psu=adjust", models = "B"),
        lone_average = list(opt = "--single-psu=average", models = "B"),
        jk_built = list(opt = "--variance=jackknife", models = c("A", "C", "D")),
        jk_built_fpc = list(opt = sprintf("--variance=jackknife --fpc=%d", col("fpc_n")), models = "A"),
        jk_built_certainty = list(opt = "--variance=jackknife --single-psu=certainty", models = "B"),
        jk1_supplied = list(opt = sprintf("--variance=jackknife --replicate-weights=%s", cols("jk1")), models = "C"),
        jkn_supplied = list(opt = sprintf("--variance=jackknife --replicate-weights=%s --replicate-rscales=%s.rscales",
                                          cols("jkn"), case$name), models = "A"),
        brr_supplied = list(opt = sprintf("--variance=brr --replicate-weights=%s", cols("brr")), models = "D"),
        fay_supplied = list(opt = sprintf("--variance=fay --fay-rho=0.3 --replicate-weights=%s", cols("fay")),
                            models = "D"),
        boot_supplied = list(opt = sprintf("--variance=bootstrap --replicate-weights=%s", cols("boot")), models = "A"),
        boot_mse = list(opt = sprintf("--variance=bootstrap --replicate-mse --replicate-weights=%s", cols("boot")),
                        models = "A"))
    if (!is.null(only)) variants <- variants[only]
    values <- list()
    models <- c(A = 1, B = 2, C = 3, D = 4)
    for (vn in names(variants)) {
        va <- variants[[vn]]
        for (mname in va$models) {
            k <- models[[mname]]
            r <- variant_reference(dd, case$models[[k]], vn)
            for (key in names(r)) values[[sprintf("%s %s %d %s", case$name, vn, k, key)]] <- r[[key]]
        }
    }
    list(variants = vapply(names(variants), function(v) sprintf("%s %s %s", case$name, v, variants[[v]]$opt), ""),
         values = values)
}

# Full-sample fit and the design of model m on the file as read back.
fit_full <- function(dd, m) {
    md <- model_data(dd, m)
    v <- md$v
    p <- length(m$x)
    frame <- data.frame(start = v$start, stop = v$stop, event = v$event, block = v$block, w = v$w,
                        psu = v$kpsu, stratum = v$kstrat, insub = md$insub, md$X)
    form <- cox_formula(p, !is.null(m$block))
    fit <- coxph(form, data = frame[md$insub, ], weights = w, ties = ties_method, control = tight)
    list(md = md, frame = frame, form = form, beta = unname(coef(fit)), p = p)
}

# Replicate fits from the full-sample estimate, each converged tightly; the
# weights W are full weights, one column per replicate.
replicate_thetas <- function(ff, W) {
    sub <- ff$frame[ff$md$insub, ]
    Ws <- W[ff$md$insub, , drop = FALSE]
    t(sapply(seq_len(ncol(Ws)), function(j) {
        s <- sub
        s$rw <- Ws[, j]
        s <- s[s$rw > 0, ]
        unname(coef(coxph(ff$form, data = s, weights = rw, ties = ties_method, init = ff$beta, control = tight)))
    }))
}

result_of <- function(ff, V, df) {
    b <- ff$beta
    out <- list()
    for (j in seq_along(b)) {
        out[[sprintf("estimate %d", j)]] <- b[j]
        out[[sprintf("se_robust %d", j)]] <- sqrt(V[j, j])
    }
    out[["wald_robust"]] <- as.numeric(t(b) %*% solve(V, b))
    out[["design_df"]] <- df
    out
}

# The design of model m as a survey design over every record of the file
# (the subpopulation a domain of it).
svy_of <- function(ff, dd, extra = list()) {
    fr <- ff$frame
    fr$dw <- ifelse(fr$w > 0, fr$w, 1)
    fr$fpc_n <- dd$fpc_n
    fr$fpc_f <- dd$fpc_f
    args <- c(list(ids = ~psu, weights = ~dw, data = fr), extra)
    if (max(fr$stratum) > 1) args <- c(args, list(strata = ~stratum, nest = TRUE))
    do.call(svydesign, args)
}

# Variant vn of model m through the ways of forming its variance:
# lin(extra, lonely) linearized, built(extra, lonely) replicates built from
# the design, rep_ref(W, scale, rscales, mse) supplied replicate weights W
# (supplied(prefix) gives them).
by_variant <- function(vn, m, lin, built, rep_ref, supplied) {
    R <- function(W) ncol(W)
    switch(vn,
           lin_fpc_counts = lin(list(fpc = ~fpc_n)),
           lin_fpc_fractions = lin(list(fpc = ~fpc_f)),
           lone_certainty = lin(lonely = "certainty"),
           lone_remove = lin(lonely = "remove"),
           lone_adjust = lin(lonely = "adjust"),
           lone_average = lin(lonely = "average"),
           jk_built = built(),
           jk_built_fpc = built(list(fpc = ~fpc_n)),
           jk_built_certainty = built(lonely = "certainty"),
           jk1_supplied = { W <- supplied("jk1"); rep_ref(W, (R(W) - 1) / R(W), rep(1, R(W))) },
           jkn_supplied = {
               W <- supplied("jkn")
               rs <- as.numeric(readLines(file.path(here, paste0(strsplit(m$title, " ")[[1]][1], ".rscales"))))
               rep_ref(W, 1, rs)
           },
           brr_supplied = { W <- supplied("brr"); rep_ref(W, 1 / R(W), rep(1, R(W))) },
           fay_supplied = { W <- supplied("fay"); rep_ref(W, 1 / (R(W) * 0.7^2), rep(1, R(W))) },
           boot_supplied = { W <- supplied("boot"); rep_ref(W, 1 / (R(W) - 1), rep(1, R(W))) },
           boot_mse = { W <- supplied("boot"); rep_ref(W, 1 / (R(W) - 1), rep(1, R(W)), mse = TRUE) })
}

variant_reference <- function(dd, m, vn) {
    ff <- fit_full(dd, m)
    insub <- ff$md$insub
    dfrob <- ff$md$counts$DFROB
    lin <- function(extra = list(), lonely = "fail") {
        old <- options(survey.lonely.psu = lonely)
        on.exit(options(old))
        des <- subset(svy_of(ff, dd, extra), insub)
        sfit <- svycoxph(ff$form, design = des, method = "breslow", control = tight)
        stopifnot(max(abs(coef(sfit) - ff$beta)) < 1e-9 * max(1, abs(ff$beta)))
        stopifnot(degf(des) == dfrob)
        result_of(ff, unname(vcov(sfit)), degf(des))
    }
    # a replicate design of model m's data: analysis weights, scale, rscales
    rep_ref <- function(W, scale, rscales, mse = FALSE) {
        th <- replicate_thetas(ff, W)
        V <- unname(svrVar(th, scale, rscales, mse = mse, coef = ff$beta))
        result_of(ff, V, qr(W[insub, , drop = FALSE], tol = 1e-5)$rank - 1)
    }
    built <- function(extra = list(), lonely = "fail") {
        old <- options(survey.lonely.psu = lonely)
        on.exit(options(old))
        des <- svy_of(ff, dd, extra)
        rep <- as.svrepdesign(des, type = if (max(ff$frame$stratum) > 1) "JKn" else "JK1", compress = FALSE)
        W <- analysis_weights(rep)
        stopifnot(degf(subset(rep, insub)) == qr(W[insub, , drop = FALSE], tol = 1e-5)$rank - 1)
        rep_ref(W, rep$scale, rep$rscales)
    }
    supplied <- function(prefix) unname(as.matrix(dd[, grep(paste0("^", prefix, "[0-9]+$"), names(dd))]))
    by_variant(vn, m, lin, built, rep_ref, supplied)
}

# the references themselves (make_variance_efron.R sources the functions only)
if (!exists("variance_main") || variance_main) {
    variants <- character(0)
    values <- list()
    for (case in list(case_heart(), case_cgd(), case_pbcseq(), case_bladder())) {
        r <- make_variance_case(case)
        variants <- c(variants, r$variants)
        values <- c(values, r$values)
        cat(sprintf("%-8s %d reference values\n", case$name, length(r$values)))
    }
    hdr <- c("# The variance options against R: written by tests/reference/variance/make_variance.R",
             sprintf("# with %s, survival %s and survey %s.", R.version.string, packageVersion("survival"),
                     packageVersion("survey")))
    writeLines(c(hdr, "# case variant options", unname(variants)), file.path(here, "variants.txt"))
    writeLines(c(hdr, "# case variant model quantity [covariate] value",
                 sprintf("%s %.17g", names(values), unlist(values))), file.path(here, "reference.txt"))
}
