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

// What the model's variance used, for the results file and the note.
VarianceEcho variance_echo(const Run& run);
std::string variance_note(const VarianceEcho& e);

}  // namespace cox
