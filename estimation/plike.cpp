// The weighted log partial likelihood (Breslow ties), its score and the inverse
// information, in one pass over the ordered event-time list; on request the
// subjects' score residuals.
//
// Every sum of the pass keeps its order: the list is walked in order and each
// running sum receives its terms one after the other. What is done elsewhere is
// only what does not depend on the order: each record's weight, linear
// predictor and exponential are computed beforehand, in parallel over records
// (each is its own sum over its covariates), and the score residuals are
// formed after the pass from what it kept for every event (estimation/resid).
#include "estimation/plike.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <atomic>
#include <thread>
#include <vector>

#include "estimation/resid.h"
#include "estimation/syminv.h"
#include "state/parallel.h"

namespace cox {

namespace {

// exp beyond this overflows; at or below its negative the result is taken as 0.
constexpr double EXP_LIMIT = 709.7827128933839;
// marks a record whose exponential would overflow; the pass stops at its entry
constexpr double EXP_OVER = std::numeric_limits<double>::infinity();

// How far ahead of the walk the records of the list are fetched.
constexpr int32_t AHEAD = 24;

// Weight and exponential of every record: WEX(1, r) = w(r), and for w(r) > 0
// WEX(2, r) = EXPXB(r) = exp(eta(r)), eta summed from 0 in increasing k.
void record_terms(int32_t p, int32_t nrec, Workspace& ws, int nthreads) {
    const RMat X = ws.X, WEX = ws.WEX;
    const RVec BETA = ws.BETA, EXPXB = ws.EXPXB, WSUBJ = ws.WSUBJ;
    const IVec KSUBJ = ws.KSUBJ, KSUBP = ws.KSUBP;
    parallel_parts(nthreads, nrec, 8192, [&](int64_t lo, int64_t hi, int) {
        for (int32_t r = int32_t(lo) + 1; r <= int32_t(hi); ++r) {
            const double w = KSUBP(r) * WSUBJ(KSUBJ(r));
            WEX(1, r) = w;
            if (w <= 0.0) continue;
            double eta = 0.0;
            const double* const x = &X(1, r);
            for (int32_t k = 0; k < p; ++k) eta = eta + x[k] * BETA(k + 1);
            const double ex = eta > EXP_LIMIT ? EXP_OVER : eta <= -EXP_LIMIT ? 0.0 : std::exp(eta);
            WEX(2, r) = ex;
            if (ex != EXP_OVER) EXPXB(r) = ex;
        }
    });
}

// The list is walked chunk by chunk. A chunk's rows hold, for each of its
// entries in list order, the record's weight, its exponential and its
// covariates: [w, ex, x(1..p)]. Gathering the rows reaches the records all
// over the arrays; with several threads it is done ahead of the walk by the
// other threads, so that the walk itself reads its rows in sequence.
struct Feed {
    int32_t p = 0, nentry = 0, chunk = 0, nchunks = 0, slots = 0;
    std::ptrdiff_t stride = 0;
    std::unique_ptr<double[]> rows;              // slots x chunk rows, written before they are read
    std::unique_ptr<std::atomic<int32_t>[]> ready;  // per slot: the chunk it holds, -1 none
    std::atomic<int32_t> consumed{0};            // chunks the walk has finished
    std::atomic<bool> stop{false};

    double* slot(int32_t c) { return rows.get() + std::ptrdiff_t(c % slots) * chunk * stride; }
    void gather(const Workspace& ws, int32_t c) {
        const RMat X = ws.X, WEX = ws.WEX;
        const IVec EREC = ws.EREC;
        const int32_t e0 = c * chunk + 1, e1 = std::min(nentry, e0 + chunk - 1);
        double* row = slot(c);
        for (int32_t e = e0; e <= e1; ++e, row += stride) {
            if (e + AHEAD <= e1) {
                const int32_t ra = EREC(e + AHEAD);
                __builtin_prefetch(&WEX(1, ra));
                if (p > 0) {
                    __builtin_prefetch(&X(1, ra));
                    __builtin_prefetch(&X(p, ra));
                }
            }
            const int32_t r = EREC(e);
            row[0] = WEX(1, r);
            row[1] = WEX(2, r);
            const double* const x = &X(1, r);
            for (int32_t k = 0; k < p; ++k) row[k + 2] = x[k];
        }
    }
};

// The state of a walk between chunks.
struct Sums {
    int status = AR_OK;
    int32_t nev = 0, ev_block = 0;
    double S0 = 0.0, XLOGL = 0.0;
};

#define COX_INLINE inline __attribute__((always_inline))

// The entries e0..e1 of the walk, their rows from `row` on: S0, S1, the upper
// triangles of S2 and of the information, the log likelihood and the score,
// each sum in list order. P > 0 is the number of covariates known when
// compiling (the loops then unroll); P = 0 takes it from p.
template <int P>
COX_INLINE void walk_chunk(int32_t p_, bool resid, Workspace& ws, const double* row, std::ptrdiff_t stride,
                           int32_t e0, int32_t e1, double* t_, Sums& st) {
    const int32_t p = P > 0 ? P : p_;
    const std::ptrdiff_t ld = ws.S2.ld;
    // the running sums of the chunk: in local storage when p is a constant
    constexpr int NT = P > 0 ? P * (P + 1) / 2 : 1;
    double ls1[P > 0 ? P : 1], ls2[NT], lt[P > 0 ? P : 1];
    double* const __restrict s1 = P > 0 ? ls1 : &ws.S1(1);
    double* const __restrict t = P > 0 ? lt : t_;
    double* const __restrict xbar = &ws.XBAR(1);
    double* const __restrict score = &ws.SCORE(1);
    double* const __restrict info = &ws.COVB(1, 1);
    // S2(k + 1, l + 1) is at s2[at(k, l)]
    double* const __restrict s2 = P > 0 ? ls2 : &ws.S2(1, 1);
    auto at = [ld](int32_t k, int32_t l) -> std::ptrdiff_t { return P > 0 ? l * (l + 1) / 2 + k : k + l * ld; };
    if constexpr (P > 0) {
        for (int32_t l = 0; l < p; ++l) {
            s1[l] = ws.S1(l + 1);
            for (int32_t k = 0; k <= l; ++k) s2[at(k, l)] = ws.S2(k + 1, l + 1);
        }
    }
    const IVec ETYPE = ws.ETYPE, EREC = ws.EREC;
    double S0 = st.S0, XLOGL = st.XLOGL;
    for (int32_t e = e0; e <= e1; ++e, row += stride) {
        const double w = row[0];
        if (w <= 0.0) continue;
        const double ex = row[1];
        const double* const __restrict x = row + 2;
        const int32_t kind = ETYPE(e);
        if (kind != 1) {
            // entry (kind 3): S0 += h, S1(k) += t(k) = h x(k), S2(k, l) += t(k) x(l),
            // k <= l; exit (kind 2): the same terms subtracted, h formed from the
            // exponential of the entry. a - b is a + (-b), and (-h) x is -(h x), to
            // the bit, so one code adds the terms of -h for an exit.
            if (kind == 3 && ex == EXP_OVER) {
                st.status = AR_EXP_OVERFLOW;
                return;
            }
            const double h = w * ex;
            const double hs = kind == 3 ? h : -h;
            S0 = S0 + hs;
            for (int32_t k = 0; k < p; ++k) {
                t[k] = hs * x[k];
                s1[k] = s1[k] + t[k];
            }
            for (int32_t l = 0; l < p; ++l) {
                const double xl = x[l];
                for (int32_t k = 0; k <= l; ++k) s2[at(k, l)] = s2[at(k, l)] + t[k] * xl;
            }
            if (resid) (kind == 3 ? ws.KENTEV : ws.KEXTEV)(EREC(e)) = st.nev;
            continue;
        }
        const double ratio = ex / S0;
        // a ratio that is not a positive number (0/0 after underflow included)
        if (!(ratio > 0.0)) {
            st.status = AR_LOG_NONPOS;
            return;
        }
        XLOGL = XLOGL + w * std::log(ratio);
        const double c = w / S0;
        for (int32_t j = 0; j < p; ++j) {
            xbar[j] = s1[j] / S0;
            score[j] = score[j] + (x[j] - xbar[j]) * w;
        }
        for (int32_t k = 0; k < p; ++k) {
            double* const col = info + k * ld;
            const double s1k = s1[k];
            for (int32_t j = 0; j <= k; ++j) col[j] = col[j] + (s2[at(j, k)] - xbar[j] * s1k) * c;
        }
        if (resid) {
            const int32_t r = EREC(e);
            const int32_t nev = ++st.nev;
            double* const ev = &ws.EVSAVE(1, nev);  // ev[0] = w / S0, ev[m] = mean of covariate m
            ev[0] = c;
            for (int32_t k = 0; k < p; ++k) ev[k + 1] = xbar[k];
            if (nev == 1 || ws.EBLOCK(e) != st.ev_block) {
                st.ev_block = ws.EBLOCK(e);
                ws.EVB1(nev) = nev;
            } else {
                ws.EVB1(nev) = ws.EVB1(nev - 1);
            }
            ws.NXTOWN(nev) = ws.KOWNEV(r);
            ws.KOWNEV(r) = nev;
        }
    }
    if constexpr (P > 0) {
        for (int32_t l = 0; l < p; ++l) {
            ws.S1(l + 1) = s1[l];
            for (int32_t k = 0; k <= l; ++k) ws.S2(k + 1, l + 1) = s2[at(k, l)];
        }
    }
    st.S0 = S0;
    st.XLOGL = XLOGL;
}

// walk_chunk with the number of covariates made a constant up to MAXP.
constexpr int MAXP = 16;
template <int P>
COX_INLINE void chunk_for(int32_t p, bool resid, Workspace& ws, const double* row, std::ptrdiff_t stride, int32_t e0,
                          int32_t e1, double* t, Sums& st) {
    if constexpr (P > MAXP) {
        walk_chunk<0>(p, resid, ws, row, stride, e0, e1, t, st);
    } else {
        if (p == P) return walk_chunk<P>(p, resid, ws, row, stride, e0, e1, t, st);
        chunk_for<P + 1>(p, resid, ws, row, stride, e0, e1, t, st);
    }
}

// The same code for the machine's wider vectors where it has them: every
// element is still formed by the same operations, so the bits are the same.
__attribute__((target("avx2"))) void chunk_avx2(int32_t p, bool resid, Workspace& ws, const double* row,
                                                std::ptrdiff_t stride, int32_t e0, int32_t e1, double* t, Sums& st) {
    chunk_for<0>(p, resid, ws, row, stride, e0, e1, t, st);
}

void chunk_base(int32_t p, bool resid, Workspace& ws, const double* row, std::ptrdiff_t stride, int32_t e0,
                int32_t e1, double* t, Sums& st) {
    chunk_for<0>(p, resid, ws, row, stride, e0, e1, t, st);
}

// One walk of the list, chunk by chunk.
template <class NextChunk>
void walk_list(int32_t p, bool resid, const DataCounts& d, Workspace& ws, Feed& feed, NextChunk&& next_chunk,
               Sums& st) {
    const bool avx2 = __builtin_cpu_supports("avx2");
    std::unique_ptr<double[]> t(new double[std::size_t(p) + 1]);  // h x(k) of the entry at hand
    for (int32_t c = 0; c < feed.nchunks && st.status == AR_OK; ++c) {
        const double* row = next_chunk(c);
        const int32_t e0 = c * feed.chunk + 1, e1 = std::min(d.NENTRY, e0 + feed.chunk - 1);
        if (avx2) chunk_avx2(p, resid, ws, row, feed.stride, e0, e1, t.get(), st);
        else chunk_base(p, resid, ws, row, feed.stride, e0, e1, t.get(), st);
    }
}

// The walk with its rows gathered: by the walk itself on one thread; else by
// the other threads, each taking every (n - 1)-th chunk into a ring of slots.
void walk(int32_t p, bool resid, const DataCounts& d, Workspace& ws, int nthreads, Sums& out) {
    Feed feed;
    feed.p = p;
    feed.nentry = d.NENTRY;
    feed.stride = p + 2;
    feed.chunk = int32_t(std::max<std::ptrdiff_t>(256, (std::ptrdiff_t(1) << 15) / feed.stride));
    feed.nchunks = int32_t((int64_t(d.NENTRY) + feed.chunk - 1) / feed.chunk);
    const int gatherers = std::min(nthreads - 1, feed.nchunks - 1);
    if (gatherers < 1) {
        feed.slots = 1;
        feed.rows.reset(new double[std::size_t(feed.chunk) * std::size_t(feed.stride)]);
        walk_list(p, resid, d, ws, feed, [&](int32_t c) {
            feed.gather(ws, c);
            return feed.slot(c);
        }, out);
        return;
    }
    feed.slots = 4 * gatherers;
    feed.rows.reset(new double[std::size_t(feed.slots) * std::size_t(feed.chunk) * std::size_t(feed.stride)]);
    feed.ready.reset(new std::atomic<int32_t>[std::size_t(feed.slots)]);
    for (int32_t i = 0; i < feed.slots; ++i) feed.ready[std::size_t(i)].store(-1);
    std::vector<std::thread> pool;
    for (int g = 0; g < gatherers; ++g)
        pool.emplace_back([&, g] {
            for (int32_t c = g; c < feed.nchunks; c += gatherers) {
                // the slot is free once the walk is done with the chunk before in it
                while (feed.consumed.load(std::memory_order_acquire) < c - feed.slots + 1)
                    if (feed.stop.load(std::memory_order_relaxed)) return;
                    else std::this_thread::yield();
                feed.gather(ws, c);
                feed.ready[std::size_t(c % feed.slots)].store(c, std::memory_order_release);
            }
        });
    walk_list(p, resid, d, ws, feed, [&](int32_t c) {
        if (c > 0) feed.consumed.store(c, std::memory_order_release);
        while (feed.ready[std::size_t(c % feed.slots)].load(std::memory_order_acquire) != c) std::this_thread::yield();
        return const_cast<const double*>(feed.slot(c));
    }, out);
    feed.stop.store(true);
    feed.consumed.store(feed.nchunks, std::memory_order_release);
    for (auto& th : pool) th.join();
}

}  // namespace

int PLIKE(int32_t IRESID, int32_t NBETA, const DataCounts& d, Workspace& ws, double& XLOGL, int32_t& ISING,
          int IMETH, int nthreads) {
    const int32_t p = NBETA;
    const bool resid = IRESID == 1;
    const RMat COVB = ws.COVB, S2 = ws.S2;

    ISING = 0;
    XLOGL = 0.0;
    for (int32_t j = 1; j <= p; ++j) {
        ws.SCORE(j) = 0.0;
        ws.S1(j) = 0.0;
        for (int32_t k = 1; k <= p; ++k) {
            COVB(j, k) = 0.0;
            S2(j, k) = 0.0;
        }
    }
    // the at-risk flags are not needed by this walk: the list order alone
    // defines the risk sets; they are left cleared, as after a complete pass
    for (int32_t r = 1; r <= d.NREC; ++r) ws.IWORK(r) = 0;
    if (resid)
        for (int32_t r = 1; r <= d.NREC; ++r) ws.KOWNEV(r) = 0;
    record_terms(p, d.NREC, ws, nthreads);
    Sums sums;
    walk(p, resid, d, ws, nthreads, sums);
    if (sums.status != AR_OK) return sums.status;
    XLOGL = sums.XLOGL;

    if (resid) RESIDS(IMETH, p, d, ws, sums.nev, nthreads);
    for (int32_t j = 1; j <= p; ++j)
        for (int32_t i = 1; i < j; ++i) COVB(j, i) = COVB(i, j);
    if (p >= 1) {
        double logdet = 0.0;
        SYMINV(p, COVB, COVB, logdet, ISING);
    }
    return AR_OK;
}

}  // namespace cox
