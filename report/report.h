#pragma once
#include <cstdint>

#include "state/context.h"

namespace cox {

// Results report of the current model (ICONV = 1 or -1), or the listing of one
// iteration (ICONV = 0) with the given NITER, XLOGL and XLOGL0.
void REPORT(Run& run, int32_t ICONV, int32_t NITER, double XLOGL, double XLOGL0);

}  // namespace cox
