# Expected output groups of the cumulative-hazard tests: per block the first
# time, every event time and the last time, with the weighted Nelson-Aalen
# (null) and Breslow (baseline, covariates at 0) cumulative hazards, the number
# and weight at risk (start < t <= stop) and the number and weight of events.
# The hazards are the definitions summed directly over the data; on a copy in
# which every record has at most one event they are checked against R's
# survival package (survfit and basehaz of a coxph fit held at the coefficients).
# Run from this folder: Rscript cumhaz_reference.R  (writes cumhaz_values.txt)
suppressMessages(library(survival))

beta <- c(0.5, -0.25)
d <- data.frame(
  block = c(1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3),
  start = c(0, 0, 1, 3, 2, 0, 0, 0, 0, 1.5, 0.5, 1, 2),
  stop = c(2, 3, 3, 5, 5, 5, 4, 1.5, 4, 2.5, 2.5, 6, 7),
  events = c(1, 0, 1, 2, 0, 1, 1, 1, 0, 1, 1, 0, 0),
  x1 = c(1, 0, 1, 0, 2, -1, 0, 0.5, 0, 1, 0, 1, 0),
  x2 = c(0, 1, 1, 0, -1, 0, 0, 0.5, 0, -1, 2, 1, 1),
  w = c(1, 2, 1.5, 1, 0.5, 1, 0, 1, 3, 2, 1, 1, 2))
d$risk <- exp(beta[1] * d$x1 + beta[2] * d$x2)

# Output groups of one block, by the definitions
groups <- function(b, d) {
  s <- d[d$block == b, ]
  pos <- s[s$w > 0, ]
  times <- sort(unique(c(min(s$start), s$stop[s$events > 0], max(s$stop))))
  h0 <- 0; h <- 0; res <- NULL
  for (t in times) {
    at <- pos[pos$start < t & pos$stop >= t, ]
    ev <- pos[pos$stop == t & pos$events > 0, ]
    nev <- sum(ev$events); wev <- sum(ev$events * ev$w)
    if (nev > 0) {
      h0 <- h0 + wev / sum(at$w)
      h <- h + wev / sum(at$w * at$risk)
    }
    res <- rbind(res, data.frame(block = b, time = t, h0 = h0, h = h, natrsk = nrow(at),
                                 nevt = nev, watrsk = sum(at$w), wevt = wev))
  }
  res
}

# The definitions against survival, on the data with one event per record
check <- d[d$w > 0, ]
check$events <- pmin(check$events, 1)
ref <- do.call(rbind, lapply(unique(check$block), groups, d = check))
fit0 <- survfit(Surv(start, stop, events) ~ strata(block), data = check, weights = w)
fit <- coxph(Surv(start, stop, events) ~ x1 + x2 + strata(block), data = check, weights = w,
             init = beta, control = coxph.control(iter.max = 0), ties = "breslow")
bh <- basehaz(fit, centered = FALSE)
for (i in seq_len(nrow(ref))) {
  b <- ref$block[i]; t <- ref$time[i]
  s0 <- summary(fit0, times = t, extend = TRUE)
  k <- which(sub(".*block=", "", as.character(s0$strata)) == b)
  stopifnot(isTRUE(all.equal(s0$cumhaz[k], ref$h0[i], tolerance = 1e-12)))
  bb <- bh[sub(".*block=", "", as.character(bh$strata)) == b & bh$time <= t, ]
  hb <- if (nrow(bb) > 0) bb$hazard[nrow(bb)] else 0
  stopifnot(isTRUE(all.equal(hb, ref$h[i], tolerance = 1e-12)))
}

# E15.8 without a scale factor: 0.dddddddd, E, sign, two exponent digits
e15 <- function(x) {
  if (x == 0) return(" 0.00000000E+00")
  e <- floor(log10(abs(x))) + 1
  m <- sprintf("%.8f", abs(x) / 10^e)
  if (m == "1.00000000") { e <- e + 1; m <- sprintf("%.8f", abs(x) / 10^e) }
  s <- paste0(if (x < 0) "-" else "", m, "E", if (e < 0) "-" else "+", sprintf("%02d", abs(e)))
  formatC(s, width = 15)
}

out <- file("cumhaz_values.txt", "w")
res <- do.call(rbind, lapply(unique(d$block), groups, d = d))
for (i in seq_len(nrow(res))) {
  g <- res[i, ]
  # the print line's fields, then the file record's fields
  cat(g$block, sprintf("%16.8f", g$time), sprintf("%16.8f", g$h0), sprintf("%16.8f", g$h),
      g$natrsk, g$nevt, sprintf("%16.6E", g$watrsk), sprintf("%16.6E", g$wevt),
      e15(g$time), e15(g$h0), e15(g$h), e15(g$watrsk), e15(g$wevt), "\n", sep = "|", file = out)
}
close(out)
