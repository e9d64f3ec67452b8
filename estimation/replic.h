// The design variance chosen by the variance options, in place of ROBVAR:
// linearization with each stratum's finite population correction and the
// handling of strata of one PSU, or a replicate variance (each replicate a
// full Newton-Raphson fit with its own weights).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "state/context.h"

namespace cox {

// How a replicate's pass holds the covariates: by record where they fit in
// the cache, else by list entry (chosen by size); the results are the same
// bits either way.
enum ReplicateUnits : int { UNITS_BY_SIZE = 0, UNITS_RECORDS = 1, UNITS_ENTRIES = 2 };

// ws.RCOVB (zeros and IDSGN = 1, with the design error on the print file,
// when it cannot be formed) for the current model; p > 0 and the fit's
// information invertible.
void DESVAR(Run& run, int32_t& IDSGN, int units = UNITS_BY_SIZE);

// The design covariance (p x p, by columns, into cov) of the total of
// per-subject values z (p each, subject s at (s - 1) p, already weighted)
// totalled by PSU within strata, as the model's linearized variance forms
// that of its score residuals: with replacement, each stratum's 1 - f_h and
// the --single-psu mode. False, with cov 0, when a stratum of one PSU leaves
// it undefined (--single-psu=fail).
bool design_covariance(const Run& run, int32_t p, const double* z, double* cov);

// The replicate covariance (p x p, by columns, into cov) of the total of
// fixed per-subject values e (p each, subject s at (s - 1) p, not weighted):
// replicate j's total t_j is the sum of its weights times e, and
//     cov = scale * sum over replicates j of rscale_j (t_j - c)(t_j - c)',
// c the mean of the t_j with rscale_j > 0, or with --replicate-mse `full`
// (the total at the full-sample weights). Every replicate counts: nothing is
// refitted.
void replicate_covariance(const Run& run, int32_t p, const double* e, const double* full, double* cov);

// What the model's variance used, for the results file and the note.
VarianceEcho variance_echo(const Run& run);
std::string variance_note(const VarianceEcho& e);

}  // namespace cox
