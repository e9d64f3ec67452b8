#pragma once
#include <cstdint>

#include "base/views.h"

namespace cox {

// Order entries 1..N of the event-time list by block, time, kind (in place),
// ties in the order of the diminishing-increment procedure; the same
// permutation for any number of threads.
void SORTEV(int32_t N, IVec EBLOCK, RVec ETIME, IVec ETYPE, IVec EREC, int64_t MSIZE, int nthreads = 1);


}  // namespace cox
