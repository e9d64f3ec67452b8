# Writes the three start-stop data sets of the estimation tests (run once; the
# CSV files are kept beside this script). Columns: start, stop, event, block,
# subject, psu, stratum, w (subject weight), sub (subpopulation flag), x1, x2.
# Integer times give tied events and records starting at other records' event
# times; every subject has one to three consecutive intervals and x2 changes
# from one interval to the next.
set.seed(20240611, kind = "Mersenne-Twister", normal.kind = "Inversion", sample.kind = "Rejection")

cohort <- function(npsu, block_of = function(s) 1L, first_subject = 1L, first_psu = 1L) {
  rows <- list()
  s <- first_subject
  g <- first_psu
  for (h in seq_along(npsu)) {
    for (u in seq_len(npsu[h])) {
      for (v in seq_len(sample(2:4, 1))) {
        w <- round(runif(1, 0.5, 3), 2)
        x1 <- rbinom(1, 1, 0.5)
        k <- sample(1:3, 1)
        cuts <- sort(sample(1:12, k + 1))
        if (runif(1) < 0.3) cuts[1] <- 0
        ev <- rbinom(1, 1, 0.65)
        for (i in seq_len(k)) {
          rows[[length(rows) + 1]] <- data.frame(
            start = cuts[i], stop = cuts[i + 1], event = if (i == k) ev else 0L,
            block = block_of(s), subject = s, psu = g, stratum = h, w = w, sub = 1L,
            x1 = x1, x2 = round(rnorm(1, 0.3 * cuts[i + 1] / 12, 1), 2))
        }
        s <- s + 1L
      }
      g <- g + 1L
    }
  }
  do.call(rbind, rows)
}

# A: one block, three strata with 3, 2 and 3 PSUs.
A <- cohort(c(3, 2, 3))
write.csv(A, "cohort_a.csv", row.names = FALSE)

# B: two blocks on the same time grid (subjects alternate between the blocks).
B <- cohort(c(2, 3, 2), block_of = function(s) 1L + (s %% 2L))
write.csv(B, "cohort_b.csv", row.names = FALSE)

# C: a subpopulation. Records outside it at random, one PSU with none of its
# subjects in it, and one subject each with weight 0 and -1.5 (out as well).
C <- cohort(c(3, 3, 2))
C$sub[sample(nrow(C), 8)] <- 0L
C$sub[C$psu == 2] <- 0L
subs <- unique(C$subject[C$psu != 2])
C$w[C$subject == subs[3]] <- 0
C$w[C$subject == subs[9]] <- -1.5
write.csv(C, "cohort_c.csv", row.names = FALSE)
