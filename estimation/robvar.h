#pragma once
#include <cstdint>

#include "state/context.h"

namespace cox {

// Design-based covariance ws.RCOVB (and the middle matrix ws.SCOV) from the score
// residuals; IDSGN = 1 (message on the print file) when a stratum has one PSU.
void ROBVAR(int32_t NBETA, int32_t NSTRAT, Workspace& ws, Writer& print, int32_t& IDSGN);

// RCOVB = RCOVB + COVB SCOV COVB (p x p, full matrices).
void SANDWICH(int32_t p, RMat COVB, RMat SCOV, RMat RCOVB);

}  // namespace cox
