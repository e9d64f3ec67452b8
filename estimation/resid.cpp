// Score residuals of the subjects, formed after the likelihood pass.
//
// The residual of subject s is the sum over its own events i of x_i - xbar(t_i),
// minus the sum over all events i of (w_i / S0(t_i)) times the sum over the
// records q of s at risk at t_i of exp(eta_q) (x_q - xbar(t_i)). Record q is at
// risk for the events KENTEV(q) + 1 .. KEXTEV(q) of the pass.
//
// Under Efron's approximation the k-th (k = 0..d-1) of d tied events keeps the
// w / S0 and mean of its reduced sums, c_k = meanwt / D_k and xbar_k, so that a
// record at risk but not among the tied events takes the terms above. One of
// the tied events' own records takes, in place of x - xbar(t_i), the sum over
// k of (x - xbar_k) / d - (1 - k/d) c_k exp(eta) (x - xbar_k); its risk-set
// terms over the d events hold the part without the factor (1 - k/d), so its
// own event adds (x - mean of the xbar_k) + exp(eta) (B x - Bx), with B the
// sum of (k/d) c_k and Bx that of (k/d) c_k xbar_k.
#include "estimation/resid.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/parallel.h"

namespace cox {

namespace {

// A record of the subject with its events at risk a + 1 .. b.
struct Span {
    int32_t q, a, b;
};

// Per-thread scratch of one subject.
struct Scratch {
    std::vector<Span> spans, active;
    std::vector<int32_t> bounds;
    std::vector<std::pair<int32_t, int32_t>> own;  // (event, record)
    std::vector<double> diff;                      // a span's sums and their sizes
};

// Per group of d > 1 tied events, at its first event g: [d, the mean of the
// xbar_k (p), B, Bx (p)]; null under Breslow's approximation.
struct OwnTerms {
    int32_t p = 0;
    std::vector<double> v;
    const double* at(int32_t g) const { return v.data() + std::size_t(g) * (2 * std::size_t(p) + 2); }
};

void own_terms(int32_t p, const Workspace& ws, int32_t nev, const int32_t* first_of, OwnTerms& ot) {
    const std::size_t n = 2 * std::size_t(p) + 2;
    ot.p = p;
    ot.v.assign((std::size_t(nev) + 1) * n, 0.0);
    const RMat EV = ws.EVSAVE;
    for (int32_t g = 1, h = 1; g <= nev; g = h) {
        for (h = g + 1; h <= nev && first_of[h - 1] == g; ++h) {
        }
        double* const q = ot.v.data() + std::size_t(g) * n;
        const int32_t d = h - g;
        q[0] = double(d);
        if (d == 1) continue;
        double* const xm = q + 1;
        double& B = q[p + 1];
        double* const bx = q + p + 2;
        for (int32_t e = g; e < h; ++e) {
            const double tc = (double(e - g) / double(d)) * EV(1, e);
            B = B + tc;
            for (int32_t m = 0; m < p; ++m) {
                xm[m] = xm[m] + EV(m + 2, e);
                bx[m] = bx[m] + tc * EV(m + 2, e);
            }
        }
        for (int32_t m = 0; m < p; ++m) xm[m] = xm[m] / double(d);
    }
}

// A record's own event e: res += x - xbar(e), or under Efron's approximation
// its tied group's share (see above).
inline void own_event(int32_t p, double* __restrict res, const double* __restrict x, double ex, const Workspace& ws,
                      const int32_t* first_of, const OwnTerms& ot, int32_t e) {
    if (first_of != nullptr) {
        const double* const q = ot.at(first_of[e - 1]);
        if (q[0] > 1.0) {
            const double B = q[p + 1];
            for (int32_t m = 0; m < p; ++m) res[m] = res[m] + ((x[m] - q[m + 1]) + ex * (B * x[m] - q[p + 2 + m]));
            return;
        }
    }
    const double* const mean = &ws.EVSAVE(2, e);
    for (int32_t m = 0; m < p; ++m) res[m] = res[m] + (x[m] - mean[m]);
}

// f(s, lo, hi, scratch) for every subject s with its records lo..hi; the
// subjects are shared among the threads by their first record.
template <class F>
void each_subject(const DataCounts& d, const Workspace& ws, int nthreads, F&& f) {
    const IVec KSUBJ = ws.KSUBJ;
    const int32_t nrec = d.NREC;
    parallel_parts(nthreads, nrec, 2048, [&](int64_t lo, int64_t hi, int) {
        Scratch sc;
        int32_t r = int32_t(lo) + 1;
        const int32_t last = int32_t(hi);
        while (r <= last && r > 1 && KSUBJ(r) == KSUBJ(r - 1)) ++r;  // its subject began before
        while (r <= last) {
            const int32_t s = KSUBJ(r);
            int32_t q = r;
            while (q < nrec && KSUBJ(q + 1) == s) ++q;
            f(s, r, q, sc);
            r = q + 1;
        }
    });
}

// The subject's records with w > 0 and its own events in increasing order.
void gather(const Workspace& ws, int32_t lo, int32_t hi, Scratch& sc) {
    sc.spans.clear();
    sc.own.clear();
    for (int32_t q = lo; q <= hi; ++q) {
        if (!(ws.WEX(1, q) > 0.0)) continue;
        sc.spans.push_back(Span{q, ws.KENTEV(q), ws.KEXTEV(q)});
        for (int32_t e = ws.KOWNEV(q); e != 0; e = ws.NXTOWN(e)) sc.own.emplace_back(e, q);
    }
    std::sort(sc.own.begin(), sc.own.end());
}

// res -= (x - mean) * (c * ex) over the events from..to, one record at risk.
void one_record(int32_t p, double* __restrict res, const double* __restrict x, double ex, const double* __restrict ev,
                std::ptrdiff_t ld, int32_t from, int32_t to) {
    for (int32_t e = from; e <= to; ++e) {
        const double* __restrict v = ev + std::ptrdiff_t(e - 1) * ld;  // v[0] = w / S0, v[m] = mean of covariate m
        const double dq = v[0] * ex;
        for (int32_t m = 0; m < p; ++m) res[m] = res[m] - (x[m] - v[m + 1]) * dq;
    }
}

void exact_subject(int32_t p, Workspace& ws, const int32_t* first_of, const OwnTerms& ot, int32_t s, int32_t lo,
                   int32_t hi, Scratch& sc) {
    double* const res = &ws.RESID(1, s);
    for (int32_t m = 0; m < p; ++m) res[m] = 0.0;
    gather(ws, lo, hi, sc);
    if (sc.spans.empty()) return;
    const std::ptrdiff_t ld = ws.EVSAVE.ld;
    const double* const ev = &ws.EVSAVE(1, 1);
    sc.bounds.clear();
    for (const Span& sp : sc.spans) {
        sc.bounds.push_back(sp.a);
        sc.bounds.push_back(sp.b);
    }
    std::sort(sc.bounds.begin(), sc.bounds.end());
    sc.bounds.erase(std::unique(sc.bounds.begin(), sc.bounds.end()), sc.bounds.end());
    std::size_t next_own = 0;
    // the terms of every active record at one event, in increasing record order
    auto at_risk = [&](const double* const w) {
        for (const Span& sp : sc.active) {
            const double* const x = ws.X.col(sp.q);
            const double dq = w[0] * ws.WEX(2, sp.q);
            for (int32_t m = 0; m < p; ++m) res[m] = res[m] - (x[m] - w[m + 1]) * dq;
        }
    };
    // the events u + 1 .. v have the same records at risk
    for (std::size_t i = 0; i + 1 < sc.bounds.size(); ++i) {
        const int32_t u = sc.bounds[i], v = sc.bounds[i + 1];
        sc.active.clear();
        for (const Span& sp : sc.spans)
            if (sp.a <= u && sp.b >= v) sc.active.push_back(sp);
        if (sc.active.empty()) continue;
        int32_t e = u + 1;
        while (e <= v) {
            // up to the next own event, or to v
            int32_t stop = v;
            const bool own_here = next_own < sc.own.size() && sc.own[next_own].first <= v;
            if (own_here) stop = sc.own[next_own].first - 1;
            if (sc.active.size() == 1) {
                const Span& sp = sc.active[0];
                one_record(p, res, ws.X.col(sp.q), ws.WEX(2, sp.q), ev, ld, e, stop);
            } else {
                for (int32_t f = e; f <= stop; ++f) at_risk(ev + std::ptrdiff_t(f - 1) * ld);
            }
            if (!own_here) break;
            // the own events at this event (one entry of the list each), then its risk-set terms
            const int32_t f = sc.own[next_own].first;
            const double* const w = ev + std::ptrdiff_t(f - 1) * ld;
            while (next_own < sc.own.size() && sc.own[next_own].first == f) {
                const int32_t q = sc.own[next_own].second;
                own_event(p, res, ws.X.col(q), ws.WEX(2, q), ws, first_of, ot, f);
                ++next_own;
            }
            at_risk(w);
            e = f + 1;
        }
    }
}

// Compensated (double-double) sums: hi + lo.
inline void two_sum(double a, double b, double& s, double& err) {
    s = a + b;
    const double bb = s - a;
    err = (a - (s - bb)) + (b - bb);
}

inline void dd_add(double& hi, double& lo, double x) {
    double s, err;
    two_sum(hi, x, s, err);
    err = err + lo;
    hi = s + err;
    lo = err - (hi - s);
}

// (hb + lb) - (ha + la), rounded once more to a double.
inline double dd_diff(double hb, double lb, double ha, double la) {
    double s, err;
    two_sum(hb, -ha, s, err);
    return s + (err + (lb - la));
}

// Where the running sums restart, their scale, and the running sums of the
// segments' totals.
struct Segments {
    std::vector<int32_t> id;        // by event: the number of its segment (1, 2, ... over the list)
    std::vector<int32_t> last;      // by segment: its last event (last[0] = 0)
    std::vector<double> unscale;    // by block, at its first event f: 2^-k(f)
    std::vector<char> whole;        // by block, at its first event: 1 if the block is one segment
    std::vector<double> ghi, glo;   // (p + 1) x segments: running sums of the totals
    int32_t rows = 0;
    double GH(int32_t r, int32_t j) const { return ghi[std::size_t(j) * std::size_t(rows) + std::size_t(r - 1)]; }
    double GL(int32_t r, int32_t j) const { return glo[std::size_t(j) * std::size_t(rows) + std::size_t(r - 1)]; }
};

// A segment starts at each block's first event and at each event whose w / S0
// falls below 2^-DROP times the running sum of w / S0 of its segment so far.
constexpr double DROP = 0x1p-20;

// Running sums over the events of each segment, restarted at its first event
// g: for e = 1..nev, of w / S0 (row 1) and of w / S0 times (mean of covariate
// m - the mean at the first event f of the block) (row m + 1), over the events
// g..e, each term scaled by 2^k(f); and for each segment j the sums of the
// totals of its block's segments up to j.
//
// Restarting at each block keeps a block's sums at the size of its own terms,
// whatever the level of the linear predictor in the blocks before it; at each
// steep fall of w / S0 (S0 rising by 2^20 or more: high-risk records, or
// records of very large weight, entering), so that the terms after it are not
// taken as differences of sums far larger than they are. The scale, a power of
// 2 that puts the block's largest w / S0 in [1/2, 1), keeps the sums away from
// overflow and underflow, exactly (scaling by 2^k alters no digit); the
// reference mean keeps the terms small where the covariate means are large
// and drift little.
void running_sums(int32_t p, Workspace& ws, int32_t nev, Segments& sg) {
    const RMat EV = ws.EVSAVE, HI = ws.EVPHI, LO = ws.EVPLO;
    const IVec EVB1 = ws.EVB1;
    sg.id.assign(std::size_t(nev) + 1, 0);
    sg.last.assign(1, 0);
    sg.unscale.assign(std::size_t(nev) + 1, 1.0);
    sg.whole.assign(std::size_t(nev) + 1, 0);
    std::vector<double> scale(std::size_t(nev) + 1, 1.0);
    for (int32_t f = 1, g = 1; f <= nev; f = g) {
        double top = 0.0, sum = 0.0;
        for (g = f; g <= nev && EVB1(g) == f; ++g) {
            const double c = EV(1, g);
            if (g == f || c < DROP * sum) {
                if (g > f) sg.last.push_back(g - 1);
                sum = 0.0;
            }
            sg.id[std::size_t(g)] = int32_t(sg.last.size());
            sum = sum + c;
            top = std::max(top, c);
        }
        sg.last.push_back(g - 1);
        sg.whole[std::size_t(f)] = sg.id[std::size_t(f)] == sg.id[std::size_t(g - 1)];
        // both powers within the normal range
        const int k = std::clamp(-std::ilogb(top) - 1, -1022, 1022);
        scale[std::size_t(f)] = std::ldexp(1.0, k);
        sg.unscale[std::size_t(f)] = std::ldexp(1.0, -k);
    }
    for (int32_t m = 1; m <= p + 1; ++m) {
        double hi = 0.0, lo = 0.0;
        for (int32_t e = 1; e <= nev; ++e) {
            const int32_t f = EVB1(e);
            if (e == 1 || sg.id[std::size_t(e)] != sg.id[std::size_t(e - 1)]) hi = lo = 0.0;
            const double c = EV(1, e);
            const double term = m == 1 ? c : c * (EV(m, e) - EV(m, f));
            dd_add(hi, lo, term * scale[std::size_t(f)]);
            HI(m, e) = hi;
            LO(m, e) = lo;
        }
    }
    const int32_t nseg = int32_t(sg.last.size()) - 1;
    sg.rows = p + 1;
    sg.ghi.assign((std::size_t(nseg) + 1) * std::size_t(sg.rows), 0.0);
    sg.glo.assign(sg.ghi.size(), 0.0);
    for (int32_t m = 1; m <= p + 1; ++m) {
        double hi = 0.0, lo = 0.0;
        for (int32_t j = 1; j <= nseg; ++j) {
            const int32_t e = sg.last[std::size_t(j)];
            if (EVB1(e) == sg.last[std::size_t(j - 1)] + 1) hi = lo = 0.0;  // the block's first segment
            dd_add(hi, lo, HI(m, e));
            dd_add(hi, lo, LO(m, e));
            sg.ghi[std::size_t(j) * std::size_t(sg.rows) + std::size_t(m - 1)] = hi;
            sg.glo[std::size_t(j) * std::size_t(sg.rows) + std::size_t(m - 1)] = lo;
        }
    }
}

// The guard: how many digits a record's terms taken from the running sums
// must keep.
//
// A record at risk for the events a + 1..b of a block takes its sums over them
// in up to three pieces: the sums at b of b's segment; the difference of the
// sums of the segment totals over the segments between a's and b's; the
// difference of the sums at the last event of a's segment and at a. Each
// step of a running sum adds a rounding error of at most about 2 u^2 times the
// sum's size (u = 2^-53: the double-double sums keep about 106 bits), and a
// term below the normal range loses up to 2^-1075 outright; so a difference
// over n steps of sums of size S is off by at most about (2 n + 4) u^2 S, and
// the record's sum D, over b - a events, keeps about log2(D / S) + 106 -
// log2(2 n + 4) bits. The guard asks for 50 of them, within a few bits of a
// double's 53 (what the direct loop keeps), so that the two methods agree far
// below the printed digits:
//   D >= sum over the differences of (2 n + 4) 2^-56 S, + (b - a) 2^-1020
// (the last term, for the underflow, 2^-1024 rounded up into the normal
// range: a test that computed with subnormal numbers would cost a hundred
// times its own time on every record).
// For the covariate rows D is measured by the size of the record's term,
// |x - reference mean| D(w / S0) + |D(row)|, and S is the larger sum of a
// difference's two ends. Within a segment w / S0 never falls by 2^20 against
// the sum before it, so that D / S >= 2^-21 for row 1 there.
//
// Where the totals' difference keeps too few bits (the totals of the segments
// falling steeply after a: S0 rising in steps, with falls in between), the
// record's sums are taken segment by segment instead, at a step for each
// segment it crosses; where even that keeps too few, its terms are formed
// directly, as the exact method forms them, at the cost of the events it is
// at risk for. The hazards left for that: w / S0 spanning more than about
// 2^1000 within a block (risk scores from 1e-300 to 1e300), so that its
// smallest terms, scaled to the block's largest, fall below the normal range;
// and the covariate means moving far from the block's first one and back, so
// that the covariate rows' sums grow far beyond a later record's terms.
constexpr double GUARD_REL = 0x1p-56, GUARD_ABS = 0x1p-1020;

// A span's sums (dr, rows 1..p + 1) and what the guard allows for their error
// (allow), in up to three pieces, or (by_segment) segment by segment.
struct SpanSums {
    const Workspace& ws;
    const Segments& sg;
    int32_t p, a, b, f;
    double* dr;
    double* allow;

    double sum(int32_t r, int32_t e) const { return ws.EVPHI(r, e) + ws.EVPLO(r, e); }
    // the sums at e less those at a, over n steps
    double diff(int32_t r, int32_t e, int32_t n, double& allowed) const {
        allowed += double(2 * int64_t(n) + 4) * GUARD_REL * std::max(std::fabs(ws.EVPHI(r, e)), std::fabs(ws.EVPHI(r, a)));
        return dd_diff(ws.EVPHI(r, e), ws.EVPLO(r, e), ws.EVPHI(r, a), ws.EVPLO(r, a));
    }
    // The common case: the span within one segment. Its sums, and whether
    // every row keeps the bits the guard asks for, in one pass.
    bool single(const double* __restrict x, const double* __restrict ref) const {
        const double floor = double(b - a) * GUARD_ABS;
        const double *const __restrict hb = &ws.EVPHI(1, b), *const __restrict lb = &ws.EVPLO(1, b);
        double* const __restrict d = dr;
        if (a < f) {
            for (int32_t r = 0; r <= p; ++r) d[r] = hb[r] + lb[r];
            bool low = !(d[0] >= floor);
            for (int32_t r = 1; r <= p; ++r) low |= !(std::fabs(x[r - 1] - ref[r]) * d[0] + std::fabs(d[r]) >= floor);
            return !low;
        }
        const double *const __restrict ha = &ws.EVPHI(1, a), *const __restrict la = &ws.EVPLO(1, a);
        const double rel = double(2 * int64_t(b - a) + 4) * GUARD_REL;
        for (int32_t r = 0; r <= p; ++r) d[r] = dd_diff(hb[r], lb[r], ha[r], la[r]);
        bool low = !(d[0] >= rel * std::max(std::fabs(hb[0]), std::fabs(ha[0])) + floor);
        for (int32_t r = 1; r <= p; ++r)
            low |= !(std::fabs(x[r - 1] - ref[r]) * d[0] + std::fabs(d[r]) >=
                     rel * std::max(std::fabs(hb[r]), std::fabs(ha[r])) + floor);
        return !low;
    }
    void pieces() const {
        const int32_t jb = sg.id[std::size_t(b)], jf = sg.id[std::size_t(f)];
        const int32_t ja = a >= f ? sg.id[std::size_t(a)] : jf - 1;
        const int32_t ea = sg.last[std::size_t(ja)];
        for (int32_t r = 1; r <= p + 1; ++r) {
            double d = 0.0, al = 0.0;
            if (ja == jb) {
                d = diff(r, b, b - a, al);
            } else {
                d = sum(r, b);
                if (jb - 1 > ja) {
                    const int32_t j = jb - 1;
                    if (ja < jf) {
                        d = d + (sg.GH(r, j) + sg.GL(r, j));
                    } else {
                        al += double(2 * int64_t(j - ja) + 4) * GUARD_REL * std::max(std::fabs(sg.GH(r, j)), std::fabs(sg.GH(r, ja)));
                        d = d + dd_diff(sg.GH(r, j), sg.GL(r, j), sg.GH(r, ja), sg.GL(r, ja));
                    }
                }
                if (a >= f && a < ea) d = d + diff(r, ea, ea - a, al);
            }
            dr[r - 1] = d;
            allow[r - 1] = al;
        }
    }
    void by_segment() const {
        const int32_t ja = a >= f ? sg.id[std::size_t(a)] : sg.id[std::size_t(f)] - 1;
        const int32_t ea = std::min(b, sg.last[std::size_t(ja)]);
        for (int32_t r = 1; r <= p + 1; ++r) {
            double d = 0.0, al = 0.0;
            for (int32_t j = sg.id[std::size_t(b)], e = b; j > ja; e = sg.last[std::size_t(--j)]) d = d + sum(r, e);
            if (a >= f && a < ea) d = d + diff(r, ea, ea - a, al);
            dr[r - 1] = d;
            allow[r - 1] = al;
        }
    }
    // whether every row keeps the bits the guard asks for
    bool kept(const double* x, const double* ref) const {
        const double floor = double(b - a) * GUARD_ABS;
        bool ok = true;
        for (int32_t r = 0; r <= p; ++r) {
            const double term = r == 0 ? dr[0] : std::fabs(x[r - 1] - ref[r]) * dr[0] + std::fabs(dr[r]);
            ok = ok && term >= allow[r] + floor;
        }
        return ok;
    }
};

void fast_subject(int32_t p, Workspace& ws, const Segments& sg, const int32_t* first_of, const OwnTerms& ot,
                  int32_t s, int32_t lo, int32_t hi, Scratch& sc) {
    double* const res = &ws.RESID(1, s);
    for (int32_t m = 0; m < p; ++m) res[m] = 0.0;
    gather(ws, lo, hi, sc);
    const RMat EV = ws.EVSAVE;
    for (const auto& [e, q] : sc.own) own_event(p, res, ws.X.col(q), ws.WEX(2, q), ws, first_of, ot, e);
    sc.diff.resize(2 * (std::size_t(p) + 1));
    for (const Span& sp : sc.spans) {
        if (sp.b <= sp.a) continue;  // no event while at risk
        const int32_t b = sp.b, f = ws.EVB1(b);
        const SpanSums span{ws, sg, p, std::max(sp.a, f - 1), b, f, sc.diff.data(), sc.diff.data() + (p + 1)};
        const double ex = ws.WEX(2, sp.q);
        const double* const x = ws.X.col(sp.q);
        const double* const ref = &EV(1, f);  // ref[m] = the mean of covariate m at the block's first event
        bool ok = false;
        if (sg.whole[std::size_t(f)] || sg.id[std::size_t(span.a >= f ? span.a : f)] == sg.id[std::size_t(b)]) {
            ok = span.single(x, ref);
        } else {
            span.pieces();
            ok = span.kept(x, ref);
        }
        if (!ok && ex != 0.0) {
            span.by_segment();
            if (!span.kept(x, ref)) {
                one_record(p, res, x, ex, &EV(1, 1), EV.ld, span.a + 1, b);
                continue;
            }
        }
        const double* const dr = span.dr;
        const double down = sg.unscale[std::size_t(f)];
        for (int32_t m = 0; m < p; ++m) res[m] = res[m] - ex * (((x[m] - ref[m + 1]) * dr[0] - dr[m + 1]) * down);
    }
}

}  // namespace

void RESIDS(int IMETH, int32_t p, const DataCounts& d, Workspace& ws, int32_t nev, int nthreads,
            const int32_t* first_of) {
    OwnTerms ot;
    if (first_of != nullptr) own_terms(p, ws, nev, first_of, ot);
    if (IMETH == METHOD_FAST) {
        Segments sg;
        running_sums(p, ws, nev, sg);
        each_subject(d, ws, nthreads, [&](int32_t s, int32_t lo, int32_t hi, Scratch& sc) {
            fast_subject(p, ws, sg, first_of, ot, s, lo, hi, sc);
        });
    } else {
        each_subject(d, ws, nthreads, [&](int32_t s, int32_t lo, int32_t hi, Scratch& sc) {
            exact_subject(p, ws, first_of, ot, s, lo, hi, sc);
        });
    }
}

}  // namespace cox
