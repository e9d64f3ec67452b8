// The workspace: every array whose size depends on the run limits, allocated once
// at start-up. Storage comes from zero-filled pages on demand, so limits far above
// a file's size cost only the memory that the models touch.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/views.h"
#include "text/fixedtext.h"

namespace cox {

struct Limits {
    int32_t maxdat = 0, maxevt = 0, maxvar = 0, maxbet = 0;
    int64_t MSIZE = 0;  // maxevt + 2 maxdat, the length of the event-time list
};

struct Workspace {
    // parameter block
    Vec<Name8> XNAME;
    IVec IX;
    RVec BETA;
    IVec NCTEST;
    IMat ICTEST;  // maxbet x maxbet
    // data
    RVec DREC;
    RMat X;  // maxbet x maxdat, leading dimension maxbet + 2 (WEX below shares its columns)
    IVec KSUBJ, KSUBP, IWORK;
    RVec WSUBJ;
    IVec NPSUST, NSUBPS;
    RRow EXPXB;  // WEX(2, r): kept once, beside the weight
    // event-time list, MSIZE entries
    IVec EBLOCK;
    RVec ETIME;
    IVec ETYPE, EREC;
    // estimation
    RVec SCORE;
    RMat COVB, RCOVB;
    RMat RESID;  // maxbet x maxdat
    RMat SCOV;
    RVec S1;
    RMat S2;
    RVec XBAR, ZSTRAT, ZPSU;
    // the likelihood pass keeps per record its weight and exp of its linear
    // predictor (WEX(1, r), WEX(2, r)) in the two places in front of its
    // covariates, so that one fetch serves an entry; for the score residuals, per record the events before its
    // entry (KENTEV) and before its exit (KEXTEV) and the last of its own
    // events (KOWNEV, chained to the earlier ones by NXTOWN); per event its
    // w / S0 and covariate mean (EVSAVE), the first event of its block (EVB1),
    // and for the fast method compensated running sums of those (EVPHI, EVPLO)
    RMat WEX;                       // 2 x maxdat, within X's columns
    IVec KENTEV, KEXTEV, KOWNEV;    // maxdat
    IVec NXTOWN, EVB1;              // MSIZE
    RMat EVSAVE, EVPHI, EVPLO;      // (maxbet + 1) x MSIZE

    void* base = nullptr;
    std::size_t bytes = 0;
    // one array after another, each followed by a poisoned red zone under the
    // address sanitizer (bounds-checked build): where each zone begins
    static constexpr int kRedZones = 40;
#ifdef COX_ASAN
    std::size_t red_zones[kRedZones] = {};
    int nred = 0;
#endif
};

// The byte count printed at start-up, in wrapping 32-bit arithmetic.
int32_t workspace_size(const Limits& lim);

// Allocate every array; false when the storage cannot be had.
bool allocate_workspace(const Limits& lim, Workspace& ws);
void free_workspace(Workspace& ws);

// Give the pages of the arrays sized by the records and the list back to the
// system, before a model whose load reads the data file again (its numbers
// not held): what an earlier model left there is never read, and the pages
// come back zero-filled where the model touches them. The parameter block's
// arrays, DREC and the small matrices keep their contents.
void release_records(const Limits& lim, Workspace& ws);

}  // namespace cox
