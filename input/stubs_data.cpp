// Placeholder stages until data loading is built.
#include "input/rddata.h"
#include "input/sortev.h"
#include "input/summary.h"

namespace cox {

int RDDATA(Run&) { return ST_OK; }
void SORTEV(int32_t, IVec, RVec, IVec, IVec, int64_t) {}
void DATSUM(Run&) {}

}  // namespace cox
