#pragma once
#include <cstdint>

#include "state/views.h"

namespace cox {

// Order entries 1..N of the event-time list by block, time, kind (in place),
// ties in the order of the diminishing-increment procedure; the same
// permutation for any number of threads.
void SORTEV(int32_t N, IVec EBLOCK, RVec ETIME, IVec ETYPE, IVec EREC, int64_t MSIZE, int nthreads = 1);

// The same order of block, time and kind, with entries equal in all three
// ordered by record: one order whatever the number of threads, reached by a
// parallel sort in O(N log N / threads). Entries that SORTEV leaves in the
// order of its procedure may come in another order (the fast method). Falls
// back to SORTEV for lists whose record numbers do not fit its keys.
void SORTEV_FAST(int32_t N, IVec EBLOCK, RVec ETIME, IVec ETYPE, IVec EREC, int64_t MSIZE, int nthreads);

}  // namespace cox
