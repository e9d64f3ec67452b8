#pragma once
#include "state/context.h"

namespace cox {

// Append the current model's block to the estimates file (IOUTE = 1, NBETA > 0).
// Returns ST_STOP when the file cannot be had (message written).
int ESTOUT(Run& run);

}  // namespace cox
