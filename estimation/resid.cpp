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
#include "estimation/spans.h"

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

void fast_subject(int32_t p, Workspace& ws, const RunningSums& rs, const int32_t* first_of, const OwnTerms& ot,
                  int32_t s, int32_t lo, int32_t hi, Scratch& sc) {
    double* const res = &ws.RESID(1, s);
    for (int32_t m = 0; m < p; ++m) res[m] = 0.0;
    gather(ws, lo, hi, sc);
    const RMat EV = ws.EVSAVE;
    for (const auto& [e, q] : sc.own) own_event(p, res, ws.X.col(q), ws.WEX(2, q), ws, first_of, ot, e);
    sc.diff.resize(3 * (std::size_t(p) + 1));
    for (const Span& sp : sc.spans) {
        if (sp.b <= sp.a) continue;  // no event while at risk
        const int32_t b = sp.b, f = ws.EVB1(b);
        const SpanSums span{rs, p, std::max(sp.a, f - 1), b, f, sc.diff.data(), sc.diff.data() + (p + 1)};
        const double ex = ws.WEX(2, sp.q);
        const double* const x = ws.X.col(sp.q);
        const double* const ref = &EV(1, f);  // ref[m] = the mean of covariate m at the block's first event
        if (!span.take(x, ref, ex != 0.0)) {
            one_record(p, res, x, ex, &EV(1, 1), EV.ld, span.a + 1, b);
            continue;
        }
        double* const t = sc.diff.data() + 2 * (p + 1);
        span.terms(x, ref, t);
        for (int32_t m = 0; m < p; ++m) res[m] = res[m] - ex * t[m];
    }
}

}  // namespace

void RESIDS(int IMETH, int32_t p, const DataCounts& d, Workspace& ws, int32_t nev, int nthreads,
            const int32_t* first_of) {
    OwnTerms ot;
    if (first_of != nullptr) own_terms(p, ws, nev, first_of, ot);
    if (IMETH == METHOD_FAST) {
        Segments sg;
        make_segments(nev, ws.EVSAVE, ws.EVB1, sg);
        RunningSums rs;
        rs.HI = ws.EVPHI;
        rs.LO = ws.EVPLO;
        running_sums(p, nev, ws.EVSAVE, ws.EVB1, sg, rs);
        each_subject(d, ws, nthreads, [&](int32_t s, int32_t lo, int32_t hi, Scratch& sc) {
            fast_subject(p, ws, rs, first_of, ot, s, lo, hi, sc);
        });
    } else {
        each_subject(d, ws, nthreads, [&](int32_t s, int32_t lo, int32_t hi, Scratch& sc) {
            exact_subject(p, ws, first_of, ot, s, lo, hi, sc);
        });
    }
}

}  // namespace cox
