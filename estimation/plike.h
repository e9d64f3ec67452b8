#pragma once
#include <cstdint>

#include "state/context.h"

namespace cox {

// Arithmetic failures of the likelihood pass; they end the run.
enum ArithStatus : int { AR_OK = 0, AR_EXP_OVERFLOW = 1, AR_LOG_NONPOS = 2 };

// Log partial likelihood, score and inverse information at ws.BETA (ws.SCORE,
// ws.COVB, ws.EXPXB), with the score residuals ws.RESID when IRESID = 1: in
// the documented order of their sums with IMETH = METHOD_EXACT, in linear time
// with METHOD_FAST. The results are the same bits for any number of threads.
// Returns an ArithStatus.
int PLIKE(int32_t IRESID, int32_t NBETA, const DataCounts& d, Workspace& ws, double& XLOGL, int32_t& ISING,
          int IMETH = METHOD_EXACT, int nthreads = 1);

}  // namespace cox
