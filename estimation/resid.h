#pragma once
#include <cstdint>

#include "state/context.h"

namespace cox {

// The subjects' score residuals RESID(., s), s = 1..NSUBJ, after the likelihood
// pass has kept, for its NEV events, w / S0 and the covariate mean (EVSAVE),
// the first event of each event's block (EVB1) and each record's own events
// (KOWNEV, NXTOWN), and for every record with w > 0 the events before its entry
// and before its exit (KENTEV, KEXTEV) and its weight and exponential (WEX).
//
// METHOD_EXACT: each subject's terms in the order of the straightforward pass
// (event by event; at an event the subject's own term first, then its records
// at risk in increasing order), bit for bit; cost of the order of the events
// each record is at risk for, times p.
// METHOD_FAST: a record's terms over the events it is at risk for taken at once
// from compensated running sums over events, restarted at each block and at
// each steep fall of w / S0 within one; cost of the order of records plus
// events, times p, plus a step for each restart a record's time at risk
// crosses. A record whose sums would keep fewer than 50 bits has its terms
// formed as METHOD_EXACT forms them (see the guard in spans.cpp).
// Subjects are shared among threads; each subject's residual is formed by one
// thread alone, so the result does not depend on their number.
//
// Under Efron's approximation `first_of` gives, for each event 1..nev, the
// first event of its group of tied events (null under Breslow's): at each
// such event the pass kept the reduced sums' w / S0 and mean, so that a record
// at risk takes the same terms as under Breslow's; the tied events' own
// records take the rest of their share with their own events.
void RESIDS(int IMETH, int32_t p, const DataCounts& d, Workspace& ws, int32_t nev, int nthreads,
            const int32_t* first_of = nullptr);

}  // namespace cox
