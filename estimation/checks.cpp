// Model checks at the fitted coefficients: each record's martingale, deviance,
// score, Schoenfeld and dfbeta residuals, and the score test of
// beta_j(t) = beta_j + gamma_j g(t) at gamma = 0 for a transform g of time,
// classical and design-based.
//
// One walk of the ordered list forms, per event time of a block (a "group"),
// the risk set's S0 = sum w exp(eta), its weighted mean XBAR and, for the test,
// its weighted covariance V; the risk-set sums start from 0 at every block.
// The hazard increment of a group is DH = (weighted events) / S0 (Breslow).
// A record is at risk for the groups Gent + 1 .. Gex of its block (the groups
// before its entry and before its exit), so every sum over its risk span is
// the difference of two running sums over groups: sum DH, sum DH (XBAR - C),
// and with the test sum DH G, sum DH G (XBAR - C), with C the mean at the
// block's first group (which keeps the differences small against the sums).
// The running sums restart at each block and are double-double, so that a
// record's short span late in a long block keeps its digits: the cost is
// linear in records plus groups, times p.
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
// C1 = sum (k/d) DH_k and C1X = sum (k/d) DH_k XBAR_k. A group of one event
// has the same numbers under both.
#include "estimation/checks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/parallel.h"
#include "estimation/replic.h"

namespace cox {

namespace {

// exp at or below minus this gives 0 (the fit has stopped on anything that
// overflows before the checks are made)
constexpr double EXP_LIMIT = 709.7827128933839;

// A running sum with its rounding error kept (Knuth's two-sum).
struct DD {
    double hi = 0.0, lo = 0.0;
    void add(double x) {
        const double s = hi + x;
        const double bp = s - hi;
        lo = lo + ((hi - (s - bp)) + (x - bp));
        hi = s;
    }
};

// The sum over the span gent + 1 .. gex of a block whose groups begin after gb.
double span_sum(const std::vector<DD>& P, int32_t gent, int32_t gex, int32_t gb) {
    if (gex <= gb || gex <= gent) return 0.0;
    if (gent <= gb) return P[std::size_t(gex)].hi + P[std::size_t(gex)].lo;
    const DD& a = P[std::size_t(gex)];
    const DD& b = P[std::size_t(gent)];
    return (a.hi - b.hi) + (a.lo - b.lo);
}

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
// with the risk set's sums S1, S2 (upper triangle) at its time and the tied
// events' own E1, E2 (E0 in gr.e0). Breslow's ties, or one event: every event
// of the group sees the whole risk set, so the increment is the events' weight
// over S0 and both means are the risk set's. Efron's: as at the top, with
// XR = sum DH_k XBAR_k / DH, XE and V the averages over k of XBAR_k and of
// S2_k / D_k - XBAR_k XBAR_k'. `test`: V is wanted.
void group_terms(EventGroups& gr, int32_t j, bool efron, bool test, const std::vector<double>& S1,
                 const std::vector<double>& S2, const std::vector<double>& E1, const std::vector<double>& E2) {
    const std::size_t J = std::size_t(j), P = S1.size();
    const double S0 = gr.s0[J];
    gr.dh[J] = gr.wev[J] / S0;
    const int32_t d = gr.nev[J];
    if (!efron || d == 1) return;
    const double dd = double(d), mw = gr.wev[J] / dd, E0 = gr.e0[J];
    double* xr = gr.xr.data() + J * P;
    double* xe = gr.xe.data() + J * P;
    double* c1x = gr.c1x.data() + J * P;
    double* v = test ? gr.v.data() + J * P * P : nullptr;
    std::fill(xr, xr + P, 0.0), std::fill(xe, xe + P, 0.0), std::fill(c1x, c1x + P, 0.0);
    if (test) std::fill(v, v + P * P, 0.0);
    std::vector<double> xk(P);
    double dh = 0.0, c1 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
    for (int32_t k = 0; k < d; ++k) {
        const double tk = double(k) / dd, D = S0 - tk * E0, h = mw / D;
        dh = dh + h;
        c1 = c1 + tk * h;
        a1 = a1 + 1.0 / D;
        a2 = a2 + h / D;
        a3 = a3 + tk * (h / D);
        for (std::size_t l = 0; l < P; ++l) {
            xk[l] = (S1[l] - tk * E1[l]) / D;
            xr[l] = xr[l] + h * xk[l];
            xe[l] = xe[l] + xk[l];
            c1x[l] = c1x[l] + tk * (h * xk[l]);
        }
        if (test)
            for (std::size_t l = 0; l < P; ++l)
                for (std::size_t m = 0; m < P; ++m) {
                    const std::size_t u = std::min(m, l) + std::max(m, l) * P;
                    v[m + l * P] = v[m + l * P] + ((S2[u] - tk * E2[u]) / D - xk[m] * xk[l]);
                }
    }
    for (std::size_t l = 0; l < P; ++l) {
        xr[l] = xr[l] / dh;
        xe[l] = xe[l] / dd;
    }
    if (test)
        for (std::size_t u = 0; u < P * P; ++u) v[u] = v[u] / dd;
    gr.dh[J] = dh;
    gr.c1[J] = c1;
    gr.a1[J] = a1 / dd;
    gr.a2[J] = a2;
    gr.a3[J] = a3;
}

// The transform of time at each group's time, over the fit's records pooled
// across blocks: km 1 - the unweighted Kaplan-Meier estimate just before t,
// rank the average rank of t among every record's stop time, identity t, log
// log t.
void transform_times(int transform, const ModelChecks& c, EventGroups& gr) {
    std::vector<double> starts, stops;
    for (int32_t r = 0; r < c.nrec; ++r) {
        if (!c.FIT[std::size_t(r)]) continue;
        starts.push_back(c.START[std::size_t(r)]);
        stops.push_back(c.STOP[std::size_t(r)]);
    }
    std::sort(starts.begin(), starts.end());
    std::sort(stops.begin(), stops.end());
    auto below = [](const std::vector<double>& v, double t) {
        return int64_t(std::lower_bound(v.begin(), v.end(), t) - v.begin());
    };
    std::vector<double> km_time, km_surv;  // the estimate after each event time
    if (transform == PH_KM) {
        std::vector<std::pair<double, int32_t>> ev;
        for (int32_t j = 1; j <= gr.G; ++j) ev.emplace_back(gr.time[std::size_t(j)], gr.nev[std::size_t(j)]);
        std::sort(ev.begin(), ev.end());
        double s = 1.0;
        for (std::size_t i = 0; i < ev.size();) {
            const double t = ev[i].first;
            int64_t d = 0;
            for (; i < ev.size() && ev[i].first == t; ++i) d += ev[i].second;
            const int64_t n = below(starts, t) - below(stops, t);  // start < t <= stop
            s = s * (1.0 - double(d) / double(n));
            km_time.push_back(t);
            km_surv.push_back(s);
        }
    }
    for (int32_t j = 1; j <= gr.G; ++j) {
        const double t = gr.time[std::size_t(j)];
        double g = t;
        if (transform == PH_KM) {
            const auto i = std::lower_bound(km_time.begin(), km_time.end(), t) - km_time.begin();
            g = 1.0 - (i == 0 ? 1.0 : km_surv[std::size_t(i - 1)]);
        } else if (transform == PH_RANK) {
            const int64_t lt = below(stops, t);
            const int64_t le = int64_t(std::upper_bound(stops.begin(), stops.end(), t) - stops.begin());
            g = double(lt) + double(le - lt + 1) / 2.0;
        } else if (transform == PH_LOG) {
            g = std::log(t);
        }
        gr.g[std::size_t(j)] = g;
    }
}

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
    for (int32_t r = 1; r <= nrec; ++r) {
        W[std::size_t(r - 1)] = weight(r);
        if (!(W[std::size_t(r - 1)] > 0.0)) continue;
        double eta = 0.0;
        for (int32_t k = 1; k <= p; ++k) eta = eta + ws.X(k, r) * ws.BETA(k);
        c.LP[std::size_t(r - 1)] = eta;
        EX[std::size_t(r - 1)] = eta <= -EXP_LIMIT ? 0.0 : std::exp(eta);
    }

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
    std::vector<double> S1(P, 0.0), S2(P * P, 0.0), E1(P, 0.0), E2(efron && test ? P * P : 0, 0.0);
    double S0 = 0.0;
    int32_t cur_block = 0, gb = 0, open = 0;  // open: the group whose events are being seen
    bool any = false;
    auto close = [&]() {
        if (open == 0) return;
        group_terms(gr, open, efron, test, S1, S2, E1, E2);
        open = 0;
    };
    for (int32_t e = 1; e <= d.NENTRY; ++e) {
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
            std::fill(S2.begin(), S2.end(), 0.0);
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
                std::fill(E1.begin(), E1.end(), 0.0);
                std::fill(E2.begin(), E2.end(), 0.0);
                if (test) {
                    const double* xb = gr.xbar.data() + std::size_t(gr.G) * P;
                    for (std::size_t l = 0; l < P; ++l)
                        for (std::size_t k = 0; k < P; ++k)  // S2's upper triangle
                            gr.v.push_back(S2[std::min(k, l) + std::max(k, l) * P] / S0 - xb[k] * xb[l]);
                }
            }
            gr.wev.back() = gr.wev.back() + w;
            ++gr.nev.back();
            if (efron) {  // the tied events' own sums
                const double we = w * EX[ri];
                gr.e0.back() = gr.e0.back() + we;
                for (std::size_t l = 0; l < P; ++l) {
                    const double xl = ws.X(int32_t(l) + 1, r);
                    E1[l] = E1[l] + we * xl;
                    if (test)
                        for (std::size_t k = 0; k <= l; ++k)
                            E2[k + l * P] = E2[k + l * P] + (we * ws.X(int32_t(k) + 1, r)) * xl;
                }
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
        for (std::size_t l = 0; l < P; ++l) {
            const double xl = ws.X(int32_t(l) + 1, r);
            S1[l] = S1[l] + sign * (we * xl);
            if (test)
                for (std::size_t k = 0; k <= l; ++k)
                    S2[k + l * P] = S2[k + l * P] + sign * ((we * ws.X(int32_t(k) + 1, r)) * xl);
        }
    }
    close();
    const std::size_t G1 = std::size_t(gr.G) + 1;

    // the transform, centred at its mean over the event entries
    gr.g.assign(G1, 0.0);
    std::vector<double> gc(G1, 0.0);
    if (test) {
        transform_times(transform, c, gr);
        double sum = 0.0;
        for (int32_t j = 1; j <= gr.G; ++j) sum = sum + double(gr.nev[std::size_t(j)]) * gr.g[std::size_t(j)];
        const double mean = c.NEVFIT > 0 ? sum / double(c.NEVFIT) : 0.0;
        for (int32_t j = 1; j <= gr.G; ++j) gc[std::size_t(j)] = gr.g[std::size_t(j)] - mean;
    }

    // running sums over the groups of each block
    const std::size_t nsum = test ? 2 * (P + 1) : P + 1;
    std::vector<std::vector<DD>> run_sum(nsum, std::vector<DD>(G1));
    for (int32_t j = 1; j <= gr.G; ++j) {
        const std::size_t J = std::size_t(j), F = std::size_t(gr.first[J]);
        const double dh = gr.dh[J];
        const double* xb = gr.xr.data() + J * P;
        const double* c0 = gr.xbar.data() + F * P;
        for (std::size_t q = 0; q < nsum; ++q) {
            DD s = J == F ? DD{} : run_sum[q][J - 1];
            const std::size_t k = q % (P + 1);
            double term = k == 0 ? dh : dh * (xb[k - 1] - c0[k - 1]);
            if (q > P) term = term * gc[J];
            s.add(term);
            run_sum[q][J] = s;
        }
    }

    // the information of (beta, gamma) and the classical score for gamma
    const std::size_t Q = 2 * P;
    std::vector<double> imat(Q * Q, 0.0), ugam(P, 0.0), kmat;  // kmat: I21 I11^-1, p x p
    bool info_ok = true;
    if (test) {
        for (int32_t j = 1; j <= gr.G; ++j) {
            const std::size_t J = std::size_t(j);
            const double a = gr.wev[J], gj = gc[J];
            const double* vj = gr.v.data() + J * P * P;
            for (std::size_t l = 0; l < P; ++l)
                for (std::size_t k = 0; k < P; ++k) {
                    const double vkl = vj[k + l * P];
                    imat[k + l * Q] = imat[k + l * Q] + a * vkl;
                    imat[(k + P) + l * Q] = imat[(k + P) + l * Q] + (a * gj) * vkl;
                    imat[(k + P) + (l + P) * Q] = imat[(k + P) + (l + P) * Q] + (a * gj * gj) * vkl;
                }
        }
        for (std::size_t l = 0; l < P; ++l)
            for (std::size_t k = 0; k < P; ++k) imat[k + (l + P) * Q] = imat[(l + P) + k * Q];
        std::vector<double> i11(P * P);
        for (std::size_t l = 0; l < P; ++l)
            for (std::size_t k = 0; k < P; ++k) i11[k + l * P] = imat[k + l * Q];
        info_ok = invert(p, i11);
        kmat.assign(P * P, 0.0);
        if (info_ok)
            for (std::size_t l = 0; l < P; ++l)
                for (std::size_t k = 0; k < P; ++k) {
                    double s = 0.0;
                    for (std::size_t m = 0; m < P; ++m) s = s + imat[(k + P) + m * Q] * i11[m + l * P];
                    kmat[k + l * P] = s;
                }
    }

    // the records, shared among threads (each record's values are its own);
    // then, in record order, the sums over records
    c.MART.assign(n, 0.0), c.DEV.assign(n, 0.0);
    // the per-record arrays of p values only where they are asked for: their
    // pages are most of the stage's cost on a large file
    const bool all = (keep & CHECK_RESIDUALS) != 0, dfbeta = all || (keep & CHECK_DFBETA) != 0;
    if (all) c.SCORE.assign(n * P, 0.0), c.SCHOEN.assign(n * P, 0.0);
    if (dfbeta) c.DFBETA.assign(n * P, 0.0);
    if (test && all) c.GTIME.assign(n, 0.0), c.SCALED.assign(n * P, 0.0);
    std::vector<double> eff(test ? n * P : 0, 0.0);  // the efficient score residual
    parallel_parts(run.nthreads, nrec, 1024, [&](int64_t lo, int64_t hi, int) {
        std::vector<double> ug(P), u(P), own(P);
        for (int32_t r = int32_t(lo) + 1; r <= int32_t(hi); ++r) {
            const std::size_t ri = std::size_t(r - 1);
            if (!c.FIT[ri]) continue;
            const double w = weight(r), ex = EX[ri];
            const int32_t a0 = gent[ri], a1 = gex[ri], b0 = gbase[ri], dr = c.NEVR[ri];
            const std::size_t J = std::size_t(a1), F = std::size_t(gr.first[J]);
            // Efron: a tied event is at risk at its own time with less weight
            const double c1 = dr > 0 ? gr.c1[J] : 0.0;
            const double A = span_sum(run_sum[0], a0, a1, b0);
            const double M = double(dr) - ex * (A - c1);
            c.MART[ri] = M;
            const double inner = M + (dr > 0 ? double(dr) * std::log(double(dr) - M) : 0.0);
            c.DEV[ri] = (M > 0.0 ? 1.0 : M < 0.0 ? -1.0 : 0.0) * std::sqrt(-2.0 * inner);
            const double* xb = gr.xe.data() + J * P;
            const double* c0 = gr.xbar.data() + F * P;
            const double* cx = gr.c1x.data() + J * P;
            const double Ag = test ? span_sum(run_sum[P + 1], a0, a1, b0) : 0.0;
            for (std::size_t k = 0; k < P; ++k) {
                const double x = ws.X(int32_t(k) + 1, r);
                own[k] = dr > 0 ? double(dr) * (x - xb[k]) : 0.0;
                const double B = span_sum(run_sum[k + 1], a0, a1, b0);
                const double tied = c1 != 0.0 ? ex * (c1 * x - cx[k]) : 0.0;
                u[k] = own[k] - ex * ((x - c0[k]) * A - B);
                if (c1 != 0.0) u[k] = u[k] + tied;
                if (all) {
                    c.SCORE[ri * P + k] = u[k];
                    c.SCHOEN[ri * P + k] = own[k];
                }
                if (test) {
                    const double Bg = span_sum(run_sum[P + 2 + k], a0, a1, b0);
                    ug[k] = (dr > 0 ? gc[J] * own[k] : 0.0) - ex * ((x - c0[k]) * Ag - Bg);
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
            for (std::size_t k = 0; k < P; ++k) {
                double e = ug[k];
                for (std::size_t l = 0; l < P; ++l) e = e - kmat[k + l * P] * u[l];
                eff[ri * P + k] = e;
            }
        }
    });
    // per subject the weighted efficient score and, for a replicate variance,
    // the unweighted one
    const bool reps = test && run.opt.var.replicates();
    std::vector<double> zsub(test ? std::size_t(d.NSUBJ) * P : 0, 0.0);
    std::vector<double> esub(reps ? std::size_t(d.NSUBJ) * P : 0, 0.0);
    if (test)
        for (int32_t r = 1; r <= nrec; ++r) {
            const std::size_t ri = std::size_t(r - 1);
            if (!c.FIT[ri]) continue;
            const double w = weight(r);
            const std::size_t zs = std::size_t(ws.KSUBJ(r) - 1) * P;
            double* z = zsub.data() + zs;
            const std::size_t J = std::size_t(gex[ri]);
            const double gj = gc[J], dr = double(c.NEVR[ri]);
            for (std::size_t k = 0; k < P; ++k) {
                if (dr > 0) ugam[k] = ugam[k] + w * (gj * (dr * (ws.X(int32_t(k) + 1, r) - gr.xe[J * P + k])));
                z[k] = z[k] + w * eff[ri * P + k];
                if (reps) esub[zs + k] = esub[zs + k] + eff[ri * P + k];
            }
        }
    if (!test) return true;

    // the classical test: chi-square of the score for gamma against the
    // inverse of its block of the inverse information (the Schur complement)
    c.CHICL.assign(P + 1, 0.0);
    c.CHIDS.assign(P + 1, 0.0);
    c.DSOK.assign(P + 1, 0);
    c.UEFF.assign(P, 0.0);
    if (!info_ok) return false;
    std::vector<double> i11(P * P), schur(P * P);
    for (std::size_t l = 0; l < P; ++l)
        for (std::size_t k = 0; k < P; ++k) i11[k + l * P] = imat[k + l * Q];
    invert(p, i11);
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
