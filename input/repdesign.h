// What the load keeps for the variance options: each stratum's --fpc value
// and each subject's supplied replicate weights, checked constant where they
// must be; at the end of the file the design's faults and, for the replicate
// methods, the design degrees of freedom.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "state/context.h"

namespace cox {

// At the start of the load: no fault found yet.
void design_start(Run& run);

// True when one of the option columns of the record holds MISCOD.
bool design_missing(const Run& run, const RVec& DREC);

// Record r (DREC(c) is column c) after its stratum and subject are known;
// a value that changes within its stratum (fpc) or subject (replicate
// weights) is kept as the design's fault.
void design_record(Run& run, int32_t r, bool new_strat, bool new_subj, bool missing, const RVec& DREC);

// At the end of the load, after the weights are scaled: checks the fpc
// column as a whole and sets DFROB for the replicate methods.
void design_loaded(Run& run);

// Each stratum's 1 - f_h as R computes it (1 without --fpc).
double fpc_correction(const Run& run, int32_t h);

// How stratum h enters the model's linearized variance, by its 1 - f_h (corr,
// set) and --single-psu: STRATUM_PSUS (two PSUs or more: the with-replacement
// terms times corr), STRATUM_WHOLE (sampled whole: nothing), STRATUM_FAILS
// (one PSU under fail: the variance is not formed), STRATUM_SINGLE (one PSU
// under adjust: its total about 0, times corr), STRATUM_NONE (one PSU under
// certainty or remove: nothing), STRATUM_AVERAGED (one PSU under average:
// nothing, the variance scaled by the strata over those that add to it).
enum StratumRule : int { STRATUM_PSUS, STRATUM_WHOLE, STRATUM_FAILS, STRATUM_SINGLE, STRATUM_NONE, STRATUM_AVERAGED };
StratumRule stratum_rule(const Run& run, int32_t h, double& corr);

// The weight of every subject s = 1..NSUBJ in replicate j, wsub[s] (a full
// weight, scaled as the subjects' weights are).
void replicate_weights(const Run& run, int32_t j, double* wsub);

// A built replicate's factor for PSU g (0, the jackknife's n/(n - 1), 1, or
// the half-sample's 2 - rho and rho).
double replicate_factor(const Run& run, int32_t j, int32_t g);

// A Hadamard matrix of the order (by rows, entries +-1) from Sylvester's
// doubling of 1, 2 or a Paley matrix of a prime; false when none is made so.
bool hadamard(int32_t order, std::vector<int8_t>& H);

// The rank of the n x k matrix A (by columns, leading dimension n) as
// R's qr(A, tol) counts it (Householder reduction with limited column
// pivoting: a column whose remaining norm falls below tol times its
// original norm is moved to the end). A is overwritten.
int32_t qr_rank(double* A, int32_t n, int32_t k, double tol);

}  // namespace cox
