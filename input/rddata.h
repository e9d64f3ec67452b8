#pragma once
#include "state/context.h"

namespace cox {

// Load the data file from its beginning for the current model: records, design,
// the event-time list, weight scaling, degrees of freedom, the summaries and the
// ordering of the list. Returns ST_STOP after a data error (message written).
int RDDATA(Run& run);

}  // namespace cox
