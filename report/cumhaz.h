#pragma once
#include <vector>

#include "state/context.h"

namespace cox {

// Null and baseline cumulative hazards by block: the print page (IPRNTH = 1),
// the file records (IOUTH = 1), and with `rows` each output group at full
// precision for the results file (whatever IPRNTH and IOUTH say). Returns
// ST_STOP when the file cannot be had (message written; `rows` then holds the
// groups before it).
int CUMHAZ(Run& run, std::vector<HazardRow>* rows = nullptr);

}  // namespace cox
