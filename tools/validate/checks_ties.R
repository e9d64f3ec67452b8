# The ties of the model-checks references: the first argument of the script
# (breslow, the default, or efron). Under Efron the files get ".efron" before
# their extension, so that they sit beside Breslow's. Sourced after common.R:
# refit_cox is the same fit with the chosen ties.
ties <- commandArgs(trailingOnly = TRUE)
ties <- if (length(ties) > 0) ties[1] else "breslow"
stopifnot(ties %in% c("breslow", "efron"))
ties_suffix <- if (ties == "breslow") "" else paste0(".", ties)
TIES <- ties
fit_control <- control_of_ties()

refit_cox <- function(sub, p, blocks, init) {
    form <- cox_formula(p, blocks)
    fit <- coxph(form, data = sub, weights = w, ties = ties, robust = FALSE, init = init,
                 control = fit_control)
    coxph(form, data = sub, weights = w, ties = ties, robust = FALSE, init = coef(fit),
          control = fit_control, model = TRUE, x = TRUE)
}
