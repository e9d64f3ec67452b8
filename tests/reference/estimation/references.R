# Reference values of the estimation tests, from R's survival and survey
# packages: weighted Breslow partial likelihood with one baseline hazard per
# block (strata(block)), the inverse information, the subjects' score residuals,
# and the design-based variance of svycoxph (PSUs within strata, with
# replacement). Writes references.txt: one line per value set,
#   <set>.<name> <count> <values...>
# with matrices by columns and residuals subject by subject (all covariates of
# subject 1, then subject 2, ...; subjects numbered in file order).
# Made with survival 3.5-3 and survey 4.1-1:
#   Rscript make_data.R && Rscript references.R
# (coxph is asked for robust = FALSE: with non-integer weights it would otherwise
# return a record-level sandwich as var.)
suppressMessages({ library(survival); library(survey) })
options(digits = 17)
tight <- coxph.control(eps = 1e-14, toler.chol = 1e-15, iter.max = 200)
out <- file("references.txt", "w")
put <- function(set, name, v) {
  v <- as.vector(v)
  cat(sprintf("%s.%s %d %s\n", set, name, length(v), paste(sprintf("%.17g", v), collapse = " ")), file = out)
}

reference <- function(set, file, b_fixed) {
  d <- read.csv(file)
  d$subj_no <- cumsum(c(TRUE, diff(d$subject) != 0))
  nsubj <- max(d$subj_no)
  fit_rows <- d$sub == 1 & d$w > 0
  f <- d[fit_rows, ]
  form <- Surv(start, stop, event) ~ x1 + x2 + strata(block)
  if (length(unique(f$block)) == 1) form <- Surv(start, stop, event) ~ x1 + x2

  # Likelihood, score and inverse information at fixed coefficients.
  for (b in list(c(0, 0), b_fixed)) {
    tag <- if (all(b == 0)) "at0" else "atb"
    g <- coxph(form, data = f, weights = w, ties = "breslow", robust = FALSE, init = b,
               control = coxph.control(iter.max = 0))
    det <- coxph.detail(g)
    put(set, paste0(tag, ".beta"), b)
    put(set, paste0(tag, ".loglik"), g$loglik[1])
    put(set, paste0(tag, ".score"), colSums(as.matrix(det$score)))
    put(set, paste0(tag, ".covb"), g$var)
    r <- matrix(0, 2, nsubj)
    rs <- rowsum(resid(g, "score"), f$subj_no)
    r[, as.integer(rownames(rs))] <- t(rs)
    put(set, paste0(tag, ".resid"), r)
  }

  # The fit.
  g <- coxph(form, data = f, weights = w, ties = "breslow", robust = FALSE, control = tight)
  put(set, "fit.beta", coef(g))
  put(set, "fit.loglik0", g$loglik[1])
  put(set, "fit.loglik", g$loglik[2])
  put(set, "fit.covb", g$var)

  # Design-based variance; the design holds every record (weights of records
  # outside the fit set to 1, which they cannot influence), the fit a subset.
  dd <- d
  dd$w[dd$w <= 0] <- 1
  des <- svydesign(ids = ~psu, strata = ~stratum, weights = ~w, data = dd)
  sform <- update(form, . ~ .)
  sg <- svycoxph(sform, design = subset(des, sub == 1 & d$w > 0), method = "breslow", control = tight)
  put(set, "svy.beta", coef(sg))
  put(set, "fit.rcovb", vcov(sg))
}

reference("a", "cohort_a.csv", c(0.4, -0.3))
reference("b", "cohort_b.csv", c(-0.25, 0.5))
reference("c", "cohort_c.csv", c(0.6, 0.2))
close(out)
cat(readLines("references.txt"), sep = "\n")
