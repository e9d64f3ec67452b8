// The workspace: every array whose size depends on the run limits, allocated once
// at start-up. Storage comes from zero-filled pages on demand, so limits far above
// a file's size cost only the memory that the models touch.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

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

// Map the pages that hold the bytes [p, p + bytes) of the workspace, their
// values unchanged (MADV_POPULATE_WRITE): for an array that a walk on one
// thread will fill, mapped beforehand by every thread. False when the system
// cannot (the walk then meets the pages itself).
bool map_pages(const void* p, std::size_t bytes);

// Takes the pages of the arrays that the load fills record by record (each
// record's column of WEX, its KSUBJ and KSUBP, and the list's EBLOCK, ETIME,
// ETYPE and EREC) on threads of its own, a stretch ahead of the record the
// load has reached. A page first met by the one thread of the load costs it
// a call into the system, and on a virtual machine one into the host too:
// about 1 s a GB there, most of a large file's load, where the other threads,
// idle while the load runs, take them several times as fast between them. The
// values in the arrays are never touched (MADV_POPULATE_WRITE only maps the
// pages): the results are the same with or without it, on any thread count.
//
// No page is taken that the load will not fill: records up to `records` (the
// most the file holds), entries up to what the records left would add at the
// rate of those read (within a stretch of 64K entries). A system without the
// request takes nothing ahead. The pages are handed out in pieces of about
// 2 MB: a piece holds the mapping's lock for reading, and the numbers'
// store, given back as it is read, waits on it to unmap.
class PagesAhead {
public:
    // nthreads threads, none when it is below 1 or the threads are refused.
    PagesAhead(const Workspace& ws, int64_t records, int64_t entries, int nthreads);
    ~PagesAhead();
    PagesAhead(const PagesAhead&) = delete;
    PagesAhead& operator=(const PagesAhead&) = delete;
    // The load has filled `record` records and `entry` list entries.
    void at(int64_t record, int64_t entry) {
        rec_at_.store(record, std::memory_order_relaxed);
        ent_at_.store(entry, std::memory_order_relaxed);
    }
    // Nothing more is taken; the threads have ended on return.
    void stop();

private:
    void work();
    bool take_records();
    bool take_entries();
    const Workspace& ws_;
    const int64_t records_, entries_;
    std::atomic<int64_t> rec_at_{0}, ent_at_{0};      // where the load is
    std::atomic<int64_t> rec_next_{1}, ent_next_{1};  // the first not handed out
    std::atomic<bool> stop_{false};
    std::vector<std::thread> pool_;
};

}  // namespace cox
