#pragma once
#include "state/context.h"

namespace cox {

// Fit every model block of the parameter file in turn. Returns ST_OK when the
// parameter file is exhausted, ST_STOP after an error that ends the run.
int DRIVER(Run& run);

}  // namespace cox
