// Model checks at the fitted coefficients: each record's martingale, deviance,
// score, Schoenfeld and dfbeta residuals, and the score test of
// beta_j(t) = beta_j + gamma_j g(t) at gamma = 0 for a transform g of time,
// classical and design-based.
//
// One walk of the ordered list forms, per event time of a block (a "group"),
// the risk set's S0 = sum w exp(eta) and its weighted mean XBAR; the risk-set
// sums start from 0 at every block. The hazard increment of a group is DH =
// (weighted events) / S0 (Breslow). A record is at risk for the groups
// Gent + 1 .. Gex of its block (the groups before its entry and before its
// exit), so every sum over its risk span is taken from running sums over
// groups (estimation/spans, as the fast score residuals take theirs): of DH
// and DH (XR - C), with the test of DH G and DH G (XR - C) and of DH G^2, with
// C the mean XR at the block's first group (which keeps the terms small
// against the sums). The sums restart at each block and at each steep fall of
// DH, and a guard forms a record's terms directly where its sums would keep
// too few digits: the cost is linear in records plus groups, times p.
//
// The test's information is that of the risk sets, sum over groups of the
// weighted events times the risk set's covariance, taken by records: with the
// covariates centred at C, a record at risk adds w exp(eta) (x - C)(x - C)'
// times its span's sum of DH (of DH G, DH G^2), and each group takes off its
// weighted events times (XBAR - C)(XBAR - C)'. The records' sums are made in
// parts of fixed records, whatever the number of threads, and added in order.
//
// Ties: every quantity of a group that depends on how its tied events share
// the risk set is formed in `group_terms`: the increment DH, the mean XR with
// which the at-risk terms are formed (DH XR = the sum of the increments times
// their means), the mean XE the events are compared with and the test's V.
// Under Breslow's ties XR = XE = XBAR. Under Efron's the k-th (k = 0..d-1) of
// d tied events sees D_k = S0 - (k/d) E0, with E0 (E1, E2) the tied events'
// own sums of w exp(eta) (times x, x x'), and the events' mean weight
// over D_k is the increment DH_k; the tied events themselves are at risk at
// their own time with the weight 1 - k/d in the k-th: their at-risk sums lose
// C1 = sum (k/d) DH_k and C1X = sum (k/d) DH_k XBAR_k (and their squares
// (k/d) DH_k (x - C)(x - C)' in the information). A group of one event has
// the same numbers under both.
#include "estimation/checks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/parallel.h"
#include "estimation/spans.h"
#include "estimation/replic.h"

namespace cox {

namespace {

// exp at or below minus this gives 0 (the fit has stopped on anything that
// overflows before the checks are made)
constexpr double EXP_LIMIT = 709.7827128933839;

// Invert the n x n matrix a (by columns) in place, Gauss-Jordan with partial
// pivoting. False when a pivot is 0 or below 1e-13 of the largest diagonal
// element (a singular or nearly singular matrix); a is then undefined.
bool invert(int32_t n, std::vector<double>& a) {
    auto A = [&](int32_t i, int32_t j) -> double& { return a[std::size_t(i) + std::size_t(j) * std::size_t(n)]; };
    double scale = 0.0;
    for (int32_t i = 0; i < n; ++i) scale = std::max(scale, std::fabs(A(i, i)));
    std::vector<int32_t> piv(std::size_t(n), 0);
    std::vector<double> inv(std::size_t(n) * std::size_t(n), 0.0);
    auto B = [&](int32_t i, int32_t j) -> double& { return inv[std::size_t(i) + std::size_t(j) * std::size_t(n)]; };
    for (int32_t i = 0; i < n; ++i) B(i, i) = 1.0;
    for (int32_t c = 0; c < n; ++c) {
        int32_t best = c;
        for (int32_t i = c + 1; i < n; ++i)
            if (std::fabs(A(i, c)) > std::fabs(A(best, c))) best = i;
        const double pv = A(best, c);
        if (!(std::fabs(pv) > 1e-13 * scale) || !std::isfinite(pv)) return false;
        if (best != c)
            for (int32_t j = 0; j < n; ++j) {
                std::swap(A(best, j), A(c, j));
                std::swap(B(best, j), B(c, j));
            }
        for (int32_t j = 0; j < n; ++j) {
            A(c, j) = A(c, j) / pv;
            B(c, j) = B(c, j) / pv;
        }
        for (int32_t i = 0; i < n; ++i) {
            if (i == c) continue;
            const double f = A(i, c);
            if (f == 0.0) continue;
            for (int32_t j = 0; j < n; ++j) {
                A(i, j) = A(i, j) - f * A(c, j);
                B(i, j) = B(i, j) - f * B(c, j);
            }
        }
    }
    a.swap(inv);
    return true;
}

// What the tied events of group j share, once all of them have been seen,
// with the risk set's sums S1 at its time and the tied events' own E1 (E0 in
// gr.e0). Breslow's ties, or one event: every event of the group sees the
// whole risk set, so the increment is the events' weight over S0 and both
// means are the risk set's. Efron's: as at the top, with XR = sum DH_k XBAR_k
// / DH and XE the average over k of XBAR_k. `test`: V, the average over k of
// (XBAR_k - C)(XBAR_k - C)' with C the XR of the block's first group, is
// wanted.
void group_terms(EventGroups& gr, int32_t j, bool efron, bool test, const std::vector<double>& S1,
                 const std::vector<double>& E1) {
    const std::size_t J = std::size_t(j), P = S1.size();
    const double S0 = gr.s0[J];
    gr.dh[J] = gr.wev[J] / S0;
    const int32_t d = gr.nev[J];
    const double* const c0 = gr.xr.data() + std::size_t(gr.first[J]) * P;
    // V's part of the k-th of the events with the mean xk
    auto add_v = [&](const double* xk) {
        double* v = gr.v.data() + J * P * P;
        for (std::size_t l = 0; l < P; ++l)
            for (std::size_t m = 0; m < P; ++m) v[m + l * P] = v[m + l * P] + (xk[m] - c0[m]) * (xk[l] - c0[l]);
    };
    if (!efron || d == 1) {
        if (test) add_v(gr.xbar.data() + J * P);
        return;
    }
    const double dd = double(d), mw = gr.wev[J] / dd, E0 = gr.e0[J];
    double* xr = gr.xr.data() + J * P;
    double* xe = gr.xe.data() + J * P;
    double* c1x = gr.c1x.data() + J * P;
    std::fill(xr, xr + P, 0.0), std::fill(xe, xe + P, 0.0), std::fill(c1x, c1x + P, 0.0);
    std::vector<double> xk(P);
    auto mean_k = [&](int32_t k, double& tk, double& D) {
        tk = double(k) / dd;
        D = S0 - tk * E0;
        for (std::size_t l = 0; l < P; ++l) xk[l] = (S1[l] - tk * E1[l]) / D;
    };
    double dh = 0.0, c1 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
    for (int32_t k = 0; k < d; ++k) {
        double tk = 0.0, D = 0.0;
        mean_k(k, tk, D);
        const double h = mw / D;
        dh = dh + h;
        c1 = c1 + tk * h;
        a1 = a1 + 1.0 / D;
        a2 = a2 + h / D;
        a3 = a3 + tk * (h / D);
        for (std::size_t l = 0; l < P; ++l) {
            xr[l] = xr[l] + h * xk[l];
            xe[l] = xe[l] + xk[l];
            c1x[l] = c1x[l] + tk * (h * xk[l]);
        }
    }
    for (std::size_t l = 0; l < P; ++l) {
        xr[l] = xr[l] / dh;
        xe[l] = xe[l] / dd;
    }
    gr.dh[J] = dh;
    gr.c1[J] = c1;
    gr.a1[J] = a1 / dd;
    gr.a2[J] = a2;
    gr.a3[J] = a3;
    if (!test) return;
    // after XR: the block's first group may be this one
    for (int32_t k = 0; k < d; ++k) {
        double tk = 0.0, D = 0.0;
        mean_k(k, tk, D);
        add_v(xk.data());
    }
    double* v = gr.v.data() + J * P * P;
    for (std::size_t u = 0; u < P * P; ++u) v[u] = v[u] / dd;
}

// The distinct event times, with a table over their range by which a time
// is found among them in a step or two wherever they are spread evenly.
struct TimeIndex {
    std::vector<double> T;
    std::vector<std::size_t> first;  // by bucket: the times below its lower edge
    double t0 = 0.0, per = 0.0;      // buckets per unit of time

    explicit TimeIndex(std::vector<double> times) : T(std::move(times)) {
        std::sort(T.begin(), T.end());
        T.erase(std::unique(T.begin(), T.end()), T.end());
        if (T.size() < 2 || !(T.back() > T.front())) return;
        const std::size_t nb = 2 * T.size();
        t0 = T.front();
        per = double(nb) / (T.back() - t0);
        if (!std::isfinite(per)) return;  // a range too narrow for the table: bisection alone
        first.resize(nb + 1);
        for (std::size_t k = 0; k <= nb; ++k)
            first[k] = std::size_t(std::lower_bound(T.begin(), T.end(), t0 + double(k) / per) - T.begin());
    }
    // the number of times below t
    std::size_t below(double t) const {
        std::size_t i = 0;
        if (!first.empty() && t >= t0 && t <= T.back()) {
            const std::size_t k = std::min(std::size_t((t - t0) * per), first.size() - 2);
            i = std::size_t(std::lower_bound(T.begin() + std::ptrdiff_t(first[k]), T.begin() + std::ptrdiff_t(first[k + 1]), t) -
                            T.begin());
            // the edges rounded: a step or two to the right place
            while (i > 0 && T[i - 1] >= t) --i;
            while (i < T.size() && T[i] < t) ++i;
            return i;
        }
        return std::size_t(std::lower_bound(T.begin(), T.end(), t) - T.begin());
    }
    // the number of times at or below t
    std::size_t upto(double t) const {
        std::size_t i = below(t);
        if (i < T.size() && T[i] == t) ++i;
        return i;
    }
};

// The transform of time at each group's time, over the fit's records pooled
// across blocks: km 1 - the unweighted Kaplan-Meier estimate just before t,
// rank the average rank of t among every record's stop time, identity t, log
// log t. The records are counted against the distinct event times (each
// record's times found among them, the counts totalled over the parts of the
// records: whole numbers, the same in any order).
void transform_times(int transform, const ModelChecks& c, int nthreads, EventGroups& gr) {
    const TimeIndex ti(std::vector<double>(gr.time.begin() + 1, gr.time.end()));
    const std::vector<double>& T = ti.T;
    const std::size_t nt = T.size();
    auto index = [&](double t) { return ti.below(t); };
    // per distinct time i: records with start < T[i] (before the prefix sums:
    // with the first such time i), with stop < T[i], with stop <= T[i]
    enum { ENTERED, LEFT_BEFORE, LEFT_BY, NCOUNT };
    std::vector<std::vector<int64_t>> parts(std::size_t(std::max(nthreads, 1)));
    parallel_parts(nthreads, c.nrec, 256, [&](int64_t lo, int64_t hi, int part) {
        std::vector<int64_t>& n = parts[std::size_t(part)];
        n.assign(NCOUNT * (nt + 1), 0);
        for (int64_t r = lo; r < hi; ++r) {
            if (!c.FIT[std::size_t(r)]) continue;
            const double start = c.START[std::size_t(r)], stop = c.STOP[std::size_t(r)];
            const std::size_t before = ti.below(stop);
            ++n[ENTERED * (nt + 1) + ti.upto(start)];
            ++n[LEFT_BEFORE * (nt + 1) + (before < nt && T[before] == stop ? before + 1 : before)];
            ++n[LEFT_BY * (nt + 1) + before];
        }
    });
    std::vector<int64_t> count(NCOUNT * (nt + 1), 0);
    for (const std::vector<int64_t>& n : parts)
        for (std::size_t u = 0; u < n.size(); ++u) count[u] += n[u];
    for (int k = 0; k < NCOUNT; ++k)
        for (std::size_t i = 1; i <= nt; ++i) count[k * (nt + 1) + i] += count[k * (nt + 1) + i - 1];
    auto at = [&](int k, std::size_t i) { return count[std::size_t(k) * (nt + 1) + i]; };
    std::vector<double> km_surv(nt, 1.0);  // the estimate after each distinct time
    if (transform == PH_KM) {
        std::vector<int64_t> d(nt, 0);
        for (int32_t j = 1; j <= gr.G; ++j) d[index(gr.time[std::size_t(j)])] += gr.nev[std::size_t(j)];
        double s = 1.0;
        for (std::size_t i = 0; i < nt; ++i) {
            const int64_t n = at(ENTERED, i) - at(LEFT_BEFORE, i);  // start < t <= stop
            s = s * (1.0 - double(d[i]) / double(n));
            km_surv[i] = s;
        }
    }
    for (int32_t j = 1; j <= gr.G; ++j) {
        const double t = gr.time[std::size_t(j)];
        const std::size_t i = index(t);
        double g = t;
        if (transform == PH_KM) {
            g = 1.0 - (i == 0 ? 1.0 : km_surv[i - 1]);
        } else if (transform == PH_RANK) {
            const int64_t lt = at(LEFT_BEFORE, i), le = at(LEFT_BY, i);
            g = double(lt) + double(le - lt + 1) / 2.0;
        } else if (transform == PH_LOG) {
            g = std::log(t);
        }
        gr.g[std::size_t(j)] = g;
    }
}

// One table of running sums over the groups: per group its weight c (DH,
// DH G or DH G^2) and the p means XR, with the sums over a record's span.
struct GroupTable {
    int32_t p = 0, G = 0;
    std::vector<double> ev, hi, lo;  // (p + 1) x G
    RunningSums rs;

    RMat EV() const { return RMat{const_cast<double*>(ev.data()), p + 1, p + 1, G}; }
    // c of group j: DH times gj
    void fill(int32_t np, const EventGroups& gr, const std::vector<double>& gj) {
        p = np;
        G = gr.G;
        const std::size_t R = std::size_t(p) + 1, P = std::size_t(np);
        ev.assign(R * std::size_t(G), 0.0);
        for (int32_t j = 1; j <= G; ++j) {
            double* col = ev.data() + std::size_t(j - 1) * R;
            col[0] = gr.dh[std::size_t(j)] * gj[std::size_t(j)];
            for (std::size_t k = 0; k < P; ++k) col[k + 1] = gr.xr[std::size_t(j) * P + k];
        }
        hi.assign(ev.size(), 0.0);
        lo.assign(ev.size(), 0.0);
        rs.HI = RMat{hi.data(), p + 1, p + 1, G};
        rs.LO = RMat{lo.data(), p + 1, p + 1, G};
    }
    // For a record of covariates x at risk for the groups a + 1 .. b of the
    // block whose first group is f (a >= f - 1): out[0] = the sum of c over
    // them, out[m] = the sum of c (x_m - XR_m), m = 1..p. `direct_ok`: terms
    // formed directly would not be multiplied by 0. `sc`: 2 (p + 1) doubles.
    void span(int32_t a, int32_t b, int32_t f, const double* x, bool direct_ok, double* sc, double* out) const {
        if (b <= a) {
            std::fill(out, out + p + 1, 0.0);
            return;
        }
        const RMat E = EV();
        const double* const ref = &E(1, f);
        const SpanSums sp{rs, p, a, b, f, sc, sc + (p + 1)};
        if (sp.take(x, ref, direct_ok)) {
            out[0] = sp.dr[0] * rs.unscale[std::size_t(f)];
            sp.terms(x, ref, out + 1);
            return;
        }
        std::fill(out, out + p + 1, 0.0);
        for (int32_t e = a + 1; e <= b; ++e) {
            const double* const v = &E(1, e);
            out[0] = out[0] + v[0];
            for (int32_t m = 1; m <= p; ++m) out[m] = out[m] + v[0] * (x[m - 1] - v[m]);
        }
    }
};

// Records are taken in parts of about this many (each part starting at a
// subject's first record), the same parts for any number of threads.
constexpr int32_t RECORD_PART = 256;

}  // namespace

bool MODEL_CHECKS(const Run& run, int transform, int keep, ModelChecks& c) {
    const Workspace& ws = run.ws;
    const DataCounts& d = run.d;
    const int32_t p = run.m.NBETA, nrec = d.NREC;
    const std::size_t P = std::size_t(p);
    const bool test = transform != PH_OFF;
    c = ModelChecks{};
    c.p = p;
    c.nrec = nrec;
    c.transform = transform;
    const std::size_t n = std::size_t(nrec);
    c.FIT.assign(n, 0);
    c.NEVR.assign(n, 0);
    c.START.assign(n, 0.0);
    c.STOP.assign(n, 0.0);
    c.GENT.assign(n, 0), c.GEX.assign(n, 0), c.GBASE.assign(n, 0);
    std::vector<int32_t>& gent = c.GENT;
    std::vector<int32_t>& gex = c.GEX;
    std::vector<int32_t>& gbase = c.GBASE;
    auto weight = [&](int32_t r) { return double(ws.KSUBP(r)) * ws.WSUBJ(ws.KSUBJ(r)); };
    // each record's linear predictor and its exponential, as the likelihood
    // forms them (a model without covariates has them 0 and 1)
    c.LP.assign(n, 0.0);
    c.EX.assign(n, 0.0);
    std::vector<double>& EX = c.EX;
    std::vector<double> W(n);  // the weights in record order, so that the walk reaches one array
    parallel_parts(run.nthreads, nrec, 1 << 14, [&](int64_t lo, int64_t hi, int) {
        for (int32_t r = int32_t(lo) + 1; r <= int32_t(hi); ++r) {
            W[std::size_t(r - 1)] = weight(r);
            if (!(W[std::size_t(r - 1)] > 0.0)) continue;
            double eta = 0.0;
            for (int32_t k = 1; k <= p; ++k) eta = eta + ws.X(k, r) * ws.BETA(k);
            c.LP[std::size_t(r - 1)] = eta;
            EX[std::size_t(r - 1)] = eta <= -EXP_LIMIT ? 0.0 : std::exp(eta);
        }
    });

    // the walk: the groups and each record's span
    EventGroups& gr = c.gr;
    gr.time.assign(1, 0.0), gr.s0.assign(1, 0.0), gr.wev.assign(1, 0.0);
    gr.block.assign(1, 0), gr.first.assign(1, 0), gr.nev.assign(1, 0);
    gr.xbar.assign(P, 0.0);
    if (test) gr.v.assign(P * P, 0.0);
    const bool efron = run.opt.ties == TIES_EFRON;
    gr.e0.assign(1, 0.0), gr.c1.assign(1, 0.0), gr.a1.assign(1, 0.0), gr.a2.assign(1, 0.0), gr.a3.assign(1, 0.0);
    gr.xr.assign(P, 0.0), gr.xe.assign(P, 0.0), gr.c1x.assign(P, 0.0);
    gr.dh.assign(1, 0.0);
    std::vector<double> S1(P, 0.0), E1(P, 0.0);
    double S0 = 0.0;
    int32_t cur_block = 0, gb = 0, open = 0;  // open: the group whose events are being seen
    bool any = false;
    auto close = [&]() {
        if (open == 0) return;
        group_terms(gr, open, efron, test, S1, E1);
        open = 0;
    };
    // how far ahead of the walk a record's values are fetched: the list
    // reaches the records all over their arrays
    constexpr int32_t AHEAD = 16;
    for (int32_t e = 1; e <= d.NENTRY; ++e) {
        if (e + AHEAD <= d.NENTRY) {
            // and the places its entry or exit will write
            const std::size_t ra = std::size_t(ws.EREC(e + AHEAD) - 1);
            __builtin_prefetch(&W[ra]);
            __builtin_prefetch(&EX[ra]);
            if (ws.ETYPE(e + AHEAD) == 2) {
                __builtin_prefetch(&gex[ra], 1);
                __builtin_prefetch(&c.STOP[ra], 1);
            } else if (ws.ETYPE(e + AHEAD) == 3) {
                __builtin_prefetch(&gent[ra], 1);
                __builtin_prefetch(&gbase[ra], 1);
                __builtin_prefetch(&c.START[ra], 1);
                __builtin_prefetch(&c.FIT[ra], 1);
            }
            if (p > 0) {  // the first and the last of its covariates' lines
                const double* const xa = ws.X.col(int32_t(ra) + 1);
                __builtin_prefetch(xa);
                __builtin_prefetch(xa + (p - 1));
            }
        }
        const int32_t r = ws.EREC(e);
        const double w = W[std::size_t(r - 1)];
        if (!(w > 0.0)) continue;
        const int32_t b = ws.EBLOCK(e), kind = ws.ETYPE(e);
        const double t = ws.ETIME(e);
        if (kind != 1 || !any || b != cur_block || gr.time[std::size_t(gr.G)] != t) close();
        if (!any || b != cur_block) {
            any = true;
            cur_block = b;
            gb = gr.G;
            S0 = 0.0;
            std::fill(S1.begin(), S1.end(), 0.0);
        }
        const std::size_t ri = std::size_t(r - 1);
        if (kind == 1) {
            if (gr.G == gb || gr.time[std::size_t(gr.G)] != t) {
                ++gr.G;
                open = gr.G;
                gr.time.push_back(t), gr.s0.push_back(S0), gr.wev.push_back(0.0);
                gr.block.push_back(b), gr.first.push_back(gb + 1), gr.nev.push_back(0);
                gr.e0.push_back(0.0), gr.c1.push_back(0.0), gr.dh.push_back(0.0);
                gr.a1.push_back(0.0), gr.a2.push_back(0.0), gr.a3.push_back(0.0);
                for (std::size_t k = 0; k < P; ++k) gr.xbar.push_back(S1[k] / S0);
                gr.xr.insert(gr.xr.end(), gr.xbar.end() - std::ptrdiff_t(P), gr.xbar.end());
                gr.xe.insert(gr.xe.end(), gr.xbar.end() - std::ptrdiff_t(P), gr.xbar.end());
                gr.c1x.insert(gr.c1x.end(), P, 0.0);
                if (test) gr.v.insert(gr.v.end(), P * P, 0.0);
                std::fill(E1.begin(), E1.end(), 0.0);
            }
            gr.wev.back() = gr.wev.back() + w;
            ++gr.nev.back();
            if (efron) {  // the tied events' own sums
                const double we = w * EX[ri];
                gr.e0.back() = gr.e0.back() + we;
                for (std::size_t l = 0; l < P; ++l) E1[l] = E1[l] + we * ws.X(int32_t(l) + 1, r);
            }
            ++c.NEVR[ri];
            ++c.NEVFIT;
            continue;
        }
        const double we = w * EX[ri];
        const double sign = kind == 2 ? -1.0 : 1.0;
        if (kind == 2) {
            gex[ri] = gr.G;
            c.STOP[ri] = t;
        } else {
            gent[ri] = gr.G;
            gbase[ri] = gb;
            c.START[ri] = t;
            c.FIT[ri] = 1;
        }
        S0 = S0 + sign * we;
        for (std::size_t l = 0; l < P; ++l) S1[l] = S1[l] + sign * (we * ws.X(int32_t(l) + 1, r));
    }
    close();
    const std::size_t G1 = std::size_t(gr.G) + 1;

    // the transform, centred at its mean over the event entries
    gr.g.assign(G1, 0.0);
    std::vector<double> gc(G1, 0.0), ones(G1, 1.0), gc2(G1, 0.0);
    if (test) {
        transform_times(transform, c, run.nthreads, gr);
        double sum = 0.0;
        for (int32_t j = 1; j <= gr.G; ++j) sum = sum + double(gr.nev[std::size_t(j)]) * gr.g[std::size_t(j)];
        const double mean = c.NEVFIT > 0 ? sum / double(c.NEVFIT) : 0.0;
        for (int32_t j = 1; j <= gr.G; ++j) {
            gc[std::size_t(j)] = gr.g[std::size_t(j)] - mean;
            gc2[std::size_t(j)] = gc[std::size_t(j)] * gc[std::size_t(j)];
        }
    }

    // the running sums over the groups of each block: of DH, and with the
    // test of DH G and DH G^2, over the segments of DH
    GroupTable t1, tg, tgg;
    const IVec FIRST{gr.first.data() + 1, gr.G};
    Segments sg;
    t1.fill(p, gr, ones);
    make_segments(gr.G, t1.EV(), FIRST, sg);
    running_sums(p, gr.G, t1.EV(), FIRST, sg, t1.rs);
    if (test) {
        tg.fill(p, gr, gc);
        running_sums(p, gr.G, tg.EV(), FIRST, sg, tg.rs);
        tgg.fill(0, gr, gc2);
        running_sums(0, gr.G, tgg.EV(), FIRST, sg, tgg.rs);
    }

    // the records, in parts of whole subjects shared among threads (each
    // record's values are its own); each part's sums in record order, the
    // parts' sums then added in order
    c.MART.assign(n, 0.0), c.DEV.assign(n, 0.0);
    // the per-record arrays of p values only where they are asked for: their
    // pages are most of the stage's cost on a large file
    const bool all = (keep & CHECK_RESIDUALS) != 0, dfbeta = all || (keep & CHECK_DFBETA) != 0;
    if (all) c.SCORE.resize(n * P), c.SCHOEN.resize(n * P);
    if (dfbeta) c.DFBETA.resize(n * P);
    if (test && all) c.GTIME.assign(n, 0.0), c.SCALED.resize(n * P);
    const IVec KSUBJ = ws.KSUBJ;
    std::vector<int32_t> part_first{1};  // the parts' first records, then nrec + 1
    for (int32_t r = RECORD_PART + 1; r <= nrec; r += RECORD_PART) {
        int32_t q = std::max(r, part_first.back());
        while (q <= nrec && KSUBJ(q) == KSUBJ(q - 1)) ++q;
        if (q <= nrec && q > part_first.back()) part_first.push_back(q);
    }
    part_first.push_back(nrec + 1);
    const std::size_t nparts = part_first.size() - 1;
    // per part: the information's three p x p blocks (upper triangles) from
    // the records at risk, then the classical score for gamma
    const std::size_t PP = P * P, NS = test ? 3 * PP + P : 0;
    std::vector<double> part_sums(nparts * NS, 0.0);
    // per subject: w times the score residuals and the scores for gamma, and
    // for a replicate variance the same sums unweighted
    const bool reps = test && run.opt.var.replicates();
    std::vector<double> zu(test ? std::size_t(d.NSUBJ) * P : 0, 0.0), zg(zu.size(), 0.0);
    std::vector<double> eu(reps ? zu.size() : 0, 0.0), eg(eu.size(), 0.0);
    parallel_parts(run.nthreads, int64_t(nparts), 1, [&](int64_t plo, int64_t phi, int) {
        std::vector<double> ug(P), u(P), own(P), xc(P), o1(P + 1), og(P + 1), ogg(1), sc(2 * (P + 1));
        for (int64_t part = plo; part < phi; ++part) {
            double* const ps = part_sums.data() + std::size_t(part) * NS;
            for (int32_t r = part_first[std::size_t(part)]; r < part_first[std::size_t(part) + 1]; ++r) {
                const std::size_t ri = std::size_t(r - 1);
                // every element of the arrays of p values set: 0 where not in the fit, or not an event's
                for (RecordValues* v : {&c.SCORE, &c.SCHOEN, &c.DFBETA, &c.SCALED})
                    if (!v->empty()) std::fill_n(v->begin() + std::ptrdiff_t(ri * P), P, 0.0);
                if (!c.FIT[ri]) continue;
                const double w = W[ri], ex = EX[ri];
                const int32_t a1 = gex[ri], b0 = gbase[ri], a0 = std::max(gent[ri], b0), dr = c.NEVR[ri];
                const std::size_t J = std::size_t(a1), F = std::size_t(gr.first[J]);
                const double* const x = ws.X.col(r);
                const bool direct_ok = ex != 0.0;
                t1.span(a0, a1, b0 + 1, x, direct_ok, sc.data(), o1.data());
                // Efron: a tied event is at risk at its own time with less weight
                const double c1 = dr > 0 ? gr.c1[J] : 0.0;
                const double A = o1[0];
                const double M = double(dr) - ex * (A - c1);
                c.MART[ri] = M;
                const double inner = M + (dr > 0 ? double(dr) * std::log(double(dr) - M) : 0.0);
                c.DEV[ri] = (M > 0.0 ? 1.0 : M < 0.0 ? -1.0 : 0.0) * std::sqrt(-2.0 * inner);
                const double* xb = gr.xe.data() + J * P;
                const double* cx = gr.c1x.data() + J * P;
                if (test) {
                    tg.span(a0, a1, b0 + 1, x, direct_ok, sc.data(), og.data());
                    tgg.span(a0, a1, b0 + 1, x, direct_ok, sc.data(), ogg.data());
                }
                for (std::size_t k = 0; k < P; ++k) {
                    own[k] = dr > 0 ? double(dr) * (x[k] - xb[k]) : 0.0;
                    const double tied = c1 != 0.0 ? ex * (c1 * x[k] - cx[k]) : 0.0;
                    u[k] = own[k] - ex * o1[k + 1];
                    if (c1 != 0.0) u[k] = u[k] + tied;
                    if (all) {
                        c.SCORE[ri * P + k] = u[k];
                        c.SCHOEN[ri * P + k] = own[k];
                    }
                    if (test) {
                        ug[k] = (dr > 0 ? gc[J] * own[k] : 0.0) - ex * og[k + 1];
                        if (c1 != 0.0) ug[k] = ug[k] + gc[J] * tied;
                    }
                }
                for (int32_t k = 1; k <= p && dfbeta; ++k) {
                    double sum = 0.0, t = 0.0;
                    for (int32_t l = 1; l <= p; ++l) {
                        sum = sum + ws.COVB(k, l) * u[std::size_t(l - 1)];
                        t = t + ws.COVB(k, l) * own[std::size_t(l - 1)];
                    }
                    c.DFBETA[ri * P + std::size_t(k - 1)] = w * sum;
                    if (test && all && dr > 0)
                        c.SCALED[ri * P + std::size_t(k - 1)] = ws.BETA(k) + double(c.NEVFIT) * (t / double(dr));
                }
                if (!test) continue;
                if (all && dr > 0) c.GTIME[ri] = gr.g[J];
                // the record's part of the information: w exp(eta) (x - C)(x - C)'
                // times its span's sums (less the tied events' share at their time)
                const double we = w * ex;
                const double* const c0 = gr.xr.data() + F * P;
                const double h11 = we * (A - c1), h21 = we * (og[0] - gc[J] * c1),
                             h22 = we * (ogg[0] - gc2[J] * c1);
                for (std::size_t k = 0; k < P; ++k) xc[k] = x[k] - c0[k];
                for (std::size_t l = 0; l < P; ++l)
                    for (std::size_t k = 0; k <= l; ++k) {
                        const double q = xc[k] * xc[l];
                        ps[k + l * P] = ps[k + l * P] + h11 * q;
                        ps[PP + k + l * P] = ps[PP + k + l * P] + h21 * q;
                        ps[2 * PP + k + l * P] = ps[2 * PP + k + l * P] + h22 * q;
                    }
                double* const zs_u = zu.data() + std::size_t(KSUBJ(r) - 1) * P;
                double* const zs_g = zg.data() + std::size_t(KSUBJ(r) - 1) * P;
                for (std::size_t k = 0; k < P; ++k) {
                    if (dr > 0) ps[3 * PP + k] = ps[3 * PP + k] + w * (gc[J] * own[k]);
                    zs_u[k] = zs_u[k] + w * u[k];
                    zs_g[k] = zs_g[k] + w * ug[k];
                }
                if (reps) {
                    double* const es_u = eu.data() + std::size_t(KSUBJ(r) - 1) * P;
                    double* const es_g = eg.data() + std::size_t(KSUBJ(r) - 1) * P;
                    for (std::size_t k = 0; k < P; ++k) {
                        es_u[k] = es_u[k] + u[k];
                        es_g[k] = es_g[k] + ug[k];
                    }
                }
            }
        }
    });
    if (!test) return true;

    // the information of (beta, gamma): the records' parts, less each group's
    // weighted events times its V; and the classical score for gamma
    const std::size_t Q = 2 * P;
    std::vector<double> blocks(3 * PP, 0.0), imat(Q * Q, 0.0), ugam(P, 0.0), kmat;  // kmat: I21 I11^-1, p x p
    for (std::size_t part = 0; part < nparts; ++part) {
        const double* const ps = part_sums.data() + part * NS;
        for (std::size_t u = 0; u < 3 * PP; ++u) blocks[u] = blocks[u] + ps[u];
        for (std::size_t k = 0; k < P; ++k) ugam[k] = ugam[k] + ps[3 * PP + k];
    }
    for (int32_t j = 1; j <= gr.G; ++j) {
        const std::size_t J = std::size_t(j);
        const double a = gr.wev[J], gj = gc[J];
        const double* vj = gr.v.data() + J * PP;
        for (std::size_t l = 0; l < P; ++l)
            for (std::size_t k = 0; k <= l; ++k) {
                const double vkl = vj[k + l * P];
                blocks[k + l * P] = blocks[k + l * P] - a * vkl;
                blocks[PP + k + l * P] = blocks[PP + k + l * P] - (a * gj) * vkl;
                blocks[2 * PP + k + l * P] = blocks[2 * PP + k + l * P] - (a * gj * gj) * vkl;
            }
    }
    for (std::size_t l = 0; l < P; ++l)
        for (std::size_t k = 0; k < P; ++k) {
            const std::size_t u = std::min(k, l) + std::max(k, l) * P;
            imat[k + l * Q] = blocks[u];
            imat[(k + P) + l * Q] = blocks[PP + u];
            imat[k + (l + P) * Q] = blocks[PP + u];
            imat[(k + P) + (l + P) * Q] = blocks[2 * PP + u];
        }
    std::vector<double> i11(P * P);
    for (std::size_t l = 0; l < P; ++l)
        for (std::size_t k = 0; k < P; ++k) i11[k + l * P] = imat[k + l * Q];
    const bool info_ok = invert(p, i11);
    kmat.assign(P * P, 0.0);
    if (info_ok)
        for (std::size_t l = 0; l < P; ++l)
            for (std::size_t k = 0; k < P; ++k) {
                double s = 0.0;
                for (std::size_t m = 0; m < P; ++m) s = s + imat[(k + P) + m * Q] * i11[m + l * P];
                kmat[k + l * P] = s;
            }
    // the efficient score's subject totals: w (score for gamma - I21 I11^-1
    // score), and for a replicate variance the same unweighted
    std::vector<double> zsub(std::size_t(d.NSUBJ) * P, 0.0), esub(eu.size(), 0.0);
    for (std::size_t s = 0; s < std::size_t(d.NSUBJ); ++s)
        for (std::size_t k = 0; k < P; ++k) {
            double e = zg[s * P + k];
            for (std::size_t l = 0; l < P; ++l) e = e - kmat[k + l * P] * zu[s * P + l];
            zsub[s * P + k] = e;
            if (!reps) continue;
            double f = eg[s * P + k];
            for (std::size_t l = 0; l < P; ++l) f = f - kmat[k + l * P] * eu[s * P + l];
            esub[s * P + k] = f;
        }

    // the classical test: chi-square of the score for gamma against the
    // inverse of its block of the inverse information (the Schur complement)
    c.CHICL.assign(P + 1, 0.0);
    c.CHIDS.assign(P + 1, 0.0);
    c.DSOK.assign(P + 1, 0);
    c.UEFF.assign(P, 0.0);
    if (!info_ok) return false;
    std::vector<double> schur(P * P);  // i11 holds I11^-1
    for (std::size_t l = 0; l < P; ++l)
        for (std::size_t k = 0; k < P; ++k) {
            double s = imat[(k + P) + (l + P) * Q];
            for (std::size_t m = 0; m < P; ++m) s = s - kmat[k + m * P] * imat[m + (l + P) * Q];
            schur[k + l * P] = s;
        }
    for (std::size_t k = 0; k < P; ++k) c.CHICL[k] = ugam[k] * ugam[k] / schur[k + k * P];
    bool ok = invert(p, schur);
    if (!ok) return false;
    double glob = 0.0;
    for (std::size_t l = 0; l < P; ++l)
        for (std::size_t k = 0; k < P; ++k) glob = glob + ugam[k] * schur[k + l * P] * ugam[l];
    c.CHICL[P] = glob;

    // the design-based test: the efficient score's subject totals, totalled by
    // PSU within strata as the model's design variance totals its score
    // residuals (fpc and --single-psu included), or under a replicate method
    // the replicate covariance of the same fixed totals at each replicate's
    // weights (nothing is refitted)
    for (std::size_t s = 0; s < std::size_t(d.NSUBJ); ++s)
        for (std::size_t k = 0; k < P; ++k) c.UEFF[k] = c.UEFF[k] + zsub[s * P + k];
    std::vector<double> sig(P * P, 0.0);
    if (!run.ds.fault.empty()) return true;
    if (reps) {
        if (run.ds.lone || run.ds.NREP <= 0) return true;
        replicate_covariance(run, p, esub.data(), c.UEFF.data(), sig.data());
    } else if (!design_covariance(run, p, zsub.data(), sig.data())) {
        return true;
    }
    for (std::size_t k = 0; k < P; ++k) {
        if (sig[k + k * P] > 0.0) {
            c.CHIDS[k] = c.UEFF[k] * c.UEFF[k] / sig[k + k * P];
            c.DSOK[k] = 1;
        }
    }
    if (invert(p, sig)) {
        double x2 = 0.0;
        for (std::size_t l = 0; l < P; ++l)
            for (std::size_t k = 0; k < P; ++k) x2 = x2 + c.UEFF[k] * sig[k + l * P] * c.UEFF[l];
        c.CHIDS[P] = x2;
        c.DSOK[P] = 1;
    }
    return true;
}

}  // namespace cox
