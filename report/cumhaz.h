#pragma once
#include "state/context.h"

namespace cox {

// Null and baseline cumulative hazards by block: the print page (IPRNTH = 1) and
// the file records (IOUTH = 1). Returns ST_STOP when the file cannot be had
// (message written).
int CUMHAZ(Run& run);

}  // namespace cox
