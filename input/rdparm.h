#pragma once
#include <cstdint>

#include "state/context.h"

namespace cox {

// Read and echo the next model block. IEND = 1 when the parameter file holds no
// further block. Returns ST_STOP after a format or limit error (message written).
int RDPARM(Run& run, int32_t& IEND);

}  // namespace cox
