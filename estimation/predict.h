#pragma once
#include <vector>

#include "estimation/checks.h"
#include "state/context.h"

namespace cox {

// The adjusted survival curves of the current model's profiles (those of
// run.profiles with its number), one per profile and block with events, after
// MODEL_CHECKS at the fitted BETA. Where the linearisation cannot be formed
// (a stratum of one PSU under --single-psu=fail, a fault of the design
// options) the standard errors and bounds are NaN.
void CURVES(const Run& run, const ModelChecks& c, std::vector<Curve>& out);

}  // namespace cox
