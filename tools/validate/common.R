# Helpers of the cross-validation: writing a data file and a parameter file
# for coxsurvey, and computing every value it reports with R's survival and
# survey packages.
#
# A case is list(name, data, columns, models, limits):
#   data     data frame in file order (strata, PSUs and subjects consecutive)
#   columns  names of the data columns in file order (column c of a record is
#            columns[c])
#   models   list of model descriptions (see model() below)
# The reference is computed from the data file as written and read back, so R
# and the program start from the same numbers to the last bit.

suppressPackageStartupMessages({
    library(survival)
    library(survey)
})

# One model block. Column arguments name data columns (NULL: not in the
# file, the program's default applies). x is a named character vector:
# names are the covariate names printed by the program (at most 8
# characters), values the data columns.
model <- function(title, x = character(0), tin = "start", tout = "stop", event = "event",
                  id = "id", strat = "stratum", psu = "psu", wgt = "weight", block = NULL,
                  subp = NULL, miscod = 0, init = NULL, tests = list(), icovb = 0, icorrb = 0,
                  iprnth = 0, iouth = 0, ioute = 1, itrprt = 0, maxitr = 50, epslon = 1e-10) {
    stopifnot(all(nchar(names(x)) <= 8), is.null(init) || length(init) == length(x))
    list(title = title, x = x, tin = tin, tout = tout, event = event, id = id, strat = strat,
         psu = psu, wgt = wgt, block = block, subp = subp, miscod = miscod, init = init,
         tests = tests, icovb = icovb, icorrb = icorrb, iprnth = iprnth, iouth = iouth,
         ioute = ioute, itrprt = itrprt, maxitr = maxitr, epslon = epslon)
}

fmt_num <- function(v) {
    if (is.integer(v) || all(v == round(v) & abs(v) < 1e9)) sprintf("%d", as.integer(round(v)))
    else sprintf("%.12g", v)
}

# Data file: one record per line, numbers separated by blanks.
write_data <- function(case, file) {
    d <- case$data[, case$columns]
    cols <- lapply(d, fmt_num)
    lines <- do.call(paste, c(cols, sep = " "))
    writeLines(lines, file)
}

read_back <- function(case, file) {
    d <- read.table(file, header = FALSE, col.names = case$columns)
    stopifnot(nrow(d) == nrow(case$data))
    d
}

colnum <- function(case, name) {
    if (is.null(name)) return(0L)
    k <- match(name, case$columns)
    if (is.na(k)) stop("no column ", name)
    k
}

quote_text <- function(s) paste0("'", gsub("'", "''", s), "'")

# Parameter file: the header (data, print, estimates and hazard files, run
# limits) and one block per model, each line with a note of what it holds.
write_params <- function(case, file) {
    n <- case$name
    lim <- case$limits
    out <- c(quote_text(paste0(n, ".dat")), quote_text(paste0(n, ".prt")),
             quote_text(paste0(n, ".est")), quote_text(paste0(n, ".haz")),
             sprintf("%-20s %s", paste(lim, collapse = " "), "maxdat, maxevt, maxvar, maxbet"))
    line <- function(values, note) sprintf("%-20s %s", paste(values, collapse = " "), note)
    for (m in case$models) {
        cn <- function(name) colnum(case, name)
        p <- length(m$x)
        init <- if (is.null(m$init)) 0L else 1L
        out <- c(out,
                 quote_text(m$title),
                 line(c(p, m$miscod, init), "NBETA, MISCOD, INIT"),
                 line(c(m$icovb, m$icorrb), "ICOVB, ICORRB"),
                 line(c(m$iprnth, m$iouth, m$ioute), "IPRNTH, IOUTH, IOUTE"),
                 line(c(m$itrprt, m$maxitr, sprintf("%.1E", m$epslon)), "ITRPRT, MAXITR, EPSLON"),
                 line(c(cn(m$tin), cn(m$tout), cn(m$event)), "ITIN, ITOUT, IEVENT"),
                 line(c(cn(m$id), cn(m$strat), cn(m$psu), cn(m$wgt)), "ID, ISTRAT, IPSU, IWGT"),
                 line(c(cn(m$block), cn(m$subp)), "IBLOCK, ISUBP"))
        for (j in seq_len(p)) {
            b <- if (init == 1L) paste0(" ", format(m$init[j], digits = 15)) else ""
            out <- c(out, line(sprintf("%d %s%s", cn(m$x[[j]]), quote_text(names(m$x)[j]), b),
                               sprintf("IX, XNAME%s of covariate %d", if (init == 1L) ", BETA" else "", j)))
        }
        out <- c(out, line(length(m$tests), "NTEST"))
        for (t in seq_along(m$tests))
            out <- c(out, line(c(length(m$tests[[t]]), m$tests[[t]]),
                               sprintf("NCTEST, ICTEST of test %d", t)))
    }
    writeLines(out, file)
}

# ---------------------------------------------------------------------------
# The model's variables, as the program takes them from the data file.

model_data <- function(d, m) {
    n <- nrow(d)
    mis <- if (m$miscod == 0) -9999 else m$miscod
    real <- function(name, default) if (is.null(name)) rep(default, n) else d[[name]]
    int <- function(name, default) if (is.null(name)) rep(default, n) else trunc(d[[name]])
    v <- list(start = real(m$tin, 0), stop = d[[m$tout]], event = trunc(d[[m$event]]),
              id = if (is.null(m$id)) seq_len(n) else trunc(d[[m$id]]),
              strat = int(m$strat, 1), wgt = real(m$wgt, 1), block = int(m$block, 1))
    v$psu <- if (is.null(m$psu)) v$id else trunc(d[[m$psu]])
    sp <- if (is.null(m$subp)) rep(1, n) else trunc(d[[m$subp]])
    sp <- ifelse(sp == mis, 0, ifelse(sp != 0, 1, 0))
    X <- matrix(0, n, length(m$x))
    for (j in seq_along(m$x)) X[, j] <- d[[m$x[[j]]]]
    colnames(X) <- sprintf("v%d", seq_along(m$x))
    # the data sets are built to pass the program's requirements
    stopifnot(all(v$strat != mis), all(v$psu != mis), all(v$id != mis),
              all(v$event >= 0 | v$event == mis),
              all(v$stop > v$start | v$start == mis | v$stop == mis))
    miss <- v$wgt == mis | v$start == mis | v$stop == mis | v$event == mis | v$block == mis
    if (ncol(X) > 0) miss <- miss | rowSums(X == mis) > 0
    insub <- sp == 1 & !miss & v$wgt > 0
    # strata, PSUs and subjects begin where the identifier changes
    chg <- function(x) c(TRUE, x[-1] != x[-n])
    ns <- chg(v$strat)
    np <- ns | chg(v$psu)
    nj <- np | chg(v$id)
    v$kstrat <- cumsum(ns)
    v$kpsu <- cumsum(np)
    v$ksubj <- cumsum(nj)
    # grouping by change equals grouping by value in these files
    stopifnot(!anyDuplicated(v$strat[ns]), !anyDuplicated(paste(v$strat, v$psu)[np]),
              !anyDuplicated(paste(v$strat, v$psu, v$id)[nj]))
    # a subject's weight: its first record's weight that is not the code
    ws <- tapply(v$wgt, v$ksubj, function(w) if (any(w != mis)) w[w != mis][1] else mis)
    sub_subj <- sort(unique(v$ksubj[insub]))
    counts <- list(NSTRAT = max(v$kstrat), NPSU = max(v$kpsu), NSUBJ = max(v$ksubj),
                   NEVENT = sum(v$event[v$event != mis]), NREC = n, NMISS = sum(miss),
                   NSTRSP = length(unique(v$kstrat[insub])), NPSUSP = length(unique(v$kpsu[insub])),
                   NSUBSP = length(sub_subj), NEVSP = sum(v$event[insub]),
                   SUMWSP = sum(ws[sub_subj]))
    if (!is.null(m$wgt) && counts$SUMWSP > 0) {
        f <- counts$NSUBSP / counts$SUMWSP
        ws[ws != mis] <- ws[ws != mis] * f
    }
    counts$DFROB <- counts$NPSUSP - counts$NSTRSP
    v$w <- as.numeric(ws[v$ksubj])
    list(v = v, X = X, insub = insub, counts = counts, mis = mis)
}

# ---------------------------------------------------------------------------
# Reference values of one model, as named key/value pairs. Keys:
#   P ... from the print file, E ... the estimates file, H ... the hazard file.

upper <- function(lower) 1 - lower   # the program reports one minus the lower tail

wald <- function(b, V, d) {
    p <- length(b)
    x2 <- as.numeric(t(b) %*% solve(V, b))
    r <- list(X2 = x2, DF = p, P = if (x2 > 0) upper(pchisq(x2, p)) else 1)
    df2 <- d - p + 1
    f <- 0
    pf_ <- 1
    if (df2 > 0 && d > 0) {
        f <- x2 * df2 / (p * d)
        if (f > 0) pf_ <- upper(pf(f, p, df2))
    }
    c(r, list(F = f, DF1 = p, DF2 = df2, PF = pf_))
}

# The treatment of tied event times: "breslow" (the program's default) or
# "efron" (its --ties=efron; make_reference.R --ties=efron). Under Efron's the
# cumulative hazards are survfit's with ctype = 2, and times tie only when
# they are the same number (timefix = FALSE), as in the program.
TIES <- "breslow"
ctype_of_ties <- function() if (TIES == "efron") 2 else 1

control_of_ties <- function() coxph.control(eps = 1e-13, toler.chol = 1e-14, iter.max = 200,
                                            timefix = TIES != "efron")

# The weighted Breslow fit of a model's subpopulation records (data frame with
# start, stop, event, block, w, v1..vp), run once more from its solution so
# that nothing moves; with the model frame and x kept for residuals and curves.
refit_cox <- function(sub, p, blocks, init) {
    form <- cox_formula(p, blocks)
    fit <- coxph(form, data = sub, weights = w, ties = "breslow", robust = FALSE, init = init,
                 control = fit_control)
    coxph(form, data = sub, weights = w, ties = "breslow", robust = FALSE, init = coef(fit),
          control = fit_control, model = TRUE, x = TRUE)
}

cox_formula <- function(p, blocks) {
    rhs <- if (p > 0) paste(sprintf("v%d", seq_len(p)), collapse = " + ") else "1"
    if (blocks) rhs <- if (p > 0) paste(rhs, "+ strata(block)") else "strata(block)"
    as.formula(paste("Surv(start, stop, event) ~", rhs))
}

# Value of a right-continuous step function given at sorted times.
step_at <- function(times, values, t) {
    k <- findInterval(t, times)
    ifelse(k == 0, 0, values[pmax(k, 1)])
}

model_reference <- function(d, m, k) {
    md <- model_data(d, m)
    v <- md$v
    cnt <- md$counts
    p <- length(m$x)
    dd <- data.frame(start = v$start, stop = v$stop, event = v$event, block = v$block,
                     w = v$w, psu = v$kpsu, stratum = v$kstrat, insub = md$insub, md$X)
    sub <- dd[md$insub, ]
    blocks <- !is.null(m$block)
    form <- cox_formula(p, blocks)
    out <- list()
    put <- function(key, value) out[[paste(k, key)]] <<- value
    for (nm in names(cnt)) put(paste("P", nm), cnt[[nm]])
    dfrob <- cnt$DFROB

    if (blocks) {
        for (b in sort(unique(sub$block))) {
            sb <- sub[sub$block == b, ]
            put(sprintf("P BLOCK %d SUBJ", b), length(unique(v$ksubj[md$insub][sub$block == b])))
            put(sprintf("P BLOCK %d EVENTS", b), sum(sb$event))
        }
    }

    init <- if (is.null(m$init)) rep(0, p) else m$init
    fit_control <<- control_of_ties()  # global: svycoxph evaluates it there
    if (p > 0) {
        fit <- coxph(form, data = sub, weights = w, ties = TIES, robust = FALSE, init = init,
                     control = fit_control)
        # one more run from the solution: Newton steps until nothing moves
        fit2 <- coxph(form, data = sub, weights = w, ties = TIES, robust = FALSE, init = coef(fit),
                      control = fit_control, model = TRUE, x = TRUE)
        stopifnot(max(abs(coef(fit2) - coef(fit))) < 1e-10)
        beta <- as.numeric(coef(fit2))
        covb <- unname(fit2$var)
        ll0 <- fit$loglik[1]
        ll <- fit2$loglik[2]

        # the design: every record of the file, PSUs within strata, with the
        # subpopulation as a domain
        dd$dw <- ifelse(dd$w > 0, dd$w, 1)
        des <- svydesign(ids = ~psu, strata = ~stratum, weights = ~dw, data = dd, nest = TRUE)
        sdes <- subset(des, insub)
        sfit <- svycoxph(form, design = sdes, method = TIES, control = fit_control)
        stopifnot(max(abs(coef(sfit) - beta)) < 1e-8 * max(1, max(abs(beta))))
        rcovb <- unname(vcov(sfit))
        stopifnot(degf(sdes) == dfrob)
    } else {
        fit <- coxph(form, data = sub, weights = w, ties = TIES, control = fit_control)
        ll0 <- ll <- fit$loglik[1]
    }

    put("P CONVERGED", 1)
    lr <- 2 * (ll - ll0)
    put("P M2LL0", -2 * ll0)
    put("P M2LL", -2 * ll)
    put("P LR", lr)
    put("P LR_DF", p)
    put("P LR_P", if (p >= 1 && lr > 0) upper(pchisq(lr, p)) else 1)

    if (p > 0) {
        wc <- wald(beta, covb, dfrob)
        wr <- wald(beta, rcovb, dfrob)
        stopifnot(abs(wr$X2 - as.numeric(sfit$wald.test)) <= 1e-8 * wr$X2)
        put_wald <- function(prefix, wc, wr) {
            put(paste(prefix, "WALDC"), wc$X2)
            put(paste(prefix, "WALDC_DF"), wr$DF)
            put(paste(prefix, "WALDC_P"), wc$P)
            put(paste(prefix, "WALDR"), wr$X2)
            put(paste(prefix, "WALDR_DF"), wr$DF)
            put(paste(prefix, "WALDR_P"), wr$P)
            put(paste(prefix, "WALDF"), wr$F)
            put(paste(prefix, "WALDF_DF1"), wr$DF1)
            put(paste(prefix, "WALDF_DF2"), wr$DF2)
            put(paste(prefix, "WALDF_P"), wr$PF)
        }
        put_wald("P", wc, wr)
        sec <- sqrt(diag(covb))
        ser <- sqrt(diag(rcovb))
        z <- beta / sec
        tt <- beta / ser
        for (i in seq_len(p)) {
            put(sprintf("P BETA %d", i), beta[i])
            put(sprintf("P SEC %d", i), sec[i])
            put(sprintf("P SER %d", i), ser[i])
            put(sprintf("P Z %d", i), z[i])
            put(sprintf("P T %d", i), tt[i])
            put(sprintf("P PZ %d", i), 2 * upper(pnorm(abs(z[i]))))
            put(sprintf("P PT %d", i), if (dfrob > 0) 2 * upper(pt(abs(tt[i]), dfrob)) else 1)
        }
        for (t in seq_along(m$tests)) {
            ix <- m$tests[[t]]
            put_wald(sprintf("P TEST %d", t),
                     wald(beta[ix], covb[ix, ix, drop = FALSE], dfrob),
                     wald(beta[ix], rcovb[ix, ix, drop = FALSE], dfrob))
        }
        mats <- list(COVB = covb, RCOVB = rcovb,
                     CORRB = cov2cor(covb), RCORRB = cov2cor(rcovb))
        shown <- c(COVB = m$icovb == 1, RCOVB = m$icovb == 1,
                   CORRB = m$icorrb == 1 && p >= 2, RCORRB = m$icorrb == 1 && p >= 2)
        for (nm in names(mats)[shown]) {
            for (i in seq_len(p)) for (j in seq_len(p))
                put(sprintf("P %s %d %d", nm, i, j), mats[[nm]][i, j])
        }
        if (m$ioute == 1) {
            put("E NBETA", p)
            put("E DFROB", dfrob)
            for (i in seq_len(p)) put(sprintf("E BETA %d", i), beta[i])
            for (i in seq_len(p)) for (j in seq_len(p))
                put(sprintf("E RCOVB %d %d", i, j), rcovb[i, j])
        }
    }

    if (m$iprnth == 1 || m$iouth == 1) {
        hz <- hazard_reference(sub, if (p > 0) fit2 else NULL, p, blocks)
        fields <- c("BLOCK", "TIME", "H0", "H", "NATRSK", "NEVT", "WATRSK", "WEVT")
        for (src in c("P HAZ", "H")[c(m$iprnth == 1, m$iouth == 1)]) {
            put(paste(src, "ROWS"), nrow(hz))
            for (r in seq_len(nrow(hz))) for (f in fields)
                put(sprintf("%s %d %s", src, r, f), hz[[f]][r])
        }
    }
    out
}

# The two cumulative hazards of every block at the times the program lists:
# the block's first time (earliest start), every event time, its last time
# (latest stop). Null hazard: weighted Nelson-Aalen (survfit on the weighted
# data). Baseline hazard: Breslow estimate of the fitted model at covariates
# 0 (survfit of the coxph fit at newdata 0, one curve per block).
hazard_reference <- function(sub, fit, p, blocks) {
    if (p > 0) {
        nd <- as.data.frame(matrix(0, 1, p, dimnames = list(NULL, sprintf("v%d", seq_len(p)))))
        sfc <- survfit(fit, newdata = nd, ctype = ctype_of_ties(), se.fit = FALSE)
        bh <- basehaz(fit, centered = FALSE)
        stopifnot(max(abs(bh$hazard - sfc$cumhaz)) <= 1e-12 * max(1, max(sfc$cumhaz)))
        cstr <- if (blocks) rep(sub("^block=", "", names(sfc$strata)), sfc$strata) else rep("1", length(sfc$time))
    }
    rows <- list()
    for (b in sort(unique(sub$block))) {
        sb <- sub[sub$block == b, ]
        na <- survfit(Surv(start, stop, event) ~ 1, data = sb, weights = w, ctype = ctype_of_ties(),
                      conf.type = "none")
        tev <- sort(unique(sb$stop[sb$event > 0]))
        times <- sort(unique(c(min(sb$start), tev, max(sb$stop))))
        h0 <- step_at(na$time, na$cumhaz, times)
        if (p > 0) {
            sel <- cstr == as.character(b)
            h <- step_at(sfc$time[sel], sfc$cumhaz[sel], times)
        } else {
            h <- h0
        }
        atrisk <- sapply(times, function(t) sb$start < t & sb$stop >= t)
        atrisk <- matrix(atrisk, nrow = nrow(sb))
        natrsk <- colSums(atrisk)
        watrsk <- colSums(atrisk * sb$w)
        nevt <- sapply(times, function(t) sum(sb$event[sb$stop == t]))
        wevt <- sapply(times, function(t) sum((sb$w * sb$event)[sb$stop == t]))
        # survfit's risk sets and event counts at the event times agree
        ke <- match(tev, na$time)
        stopifnot(all(abs(na$n.risk[ke] - watrsk[match(tev, times)]) <= 1e-9 * watrsk[match(tev, times)]),
                  all(abs(na$n.event[ke] - wevt[match(tev, times)]) <= 1e-9 * wevt[match(tev, times)]))
        rows[[length(rows) + 1]] <- data.frame(BLOCK = b, TIME = times, H0 = h0, H = h, NATRSK = natrsk,
                                               NEVT = nevt, WATRSK = watrsk, WEVT = wevt)
    }
    do.call(rbind, rows)
}

write_reference <- function(values, file, header) {
    keys <- names(values)
    vals <- vapply(values, function(x) {
        if (x == round(x) && abs(x) < 1e9) sprintf("%d", as.integer(round(x))) else sprintf("%.17g", x)
    }, "")
    writeLines(c(header, paste(keys, vals)), file)
}

# Build one case: data file, parameter file, reference values.
make_case <- function(case, root) {
    dir <- file.path(root, case$name)
    dir.create(dir, showWarnings = FALSE, recursive = TRUE)
    dat <- file.path(dir, paste0(case$name, ".dat"))
    if (TIES == "breslow") {
        write_data(case, dat)
        write_params(case, file.path(dir, paste0(case$name, ".par")))
    }
    d <- read_back(case, dat)
    values <- list()
    for (k in seq_along(case$models)) values <- c(values, model_reference(d, case$models[[k]], k))
    hdr <- c(sprintf("# %s: reference values computed by tools/validate/make_reference.R%s", case$name,
                     if (TIES == "efron") " --ties=efron" else ""),
             sprintf("# with %s, survival %s and survey %s.", R.version.string,
                     packageVersion("survival"), packageVersion("survey")),
             "# key: model, file (P print, E estimates, H hazard), quantity, indices; then the value.")
    write_reference(values, file.path(dir, if (TIES == "efron") "reference_efron.txt" else "reference.txt"), hdr)
    invisible(values)
}
