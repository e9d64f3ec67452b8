#include "state/workspace.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>
#ifdef COX_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace cox {

int32_t workspace_size(const Limits& lim) {
    uint32_t md = uint32_t(lim.maxdat), mv = uint32_t(lim.maxvar), mb = uint32_t(lim.maxbet);
    uint32_t ms = uint32_t(lim.maxevt) + 2u * md;
    uint32_t n = 316u + 52u * md + 20u * ms + 8u * mv + 88u * mb + 44u * mb * mb + 16u * mb * md;
    return int32_t(n);
}

namespace {

// Advice for the whole pages (of `page` bytes) within [p, p + bytes): those at
// its ends may hold a neighbour's elements.
void advise_within(const void* p, std::size_t bytes, std::uintptr_t page, int advice) {
    const std::uintptr_t lo = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
    const std::uintptr_t hi = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(page - 1);
    if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, advice);
}

// Under the address sanitizer (in the bounds-checked build) each array is
// followed by this many bytes that no array owns, poisoned, so that a raw
// pointer run past the end of an array stops there instead of reaching the next.
#ifdef COX_ASAN
constexpr std::size_t kRedZone = 64;
#else
constexpr std::size_t kRedZone = 0;
#endif

// Carves aligned pieces from one reservation; sizes in elements, never negative.
struct Carver {
    std::size_t off = 0;
    bool overflow = false;
#ifdef COX_ASAN
    std::size_t ends[Workspace::kRedZones] = {};  // where each piece ends
    int pieces = 0;
#endif
    std::size_t take(std::size_t elem, int64_t count) {
        if (count < 0) count = 0;
        std::size_t at = (off + kRedZone + 63) & ~std::size_t(63);
        unsigned __int128 end = (unsigned __int128)at + (unsigned __int128)elem * (uint64_t)count;
        if (end > ((unsigned __int128)1 << 62)) overflow = true;
        off = std::size_t(end);
#ifdef COX_ASAN
        if (pieces < Workspace::kRedZones) ends[pieces++] = off;
#endif
        return at;
    }
};

}  // namespace

bool allocate_workspace(const Limits& lim, Workspace& ws) {
    const int64_t md = lim.maxdat, mv = lim.maxvar, mb = lim.maxbet, ms = lim.MSIZE;
    const int64_t mbp = mb > 0 ? mb : 0, mdp = md > 0 ? md : 0, mvp = mv > 0 ? mv : 0, msp = ms > 0 ? ms : 0;
    Carver c;
    std::size_t o_xname = c.take(8, mb), o_ix = c.take(4, mb), o_beta = c.take(8, mb),
                o_nctest = c.take(4, mb), o_ictest = c.take(4, mbp * mbp), o_drec = c.take(8, mv),
                o_x = c.take(8, (mbp + 2) * mdp), o_ksubj = c.take(4, md), o_ksubp = c.take(4, md),
                o_iwork = c.take(4, md), o_wsubj = c.take(8, md), o_npsust = c.take(4, md),
                o_nsubps = c.take(4, md), o_eblock = c.take(4, ms),
                o_etime = c.take(8, ms), o_etype = c.take(4, ms), o_erec = c.take(4, ms),
                o_score = c.take(8, mb), o_covb = c.take(8, mbp * mbp), o_rcovb = c.take(8, mbp * mbp),
                o_resid = c.take(8, mbp * mdp), o_scov = c.take(8, mbp * mbp), o_s1 = c.take(8, mb),
                o_s2 = c.take(8, mbp * mbp), o_xbar = c.take(8, mb), o_zstrat = c.take(8, mb),
                o_zpsu = c.take(8, mb), o_kentev = c.take(4, md),
                o_kextev = c.take(4, md), o_kownev = c.take(4, md), o_nxtown = c.take(4, ms),
                o_evb1 = c.take(4, ms), o_evsave = c.take(8, (mbp + 1) * msp),
                o_evphi = c.take(8, (mbp + 1) * msp), o_evplo = c.take(8, (mbp + 1) * msp);
    if (c.overflow) return false;
    std::size_t total = c.off + 64;
    void* p = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    // large pages where the system gives them for the arrays that every
    // record or list entry fills: the likelihood pass reaches the records'
    // columns in list order, all over, and reads the list and the records'
    // marks in long runs. Not for the arrays filled per subject, PSU or
    // event, of which a model touches a part, where a large page would bring
    // in memory never used.
    {
        auto large = [p](std::size_t off, std::size_t bytes) {
            advise_within(static_cast<char*>(p) + off, bytes, std::uintptr_t(2) << 20, MADV_HUGEPAGE);
        };
        large(o_x, std::size_t(8 * (mbp + 2) * mdp));
        for (std::size_t o : {o_ksubj, o_ksubp, o_kentev, o_kextev, o_kownev}) large(o, std::size_t(4 * mdp));
        for (std::size_t o : {o_eblock, o_etype, o_erec}) large(o, std::size_t(4 * msp));
        large(o_etime, std::size_t(8 * msp));
    }
    ws.base = p;
    ws.bytes = total;
#ifdef COX_ASAN
    for (int k = 0; k < c.pieces; ++k) {
        ASAN_POISON_MEMORY_REGION(static_cast<char*>(p) + c.ends[k], kRedZone);
        ws.red_zones[k] = c.ends[k];
    }
    ws.nred = c.pieces;
#endif
    char* b = static_cast<char*>(p);
    auto at = [b](std::size_t o) { return static_cast<void*>(b + o); };
    ws.XNAME = Vec<Name8>{static_cast<Name8*>(at(o_xname)), mbp};
    ws.IX = IVec{static_cast<int32_t*>(at(o_ix)), mbp};
    ws.BETA = RVec{static_cast<double*>(at(o_beta)), mbp};
    ws.NCTEST = IVec{static_cast<int32_t*>(at(o_nctest)), mbp};
    ws.ICTEST = IMat{static_cast<int32_t*>(at(o_ictest)), mbp, mbp, mbp};
    ws.DREC = RVec{static_cast<double*>(at(o_drec)), mvp};
    // each record's column holds its weight and exponential, then its covariates
    ws.WEX = RMat{static_cast<double*>(at(o_x)), mbp + 2, 2, mdp};
    ws.X = RMat{static_cast<double*>(at(o_x)) + 2, mbp + 2, mbp, mdp};
    ws.KSUBJ = IVec{static_cast<int32_t*>(at(o_ksubj)), mdp};
    ws.KSUBP = IVec{static_cast<int32_t*>(at(o_ksubp)), mdp};
    ws.IWORK = IVec{static_cast<int32_t*>(at(o_iwork)), mdp};
    ws.WSUBJ = RVec{static_cast<double*>(at(o_wsubj)), mdp};
    ws.NPSUST = IVec{static_cast<int32_t*>(at(o_npsust)), mdp};
    ws.NSUBPS = IVec{static_cast<int32_t*>(at(o_nsubps)), mdp};
    ws.EXPXB = RRow{static_cast<double*>(at(o_x)) + 1, mbp + 2, mdp};
    ws.EBLOCK = IVec{static_cast<int32_t*>(at(o_eblock)), msp};
    ws.ETIME = RVec{static_cast<double*>(at(o_etime)), msp};
    ws.ETYPE = IVec{static_cast<int32_t*>(at(o_etype)), msp};
    ws.EREC = IVec{static_cast<int32_t*>(at(o_erec)), msp};
    ws.SCORE = RVec{static_cast<double*>(at(o_score)), mbp};
    ws.COVB = RMat{static_cast<double*>(at(o_covb)), mbp, mbp, mbp};
    ws.RCOVB = RMat{static_cast<double*>(at(o_rcovb)), mbp, mbp, mbp};
    ws.RESID = RMat{static_cast<double*>(at(o_resid)), mbp, mbp, mdp};
    ws.SCOV = RMat{static_cast<double*>(at(o_scov)), mbp, mbp, mbp};
    ws.S1 = RVec{static_cast<double*>(at(o_s1)), mbp};
    ws.S2 = RMat{static_cast<double*>(at(o_s2)), mbp, mbp, mbp};
    ws.XBAR = RVec{static_cast<double*>(at(o_xbar)), mbp};
    ws.ZSTRAT = RVec{static_cast<double*>(at(o_zstrat)), mbp};
    ws.ZPSU = RVec{static_cast<double*>(at(o_zpsu)), mbp};
    ws.KENTEV = IVec{static_cast<int32_t*>(at(o_kentev)), mdp};
    ws.KEXTEV = IVec{static_cast<int32_t*>(at(o_kextev)), mdp};
    ws.KOWNEV = IVec{static_cast<int32_t*>(at(o_kownev)), mdp};
    ws.NXTOWN = IVec{static_cast<int32_t*>(at(o_nxtown)), msp};
    ws.EVB1 = IVec{static_cast<int32_t*>(at(o_evb1)), msp};
    ws.EVSAVE = RMat{static_cast<double*>(at(o_evsave)), mbp + 1, mbp + 1, msp};
    ws.EVPHI = RMat{static_cast<double*>(at(o_evphi)), mbp + 1, mbp + 1, msp};
    ws.EVPLO = RMat{static_cast<double*>(at(o_evplo)), mbp + 1, mbp + 1, msp};
    // texts are blank before their first read
    for (int64_t j = 1; j <= mb; ++j) ws.XNAME(j).clear();
    return true;
}

void release_records(const Limits& lim, Workspace& ws) {
    const std::size_t md = std::size_t(lim.maxdat > 0 ? lim.maxdat : 0), mb = std::size_t(lim.maxbet > 0 ? lim.maxbet : 0),
                      ms = std::size_t(lim.MSIZE > 0 ? lim.MSIZE : 0);
    const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    auto discard = [page](const void* p, std::size_t bytes) { advise_within(p, bytes, page, MADV_DONTNEED); };
    discard(ws.WEX.p, 8 * (mb + 2) * md);
    for (const int32_t* v : {ws.KSUBJ.p, ws.KSUBP.p, ws.IWORK.p, ws.NPSUST.p, ws.NSUBPS.p, ws.KENTEV.p, ws.KEXTEV.p,
                             ws.KOWNEV.p})
        discard(v, 4 * md);
    discard(ws.WSUBJ.p, 8 * md);
    for (const int32_t* v : {ws.EBLOCK.p, ws.ETYPE.p, ws.EREC.p, ws.NXTOWN.p, ws.EVB1.p}) discard(v, 4 * ms);
    discard(ws.ETIME.p, 8 * ms);
    discard(ws.RESID.p, 8 * mb * md);
    for (const double* v : {ws.EVSAVE.p, ws.EVPHI.p, ws.EVPLO.p}) discard(v, 8 * (mb + 1) * ms);
}

void free_workspace(Workspace& ws) {
#ifdef COX_ASAN
    // the poison outlives the mapping: cleared before the addresses are given back
    for (int k = 0; k < ws.nred; ++k) ASAN_UNPOISON_MEMORY_REGION(static_cast<char*>(ws.base) + ws.red_zones[k], kRedZone);
    ws.nred = 0;
#endif
    if (ws.base) munmap(ws.base, ws.bytes);
    ws.base = nullptr;
    ws.bytes = 0;
}

namespace {

constexpr int64_t kRecordsAhead = int64_t(1) << 18;  // how far ahead of the load
constexpr int64_t kEntriesAhead = int64_t(1) << 19;
constexpr int64_t kEntryPiece = int64_t(1) << 16;
constexpr std::size_t kPiece = std::size_t(2) << 20;  // the bytes of the widest array a piece spans

// Map elements a..b (from 1) of an array of `size`-byte elements `stride`
// apart; false when the system cannot.
bool populate(const void* p, std::size_t size, std::size_t stride, int64_t a, int64_t b) {
    const char* const base = static_cast<const char*>(p);
    return map_pages(base + stride * std::size_t(a - 1), stride * std::size_t(b - a) + size);
}

}  // namespace

bool map_pages(const void* p, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    if (bytes == 0) return true;
    const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t lo = reinterpret_cast<std::uintptr_t>(p) & ~(page - 1);
    const std::uintptr_t hi = reinterpret_cast<std::uintptr_t>(p) + bytes;
    // EINTR and EAGAIN leave pages to the walk itself
    return madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_POPULATE_WRITE) == 0 || errno == EINTR ||
           errno == EAGAIN;
#else
    (void)p, (void)bytes;
    return false;
#endif
}

PagesAhead::PagesAhead(const Workspace& ws, int64_t records, int64_t entries, int nthreads)
    : ws_(ws), records_(records), entries_(entries) {
    pool_.reserve(std::size_t(std::max(nthreads, 0)));
    try {
        for (int t = 0; t < nthreads; ++t) pool_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {  // the threads had so far do the work
    }
}

PagesAhead::~PagesAhead() { stop(); }

void PagesAhead::stop() {
    stop_.store(true, std::memory_order_relaxed);
    for (std::thread& t : pool_) t.join();
    pool_.clear();
}

void PagesAhead::work() {
    while (!stop_.load(std::memory_order_relaxed)) {
        if (take_records() || take_entries()) continue;
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
}

// A piece of the records' arrays, when one is due: true when the call did
// something (took a piece, or lost it to another thread).
bool PagesAhead::take_records() {
    const std::size_t column = 8 * std::size_t(ws_.WEX.ld);
    const int64_t piece = std::max<int64_t>(1, int64_t(kPiece / column));
    int64_t a = rec_next_.load(std::memory_order_relaxed);
    if (a > std::min(records_, rec_at_.load(std::memory_order_relaxed) + kRecordsAhead)) return false;
    if (!rec_next_.compare_exchange_strong(a, a + piece, std::memory_order_relaxed)) return true;
    const int64_t b = std::min(records_, a + piece - 1);
    if (!populate(ws_.WEX.p, column, column, a, b) || !populate(ws_.KSUBJ.p, 4, 4, a, b) ||
        !populate(ws_.KSUBP.p, 4, 4, a, b))
        stop_.store(true, std::memory_order_relaxed);
    return true;
}

// The same for the list, from the load's first report on (the records' rate
// of entries then known).
bool PagesAhead::take_entries() {
    const int64_t r = rec_at_.load(std::memory_order_relaxed), e = ent_at_.load(std::memory_order_relaxed);
    if (r <= 0) return false;
    const double left = double(e) / double(r) * double(std::max<int64_t>(0, records_ - r));
    const int64_t upto = std::min(entries_, e + int64_t(std::min(double(kEntriesAhead), left)));
    int64_t a = ent_next_.load(std::memory_order_relaxed);
    if (a > upto) return false;
    if (!ent_next_.compare_exchange_strong(a, a + kEntryPiece, std::memory_order_relaxed)) return true;
    const int64_t b = std::min(entries_, a + kEntryPiece - 1);
    if (!populate(ws_.EBLOCK.p, 4, 4, a, b) || !populate(ws_.ETIME.p, 8, 8, a, b) || !populate(ws_.ETYPE.p, 4, 4, a, b) ||
        !populate(ws_.EREC.p, 4, 4, a, b))
        stop_.store(true, std::memory_order_relaxed);
    return true;
}

}  // namespace cox
