# One end-to-end case: the parameter file written from a list of models, the
# run followed model by model as the program is to follow it, and the expected
# screen, print, estimates and hazard files written from the output layouts with
# the numbers of coxref.R.
#
# A case script sets up `run` and calls make_case(run):
#   run <- list(data = "name.dat", print = "name.out", est = "name.est" or "",
#               haz = "name.haz" or "", limits = c(maxdat, maxevt, maxvar, maxbet),
#               D = numeric matrix of the data file, data_text = its text,
#               models = list(model(...), ...))

here <- function() {
  a <- commandArgs(trailingOnly = FALSE)
  f <- sub("^--file=", "", a[grepl("^--file=", a)])
  dirname(normalizePath(f))
}
LIB <- file.path(here(), "..", "lib")
source(file.path(LIB, "layout.R"))
source(file.path(LIB, "coxref.R"))

# Noise of a log partial likelihood, relative: the running sums of the program
# and the sums of coxph agree far closer than this.
LL_NOISE <- 2e-13
# Noise of the other statistics, relative to their scale (a coefficient's
# scale is at least its standard error, a covariance's the geometric mean of
# its two variances).
STAT_NOISE <- 1e-12
# A p-value is one minus a distribution function: relative noise from the
# library that computes it, and absolute noise from the subtraction.
p_noise <- function(p) 1e-8 * p + 1e-15

# A model block. cov: list of list(ix, name[, beta]); tests: list of integer vectors.
model <- function(title, MISCOD = -9, INIT = 0, ICOVB = 0, ICORRB = 0, IPRNTH = 0, IOUTH = 0, IOUTE = 0,
                  ITRPRT = 0, MAXITR = 20, EPSLON = "1.0E-8", ITIN = 0, ITOUT, IEVENT, ID = 0, ISTRAT = 0,
                  IPSU = 0, IWGT = 0, IBLOCK = 0, ISUBP = 0, cov = list(), tests = list(), bad_ntest = NULL) {
  list(TITLE = title, MISCOD = MISCOD, INIT = INIT, ICOVB = ICOVB, ICORRB = ICORRB, IPRNTH = IPRNTH,
       IOUTH = IOUTH, IOUTE = IOUTE, ITRPRT = ITRPRT, MAXITR = MAXITR, EPSLON = EPSLON, ITIN = ITIN,
       ITOUT = ITOUT, IEVENT = IEVENT, ID = ID, ISTRAT = ISTRAT, IPSU = IPSU, IWGT = IWGT, IBLOCK = IBLOCK,
       ISUBP = ISUBP, cov = cov, tests = tests, bad_ntest = bad_ntest)
}

# ---------------------------------------------------------------- parameter file

param_text <- function(run) {
  q <- function(s) paste0("'", gsub("'", "''", s), "'")
  l <- c(paste(q(run$data), "  data file"), paste(q(run$print), "  print file"),
         paste(q(run$est), "  estimates file"), paste(q(run$haz), "  cumulative hazard file"),
         paste(paste(run$limits, collapse = " "), "  maxdat maxevt maxvar maxbet"))
  for (m in run$models) {
    l <- c(l, "", q(m$TITLE),
           sprintf("%d %d %d   NBETA MISCOD INIT", length(m$cov), m$MISCOD, m$INIT),
           sprintf("%d %d   ICOVB ICORRB", m$ICOVB, m$ICORRB),
           sprintf("%d %d %d   IPRNTH IOUTH IOUTE", m$IPRNTH, m$IOUTH, m$IOUTE),
           sprintf("%d %d %s   ITRPRT MAXITR EPSLON", m$ITRPRT, m$MAXITR, m$EPSLON),
           sprintf("%d %d %d   ITIN ITOUT IEVENT", m$ITIN, m$ITOUT, m$IEVENT),
           sprintf("%d %d %d %d   ID ISTRAT IPSU IWGT", m$ID, m$ISTRAT, m$IPSU, m$IWGT),
           sprintf("%d %d   IBLOCK ISUBP", m$IBLOCK, m$ISUBP))
    for (c in m$cov) {
      s <- paste(c$ix, q(c$name))
      if (!is.null(c$beta)) s <- paste(s, c$beta)
      l <- c(l, s)
    }
    if (!is.null(m$bad_ntest)) {
      l <- c(l, paste(m$bad_ntest, "  NTEST"))
      next
    }
    l <- c(l, sprintf("%d   NTEST", length(m$tests)))
    for (t in m$tests) l <- c(l, paste(length(t), paste(t, collapse = " ")))
  }
  paste0(paste(l, collapse = "\n"), "\n")
}

# The values the program works with after reading a block.
normalise <- function(m) {
  if (m$MISCOD == 0) m$MISCOD <- -9999
  for (s in c("INIT", "ICOVB", "ICORRB", "IPRNTH", "IOUTH", "IOUTE", "ITRPRT")) m[[s]] <- as.integer(m[[s]] != 0)
  m$NBETA <- length(m$cov)
  m$IX <- vapply(m$cov, function(c) as.integer(c$ix), 1L)
  m$XNAME <- vapply(m$cov, function(c) txt(c$name, 8), "")
  m$BETA0 <- vapply(m$cov, function(c) if (m$INIT == 1 && !is.null(c$beta)) as.numeric(c$beta) else 0, 0)
  m$EPS <- as.numeric(sub("[dD]", "E", m$EPSLON))
  m$IHAZ <- as.integer(m$IPRNTH == 1 || m$IOUTH == 1)
  m
}

I <- function(v) as.integer(v)

# ---------------------------------------------------------------- print file pieces

page_header <- function(f, ctx) out_write(f, '"1", A132, //, 1X, A132', list(ctx$title, ctx$heading))

write_echo <- function(f, ctx, m) {
  out_write(f, '"1", A132, //, 1X, A132, ///, 1X, "PARAMETERS:", //, 4X, "NBETA  = ", I10, /, 4X, "MISCOD = ", I10, /, 4X, "INIT   = ", I10, //, 4X, "ICOVB  = ", I10, /, 4X, "ICORRB = ", I10, /, 4X, "IPRNTH = ", I10, /, 4X, "IOUTH  = ", I10, /, 4X, "IOUTE  = ", I10',
            list(ctx$title, ctx$heading, I(m$NBETA), I(m$MISCOD), m$INIT, m$ICOVB, m$ICORRB, m$IPRNTH, m$IOUTH,
                 m$IOUTE))
  out_write(f, '/, 4X, "ITRPRT = ", I10, /, 4X, "MAXITR = ", I10, /, 4X, "EPSLON = ", 1P E10.1, //, 4X, "ITIN   = ", I10, /, 4X, "ITOUT  = ", I10, /, 4X, "IEVENT = ", I10, /, 4X, "ID     = ", I10, /, 4X, "ISTRAT = ", I10, /, 4X, "IPSU   = ", I10, /, 4X, "IWGT   = ", I10, /, 4X, "IBLOCK = ", I10, /, 4X, "ISUBP  = ", I10',
            list(m$ITRPRT, I(m$MAXITR), num(m$EPS, exact = TRUE), I(m$ITIN), I(m$ITOUT), I(m$IEVENT), I(m$ID),
                 I(m$ISTRAT), I(m$IPSU), I(m$IWGT), I(m$IBLOCK), I(m$ISUBP)))
  if (m$NBETA > 0) {
    # one write: the header, one empty line, then the group once per covariate
    vals <- unlist(lapply(seq_len(m$NBETA), function(j) list(m$IX[j], m$XNAME[j], num(m$BETA0[j], exact = TRUE))),
                   recursive = FALSE)
    out_write(f, '/, 4X, "IX", 4X, "XNAME", 10X, "BETA", //, (1X, I5, 4X, A8, 1X, F10.4)', vals)
  }
}

write_summary <- function(f, ctx, m, L) {
  k <- L$cnt
  out_write(f, '"1", A132, //, 1X, A132, ///, 1X, "SUMMARY OF DATA FILE:", //, 4X, "# STRATA IN DATA FILE                    = ", I14, /, 4X, "# PSUS (CLUSTERS) IN DATA FILE           = ", I14, /, 4X, "# SUBJECTS IN DATA FILE                  = ", I14, /, 4X, "# EVENTS IN DATA FILE                    = ", I14, /, 4X, "# RECORDS IN DATA FILE                   = ", I14, /, 4X, "# RECORDS WITH MISSING DATA              = ", I14',
            list(ctx$title, ctx$heading, k$NSTRAT, k$NPSU, k$NSUBJ, k$NEVENT, k$NREC, k$NMISS))
  out_write(f, '/, 4X, "# STRATA WITH SUBJECTS IN SUBPOPULATION  = ", I14, /, 4X, "# PSUS WITH SUBJECTS IN SUBPOPULATION    = ", I14, /, 4X, "# SUBJECTS IN SUBPOPULATION              = ", I14, /, 4X, "# EVENTS IN SUBPOPULATON                 = ", I14, /, 4X, "SUM OF WEIGHTS IN SUBPOPULATION          = ", E14.6, //, 4X, "D.F. FOR ROBUST VARIANCE AND T-TESTS     = ", I14',
            list(k$NSTRSP, k$NPSUSP, k$NSUBSP, k$NEVSP, num(k$SUMWSP), k$DFROB))
  if (m$IWGT > 0)
    out_write(f, '/, 4X, "NOTE: WEIGHTS WILL BE SCALED SO THAT SUM OF ", "WEIGHTS IN", /, 10X, "SUBPOPULATION EQUALS # SUBJECTS IN SUBPOPULATION."')
  if (m$IBLOCK > 0) {
    out_write(f, '//, 1X, "SUMMARY OF BLOCKS:", //, 14X, "# SUBJECTS", 5X, " # EVENTS", /, 4X, "BLOCK", 5X, " IN SUBPOP", 5X, "IN SUBPOP", /')
    A <- which(L$ksubp == 1L)
    for (b in sort(unique(L$blk[A]))) {
      R <- A[L$blk[A] == b]
      out_write(f, '1X, I8, 5X, I10, 5X, I9', list(I(b), length(unique(L$ksubj[R])), I(sum(L$ev[R]))))
    }
  }
}

# p-value of a chi-square statistic x with absolute noise nx.
p_chisq <- function(x, df, nx) num(1 - pchisq(x, df), noise = p_noise(1 - pchisq(x, df)) + dchisq(x, df) * nx)

se_of <- function(v) sign(v) * sqrt(abs(v))

# The results report: a listing of iteration `it` (it = list(b, ll, V, k)) or
# the final report (fit with its robust part).
write_report <- function(f, ctx, m, fit, it = NULL) {
  final <- is.null(it)
  p <- m$NBETA
  page_header(f, ctx)
  if (!final) {
    out_write(f, '//, 4X, "ITERATION ", I4, ":"', list(I(it$k)))
    ll <- it$ll
    b <- it$b
    V <- it$V
  } else {
    if (fit$iconv == 1L) out_write(f, '//, 4X, "CONVERGED AFTER ", I4, " ITERATIONS"', list(fit$niter))
    else if (fit$ising == 1L) out_write(f, '//, 4X, "*** ERROR DURING ITERATION ", I4, " ***", /, 4X, "*** INFORMATION MATRIX IS SINGULAR ***"', list(fit$niter))
    else out_write(f, '//, 4X, "*** NOT CONVERGED AFTER ", I4, " ITERATIONS ***"', list(fit$niter))
    ll <- fit$ll
    b <- fit$b
    V <- fit$covb
  }
  ll0 <- fit$ll0
  nll <- LL_NOISE * abs(ll)
  nll0 <- LL_NOISE * abs(ll0)
  lr <- -((ll0 - ll) * 2)
  nlr <- 2 * (nll + nll0)
  plr <- if (p >= 1 && lr > 0) p_chisq(lr, p, nlr) else num(1, exact = TRUE)
  if (lr == 0) lr <- num(0, exact = TRUE) else lr <- num(lr, noise = nlr)
  out_write(f, '/, 4X, "-2 * LOG PARTIAL LIKELIHOOD FOR NULL MODEL   =", F20.8', list(num(-(ll0 * 2), noise = 2 * nll0)))
  out_write(f, '4X, "-2 * LOG PARTIAL LIKELIHOOD FOR FITTED MODEL =", F20.8', list(num(-(ll * 2), noise = 2 * nll)))
  out_write(f, '4X, "-2 * LOG PARTIAL LIKELIHOOD RATIO            =", F20.8, 5X, "D.F. =", I4, 12X, "P-VALUE =", 1P E11.3',
            list(lr, I(p), plr))
  if (p == 0) return(invisible())
  full <- final && fit$ising == 0L
  if (full) {
    wc <- wald(b, V, ctx$L$cnt$DFCLAS)
    wr <- wald(b, fit$rcovb, ctx$L$cnt$DFROB)
    if (wr$err == 1L) out_write(f, '/, 1X, "*** ERROR CALCULATING WALD CHI-SQUARE ***"')
    write_wald_lines(f, wc, wr, long = TRUE)
  }
  out_write(f, '//, 17X, "PARAMETER", 3(8X, "CLASSICAL", 11X, "ROBUST"), /, 1X, "COVARIATE", 8X, "ESTIMATE", 2(10X, "STD ERR"), 16X, "Z", 16X, "T", 7X, "PROB > |Z|", 7X, "PROB > |T|", /')
  df <- ctx$L$cnt$DFROB
  for (i in seq_len(p)) {
    sec <- se_of(V[i, i])
    z <- if (sec > 0) b[i] / sec else 0
    pz <- (1 - pnorm(abs(z))) * 2
    bn <- num(b[i], noise = STAT_NOISE * max(abs(b[i]), abs(sec)), exact = b[i] == 0)
    zn <- if (z == 0) num(0, exact = TRUE) else num(z, noise = STAT_NOISE * max(1, abs(z)))
    pzn <- num(pz, noise = p_noise(pz) + 2 * dnorm(z) * STAT_NOISE * max(1, abs(z)), exact = z == 0)
    if (!full) {
      out_write(f, '1X, A8, 1X, F16.8, 2(1X, F16.8, 17X), 1X, 1P E16.3', list(m$XNAME[i], bn, num(sec, exact = sec == 0), zn, pzn))
    } else {
      ser <- se_of(fit$rcovb[i, i])
      t <- if (ser > 0) b[i] / ser else 0
      pt_ <- if (df > 0) (1 - pt(abs(t), df)) * 2 else 1
      tn <- if (t == 0) num(0, exact = TRUE) else num(t, noise = STAT_NOISE * max(1, abs(t)))
      ptn <- num(pt_, noise = p_noise(pt_) + 2 * dt(t, max(df, 1)) * STAT_NOISE * max(1, abs(t)), exact = df <= 0 || t == 0)
      out_write(f, '1X, A8, 5(1X, F16.8), 2(1X, 1P E16.3)',
                list(m$XNAME[i], bn, num(sec), num(ser, exact = ser == 0), zn, tn, pzn, ptn))
    }
  }
  if (!final) return(invisible())
  if (full && length(m$tests) > 0) {
    page_header(f, ctx)
    out_write(f, '//, 1X, "TEST THE HYPOTHESIS THAT ALL REGRESSION ", "COEFFICIENTS EQUAL ZERO FOR A SUBSET OF COVARIATES:"')
    for (t in seq_along(m$tests)) {
      k <- m$tests[[t]]
      out_write(f, '//, 1X, "TEST", I3, ":", /', list(I(t)))
      out_write(f, '4X, "COVARIATES:", (T18, 10(A8, 2X))', as.list(m$XNAME[k]))
      wc <- wald(b[k], V[k, k, drop = FALSE], ctx$L$cnt$DFCLAS)
      if (wc$err == 1L) out_write(f, '/, 1X, "*** ERROR CALCULATING WALD CHI-SQUARE ***"')
      wr <- wald(b[k], fit$rcovb[k, k, drop = FALSE], df)
      if (wr$err == 1L) out_write(f, '/, 1X, "*** ERROR CALCULATING WALD CHI-SQUARE ***"')
      write_wald_lines(f, wc, wr, long = FALSE)
    }
  }
  if (m$ICOVB == 1L) {
    page_header(f, ctx)
    out_write(f, '//, 1X, "CLASSICAL COVARIANCE MATRIX:"')
    write_matrix(f, V, m$XNAME, corr = FALSE)
  }
  if (m$ICOVB == 1L && full && fit$idsgn == 0L) {
    out_write(f, '//, 1X, "ROBUST COVARIANCE MATRIX:"')
    write_matrix(f, fit$rcovb, m$XNAME, corr = FALSE)
  }
  if (m$ICORRB == 1L && p >= 2 && full) {
    page_header(f, ctx)
    out_write(f, '//, 1X, "CLASSICAL CORRELATION MATRIX:"')
    write_matrix(f, V, m$XNAME, corr = TRUE)
  }
  if (m$ICORRB == 1L && p >= 2 && full && fit$idsgn == 0L) {
    out_write(f, '//, 1X, "ROBUST CORRELATION MATRIX:"')
    write_matrix(f, fit$rcovb, m$XNAME, corr = TRUE)
  }
}

wald_num <- function(w) {
  x2 <- if (w$x2 == 0) num(0, exact = TRUE) else num(w$x2, noise = STAT_NOISE * w$x2)
  p <- if (w$p == 1) num(1, exact = TRUE) else num(w$p, noise = p_noise(w$p) + dchisq(w$x2, w$ndf1) * STAT_NOISE * w$x2)
  f <- if (w$f == 0) num(0, exact = TRUE) else num(w$f, noise = STAT_NOISE * w$f)
  pf_ <- if (w$pf == 1) num(1, exact = TRUE) else num(w$pf, noise = p_noise(w$pf) + df(w$f, w$ndf1, w$ndf2) * STAT_NOISE * w$f)
  list(x2 = x2, p = p, f = f, pf = pf_)
}

write_wald_lines <- function(f, wc, wr, long) {
  c <- wald_num(wc)
  r <- wald_num(wr)
  n1 <- I(wr$ndf1)
  n2 <- I(wr$ndf2)
  if (long) {
    out_write(f, '/, 4X, "CLASSICAL WALD CHI-SQUARE", 20X, "=", F20.8, 5X, "D.F. =", I4, 12X, "P-VALUE =", 1P E11.3', list(c$x2, n1, c$p))
    out_write(f, '4X, "ROBUST WALD CHI-SQUARE", 23X, "=", F20.8, 5X, "D.F. =", I4, 12X, "P-VALUE =", 1P E11.3', list(r$x2, n1, r$p))
    out_write(f, '4X, "ROBUST ADJUSTED WALD F", 23X, "=", F20.8, 5X, "D.F. =", I4, ",", I6, 5X, "P-VALUE =", 1P E11.3', list(r$f, n1, n2, r$pf))
  } else {
    out_write(f, '/, 4X, "CLASSICAL WALD CHI-SQUARE =", F20.8, 5X, "D.F. =", I4, 12X, "P-VALUE =", 1P E11.3', list(c$x2, n1, c$p))
    out_write(f, '4X, "ROBUST WALD CHI-SQUARE    =", F20.8, 5X, "D.F. =", I4, 12X, "P-VALUE =", 1P E11.3', list(r$x2, n1, r$p))
    out_write(f, '4X, "ROBUST ADJUSTED WALD F    =", F20.8, 5X, "D.F. =", I4, ",", I6, 5X, "P-VALUE =", 1P E11.3', list(r$f, n1, n2, r$pf))
  }
}

# Bands of 8 columns; covariance or correlation form.
write_matrix <- function(f, A, names, corr) {
  n <- nrow(A)
  if (corr && any(diag(A) <= 0)) return(invisible())
  for (k in seq_len(ceiling(n / 8))) {
    cols <- (8 * (k - 1) + 1):min(8 * k, n)
    if (trimws(names[1]) != "") out_write(f, '/, 10X, 8(7X, A8)', as.list(names[cols]))
    out_write(f, '()')
    for (i in seq_len(n)) {
      vals <- lapply(cols, function(j) {
        s <- sqrt(abs(A[i, i] * A[j, j]))
        if (corr) {
          v <- A[i, j] / sqrt(A[i, i] * A[j, j])
          num(v, noise = STAT_NOISE, exact = i == j)
        } else {
          num(A[i, j], noise = STAT_NOISE * s, exact = A[i, j] == 0)
        }
      })
      out_write(f, '1X, A8, 1X, 1P, 8E15.5', c(list(names[i]), vals))
    }
  }
}

write_hazard <- function(f_print, f_haz, ctx, m, groups) {
  if (m$IPRNTH == 1L)
    out_write(f_print, '"1", A132, //, 1X, A132, ///, 1X, "CUMLATIVE HAZARD FUNCTION:", //, 4X, "BLOCK", 13X, "TIME", 6X, "NULL HAZARD", 5X, "BASELINE HAZ", 3X, "# AT RISK", 5X, "# EVENT", 3X, "SUMWGT AT RISK", 5X, "SUMWGT EVENT"',
              list(ctx$title, ctx$heading))
  prev <- NA
  for (g in groups) {
    if (m$IPRNTH == 1L && !identical(prev, g$block)) out_write(f_print, '()')
    prev <- g$block
    vals <- list(num(g$time, exact = TRUE), num(g$H0, exact = g$H0 == 0), num(g$H, exact = g$H == 0), I(g$natrsk),
                 g$nevt, num(g$watrsk, exact = g$watrsk == 0), num(g$wevt, exact = g$wevt == 0))
    if (m$IPRNTH == 1L)
      out_write(f_print, '1X, I8, 3(1X, F16.8), 2(1X, I11), 2(1X, 1P E16.6)', c(list(g$block), vals))
    if (m$IOUTH == 1L)
      out_write(f_haz, 'I3, 1X, I8, 3(1X, E15.8), 2(1X, I8), 2(1X, E15.8)', c(list(ctx$imodel, g$block), vals))
  }
}

write_estimates <- function(f, ctx, m, fit) {
  p <- m$NBETA
  out_write(f, '3(1X, I8)', list(ctx$imodel, I(p), ctx$L$cnt$DFROB))
  se <- sqrt(abs(diag(fit$covb)))
  out_write(f, '20(1X, E15.8)', lapply(seq_len(p), function(i) num(fit$b[i], noise = STAT_NOISE * max(abs(fit$b[i]), se[i]))))
  for (i in seq_len(p)) {
    out_write(f, '20(1X, E15.8)', lapply(seq_len(p), function(j) {
      v <- fit$rcovb[i, j]
      num(v, noise = STAT_NOISE * sqrt(abs(fit$rcovb[i, i] * fit$rcovb[j, j])), exact = v == 0)
    }))
  }
}

# The data file from a matrix of number texts, one record per line; `sep` gives
# each line's separator (blanks or a comma). The numbers are those the texts
# denote.
data_file <- function(tok, sep = rep(" ", nrow(tok))) {
  lines <- vapply(seq_len(nrow(tok)), function(r) paste(tok[r, ], collapse = if (sep[r] == ",") ", " else sep[r]), "")
  D <- matrix(as.numeric(tok), nrow(tok))
  list(D = D, text = paste0(paste(lines, collapse = "\r\n"), "\r\n"))
}

# ---------------------------------------------------------------- the run

STAMPS <- '/, 1X, "Time Start: hh:mm:ss mm/dd/yyyy"'
STAMP2 <- '1X, "Time Stop:  hh:mm:ss mm/dd/yyyy"'

make_case <- function(run, dir = here()) {
  scr <- out_new()
  prt <- out_new()
  est <- out_new()
  haz <- out_new()
  out_write(scr, '/, 1X, A78', list(txt("Cox Regression for Survey Data:", 80)))
  out_write(scr, '/, 1X, "Print to File: ", A55', list(txt(run$print, 80)))
  lim <- run$limits
  msize <- lim[2] + 2 * lim[1]
  bytes <- 316 + 52 * lim[1] + 20 * msize + 8 * lim[3] + 88 * lim[4] + 44 * lim[4]^2 + 16 * lim[4] * lim[1]
  stopifnot(bytes < 2^31)
  out_write(scr, '/, 1X, "maxdat =", I7, ", maxevt =", I7, ", maxvar =", I4, ", maxbet =", I4, /, 1X, "Allocating dynamic arrays (", I12, " bytes) ..."',
            list(I(lim[1]), I(lim[2]), I(lim[3]), I(lim[4]), I(bytes)))
  out_write(scr, '1X, "Dynamic arrays allocated."')
  out_write(scr, '/, 1X, "running ..."')
  limits <- list(maxdat = lim[1], maxevt = lim[2], maxvar = lim[3], maxbet = lim[4])
  status <- 0L
  used_est <- used_haz <- FALSE
  for (im in seq_along(run$models)) {
    m <- normalise(run$models[[im]])
    set_context(sprintf("model %d", im))
    ctx <- list(imodel = I(im), title = txt(m$TITLE, 132),
                heading = txt(sprintf("TIME-DEPENDENT COX REGRESSION FOR SURVEY DATA,  MODEL%3d:", im), 132))
    write_echo(prt, ctx, m)
    if (!is.null(m$bad_ntest)) {
      out_write(prt, '//, 1X, "*** ERROR IN PARAMETER FILE ***", /, 1X, "PARAMETER FILE DOES NOT HAVE THE PROPER FORMAT", /, 1X, "(SEE DESCRIPTION OF PARAMETER FILE IN DOCUMENTATION)"')
      status <- 1L
      break
    }
    stopifnot(m$NBETA <= lim[4])
    L <- load_data(run$D, m, limits)
    if (!is.null(L$error)) {
      stopifnot(L$error == "requirement")
      out_write(prt, '//, 1X, "*** ERROR IN DATA FILE ***", //, 1X, "PROGRAM REQUIRES THE FOLLOWING:", //, 4X, "1.)  STRATUM ID VARIABLE CANNOT BE MISSING", /, 4X, "2.)  PSU ID VARIABLE CANNOT BE MISSING", /, 4X, "3.)  SUBJECT ID VARIABLE CANNOT BE MISSING", /, 4X, "4.)  EVENT >= 0", /, 4X, "5.)  TIME IN < TIME OUT", //, 1X, "REQUIREMENT", I2, " WAS VIOLATED FOR DATA RECORD", I8',
                list(I(L$req), I(L$rec)))
      status <- 1L
      break
    }
    ctx$L <- L
    write_summary(prt, ctx, m, L)
    fit <- fit_newton(L, m, m$BETA0)
    if (m$ITRPRT == 1L) for (k in seq_along(fit$its)) {
      it <- fit$its[[k]]
      it$k <- k
      write_report(prt, ctx, m, fit, it)
    }
    fit$idsgn <- 0L
    if (m$NBETA > 0 && fit$ising == 0L) {
      rv <- robvar(L, fit$covb, fit$resid)
      fit$idsgn <- rv$idsgn
      fit$rcovb <- rv$rcovb
      if (rv$idsgn == 1L) {
        out_write(prt, '//, 1X, "*** ERROR IN SAMPLE DESIGN ***", //, 1X, "ONE OF THE STRATA HAS ONLY ONE PSU.", /, 1X, "ROBUST VARIANCE CANNOT BE CALCULATED."')
      } else {
        check_scov(L, fit$resid, rv$scov)
      }
    }
    check_against_packages(L, fit)
    write_report(prt, ctx, m, fit)
    if (fit$ising == 0L && m$IOUTE == 1L && m$NBETA > 0) {
      write_estimates(est, ctx, m, fit)
      used_est <- TRUE
    }
    if (m$IHAZ == 1L && fit$ising == 0L) {
      groups <- cumhaz(L, fit$b)
      check_hazard(L, fit$b, groups)
      write_hazard(prt, haz, ctx, m, groups)
      if (m$IOUTH == 1L) used_haz <- TRUE
    }
    cat(sprintf("model %d: NITER %d ICONV %d ISING %d IDSGN %d  -2LL %.10f  D: %s\n", im, fit$niter, fit$iconv,
                fit$ising, fit$idsgn, -2 * fit$ll, paste(sprintf("%.2g", fit$D), collapse = " ")))
  }
  if (status == 0L) {
    for (f in list(scr, prt)) {
      out_write(f, STAMPS)
      out_write(f, STAMP2)
    }
  }
  set_context("run")
  finish_checks()
  cat(sprintf("largest relative difference of coxph and direct log likelihoods: %.3g\n", .noise$ll))

  check_print(out_text(prt))
  lines_of(out_text(scr))
  check_records(out_text(est), "est")
  check_records(out_text(haz), "haz")

  # the files: inputs, then expected outputs under expected/
  save_file(file.path(dir, "run.par"), param_text(run))
  save_file(file.path(dir, run$data), run$data_text)
  ex <- file.path(dir, "expected")
  unlink(ex, recursive = TRUE)
  dir.create(ex)
  save_file(file.path(ex, "screen"), out_text(scr))
  save_file(file.path(ex, run$print), out_text(prt))
  # named output files are created at start-up; the default ones on first use
  est_name <- if (nzchar(trimws(run$est))) run$est else if (used_est) "FOR020" else ""
  haz_name <- if (nzchar(trimws(run$haz))) run$haz else if (used_haz) "FOR021" else ""
  if (nzchar(est_name)) save_file(file.path(ex, est_name), out_text(est))
  if (nzchar(haz_name)) save_file(file.path(ex, haz_name), out_text(haz))
  save_file(file.path(ex, "status"), sprintf("%d\n", status))
  invisible(NULL)
}

# The middle matrix of the sandwich against the survey package's variance of a
# total: subjects as elements, PSUs within strata, sampling with replacement.
check_scov <- function(L, resid, scov) {
  y <- L$wsubj * resid
  colnames(y) <- paste0("y", seq_len(ncol(y)))
  d <- data.frame(psu = L$subj_psu, str = L$psu_str[L$subj_psu], one = 1, y)
  des <- svydesign(ids = ~psu, strata = ~str, weights = ~one, data = d, nest = TRUE)
  v <- unname(vcov(svytotal(as.formula(paste("~", paste(colnames(y), collapse = "+"))), des)))
  close_to(v, scov, 1e-9, "design variance of the score total (survey package)")
}

# A small cohort for the error cases: columns id, start, stop, event, x1
# (time-dependent), x2; subjects with one or two records.
small_cohort <- function(n) {
  tok <- NULL
  for (i in 1:n) {
    x2 <- round(rnorm(1), 2)
    T <- rexp(1, 0.1 * exp(0.6 * x2))
    C <- runif(1, 5, 15)
    ev <- as.integer(T <= C)
    T <- max(1, ceiling(2 * min(T, C)) / 2)
    cut <- if (T >= 2 && runif(1) < 0.5) floor(T) - 0.5 else NULL
    start <- c(0, cut)
    stop <- c(cut, T)
    for (r in seq_along(stop))
      tok <- rbind(tok, c(i, format(start[r]), format(stop[r]), if (r == length(stop)) ev else 0,
                          format(round(rnorm(1) + 0.5 * ev, 2)), format(x2)))
  }
  tok
}

# ---------------------------------------------------------------- consistency

# The expected files checked against the column positions that the layouts
# promise, independently of how they were composed.
lines_of <- function(text) {
  stopifnot(nchar(text) == 0 || endsWith(text, "\r\n"))
  l <- strsplit(text, "\r\n", fixed = TRUE)[[1]]
  stopifnot(!any(grepl("[\r\n]", l)))
  l
}

col <- function(s, a, b = a) substr(s, a, b)
ends_at <- function(s, word, at) {
  k <- gregexpr(word, s, fixed = TRUE)[[1]]
  any(k + nchar(word) - 1 == at)
}

chk <- function(s, ...) {
  ok <- c(...)
  if (!all(ok)) stop("layout check ", paste(which(!ok), collapse = ","), " failed at line: [", s, "]")
}

check_print <- function(text) {
  l <- lines_of(text)
  n <- length(l)
  for (i in seq_len(n)) {
    s <- l[i]
    if (startsWith(s, "1")) {
      chk(s, nchar(s) == 133, l[i + 1] == "", nchar(l[i + 2]) == 133,
                startsWith(l[i + 2], " TIME-DEPENDENT COX REGRESSION FOR SURVEY DATA,  MODEL"))
    }
    if (grepl("^    -2 \\* LOG PARTIAL|^    (CLASSICAL|ROBUST) (ADJUSTED )?WALD", s)) {
      eq <- if (grepl("CHI-SQUARE +=|WALD F +=", s) && regexpr("=", s) == 31) 31 else 50
      chk(s, col(s, eq) == "=", grepl("[0-9]", col(s, eq + 20)), col(s, eq + 1, eq + 20) != strrep(" ", 20))
      if (grepl("D.F.", s, fixed = TRUE)) chk(s, col(s, eq + 26, eq + 31) == "D.F. =", col(s, eq + 48, eq + 56) == "P-VALUE =" ||
                                        col(s, eq + 43, eq + 51) == "P-VALUE =")
    }
    if (startsWith(s, "                 PARAMETER")) {
      h2 <- l[i + 1]
      for (k in 0:6) chk(s, grepl("[A-Z]", col(s, 26 + 17 * k)))
      chk(s, ends_at(h2, "COVARIATE", 10), ends_at(h2, "ESTIMATE", 26), ends_at(h2, "STD ERR", 43),
                ends_at(h2, "STD ERR", 60), ends_at(h2, "Z", 77), ends_at(h2, "T", 94),
                ends_at(h2, "PROB > |Z|", 111), ends_at(h2, "PROB > |T|", 128), l[i + 2] == "")
      j <- i + 3
      while (j <= n && l[j] != "" && !startsWith(l[j], "1")) {
        chk(s, nchar(l[j]) %in% c(111, 128), col(l[j], 1) == " ", col(l[j], 10) == " ",
                  grepl("[0-9]", col(l[j], 26)), grepl("[0-9]", col(l[j], 111)))
        j <- j + 1
      }
    }
    if (startsWith(s, "    COVARIATES:")) {
      chk(s, col(s, 16, 17) == "  ", col(s, 18) != " ")
      if (i < n && startsWith(l[i + 1], strrep(" ", 17)) && nchar(l[i + 1]) > 17) chk(s, col(l[i + 1], 18) != " ")
    }
    if (grepl("^ +[0-9]+ +-?[0-9]+\\.[0-9]{8} ", s) && nchar(s) == 118) {  # hazard line
      chk(s, col(s, 9) != " ", col(s, 26) != " ", col(s, 43) != " ", col(s, 60) != " ", col(s, 72) != " ", col(s, 84) != " ", col(s, 101) != " ", col(s, 118) != " ")
    }
    chk(s, nchar(s) <= 133)
  }
  invisible(l)
}

check_records <- function(text, kind) {
  l <- lines_of(text)
  if (kind == "haz") stopifnot(all(nchar(l) == 110))
  if (kind == "est") stopifnot(all(nchar(l) == 27 | (nchar(l) %% 16 == 0 & nchar(l) <= 320)))
  invisible(l)
}
