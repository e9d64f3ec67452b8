// Score residuals of the subjects, formed after the likelihood pass.
//
// The residual of subject s is the sum over its own events i of x_i - xbar(t_i),
// minus the sum over all events i of (w_i / S0(t_i)) times the sum over the
// records q of s at risk at t_i of exp(eta_q) (x_q - xbar(t_i)). Record q is at
// risk for the events KENTEV(q) + 1 .. KEXTEV(q) of the pass.
#include "estimation/resid.h"

#include <algorithm>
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
};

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

void exact_subject(int32_t p, Workspace& ws, int32_t s, int32_t lo, int32_t hi, Scratch& sc) {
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
            const double* const x = &ws.X(1, sp.q);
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
                one_record(p, res, &ws.X(1, sp.q), ws.WEX(2, sp.q), ev, ld, e, stop);
            } else {
                for (int32_t f = e; f <= stop; ++f) at_risk(ev + std::ptrdiff_t(f - 1) * ld);
            }
            if (!own_here) break;
            // the own events at this event (one entry of the list each), then its risk-set terms
            const int32_t f = sc.own[next_own].first;
            const double* const w = ev + std::ptrdiff_t(f - 1) * ld;
            while (next_own < sc.own.size() && sc.own[next_own].first == f) {
                const double* const x = &ws.X(1, sc.own[next_own].second);
                for (int32_t m = 0; m < p; ++m) res[m] = res[m] + (x[m] - w[m + 1]);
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

// Running sums over the events 1..e, for e = 1..nev: of w / S0 (row 1) and of
// w / S0 times (mean of covariate m - the mean at the first event of the
// event's block) (row m + 1). The reference mean keeps the terms small where
// the covariate means are large and drift little, so the differences formed
// from the sums keep their digits.
void running_sums(int32_t p, Workspace& ws, int32_t nev) {
    const RMat EV = ws.EVSAVE, HI = ws.EVPHI, LO = ws.EVPLO;
    for (int32_t m = 1; m <= p + 1; ++m) {
        double hi = 0.0, lo = 0.0;
        for (int32_t e = 1; e <= nev; ++e) {
            const double c = EV(1, e);
            const double term = m == 1 ? c : c * (EV(m, e) - EV(m, ws.EVB1(e)));
            dd_add(hi, lo, term);
            HI(m, e) = hi;
            LO(m, e) = lo;
        }
    }
}

void fast_subject(int32_t p, Workspace& ws, int32_t s, int32_t lo, int32_t hi, Scratch& sc) {
    double* const res = &ws.RESID(1, s);
    for (int32_t m = 0; m < p; ++m) res[m] = 0.0;
    gather(ws, lo, hi, sc);
    const RMat EV = ws.EVSAVE, HI = ws.EVPHI, LO = ws.EVPLO;
    for (const auto& [e, q] : sc.own) {
        const double* const x = &ws.X(1, q);
        for (int32_t m = 0; m < p; ++m) res[m] = res[m] + (x[m] - EV(m + 2, e));
    }
    for (const Span& sp : sc.spans) {
        if (sp.b <= sp.a) continue;  // no event while at risk
        const int32_t a = sp.a, b = sp.b, f = ws.EVB1(b);
        auto diff = [&](int32_t row) {
            return a == 0 ? HI(row, b) + LO(row, b) : dd_diff(HI(row, b), LO(row, b), HI(row, a), LO(row, a));
        };
        const double dc = diff(1);
        const double ex = ws.WEX(2, sp.q);
        const double* const x = &ws.X(1, sp.q);
        for (int32_t m = 0; m < p; ++m) res[m] = res[m] - ex * ((x[m] - EV(m + 2, f)) * dc - diff(m + 2));
    }
}

}  // namespace

void RESIDS(int IMETH, int32_t p, const DataCounts& d, Workspace& ws, int32_t nev, int nthreads) {
    if (IMETH == METHOD_FAST) {
        running_sums(p, ws, nev);
        each_subject(d, ws, nthreads, [&](int32_t s, int32_t lo, int32_t hi, Scratch& sc) {
            fast_subject(p, ws, s, lo, hi, sc);
        });
    } else {
        each_subject(d, ws, nthreads, [&](int32_t s, int32_t lo, int32_t hi, Scratch& sc) {
            exact_subject(p, ws, s, lo, hi, sc);
        });
    }
}

}  // namespace cox
