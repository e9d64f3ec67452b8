// The weighted log partial likelihood (Breslow ties), its score and the inverse
// information, in one pass over the ordered event-time list; on request the
// subjects' score residuals.
//
// Every sum of the pass keeps its order: the list is walked in order and each
// running sum receives its terms one after the other, from one thread. What is
// done elsewhere is only what does not depend on the order: each record's
// weight, linear predictor and exponential are computed beforehand, in
// parallel over records (each is its own sum over its covariates); the
// records' covariates are gathered into list order ahead of the walk; the
// independent sums (the columns of S2 and of the information) may be shared
// among several walks; and the score residuals are formed after the pass from
// what it kept for every event (estimation/resid).
#include "estimation/plike.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "base/parallel.h"
#include "estimation/resid.h"
#include "estimation/syminv.h"
#include "state/workspace.h"

namespace cox {

namespace {

// exp beyond this overflows; at or below its negative the result is taken as 0.
constexpr double EXP_LIMIT = 709.7827128933839;
// marks a record whose exponential would overflow; the pass stops at its entry
constexpr double EXP_OVER = std::numeric_limits<double>::infinity();

// How far ahead of the walk the records of the list are fetched.
constexpr int32_t AHEAD = 24;

// The list is walked chunk by chunk. A chunk's rows hold, for each of its
// entries in list order, the record's weight, its exponential and its
// covariates: [w, ex, x(1..p)]. Gathering the rows reaches the records all
// over the arrays; with several threads it is done ahead of the walks by other
// threads, into a ring of slots, so that the walks read their rows in sequence.
struct Feed {
    int32_t p = 0, nentry = 0, chunk = 0, nchunks = 0, slots = 1;
    std::ptrdiff_t stride = 0;
    int nwalkers = 1;
    std::unique_ptr<double[]> rows;                    // slots x chunk rows, written before they are read
    std::unique_ptr<std::atomic<int32_t>[]> ready;     // per slot: the chunk it holds, -1 none
    std::unique_ptr<std::atomic<int32_t>[]> consumed;  // per walk: the chunks it has finished
    std::atomic<bool> stop{false};

    int32_t first(int32_t c) const { return c * chunk + 1; }
    int32_t last(int32_t c) const { return std::min(nentry, (c + 1) * chunk); }
    double* slot(int32_t c) const { return rows.get() + std::ptrdiff_t(c % slots) * chunk * stride; }
    // the chunks every walk has finished
    int32_t done() const {
        int32_t m = nchunks;
        for (int w = 0; w < nwalkers; ++w) m = std::min(m, consumed[std::size_t(w)].load(std::memory_order_acquire));
        return m;
    }
    void gather(const Workspace& ws, int32_t c) const {
        const RMat X = ws.X, WEX = ws.WEX;
        const IVec EREC = ws.EREC;
        const int32_t e0 = first(c), e1 = last(c);
        double* row = slot(c);
        for (int32_t e = e0; e <= e1; ++e, row += stride) {
            if (e + AHEAD <= e1) {
                const int32_t ra = EREC(e + AHEAD);
                __builtin_prefetch(&WEX(1, ra));
                if (p > 0) {
                    __builtin_prefetch(X.col(ra));
                    __builtin_prefetch(&X(p, ra));
                }
            }
            const int32_t r = EREC(e);
            row[0] = WEX(1, r);
            row[1] = WEX(2, r);
            const double* const x = X.col(r);
            for (int32_t k = 0; k < p; ++k) row[k + 2] = x[k];
        }
    }
};

// One walk of the list and its sums. Walks share the columns of S2 and of the
// information: a walk forms the elements k <= l of its columns lo..hi. Every
// walk forms S0, S1 and the means itself, by the same operations in the same
// order, so all see the same values; the first also forms the log
// likelihood, the score and what the residuals need.
struct Walker {
    int32_t lo = 0, hi = -1;
    bool first = false;
    int status = AR_OK;
    int32_t nev = 0, ev_block = 0;
    double S0 = 0.0, XLOGL = 0.0;
    std::vector<double> buf;
    // p x p by columns (s2, info: only the triangles of columns lo..hi)
    double *s1 = nullptr, *t = nullptr, *xbar = nullptr, *score = nullptr, *s2 = nullptr, *info = nullptr,
           *m1 = nullptr;
    // Efron's approximation (null for Breslow's): the groups of tied events,
    // the group the walk is in and its place there
    const TieGroups* ties = nullptr;
    std::size_t group = 0, sums = 0;
    int32_t left = 0, k = 0, d = 1;
    double meanwt = 0.0, B = 0.0;
    const double* E = nullptr;    // the group's [w, E0, E1(1..p)]
    std::vector<int32_t> first_of;  // by event, with residuals: the first event of its group

    // storage of its own, a cache line apart from any other walk's
    void init(int32_t p) {
        const std::size_t np = std::size_t(p), line = 8, n1 = (np + line - 1) / line * line + line,
                          n2 = (np * np + line - 1) / line * line + line;
        buf.assign(5 * n1 + 2 * n2 + 2 * line, 0.0);
        double* q = buf.data();
        q += (64 - reinterpret_cast<std::uintptr_t>(q) % 64) % 64 / sizeof(double) + line;
        for (double** v : {&s1, &t, &xbar, &score, &m1}) *v = q, q += n1;
        s2 = q, q += n2;
        info = q;
    }
};

#define COX_INLINE inline __attribute__((always_inline))

// What the residuals need of an event: its w / S0 (c) and covariate mean, the
// first event of its block, and the record's own events.
COX_INLINE void keep_event(int32_t p, Workspace& ws, Walker& wk, int32_t e, double c, const double* xbar) {
    const int32_t r = ws.EREC(e);
    const int32_t nev = ++wk.nev;
    double* const ev = &ws.EVSAVE(1, nev);  // ev[0] = w / S0, ev[m] = mean of covariate m
    ev[0] = c;
    for (int32_t k = 0; k < p; ++k) ev[k + 1] = xbar[k];
    if (nev == 1 || ws.EBLOCK(e) != wk.ev_block) {
        wk.ev_block = ws.EBLOCK(e);
        ws.EVB1(nev) = nev;
    } else {
        ws.EVB1(nev) = ws.EVB1(nev - 1);
    }
    ws.NXTOWN(nev) = ws.KOWNEV(r);
    ws.KOWNEV(r) = nev;
}

// The first event of a group of tied events: its count d, and for d > 1 the
// mean weight and B = the sum over k = 0..d-1 of (k/d) meanwt / (S0 - (k/d) E0),
// which multiplies the tied events' own share of S2 in the information.
inline void start_group(int32_t p, double S0, Walker& wk) {
    const TieGroups& g = *wk.ties;
    wk.d = g.d[wk.group++];
    wk.left = wk.d;
    wk.k = 0;
    if (wk.d == 1) return;
    wk.E = g.sums.data() + wk.sums;
    wk.sums += std::size_t(p) + 2;
    const double dd = double(wk.d);
    wk.meanwt = wk.E[0] / dd;
    double B = 0.0;
    for (int32_t k = 1; k < wk.d; ++k) {
        const double tk = double(k) / dd;
        B = B + tk * (wk.meanwt / (S0 - tk * wk.E[1]));
    }
    wk.B = B;
}

// Column L of S2 (elements 0..L, packed triangle) for a walk of columns lo..hi,
// and the columns after it, with their lengths known when compiling.
template <int P, int L>
COX_INLINE void s2_columns(int32_t lo, int32_t hi, double* __restrict s2, const double* __restrict t,
                           const double* __restrict x) {
    if constexpr (L < P) {
        if (L >= lo && L <= hi) {
            double* const col = s2 + L * (L + 1) / 2;
            const double xl = x[L];
            for (int k = 0; k <= L; ++k) col[k] = col[k] + t[k] * xl;
        }
        s2_columns<P, L + 1>(lo, hi, s2, t, x);
    }
}

// Column L of the information at an event, and the columns after it.
template <int P, int L>
COX_INLINE void info_columns(int32_t lo, int32_t hi, double* __restrict info, const double* __restrict s2,
                             const double* __restrict xbar, const double* __restrict s1, double c) {
    if constexpr (L < P) {
        if (L >= lo && L <= hi) {
            double* const col = info + L * (L + 1) / 2;
            const double* const s2col = s2 + L * (L + 1) / 2;
            const double s1k = s1[L];
            for (int j = 0; j <= L; ++j) col[j] = col[j] + (s2col[j] - xbar[j] * s1k) * c;
        }
        info_columns<P, L + 1>(lo, hi, info, s2, xbar, s1, c);
    }
}

// The k-th (k = 0..d-1, list order) of d > 1 tied events under Efron's
// approximation: its risk set's sums less k/d of the tied events' own (D =
// S0 - (k/d) E0, M = S1 - (k/d) E1), and the weight meanwt (the mean of the
// tied events' weights) in place of its own:
//   log L += w ln(exp(eta) / D) + (w - meanwt) ln D  (= w eta - meanwt ln D),
//   score += w x - meanwt M / D,
//   information += (meanwt / D) (S2 - M M' / D) - B w exp(eta) x x',
// the last term (with B of start_group) taking the k/d of every tied event's
// share of S2 off the information, its own share at its own entry. False on
// an arithmetic failure (wk.status).
template <int P>
COX_INLINE bool efron_event(int32_t p, bool resid, Workspace& ws, Walker& wk, double S0, double& XLOGL,
                            const double* s1,
                            const double* s2, double* info, double* t, double w, double ex, const double* x,
                            int32_t e) {
    const int32_t lo = wk.lo, hi = wk.hi;
    auto at = [=](int32_t k, int32_t l) -> std::ptrdiff_t { return P > 0 ? l * (l + 1) / 2 + k : k + l * p; };
    double* const __restrict xbar = wk.xbar;
    double* const __restrict m1 = wk.m1;
    const double* const E = wk.E;
    const double tk = double(wk.k++) / double(wk.d);
    const double D = S0 - tk * E[1];
    const double ratio = ex / D;
    if (!(ratio > 0.0) || !(D > 0.0)) {
        wk.status = AR_LOG_NONPOS;
        return false;
    }
    const double c = wk.meanwt / D;
    for (int32_t j = 0; j < p; ++j) {
        m1[j] = s1[j] - tk * E[j + 2];
        xbar[j] = m1[j] / D;
    }
    const double hb = -(wk.B * (w * ex));
    for (int32_t j = 0; j < p; ++j) t[j] = hb * x[j];
    for (int32_t l = lo; l <= hi; ++l) {
        const double ml = m1[l], xl = x[l];
        for (int32_t j = 0; j <= l; ++j)
            info[at(j, l)] = info[at(j, l)] + (s2[at(j, l)] - xbar[j] * ml) * c + t[j] * xl;
    }
    if (!wk.first) return true;
    XLOGL = XLOGL + (w * std::log(ratio) + (w - wk.meanwt) * std::log(D));
    for (int32_t j = 0; j < p; ++j) wk.score[j] = wk.score[j] + (w * x[j] - wk.meanwt * xbar[j]);
    if (resid) {
        wk.first_of.push_back(wk.nev + 1 - (wk.k - 1));
        keep_event(p, ws, wk, e, c, xbar);
    }
    return true;
}

// The entries e0..e1 of a walk, their rows from `row` on, each sum in list
// order. P > 0 is the number of covariates known when compiling (the loops
// then unroll and the sums stay in local storage); P = 0 takes it from p.
template <int P>
COX_INLINE void walk_chunk(int32_t p_, bool resid, Workspace& ws, Walker& wk, const double* row,
                           std::ptrdiff_t stride, int32_t e0, int32_t e1) {
    const int32_t p = P > 0 ? P : p_;
    const int32_t lo = wk.lo, hi = wk.hi;
    const bool first = wk.first;
    constexpr int NT = P > 0 ? P * (P + 1) / 2 : 1;
    double ls1[P > 0 ? P : 1], lt[P > 0 ? P : 1], ls2[NT], linfo[NT];
    double* const __restrict s1 = P > 0 ? ls1 : wk.s1;
    double* const __restrict t = P > 0 ? lt : wk.t;
    double* const __restrict s2 = P > 0 ? ls2 : wk.s2;
    double* const __restrict info = P > 0 ? linfo : wk.info;
    double* const __restrict xbar = wk.xbar;
    double* const __restrict score = wk.score;
    // element (k, l), k <= l, of S2 and of the information
    auto at = [ld = p](int32_t k, int32_t l) -> std::ptrdiff_t { return P > 0 ? l * (l + 1) / 2 + k : k + l * ld; };
    if constexpr (P > 0) {
        for (int32_t k = 0; k < p; ++k) s1[k] = wk.s1[k];
        for (int32_t l = lo; l <= hi; ++l)
            for (int32_t k = 0; k <= l; ++k) {
                s2[at(k, l)] = wk.s2[k + l * p];
                info[at(k, l)] = wk.info[k + l * p];
            }
    }
    const IVec ETYPE = ws.ETYPE, EBLOCK = ws.EBLOCK;
    double S0 = wk.S0, XLOGL = wk.XLOGL;
    for (int32_t e = e0; e <= e1; ++e, row += stride) {
        // A block's records all leave within it, so its sums end at 0 but
        // for the rounding of its terms; they start the next block afresh, so
        // that a block whose terms are far smaller than its predecessor's keeps them.
        if (e > 1 && EBLOCK(e) != EBLOCK(e - 1)) {
            S0 = 0.0;
            for (int32_t k = 0; k < p; ++k) s1[k] = 0.0;
            for (int32_t l = lo; l <= hi; ++l)
                for (int32_t k = 0; k <= l; ++k) s2[at(k, l)] = 0.0;
        }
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
                wk.status = AR_EXP_OVERFLOW;
                return;
            }
            const double h = w * ex;
            const double hs = kind == 3 ? h : -h;
            S0 = S0 + hs;
            for (int32_t k = 0; k < p; ++k) {
                t[k] = hs * x[k];
                s1[k] = s1[k] + t[k];
            }
            if constexpr (P > 0) {
                s2_columns<P, 0>(lo, hi, s2, t, x);
            } else {
                for (int32_t l = lo; l <= hi; ++l) {
                    const double xl = x[l];
                    for (int32_t k = 0; k <= l; ++k) s2[at(k, l)] = s2[at(k, l)] + t[k] * xl;
                }
            }
            // each record's events before its entry and before its exit
            if (first && resid && w > 0.0) (kind == 3 ? ws.KENTEV : ws.KEXTEV)(ws.EREC(e)) = wk.nev;
            continue;
        }
        if (wk.ties != nullptr) {
            if (wk.left == 0) start_group(p, S0, wk);
            --wk.left;
            if (wk.d > 1) {
                if (!efron_event<P>(p, resid, ws, wk, S0, XLOGL, s1, s2, info, t, w, ex, x, e)) return;
                continue;
            }
            if (first && resid) wk.first_of.push_back(wk.nev + 1);
        }
        const double ratio = ex / S0;
        // a ratio that is not a positive number (0/0 after underflow included)
        if (!(ratio > 0.0)) {
            wk.status = AR_LOG_NONPOS;
            return;
        }
        const double c = w / S0;
        for (int32_t j = 0; j < p; ++j) xbar[j] = s1[j] / S0;
        if constexpr (P > 0) {
            info_columns<P, 0>(lo, hi, info, s2, xbar, s1, c);
        } else {
            for (int32_t k = lo; k <= hi; ++k) {
                const double s1k = s1[k];
                for (int32_t j = 0; j <= k; ++j) info[at(j, k)] = info[at(j, k)] + (s2[at(j, k)] - xbar[j] * s1k) * c;
            }
        }
        if (!first) continue;
        XLOGL = XLOGL + w * std::log(ratio);
        for (int32_t j = 0; j < p; ++j) score[j] = score[j] + (x[j] - xbar[j]) * w;
        if (resid) keep_event(p, ws, wk, e, c, xbar);
    }
    if constexpr (P > 0) {
        for (int32_t k = 0; k < p; ++k) wk.s1[k] = s1[k];
        for (int32_t l = lo; l <= hi; ++l)
            for (int32_t k = 0; k <= l; ++k) {
                wk.s2[k + l * p] = s2[at(k, l)];
                wk.info[k + l * p] = info[at(k, l)];
            }
    }
    wk.S0 = S0;
    wk.XLOGL = XLOGL;
}

// walk_chunk with the number of covariates made a constant up to MAXP.
constexpr int MAXP = 16;
template <int P>
COX_INLINE void chunk_for(int32_t p, bool resid, Workspace& ws, Walker& wk, const double* row, std::ptrdiff_t stride,
                          int32_t e0, int32_t e1) {
    if constexpr (P > MAXP) {
        walk_chunk<0>(p, resid, ws, wk, row, stride, e0, e1);
    } else {
        if (p == P) return walk_chunk<P>(p, resid, ws, wk, row, stride, e0, e1);
        chunk_for<P + 1>(p, resid, ws, wk, row, stride, e0, e1);
    }
}

// The same code for the machine's wider vectors where it has them: every
// element is still formed by the same operations, so the bits are the same.
__attribute__((target("avx2"))) void chunk_avx2(int32_t p, bool resid, Workspace& ws, Walker& wk, const double* row,
                                                std::ptrdiff_t stride, int32_t e0, int32_t e1) {
    chunk_for<0>(p, resid, ws, wk, row, stride, e0, e1);
}

void chunk_base(int32_t p, bool resid, Workspace& ws, Walker& wk, const double* row, std::ptrdiff_t stride,
                int32_t e0, int32_t e1) {
    chunk_for<0>(p, resid, ws, wk, row, stride, e0, e1);
}

void walk_rows(int32_t p, bool resid, Workspace& ws, Walker& wk, const Feed& feed, int32_t c) {
    const double* const row = feed.slot(c);
    if (__builtin_cpu_supports("avx2")) chunk_avx2(p, resid, ws, wk, row, feed.stride, feed.first(c), feed.last(c));
    else chunk_base(p, resid, ws, wk, row, feed.stride, feed.first(c), feed.last(c));
}

// Columns 0..p-1 in at most `parts` ranges of about equal work (column l
// holds l + 1 elements).
void split_columns(int32_t p, int parts, std::vector<Walker>& walks) {
    const int64_t total = int64_t(p) * (p + 1) / 2;
    int32_t col = 0;
    for (int part = 0; part < parts && col < p; ++part) {
        const int64_t goal = total * (part + 1) / parts;
        Walker w;
        w.lo = col;
        while (col < p && (col == w.lo || int64_t(col) * (col + 1) / 2 < goal)) ++col;
        w.hi = col - 1;
        walks.push_back(std::move(w));
    }
    if (walks.empty()) walks.push_back(Walker{});
    walks[0].first = true;
}

// The walks of the list. On one thread the walk gathers its own rows. With
// more, some threads walk (the columns shared among them) and the others
// gather, each taking every n-th chunk; a slot of the ring is filled again
// once every walk is done with the chunk it held.
int walk(int32_t p, bool resid, const DataCounts& d, Workspace& ws, int nthreads, const TieGroups* ties,
         std::vector<Walker>& walks) {
    Feed feed;
    feed.p = p;
    feed.nentry = d.NENTRY;
    feed.stride = p + 2;
    feed.chunk = int32_t(std::max<std::ptrdiff_t>(256, (std::ptrdiff_t(1) << 13) / feed.stride));
    feed.nchunks = int32_t((int64_t(d.NENTRY) + feed.chunk - 1) / feed.chunk);
    const int64_t elements = int64_t(p) * (p + 1) / 2;
    int nwalk = int(std::max<int64_t>(1, std::min<int64_t>({int64_t(nthreads) / 3, int64_t(p), elements / 8, 6})));
    const int ngather = std::min(nthreads - nwalk, feed.nchunks);
    if (ngather < 1) nwalk = 1;
    split_columns(p, nwalk, walks);
    nwalk = int(walks.size());
    for (Walker& w : walks) {
        w.init(p);
        w.ties = ties;
    }
    if (ties != nullptr && resid) walks[0].first_of.reserve(std::size_t(ties->events));
    feed.nwalkers = nwalk;
    if (ngather < 1) {
        feed.rows.reset(new double[std::size_t(feed.chunk) * std::size_t(feed.stride)]);
        for (int32_t c = 0; c < feed.nchunks && walks[0].status == AR_OK; ++c) {
            feed.gather(ws, c);
            walk_rows(p, resid, ws, walks[0], feed, c);
        }
        return walks[0].status;
    }
    feed.slots = 4 * ngather;
    feed.rows.reset(new double[std::size_t(feed.slots) * std::size_t(feed.chunk) * std::size_t(feed.stride)]);
    feed.ready.reset(new std::atomic<int32_t>[std::size_t(feed.slots)]);
    for (int32_t i = 0; i < feed.slots; ++i) feed.ready[std::size_t(i)].store(-1);
    feed.consumed.reset(new std::atomic<int32_t>[std::size_t(nwalk)]);
    for (int i = 0; i < nwalk; ++i) feed.consumed[std::size_t(i)].store(0);
    auto walker = [&](int i) {
        Walker& wk = walks[std::size_t(i)];
        for (int32_t c = 0; c < feed.nchunks; ++c) {
            while (feed.ready[std::size_t(c % feed.slots)].load(std::memory_order_acquire) != c) {
                if (feed.stop.load(std::memory_order_relaxed)) return;
                std::this_thread::yield();
            }
            walk_rows(p, resid, ws, wk, feed, c);
            if (wk.status != AR_OK) {
                feed.stop.store(true);
                return;
            }
            feed.consumed[std::size_t(i)].store(c + 1, std::memory_order_release);
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(std::size_t(ngather + nwalk));
    try {
        for (int g = 0; g < ngather; ++g)
            pool.emplace_back([&, g] {
                for (int32_t c = g; c < feed.nchunks; c += ngather) {
                    while (feed.done() < c - feed.slots + 1) {
                        if (feed.stop.load(std::memory_order_relaxed)) return;
                        std::this_thread::yield();
                    }
                    feed.gather(ws, c);
                    feed.ready[std::size_t(c % feed.slots)].store(c, std::memory_order_release);
                }
            });
        for (int i = 1; i < nwalk; ++i) pool.emplace_back(walker, i);
    } catch (...) {  // a thread the system refuses: the others stop, then the failure goes on up
        feed.stop.store(true);
        for (auto& th : pool) th.join();
        throw;
    }
    walker(0);
    for (auto& th : pool) th.join();
    // every walk meets a failure at the same entry; the first to meet it stops the others
    for (const Walker& w : walks)
        if (w.status != AR_OK) return w.status;
    return AR_OK;
}

}  // namespace

void RECTERMS(int32_t p, int32_t nrec, Workspace& ws, int nthreads) {
    const RMat X = ws.X, WEX = ws.WEX;
    const RVec BETA = ws.BETA, WSUBJ = ws.WSUBJ;
    const IVec KSUBJ = ws.KSUBJ, KSUBP = ws.KSUBP;
    parallel_parts(nthreads, nrec, 8192, [&](int64_t lo, int64_t hi, int) {
        for (int32_t r = int32_t(lo) + 1; r <= int32_t(hi); ++r) {
            const double w = KSUBP(r) * WSUBJ(KSUBJ(r));
            WEX(1, r) = w;
            if (w <= 0.0) continue;
            double eta = 0.0;
            const double* const x = X.col(r);
            for (int32_t k = 0; k < p; ++k) eta = eta + x[k] * BETA(k + 1);
            const double ex = eta > EXP_LIMIT ? EXP_OVER : eta <= -EXP_LIMIT ? 0.0 : std::exp(eta);
            WEX(2, r) = ex;  // also EXPXB(r)
        }
    });
}

void TIEGROUPS(int32_t p, const DataCounts& d, const Workspace& ws, TieGroups& g) {
    g.d.clear();
    g.sums.clear();
    g.events = 0;
    const RMat X = ws.X, WEX = ws.WEX;
    std::size_t at = 0;  // the current group's sums, once it has a second event
    int32_t prev = 0;    // the previous event entry with w > 0
    int32_t lead = 0;    // the current group's first event entry
    // the group's sums with the event of entry e added
    auto add = [&](int32_t e) {
        const int32_t r = ws.EREC(e);
        const double w = WEX(1, r), h = w * WEX(2, r);
        double* const q = g.sums.data() + at;
        q[0] = q[0] + w;
        q[1] = q[1] + h;
        for (int32_t k = 1; k <= p; ++k) q[k + 1] = q[k + 1] + h * X(k, r);
    };
    for (int32_t e = 1; e <= d.NENTRY; ++e) {
        if (ws.ETYPE(e) != 1) continue;
        if (WEX(1, ws.EREC(e)) <= 0.0) continue;  // as the walk skips it
        const bool tied = prev != 0 && ws.EBLOCK(e) == ws.EBLOCK(prev) && ws.ETIME(e) == ws.ETIME(prev);
        prev = e;
        ++g.events;
        if (!tied) {
            g.d.push_back(1);
            lead = e;
            continue;
        }
        if (++g.d.back() == 2) {
            at = g.sums.size();
            g.sums.resize(at + std::size_t(p) + 2, 0.0);
            add(lead);
        }
        add(e);
    }
}

int PLIKE(int32_t IRESID, int32_t NBETA, const DataCounts& d, Workspace& ws, double& XLOGL, int32_t& ISING,
          int IMETH, int nthreads, int ITIES) {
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
    // (a page that holds no mark is only read, and so never brought in)
    for (int32_t r = 1; r <= d.NREC; ++r)
        if (ws.IWORK(r) != 0) ws.IWORK(r) = 0;
    if (resid) {
        // each record's own events cleared, and the pages of what the first
        // walk fills for the residuals (each record's events before its entry
        // and exit, each event's sums) mapped, on every thread: the walk, on
        // one thread, would otherwise meet them page by page
        const int32_t nev = d.NEVSP;  // the events of the list, at most
        parallel_parts(nthreads, d.NREC, int64_t(1) << 16, [&](int64_t lo, int64_t hi, int t) {
            for (int32_t r = int32_t(lo) + 1; r <= int32_t(hi); ++r) ws.KOWNEV(r) = 0;
            if (nthreads < 2) return;
            map_pages(&ws.KENTEV(int32_t(lo) + 1), std::size_t(hi - lo) * 4);
            map_pages(&ws.KEXTEV(int32_t(lo) + 1), std::size_t(hi - lo) * 4);
            if (t == 0 && nev > 0) {
                map_pages(&ws.EVSAVE(1, 1), std::size_t(ws.EVSAVE.ld) * std::size_t(nev) * 8);
                map_pages(&ws.NXTOWN(1), std::size_t(nev) * 4);
                map_pages(&ws.EVB1(1), std::size_t(nev) * 4);
            }
        });
    }
    RECTERMS(p, d.NREC, ws, nthreads);
    TieGroups ties;
    if (ITIES == TIES_EFRON) TIEGROUPS(p, d, ws, ties);
    std::vector<Walker> walks;
    if (int a = walk(p, resid, d, ws, nthreads, ITIES == TIES_EFRON ? &ties : nullptr, walks); a != AR_OK) return a;
    const Walker& w0 = walks[0];
    XLOGL = w0.XLOGL;
    for (int32_t j = 1; j <= p; ++j) {
        ws.SCORE(j) = w0.score[j - 1];
        ws.S1(j) = w0.s1[j - 1];
        ws.XBAR(j) = w0.xbar[j - 1];
    }
    for (const Walker& wk : walks)
        for (int32_t l = wk.lo; l <= wk.hi; ++l)
            for (int32_t k = 0; k <= l; ++k) {
                S2(k + 1, l + 1) = wk.s2[k + l * p];
                COVB(k + 1, l + 1) = wk.info[k + l * p];
            }

    if (resid) RESIDS(IMETH, p, d, ws, w0.nev, nthreads, ITIES == TIES_EFRON ? w0.first_of.data() : nullptr);
    for (int32_t j = 1; j <= p; ++j)
        for (int32_t i = 1; i < j; ++i) COVB(j, i) = COVB(i, j);
    if (p >= 1) {
        double logdet = 0.0;
        SYMINV(p, COVB, COVB, logdet, ISING);
    }
    return AR_OK;
}

}  // namespace cox
