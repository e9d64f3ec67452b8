#pragma once
#include "state/context.h"

namespace cox {

// Newton-Raphson fit of the current model; fills run.f (XLOGL, XLOGL0, NITER,
// ICONV, ISING) and ws.BETA, ws.SCORE, ws.COVB. Returns an ArithStatus.
int NEWRAP(Run& run);

}  // namespace cox
