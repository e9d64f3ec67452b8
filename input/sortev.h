#pragma once
#include <cstdint>

#include "state/views.h"

namespace cox {

// Order entries 1..N of the event-time list by block, time, kind (in place).
void SORTEV(int32_t N, IVec EBLOCK, RVec ETIME, IVec ETYPE, IVec EREC, int64_t MSIZE);

}  // namespace cox
