#pragma once
#include <cstdint>
#include <vector>

#include "state/context.h"

namespace cox {

// Arithmetic failures of the likelihood pass; they end the run.
enum ArithStatus : int { AR_OK = 0, AR_EXP_OVERFLOW = 1, AR_LOG_NONPOS = 2 };

// Weight and exponential of every record, in parallel over records:
// WEX(1, r) = w(r) = KSUBP(r) WSUBJ(KSUBJ(r)), and for w(r) > 0 WEX(2, r) =
// EXPXB(r) = exp(eta(r)), eta summed from 0 in increasing k; 0 when eta is at
// or below -709.7827128933839, and infinite (an overflow) above its negative.
void RECTERMS(int32_t p, int32_t nrec, Workspace& ws, int nthreads);

// Log partial likelihood, score and inverse information at ws.BETA (ws.SCORE,
// ws.COVB, ws.EXPXB), with the score residuals ws.RESID when IRESID = 1: in
// the documented order of their sums with IMETH = METHOD_EXACT, in linear time
// with METHOD_FAST. The results are the same bits for any number of threads.
// ITIES = TIES_EFRON takes tied events (those of one block and one time) by
// Efron's approximation; a time with one event is the same term under both.
// Returns an ArithStatus.
int PLIKE(int32_t IRESID, int32_t NBETA, const DataCounts& d, Workspace& ws, double& XLOGL, int32_t& ISING,
          int IMETH = METHOD_EXACT, int nthreads = 1, int ITIES = TIES_BRESLOW);

// Efron's approximation: the tied events of the list, group by group (the
// consecutive event entries with w > 0 of one block and one time), in list
// order: for each group its number of events d; for each group with d > 1,
// in the same order, p + 2 numbers: the sum of the events' weights w, of
// w exp(eta) (E0) and of w exp(eta) x(k) (E1(k)), each summed in list order.
struct TieGroups {
    std::vector<int32_t> d;
    std::vector<double> sums;
    int64_t events = 0;  // the events of all groups
};
void TIEGROUPS(int32_t p, const DataCounts& d, const Workspace& ws, TieGroups& g);

}  // namespace cox
