#pragma once
#include <cstdint>

#include "state/context.h"

namespace cox {

// The listing of one iteration (ITRPRT = 1): its number, its log likelihood
// and that of the first. The driver gives the report's; without one nothing
// is listed.
using IterationListing = void (*)(Run& run, int32_t NITER, double XLOGL, double XLOGL0);

// Newton-Raphson fit of the current model; fills run.f (XLOGL, XLOGL0, NITER,
// ICONV, ISING) and ws.BETA, ws.SCORE, ws.COVB. Returns an ArithStatus.
int NEWRAP(Run& run, IterationListing listing = nullptr);

}  // namespace cox
