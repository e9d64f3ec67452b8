# Reference computations for the end-to-end cases: the data file read by the
# program's loading rules, the fit by full Newton steps from coxph (Breslow
# ties, case weights, a stratum per block), cross-checked with a direct
# evaluation over explicit risk sets, the design-based sandwich from the score
# residuals, the Wald tests, and the weighted Nelson-Aalen and Breslow hazards.

suppressMessages({
  library(survival)
  library(survey)
})

# ---------------------------------------------------------------- loading

# D: the data file as a numeric matrix, one row per record (columns as in the
# file). m: the model's parameters, MISCOD already normalised. Returns the
# loaded data, or list(error = ...) for the first failure.
load_data <- function(D, m, lim) {
  MIS <- m$MISCOD
  p <- m$NBETA
  nrec <- nrow(D)
  rec <- data.frame(start = numeric(0))
  cnt <- list(NREC = 0L, NSTRAT = 0L, NPSU = 0L, NSUBJ = 0L, NEVENT = 0L, NMISS = 0L,
              NSTRSP = 0L, NPSUSP = 0L, NSUBSP = 0L, NEVSP = 0L, SUMWSP = 0, NENTRY = 0L)
  start <- stop <- wgt <- numeric(0)
  ev <- blk <- ksubj <- ksubp <- integer(0)
  X <- matrix(0, 0, p)
  wsubj <- numeric(0)
  npsust <- integer(0)
  nsubps <- integer(0)
  subj_psu <- integer(0)  # PSU of each subject
  psu_str <- integer(0)   # stratum of each PSU
  prev_s <- prev_p <- prev_i <- MIS
  pend_s <- pend_p <- pend_i <- FALSE
  msize <- lim$maxevt + 2 * lim$maxdat
  get <- function(r, c, def) if (c > 0) D[r, c] else def
  for (r in seq_len(nrec)) {
    t_in <- get(r, m$ITIN, 0)
    t_out <- D[r, m$ITOUT]
    e <- trunc(D[r, m$IEVENT])
    id <- if (m$ID > 0) trunc(D[r, m$ID]) else r
    ps <- if (m$IPSU > 0) trunc(D[r, m$IPSU]) else id
    st <- if (m$ISTRAT > 0) trunc(D[r, m$ISTRAT]) else 1
    w <- get(r, m$IWGT, 1)
    b <- if (m$IBLOCK > 0) trunc(D[r, m$IBLOCK]) else 1
    sp <- if (m$ISUBP > 0) trunc(D[r, m$ISUBP]) else 1
    sp <- if (sp == MIS) 0 else if (sp != 0) 1 else 0
    x <- if (p > 0) D[r, m$IX] else numeric(0)
    req <- 0
    if (st == MIS) req <- 1
    else if (ps == MIS) req <- 2
    else if (id == MIS) req <- 3
    else if (e < 0 && e != MIS) req <- 4
    else if (t_out <= t_in && t_in != MIS && t_out != MIS) req <- 5
    if (req > 0) return(list(error = "requirement", req = req, rec = r))
    if (r > lim$maxdat) return(list(error = "limit", limit = 1))
    miss <- w == MIS || t_in == MIS || t_out == MIS || e == MIS || b == MIS || any(x == MIS)
    if (miss) cnt$NMISS <- cnt$NMISS + 1L
    flag_sp <- if (miss || !(w > 0)) 0L else as.integer(sp)
    new_p <- FALSE
    new_i <- FALSE
    if (st != prev_s) {
      cnt$NSTRAT <- cnt$NSTRAT + 1L
      npsust[cnt$NSTRAT] <- 0L
      pend_s <- TRUE
      new_p <- TRUE
    }
    if (new_p || ps != prev_p) {
      cnt$NPSU <- cnt$NPSU + 1L
      npsust[cnt$NSTRAT] <- npsust[cnt$NSTRAT] + 1L
      nsubps[cnt$NPSU] <- 0L
      psu_str[cnt$NPSU] <- cnt$NSTRAT
      pend_p <- TRUE
      new_i <- TRUE
    }
    if (new_i || id != prev_i) {
      cnt$NSUBJ <- cnt$NSUBJ + 1L
      nsubps[cnt$NPSU] <- nsubps[cnt$NPSU] + 1L
      wsubj[cnt$NSUBJ] <- w
      subj_psu[cnt$NSUBJ] <- cnt$NPSU
      pend_i <- TRUE
    }
    prev_s <- st
    prev_p <- ps
    prev_i <- id
    if (e != MIS) cnt$NEVENT <- cnt$NEVENT + as.integer(e)
    if (wsubj[cnt$NSUBJ] == MIS) wsubj[cnt$NSUBJ] <- w
    cnt$NREC <- r
    start[r] <- t_in
    stop[r] <- t_out
    ev[r] <- as.integer(e)
    blk[r] <- as.integer(b)
    wgt[r] <- w
    ksubj[r] <- cnt$NSUBJ
    ksubp[r] <- flag_sp
    X <- rbind(X, matrix(x, 1, p))
    if (flag_sp == 1L) {
      if (pend_s) cnt$NSTRSP <- cnt$NSTRSP + 1L
      if (pend_p) cnt$NPSUSP <- cnt$NPSUSP + 1L
      if (pend_i) {
        cnt$NSUBSP <- cnt$NSUBSP + 1L
        cnt$SUMWSP <- cnt$SUMWSP + wsubj[cnt$NSUBJ]
      }
      pend_s <- pend_p <- pend_i <- FALSE
      cnt$NEVSP <- cnt$NEVSP + as.integer(e)
      for (k in seq_len(2 + e)) {
        if (cnt$NENTRY >= msize) return(list(error = "limit", limit = 2))
        cnt$NENTRY <- cnt$NENTRY + 1L
      }
    }
  }
  if (m$IWGT > 0) {
    factor <- 1.0
    if (cnt$SUMWSP > 0) factor <- cnt$NSUBSP / cnt$SUMWSP
    keep <- wsubj != MIS
    wsubj[keep] <- wsubj[keep] * factor
  }
  cnt$DFROB <- cnt$NPSUSP - cnt$NSTRSP
  cnt$DFCLAS <- cnt$NEVSP - p
  w_rec <- ksubp * wsubj[ksubj]
  list(cnt = cnt, start = start, stop = stop, ev = ev, blk = blk, X = X, ksubj = ksubj, ksubp = ksubp,
       wsubj = wsubj, w = w_rec, npsust = npsust, nsubps = nsubps, subj_psu = subj_psu, psu_str = psu_str)
}

# Records that take part in the sums: in the subpopulation with a positive weight.
active <- function(L) which(L$w > 0)

# ---------------------------------------------------------------- likelihood

# Direct evaluation at b over explicit risk sets: log likelihood, score,
# information and the subjects' (unweighted) score residuals.
eval_direct <- function(L, b) {
  p <- length(b)
  A <- active(L)
  eta <- if (p > 0) drop(L$X %*% b) else rep(0, length(L$w))
  ex <- exp(eta)
  ll <- 0
  U <- numeric(p)
  I <- matrix(0, p, p)
  Rr <- matrix(0, length(L$w), p)  # residuals by record
  for (i in A[L$ev[A] > 0]) {
    t <- L$stop[i]
    R <- A[L$blk[A] == L$blk[i] & L$start[A] < t & L$stop[A] >= t]
    h <- L$w[R] * ex[R]
    S0 <- sum(h)
    k <- L$ev[i]
    wi <- L$w[i]
    ll <- ll + k * wi * (eta[i] - log(S0))
    if (p > 0) {
      XR <- L$X[R, , drop = FALSE]
      xbar <- colSums(h * XR) / S0
      S2 <- crossprod(XR, h * XR)
      U <- U + k * wi * (L$X[i, ] - xbar)
      I <- I + k * wi * (S2 / S0 - tcrossprod(xbar))
      Rr[i, ] <- Rr[i, ] + k * (L$X[i, ] - xbar)
      Rr[R, ] <- Rr[R, ] - k * (wi / S0) * ex[R] * sweep(XR, 2, xbar)
    }
  }
  list(ll = ll, U = U, I = I, resid = rowsum_subj(L, Rr))
}

rowsum_subj <- function(L, Rr) {
  out <- matrix(0, L$cnt$NSUBJ, ncol(Rr))
  if (ncol(Rr) > 0) {
    s <- rowsum(Rr, L$ksubj, reorder = TRUE)
    out[as.integer(rownames(s)), ] <- s
  }
  out
}

# The same quantities from coxph at b (no iteration), where coxph applies:
# covariates present and no record with more than one event.
eval_coxph <- function(L, b) {
  A <- active(L)
  d <- data.frame(start = L$start[A], stop = L$stop[A], ev = L$ev[A], blk = L$blk[A], w = L$w[A])
  X <- L$X[A, , drop = FALSE]
  fit <- coxph(Surv(start, stop, ev) ~ X + strata(blk), data = d, weights = w, ties = "breslow",
               init = b, control = coxph.control(iter.max = 0, timefix = FALSE), robust = FALSE)
  stopifnot(all(abs(fit$coefficients - b) <= 1e-14 * pmax(1, abs(b))))
  r <- residuals(fit, type = "score")
  r <- matrix(r, nrow = length(A))
  Rr <- matrix(0, length(L$w), length(b))
  Rr[A, ] <- r
  U <- colSums(d$w * r)
  list(ll = fit$loglik[1], U = U, V = unname(fit$var), resid = rowsum_subj(L, Rr))
}

close_to <- function(a, b, tol, what) {
  scale <- max(1, max(abs(a)), max(abs(b)))
  if (length(a) && max(abs(a - b)) > tol * scale)
    stop(sprintf("%s: the two computations differ by %.3g", what, max(abs(a - b))))
}

# One evaluation: coxph where it applies, checked against the direct one.
evaluate <- function(L, b) {
  dr <- eval_direct(L, b)
  if (length(b) == 0) return(list(ll = dr$ll, U = dr$U, I = dr$I, V = NULL, resid = dr$resid, direct = TRUE))
  st <- syminv_state(dr$I)
  if (st$ifail == 1) return(list(ll = dr$ll, U = dr$U, I = dr$I, V = NULL, state = st$B, resid = dr$resid,
                                 singular = TRUE))
  if (all(L$ev[active(L)] <= 1)) {
    cx <- eval_coxph(L, b)
    close_to(cx$ll, dr$ll, 1e-11, "log likelihood")
    close_to(cx$U, dr$U, 1e-9, "score")
    close_to(cx$V, solve(dr$I), 1e-9, "inverse information")
    close_to(cx$resid, dr$resid, 1e-9, "score residuals")
    .noise$ll <- max(.noise$ll, abs(cx$ll - dr$ll) / max(1, abs(cx$ll)))
    return(list(ll = cx$ll, U = cx$U, I = dr$I, V = cx$V, resid = cx$resid, singular = FALSE))
  }
  list(ll = dr$ll, U = dr$U, I = dr$I, V = solve(dr$I), resid = dr$resid, singular = FALSE)
}
.noise <- new.env()
.noise$ll <- 0

# The inversion's factorisation without pivoting, step by step, to know whether
# it fails and what it leaves in the matrix when it does.
syminv_state <- function(A) {
  n <- nrow(A)
  B <- A
  for (i in seq_len(n)) {
    for (j in i:n) {
      B[i, j] <- A[i, j]
      for (k in seq_len(i - 1)) B[i, j] <- B[i, j] - B[k, i] * B[j, k]
      if (B[i, i] == 0) return(list(ifail = 1L, B = B))
      if (j > i) B[j, i] <- B[i, j] / B[i, i]
    }
  }
  if (prod(sign(diag(B))) <= 0) return(list(ifail = 1L, B = NULL))
  list(ifail = 0L, B = NULL)
}

# ---------------------------------------------------------------- fit

# Full Newton steps from b0 by the program's rule; the iterations listed, the
# outcome, and the final evaluation at the printed coefficients.
fit_newton <- function(L, m, b0) {
  b <- b0
  p <- length(b0)
  its <- list()
  conv <- 0L
  ising <- 0L
  niter <- 1L
  ll0 <- NA
  D_all <- numeric(0)
  last <- NULL
  while (niter <= m$MAXITR) {
    E <- evaluate(L, b)
    last <- E
    if (niter == 1) ll0 <- E$ll
    if (isTRUE(E$singular)) {
      conv <- -1L
      ising <- 1L
      break
    }
    its[[niter]] <- list(b = b, ll = E$ll, V = E$V)
    step <- if (p > 0) drop(E$V %*% E$U) else numeric(0)
    D <- max(c(0, abs(step), abs(E$U)))
    D_all <- c(D_all, D)
    b <- b + step
    if (D > m$EPS) {
      niter <- niter + 1L
    } else {
      conv <- 1L
      break
    }
  }
  if (conv == 0L) {
    niter <- as.integer(m$MAXITR)
    conv <- -1L
  }
  # the convergence test must not hang on rounding
  for (D in D_all) if (D > 0 && abs(log10(D / m$EPS)) < 0.1)
    flag(sprintf("convergence measure %.3g too close to EPSLON %.3g", D, m$EPS))
  res <- list(D = D_all, b = b, ll0 = ll0, niter = niter, iconv = conv, ising = ising, its = its)
  if (ising == 1L) {
    res$ll <- last$ll
    res$covb <- last$state
    return(res)
  }
  if (p > 0) {
    E <- evaluate(L, b)
    res$ll <- E$ll
    res$covb <- E$V
    res$resid <- E$resid
  } else {
    res$ll <- last$ll
  }
  res
}

# ---------------------------------------------------------------- design

# SCOV = sum over strata of n/(n-1) sum over PSUs (z - zbar)(z - zbar)',
# z the PSU total of weight x residual; RCOVB = COVB SCOV COVB.
robvar <- function(L, covb, resid) {
  p <- ncol(covb)
  if (any(L$npsust <= 1)) return(list(idsgn = 1L, rcovb = matrix(0, p, p)))
  zs <- L$wsubj * resid                       # by subject
  z <- rowsum(zs, L$subj_psu, reorder = TRUE)  # by PSU, in PSU order
  stopifnot(nrow(z) == L$cnt$NPSU)
  S <- matrix(0, p, p)
  for (h in seq_len(L$cnt$NSTRAT)) {
    zh <- z[L$psu_str == h, , drop = FALSE]
    n <- nrow(zh)
    c <- sweep(zh, 2, colMeans(zh))
    S <- S + n / (n - 1) * crossprod(c)
  }
  list(idsgn = 0L, rcovb = covb %*% S %*% covb, scov = S)
}

# ---------------------------------------------------------------- tests

wald <- function(b, V, D) {
  N <- length(b)
  r <- list(x2 = 0, p = 1, f = 0, pf = 1, ndf1 = N, ndf2 = D - N + 1L, err = 0L)
  if (N <= 0) return(r)
  if (syminv_state(V)$ifail == 1L) {
    r$err <- 1L
    return(r)
  }
  r$x2 <- drop(t(b) %*% solve(V, b))
  if (r$x2 > 0) r$p <- 1 - pchisq(r$x2, N)
  if (r$ndf1 > 0 && r$ndf2 > 0 && D > 0) {
    r$f <- r$x2 * (r$ndf2 / (N * D))
    if (r$f > 0) r$pf <- 1 - pf(r$f, r$ndf1, r$ndf2)
  }
  r
}

# ---------------------------------------------------------------- hazards

# Per block, the output groups: the first time, every event time, the last time.
cumhaz <- function(L, b) {
  A <- active(L)
  p <- length(b)
  ex <- if (p > 0) exp(drop(L$X %*% b)) else rep(1, length(L$w))
  out <- list()
  for (blk in sort(unique(L$blk[A]))) {
    R <- A[L$blk[A] == blk]
    evr <- R[L$ev[R] > 0]
    times <- sort(unique(L$stop[evr]))
    first <- min(L$start[R])
    last <- max(L$stop[R])
    grp <- sort(unique(c(first, times, last)))
    H0 <- 0
    H <- 0
    for (t in grp) {
      at <- R[L$start[R] < t & L$stop[R] >= t]
      evt <- evr[L$stop[evr] == t]
      W <- sum(L$w[at])
      S <- sum(L$w[at] * ex[at])
      k <- L$ev[evt]
      if (length(evt)) {
        H0 <- H0 + sum(k * L$w[evt]) / W
        H <- H + sum(k * L$w[evt]) / S
      }
      out[[length(out) + 1]] <- list(block = as.integer(blk), time = t, H0 = H0, H = H, natrsk = length(at),
                                      nevt = as.integer(sum(k)), watrsk = W, wevt = sum(k * L$w[evt]))
    }
  }
  out
}

# ---------------------------------------------------------------- checks

# A converged fit against coxph's own iteration, and the robust covariance
# against the survey package's svycoxph on the same design, with the
# subpopulation as a domain (its PSUs without subpopulation records still count).
check_against_packages <- function(L, fit) {
  p <- length(fit$b)
  if (p == 0 || fit$ising == 1L || fit$iconv != 1L || any(L$ev > 1)) return(invisible())
  A <- active(L)
  X <- L$X
  xs <- paste0("X.", seq_len(p))
  colnames(X) <- xs
  d <- cbind(data.frame(start = L$start, stop = L$stop, ev = L$ev, blk = L$blk,
                        psu = L$subj_psu[L$ksubj], str = L$psu_str[L$subj_psu[L$ksubj]],
                        w = ifelse(L$w > 0, L$w, 1), sub = L$w > 0), X)
  f <- as.formula(paste("Surv(start, stop, ev) ~", paste(xs, collapse = " + "), "+ strata(blk)"))
  cx <- coxph(f, data = d[A, ], weights = w, ties = "breslow", robust = FALSE,
              control = coxph.control(eps = 1e-11, toler.chol = 1e-13, iter.max = 50, timefix = FALSE))
  if (max(abs(cx$coefficients - fit$b)) > 1e-7)
    stop("the Newton iterates do not reach coxph's estimate")
  if (fit$idsgn == 0L) {
    des <- subset(svydesign(ids = ~psu, strata = ~str, weights = ~w, data = d, nest = TRUE), sub)
    sv <- svycoxph(f, design = des, method = "breslow", control = coxph.control(eps = 1e-11, toler.chol = 1e-13, timefix = FALSE))
    v <- unname(vcov(sv))
    if (max(abs(v - fit$rcovb)) > 1e-6 * max(abs(v)))
      stop(sprintf("robust covariance differs from svycoxph by %.3g", max(abs(v - fit$rcovb))))
    cat(sprintf("  svycoxph: robust covariance agrees to %.2g relative\n", max(abs(v - fit$rcovb)) / max(abs(v))))
  }
  cat(sprintf("  coxph: estimates agree to %.2g\n", max(abs(cx$coefficients - fit$b))))
  invisible()
}

# The hazards against survfit: the weighted Nelson-Aalen estimate by block, and
# the Breslow baseline of a coxph fit at the same coefficients, covariates 0.
check_hazard <- function(L, b, groups) {
  A <- active(L)
  if (any(L$ev[A] > 1)) return(invisible())  # survfit takes one event per record
  d <- data.frame(start = L$start[A], stop = L$stop[A], ev = L$ev[A], blk = L$blk[A], w = L$w[A])
  g <- do.call(rbind, lapply(groups, function(x) data.frame(block = x$block, time = x$time, H0 = x$H0, H = x$H,
                                                             nevt = x$nevt)))
  g <- g[g$nevt > 0, ]
  lookup <- function(sf_time, sf_haz, sf_str, blocks) {
    vapply(seq_len(nrow(g)), function(i) {
      k <- which(sf_str == g$block[i] & sf_time == g$time[i])
      stopifnot(length(k) == 1)
      sf_haz[k]
    }, 0)
  }
  na <- survfit(Surv(start, stop, ev) ~ blk, data = d, weights = w, ctype = 1, timefix = FALSE)
  str <- rep(as.integer(sub("blk=", "", names(na$strata))), na$strata)
  if (length(unique(d$blk)) == 1) str <- rep(d$blk[1], length(na$time))
  close_to(lookup(na$time, na$cumhaz, str), g$H0, 1e-12, "null hazard (survfit)")
  p <- length(b)
  if (p > 0 && all(L$ev[A] <= 1)) {
    X <- L$X[A, , drop = FALSE]
    cx <- coxph(Surv(start, stop, ev) ~ X + strata(blk), data = d, weights = w, ties = "breslow", init = b,
                control = coxph.control(iter.max = 0, timefix = FALSE), robust = FALSE)
    bh <- basehaz(cx, centered = FALSE)
    bs <- if (is.null(bh$strata)) rep(d$blk[1], nrow(bh)) else as.integer(sub("blk=", "", bh$strata))
    close_to(lookup(bh$time, bh$hazard, bs), g$H, 1e-10, "baseline hazard (basehaz)")
  }
  cat(sprintf("  survfit: hazards at %d event times agree\n", nrow(g)))
}
