#pragma once
#include "state/context.h"

namespace cox {

// The data summaries of a loaded model: the data file page, the subpopulation
// block, the scaling note, the ordering of the event-time list, the block table.
void DATSUM(Run& run);

}  // namespace cox
