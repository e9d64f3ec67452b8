// Adjusted survival curves S(t | x) = exp(-H_b(t) exp(x'beta)) by block, with
// the baseline H_b (at covariates 0) of the run's ties (Breslow's, or Efron's
// increments as the model checks form them) and a design-based standard error.
//
// The variance is the linearised one of L(t) = H_b(t) exp(x'beta) = -log S:
// each subject's influence on L(t) is
//   exp(x'beta) sum over the event times g <= t of the block of
//       w (dN(g) - exp(eta) Y(g) DH(g)) / S0(g)                (the increments)
//   + D(t)' a,  D(t) = exp(x'beta) sum DH(g) (x - XR(g)),       (the coefficients)
// (under Efron's ties, at a time of d > 1 tied events, the increments' term is
// w dN A1 - w exp(eta) Y A2 + w exp(eta) dN A3, the derivative of
// DH = sum over k of mean weight / (S0 - (k/d) E0) in the record's weight)
// with a the subject's dfbeta (the classical covariance times its weighted
// score residual), and the variance is that of the influences' PSU totals
// within strata, with replacement, by the linearisation's rules (its finite
// population correction and strata of one PSU; whatever --variance gives the
// coefficients, the curves' errors are linearised). The first term's
// PSU totals do not depend on the profile but through the factor
// exp(x'beta), so one walk of the list forms, at every event time, their
// variance VC(t) and their covariance CA(t) with the PSU totals of the
// dfbetas (whose own covariance is VA); a profile's variance is then
//   exp(2 x'beta) VC(t) + 2 exp(x'beta) D(t)'CA(t) + D(t)'VA D(t).
// The walk keeps each PSU's weighted risk sum and its running increment
// total: time of the order of the list plus PSUs times event times (times p),
// storage of the order of PSUs plus event times times p, never records times
// event times.
#include "estimation/predict.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "input/repdesign.h"

namespace cox {

namespace {

// The PSUs of the design in order, each with its stratum's factors of the
// with-replacement estimator: a variance is, times `scale`, the sum over PSUs
// of b z z' less, per stratum, a (sum z)(sum z)'. The linearisation's rules
// (--fpc, --single-psu): b = (1 - f) n/(n - 1) and a = (1 - f)/(n - 1); a
// stratum sampled whole adds nothing; one of one PSU fails the variance under
// `fail`, adds (1 - f) z z' under `adjust` (its total about 0) and nothing
// otherwise, and under `average` scale is the number of strata over those of
// two PSUs or more.
struct Design {
    std::vector<int32_t> psu_of_subject, first_psu;  // first_psu: per stratum, and one past the last
    std::vector<double> a, b;                        // per stratum
    double scale = 1.0;
    bool ok = true;  // the variance can be formed
};

Design design_of(const Run& run) {
    const Workspace& ws = run.ws;
    Design d;
    d.ok = run.ds.fault.empty();
    d.psu_of_subject.assign(std::size_t(run.d.NSUBJ) + 1, 0);
    int32_t g = 0, s = 0, nok = run.d.NSTRAT;
    for (int32_t h = 1; h <= run.d.NSTRAT; ++h) {
        const int32_t n = ws.NPSUST(h);
        double corr = 1.0, a = 0.0, b = 0.0;
        switch (stratum_rule(run, h, corr)) {
            case STRATUM_PSUS:
                a = corr / double(n - 1);
                b = corr * double(n) / double(n - 1);
                break;
            case STRATUM_FAILS: d.ok = false; break;
            case STRATUM_SINGLE: b = corr; break;
            case STRATUM_AVERAGED: --nok; break;
            default: break;  // sampled whole, or one PSU that adds nothing
        }
        d.first_psu.push_back(g + 1);
        d.a.push_back(a);
        d.b.push_back(b);
        for (int32_t i = 1; i <= n; ++i) {
            ++g;
            for (int32_t v = 1; v <= ws.NSUBPS(g); ++v) d.psu_of_subject[std::size_t(++s)] = g;
        }
    }
    d.first_psu.push_back(g + 1);
    if (nok < run.d.NSTRAT && nok > 0) d.scale = double(run.d.NSTRAT) / double(nok);
    return d;
}

// sum over strata of b sum_i y_i z_i - a (sum_i y_i)(sum_i z_i), for the PSU
// values y(psu) and z(psu)
template <class Y, class Z>
double cross(const Design& d, Y y, Z z) {
    double total = 0.0;
    for (std::size_t h = 0; h + 1 < d.first_psu.size(); ++h) {
        double yz = 0.0, sy = 0.0, sz = 0.0;
        for (int32_t g = d.first_psu[h]; g < d.first_psu[h + 1]; ++g) {
            const double yg = y(g), zg = z(g);
            yz = yz + yg * zg;
            sy = sy + yg;
            sz = sz + zg;
        }
        total = total + (d.b[h] * yz - d.a[h] * sy * sz);
    }
    return total * d.scale;
}

}  // namespace

void CURVES(const Run& run, const ModelChecks& c, std::vector<Curve>& out) {
    const Workspace& ws = run.ws;
    const EventGroups& gr = c.gr;
    const int32_t p = c.p, G = gr.G;
    const std::size_t P = std::size_t(p), G1 = std::size_t(G) + 1;
    const Design des = design_of(run);
    const int32_t npsu = run.d.NPSU;
    auto weight = [&](int32_t r) { return double(ws.KSUBP(r)) * ws.WSUBJ(ws.KSUBJ(r)); };

    // the dfbetas' PSU totals and their covariance
    std::vector<double> A((std::size_t(npsu) + 1) * P, 0.0), VA(P * P, 0.0);
    for (int32_t r = 1; r <= c.nrec; ++r) {
        if (!c.FIT[std::size_t(r - 1)]) continue;
        const std::size_t g = std::size_t(des.psu_of_subject[std::size_t(ws.KSUBJ(r))]);
        for (std::size_t k = 0; k < P; ++k) A[g * P + k] = A[g * P + k] + c.DFBETA[std::size_t(r - 1) * P + k];
    }
    for (std::size_t k = 0; k < P; ++k)
        for (std::size_t l = 0; l < P; ++l)
            VA[k + l * P] = cross(
                des, [&](int32_t g) { return A[std::size_t(g) * P + k]; },
                [&](int32_t g) { return A[std::size_t(g) * P + l]; });

    // the baseline hazard and sum DH XBAR of each block
    std::vector<double> H(G1, 0.0), XH(G1 * P, 0.0);
    for (int32_t j = 1; j <= G; ++j) {
        const std::size_t J = std::size_t(j);
        const bool first = gr.first[J] == j;
        H[J] = (first ? 0.0 : H[J - 1]) + gr.dh[J];
        for (std::size_t k = 0; k < P; ++k)
            XH[J * P + k] = (first ? 0.0 : XH[(J - 1) * P + k]) + gr.dh[J] * gr.xr[J * P + k];
    }

    // the walk: per PSU its risk sum R and running increment total C; at every
    // event time VC and CA
    // (E: the PSU's weighted events at the pending time, T their w exp(eta))
    std::vector<double> R(std::size_t(npsu) + 1, 0.0), C(std::size_t(npsu) + 1, 0.0), E(std::size_t(npsu) + 1, 0.0);
    std::vector<double> T(std::size_t(npsu) + 1, 0.0);
    const bool efron = run.opt.ties == TIES_EFRON;
    std::vector<double> VC(G1, 0.0), CA(G1 * P, 0.0);
    std::vector<int32_t> touched;
    int32_t pending = 0, cur_block = 0;  // pending: the group whose events have been seen, not yet added
    bool any = false;
    auto finish = [&]() {
        if (pending == 0) return;
        const std::size_t J = std::size_t(pending);
        const double dh = gr.dh[J], s0 = gr.s0[J];
        if (efron && gr.nev[J] > 1) {
            const double a1 = gr.a1[J], a2 = gr.a2[J], a3 = gr.a3[J];
            for (std::size_t u = 1; u <= std::size_t(npsu); ++u) C[u] = C[u] + ((E[u] * a1 - R[u] * a2) + T[u] * a3);
        } else {
            for (std::size_t u = 1; u <= std::size_t(npsu); ++u) C[u] = C[u] + (E[u] - R[u] * dh) / s0;
        }
        for (int32_t u : touched) E[std::size_t(u)] = 0.0, T[std::size_t(u)] = 0.0;
        touched.clear();
        auto at_c = [&](int32_t q) { return C[std::size_t(q)]; };
        VC[J] = cross(des, at_c, at_c);
        for (std::size_t k = 0; k < P; ++k)
            CA[J * P + k] = cross(des, at_c, [&](int32_t q) { return A[std::size_t(q) * P + k]; });
        pending = 0;
    };
    for (int32_t e = 1; e <= run.d.NENTRY; ++e) {
        const int32_t r = ws.EREC(e);
        const double w = weight(r);
        if (!(w > 0.0)) continue;
        if (!any || ws.EBLOCK(e) != cur_block) {  // each block's sums from 0
            finish();
            any = true;
            cur_block = ws.EBLOCK(e);
            std::fill(R.begin(), R.end(), 0.0);
            std::fill(C.begin(), C.end(), 0.0);
        }
        const std::size_t u = std::size_t(des.psu_of_subject[std::size_t(ws.KSUBJ(r))]);
        if (ws.ETYPE(e) != 1) {
            finish();
            R[u] = R[u] + (ws.ETYPE(e) == 2 ? -1.0 : 1.0) * (w * c.EX[std::size_t(r - 1)]);
            continue;
        }
        // a record's events are at its stop: in the group before its exit
        if (const int32_t j = c.GEX[std::size_t(r - 1)]; j != pending) {
            finish();
            pending = j;
        }
        if (E[u] == 0.0) touched.push_back(int32_t(u));
        E[u] = E[u] + w;
        T[u] = T[u] + w * c.EX[std::size_t(r - 1)];
    }
    finish();

    // the curves
    const double z = 1.959963984540054;
    const bool se_ok = des.ok;
    for (std::size_t i = 0; i < run.profiles.size(); ++i) {
        const Profile& pr = run.profiles[i];
        if (pr.model != run.IMODEL || pr.x.size() != P) continue;
        double eta = 0.0;
        for (int32_t k = 1; k <= p; ++k) eta = eta + pr.x[std::size_t(k - 1)] * ws.BETA(k);
        const double ex = std::exp(eta);
        for (int32_t j = 1; j <= G;) {
            Curve cv;
            cv.profile = int32_t(i) + 1;
            cv.label = pr.label;
            cv.block = gr.block[std::size_t(j)];
            for (; j <= G && gr.block[std::size_t(j)] == cv.block; ++j) {
                const std::size_t J = std::size_t(j);
                const double L = ex * H[J], S = std::exp(-L);
                double var = ex * ex * VC[J];
                std::vector<double> D(P);
                for (std::size_t k = 0; k < P; ++k) D[k] = ex * (pr.x[k] * H[J] - XH[J * P + k]);
                for (std::size_t k = 0; k < P; ++k) {
                    var = var + 2.0 * ex * D[k] * CA[J * P + k];
                    for (std::size_t l = 0; l < P; ++l) var = var + D[k] * VA[k + l * P] * D[l];
                }
                const double se = se_ok ? std::sqrt(std::max(var, 0.0)) : NAN;  // of log S
                double lo = NAN, hi = NAN;
                if (run.opt.curve_ci == CI_LOG) {
                    lo = S * std::exp(-z * se);
                    hi = std::min(1.0, S * std::exp(z * se));
                } else if (run.opt.curve_ci == CI_PLAIN) {
                    lo = std::max(0.0, S - z * S * se);
                    hi = std::min(1.0, S + z * S * se);
                } else if (L > 0.0) {  // log(-log S) +- z se / L
                    lo = std::exp(-L * std::exp(z * se / L));
                    hi = std::exp(-L * std::exp(-z * se / L));
                }
                cv.time.push_back(gr.time[J]);
                cv.survival.push_back(S);
                cv.std_err.push_back(S * se);
                cv.lower.push_back(se_ok ? lo : NAN);
                cv.upper.push_back(se_ok ? hi : NAN);
            }
            out.push_back(std::move(cv));
        }
    }
}

}  // namespace cox
