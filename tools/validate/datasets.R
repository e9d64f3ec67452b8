# The validation cases: four data sets shipped with the survival package and
# one synthetic survey cohort, each wrapped in a survey design (strata, several
# PSUs per stratum, unequal subject weights, a subpopulation) and given a few
# models. Every random choice is made from a fixed seed, so the files are
# rebuilt identically.

# Consecutive subjects grouped into PSUs of random sizes within strata of
# consecutive subjects; ids must be in file order.
assign_design <- function(ids, nstrat, psu_sizes) {
    u <- unique(ids)
    st <- cut(seq_along(u), nstrat, labels = FALSE)
    psu <- integer(length(u))
    next_psu <- 0L
    for (h in seq_len(nstrat)) {
        k <- which(st == h)
        left <- length(k)
        while (left > 0) {
            n <- min(left, sample(psu_sizes, 1))
            if (left - n < min(psu_sizes)) n <- left   # no tiny last PSU
            next_psu <- next_psu + 1L
            psu[k[seq_len(n) + length(k) - left]] <- next_psu
            left <- left - n
        }
    }
    data.frame(id = u, stratum = st, psu = psu)
}

# Subject-level values spread to the subject's records.
per_subject <- function(ids, values) values[match(ids, unique(ids))]

limits_for <- function(d, columns, maxbet = 8) {
    c(nrow(d) + 100L, sum(d$event) + 50L, length(columns), maxbet)
}

# --- Stanford heart transplant (survival::heart, start-stop data with the
# time-dependent transplant indicator) --------------------------------------
case_heart <- function() {
    set.seed(101)
    h <- survival::heart
    h$transplant <- as.numeric(as.character(h$transplant))
    des <- assign_design(h$id, 3, 4:7)
    h <- cbind(h, des[match(h$id, des$id), c("stratum", "psu")])
    nsub <- length(unique(h$id))
    base <- c(1.5, 3, 6)[des$stratum]
    h$weight <- per_subject(h$id, round(base * runif(nsub, 0.6, 1.6), 3))
    # subpopulation: about 9 subjects in 10; two with the indicator missing
    s <- ifelse(runif(nsub) < 0.1, 0, 1)
    s[c(17, 58)] <- -9999
    h$sub <- per_subject(h$id, s)
    # two records with the acceptance year missing
    h$year[c(20, 121)] <- -9999
    h <- h[order(h$stratum, h$psu, h$id, h$start), ]
    columns <- c("stratum", "psu", "id", "start", "stop", "event", "weight", "sub",
                 "age", "year", "surgery", "transplant")
    list(name = "heart", data = h, columns = columns, limits = limits_for(h, columns),
         models = list(
             model("Stanford heart transplant: age, year, surgery, transplant (TD)",
                   x = c(AGE = "age", YEAR = "year", SURGERY = "surgery", TRANSPL = "transplant"),
                   subp = "sub", tests = list(c(1, 2), c(3, 4)), icovb = 1, icorrb = 1,
                   iprnth = 1, iouth = 1, itrprt = 1),
             model("Stanford heart transplant: blocks by prior surgery, starting values",
                   x = c(AGE = "age", YEAR = "year", TRANSPL = "transplant"), block = "surgery",
                   subp = "sub", init = c(0.02, -0.1, 0.5), iouth = 1, tests = list(c(1, 3))),
             model("Stanford heart transplant: unweighted, each subject a PSU",
                   x = c(AGE = "age", TRANSPL = "transplant"), wgt = NULL, psu = NULL,
                   miscod = -9999),
             model("Stanford heart transplant: null model, blocks by prior surgery",
                   block = "surgery", subp = "sub", iprnth = 1, iouth = 1, ioute = 0)))
}

# --- Chronic granulomatous disease (survival::cgd, recurrent infections);
# strata: region, PSUs: the 13 hospitals ------------------------------------
case_cgd <- function() {
    set.seed(202)
    g <- survival::cgd
    g$region <- ifelse(grepl("^US", g$hos.cat), 1L, 2L)
    g$center_no <- as.integer(g$center)
    g <- g[order(g$region, g$center_no, g$id, g$tstart), ]
    nsub <- length(unique(g$id))
    # sampling fractions by hospital, adjusted per subject
    frac <- runif(13, 0.05, 0.4)
    center <- g$center_no[!duplicated(g$id)]
    g$weight <- per_subject(g$id, round(1 / frac[center] * runif(nsub, 0.8, 1.25), 3))
    g$sub <- as.integer(g$age <= 25)
    g$male <- as.integer(g$sex == "male")
    g$treat <- as.integer(g$treat == "rIFN-g")
    g$inherit <- as.integer(g$inherit == "autosomal")
    g$eblock <- pmin(g$enum, 3L)
    g <- data.frame(stratum = g$region, psu = g$center_no, id = g$id, start = g$tstart,
                    stop = g$tstop, event = g$status, weight = g$weight, sub = g$sub,
                    male = g$male, treat = g$treat, inherit = g$inherit, age = g$age,
                    steroids = g$steroids, propylac = g$propylac, enum = g$enum,
                    eblock = g$eblock)
    columns <- names(g)
    list(name = "cgd", data = g, columns = columns, limits = limits_for(g, columns),
         models = list(
             model("CGD recurrent infections: Andersen-Gill model",
                   x = c(TREAT = "treat", INHERIT = "inherit", AGE = "age", STEROIDS = "steroids",
                         PROPYLAC = "propylac"),
                   tests = list(1, c(2, 3)), iouth = 1, icorrb = 1),
             model("CGD: blocks by infection number (1, 2, 3+), subjects aged 25 or less",
                   x = c(TREAT = "treat", AGE = "age", INHERIT = "inherit"), block = "eblock",
                   subp = "sub", iprnth = 1, tests = list(c(1, 3))),
             model("CGD: males only, one stratum, hospitals as PSUs",
                   x = c(TREAT = "treat", AGE = "age"), strat = NULL, subp = "male", icovb = 1)))
}

# --- Mayo PBC with the follow-up laboratory values as time-dependent
# covariates (tmerge of survival::pbc and survival::pbcseq) ----------------
case_pbcseq <- function() {
    set.seed(303)
    temp <- subset(survival::pbc, id <= 312, select = c(id:sex, stage, edema))
    p <- tmerge(temp, temp, id = id, death = event(time, status == 2))
    p <- tmerge(p, survival::pbcseq, id = id, bili = tdc(day, bili), albumin = tdc(day, albumin),
                protime = tdc(day, protime), edemat = tdc(day, edema), platelet = tdc(day, platelet))
    p <- as.data.frame(p)
    des <- assign_design(p$id, 4, 6:12)
    p <- cbind(p, des[match(p$id, des$id), c("stratum", "psu")])
    nsub <- length(unique(p$id))
    female <- (p$sex == "f")[!duplicated(p$id)]
    w <- round(c(20, 35, 50, 80)[des$stratum] * ifelse(female, 0.7, 1.4) * runif(nsub, 0.8, 1.25), 2)
    p$weight <- per_subject(p$id, w)
    p <- p[order(p$stratum, p$psu, p$id, p$tstart), ]
    lg <- function(x) ifelse(is.na(x), -9999, round(log(x), 10))
    d <- data.frame(stratum = p$stratum, psu = p$psu, id = p$id, start = p$tstart, stop = p$tstop,
                    event = as.integer(p$death), weight = p$weight, dpen = as.integer(p$trt == 1),
                    female = as.integer(p$sex == "f") + 1L, age10 = round(p$age / 10, 6),
                    edema = p$edemat, lbili = lg(p$bili), lalb = lg(p$albumin),
                    lprot = lg(p$protime), lplat = lg(p$platelet))
    columns <- names(d)
    list(name = "pbcseq", data = d, columns = columns, limits = limits_for(d, columns),
         models = list(
             model("Mayo PBC, time-dependent laboratory values",
                   x = c(AGE10 = "age10", EDEMA = "edema", LOGBILI = "lbili", LOGALB = "lalb",
                         LOGPROT = "lprot"),
                   tests = list(c(3, 4, 5), c(1, 2)), icorrb = 1, iouth = 1),
             model("Mayo PBC: D-penicillamine arm, blocks by sex, log platelets",
                   x = c(AGE10 = "age10", LOGBILI = "lbili", LOGALB = "lalb", LOGPLAT = "lplat"),
                   block = "female", subp = "dpen", iprnth = 1, tests = list(c(2, 3, 4))),
             model("Mayo PBC: unweighted, starting values",
                   x = c(AGE10 = "age10", LOGBILI = "lbili", EDEMA = "edema"), wgt = NULL,
                   init = c(0.3, 1, 0.5), icovb = 1)))
}

# --- Bladder cancer recurrences (survival::bladder2, start-stop recurrent
# events) -------------------------------------------------------------------
case_bladder <- function() {
    set.seed(404)
    b <- survival::bladder2
    des <- assign_design(b$id, 3, 4:7)
    b <- cbind(b, des[match(b$id, des$id), c("stratum", "psu")])
    nsub <- length(unique(b$id))
    b$weight <- per_subject(b$id, round(c(10, 25, 15)[des$stratum] * runif(nsub, 0.5, 1.5), 3))
    s <- ifelse(runif(nsub) < 0.15, 0, 1)
    b$sub <- per_subject(b$id, s)
    b$rx <- b$rx - 1
    b <- b[order(b$stratum, b$psu, b$id, b$start), ]
    d <- data.frame(stratum = b$stratum, psu = b$psu, id = b$id, start = b$start, stop = b$stop,
                    event = b$event, weight = b$weight, sub = b$sub, rx = b$rx, number = b$number,
                    size = b$size, enum = b$enum)
    columns <- names(d)
    list(name = "bladder", data = d, columns = columns, limits = limits_for(d, columns),
         models = list(
             model("Bladder cancer recurrences: Andersen-Gill model",
                   x = c(RX = "rx", NUMBER = "number", SIZE = "size"), subp = "sub",
                   tests = list(c(2, 3)), iouth = 1),
             model("Bladder cancer: blocks by recurrence number (conditional model)",
                   x = c(RX = "rx", NUMBER = "number", SIZE = "size"), block = "enum",
                   subp = "sub", iprnth = 1, iouth = 1, icovb = 1, icorrb = 1),
             model("Bladder cancer: one stratum",
                   x = c(RX = "rx", NUMBER = "number"), strat = NULL)))
}

# --- Synthetic survey cohort: strata > PSUs > subjects > yearly records with a
# time-dependent body-mass index and smoking status; late entry; the study
# region is a subpopulation that leaves out one stratum and one PSU -------------
case_cohort <- function() {
    set.seed(505)
    npsu <- c(3, 4, 2, 5, 3, 3)
    base <- c(40, 120, 75, 200, 60, 150)
    recs <- list()
    sid <- 0L
    pid <- 0L
    for (h in seq_along(npsu)) for (g in seq_len(npsu[h])) {
        pid <- pid + 1L
        pf <- runif(1, 0.7, 1.4)
        region <- !(h == 6 || (h == 2 && g == 3))
        for (i in seq_len(sample(12:30, 1))) {
            sid <- sid + 1L
            age <- round(runif(1, 30, 80), 1)
            female <- rbinom(1, 1, 0.55)
            w <- round(base[h] * pf * runif(1, 0.8, 1.25), 2)
            sub <- if (!region) 0 else if (runif(1) < 0.03) -9 else 1
            bmi <- round(rnorm(1, 27, 4), 1)
            smoker <- rbinom(1, 1, 0.3)
            entry <- sample(0:2, 1, prob = c(0.8, 0.15, 0.05))
            end <- entry + sample(3:10, 1)
            t <- entry
            while (t < end) {
                lambda <- exp(-4 + 0.05 * (age - 55) - 0.4 * female + 0.06 * (bmi - 27) + 0.6 * smoker)
                u <- rexp(1, lambda)
                drop <- runif(1) < 0.03
                if (u < 1) {
                    stop <- t + max(0.1, round(u, 1))
                    ev <- 1L
                } else if (drop) {
                    stop <- t + round(runif(1, 0.1, 0.9), 1)
                    ev <- 0L
                } else {
                    stop <- t + 1
                    ev <- 0L
                }
                recs[[length(recs) + 1]] <- c(h, pid, sid, t, stop, ev, w, sub, age / 10, female,
                                              bmi, smoker, 1 + (age >= 45) + (age >= 65))
                if (ev == 1 || stop < t + 1) break
                t <- t + 1
                bmi <- round(bmi + rnorm(1, 0.1, 0.8), 1)
                smoker <- if (smoker == 1) rbinom(1, 1, 0.88) else rbinom(1, 1, 0.02)
            }
        }
    }
    d <- as.data.frame(do.call(rbind, recs))
    names(d) <- c("stratum", "psu", "id", "start", "stop", "event", "weight", "sub", "age10",
                  "female", "bmi", "smoker", "agegrp")
    d$sex <- d$female + 1
    # a few body-mass values unknown; one subject's first weight unknown
    # (the next record's weight is then the subject's)
    d$bmi[sample(nrow(d), 25)] <- -9
    k <- which(d$id == d$id[200])
    d$weight[k[1]] <- -9
    columns <- names(d)
    list(name = "cohort", data = d, columns = columns, limits = limits_for(d, columns),
         models = list(
             model("Synthetic cohort: study region, time-dependent BMI and smoking",
                   x = c(AGE10 = "age10", FEMALE = "female", BMI = "bmi", SMOKER = "smoker"),
                   subp = "sub", miscod = -9, tests = list(c(3, 4), c(1, 2, 3, 4)),
                   icovb = 1, icorrb = 1, iprnth = 1, iouth = 1, itrprt = 1),
             model("Synthetic cohort: study region, blocks by sex",
                   x = c(AGE10 = "age10", BMI = "bmi", SMOKER = "smoker"), block = "sex",
                   subp = "sub", miscod = -9, iouth = 1),
             model("Synthetic cohort: whole sample, blocks by age group, starting values",
                   x = c(FEMALE = "female", BMI = "bmi", SMOKER = "smoker"), block = "agegrp",
                   miscod = -9, init = c(-0.2, 0.05, 0.5), tests = list(c(2, 3)))))
}

# --- The same data on a coarser clock, for heavy ties: every time in days
# rounded up to whole months (30.4375 days), so that times are integers and
# tie only when they are the same number; the intervals that round to nothing
# are left out (their events with them) and the models are those of the case.
in_months <- function(case, name) {
    d <- case$data
    d$start <- ceiling(d$start / 30.4375)
    d$stop <- ceiling(d$stop / 30.4375)
    d <- d[d$stop > d$start, ]
    case$name <- name
    case$data <- d
    case$limits <- limits_for(d, case$columns)
    for (k in seq_along(case$models)) case$models[[k]]$title <- paste(case$models[[k]]$title, "(months)")
    case
}

all_cases <- function() list(case_heart(), case_cgd(), case_pbcseq(), case_bladder(), case_cohort(),
                             in_months(case_cgd(), "cgdmonth"), in_months(case_pbcseq(), "pbcmonth"))
