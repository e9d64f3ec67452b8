// The design variance of the variance options. Linearization: each
// stratum's between-PSU covariance of the weighted score residuals' totals
// times its 1 - f_h, with a stratum of one PSU left out, taken about 0 or
// replaced by the other strata's average. Replicates: every replicate a
// Newton-Raphson fit from the full-sample coefficients with the replicate's
// weights, and the covariance of the replicate coefficients,
//     scale * sum over replicates j of rscale_j (b_j - c)(b_j - c)',
// c the replicates' mean (over those with rscale_j > 0) or, with
// --replicate-mse, the full-sample estimate. Under --ties=efron the replicate
// fits take tied events by Efron's approximation, as the full-sample fit.
//
// The replicates are shared among threads; each replicate is fitted by one
// thread alone, every sum of its fit in list order, and the covariance is
// summed in replicate order, so the result does not depend on the number of
// threads.
#include "estimation/replic.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>
#include <thread>

#include "base/parallel.h"
#include "estimation/robvar.h"
#include "estimation/syminv.h"
#include "input/repdesign.h"
#include "text/layout.h"

namespace cox {

namespace {

constexpr double EXP_LIMIT = 709.7827128933839;
// How far ahead of the walk the records' covariates are fetched.
constexpr int32_t AHEAD = 16;

void design_error(Run& run, int32_t& IDSGN, const std::string& what) {
    static const Layout lone(R"~(/, /, 1X, "*** ERROR IN SAMPLE DESIGN ***", /, /, 1X, "ONE OF THE STRATA HAS ONLY ONE PSU.", /, 1X, "ROBUST VARIANCE CANNOT BE CALCULATED.")~");
    static const Layout other(R"~(/, /, 1X, "*** ERROR IN SAMPLE DESIGN ***", /, /, 1X, A, /, 1X, "ROBUST VARIANCE CANNOT BE CALCULATED.")~");
    IDSGN = 1;
    if (what.empty()) lone.write(run.files.print, {});
    else other.write(run.files.print, {std::string_view(what)});
}

void clear(int32_t p, RMat a) {
    for (int32_t i = 1; i <= p; ++i)
        for (int32_t j = 1; j <= p; ++j) a(i, j) = 0.0;
}

// Linearization with the finite population correction and the --single-psu
// mode, as R's svyrecvar forms it.
void linearization(Run& run, int32_t& IDSGN) {
    Workspace& ws = run.ws;
    const int32_t p = run.m.NBETA, NSTRAT = run.d.NSTRAT;
    bool lone = false;
    for (int32_t h = 1; h <= NSTRAT; ++h) lone = lone || ws.NPSUST(h) == 1;
    if (run.ds.fpc_kind == 0 && (run.opt.var.single == PSU_FAIL || !lone)) {  // the documented variance, to the bit
        ROBVAR(p, NSTRAT, ws, run.files.print, IDSGN);
        return;
    }
    const RMat SCOV = ws.SCOV, RESID = ws.RESID;
    clear(p, SCOV);
    clear(p, ws.RCOVB);
    const std::size_t P = std::size_t(p);
    std::vector<double> z(std::size_t(run.d.NSUBJ) * P), cov(P * P);
    for (int32_t s = 1; s <= run.d.NSUBJ; ++s)
        for (int32_t k = 1; k <= p; ++k) z[std::size_t(s - 1) * P + std::size_t(k - 1)] = ws.WSUBJ(s) * RESID(k, s);
    if (!design_covariance(run, p, z.data(), cov.data())) {
        design_error(run, IDSGN, "");
        return;
    }
    for (int32_t i = 1; i <= p; ++i)
        for (int32_t j = 1; j <= p; ++j) SCOV(i, j) = cov[std::size_t(i - 1) + std::size_t(j - 1) * P];
    SANDWICH(p, ws.COVB, SCOV, ws.RCOVB);
}

// What every replicate's pass reads, shared by all of them. The pass walks
// the subpopulation's entries of the event-time list in list order; each
// entry refers to a unit that holds its record's covariates, weight, subject
// and PSU. Where the records' covariates fit in the cache, a unit is a record
// (numbered in record order) and its exponential is formed once per pass;
// otherwise a unit is an entry, so that the walk reads the covariates in
// sequence, and a record's exponential is formed at its first entry and
// taken from there by the others. The two give the same bits.
struct ListRows {
    int32_t p = 0, n = 0, nunit = 0;
    bool by_entry = false, efron = false;
    // per entry: 3 entry, 2 exit, 1 event; under Efron's ties, 4 an event of
    // the same block and time as the event entry before it (a group of tied
    // events is an entry of kind 1 and the entries of kind 4 after it)
    std::vector<int8_t> kind;
    std::vector<int32_t> unit;    // per entry, its unit (records as units)
    std::vector<int32_t> first;   // per entry, the record's first entry (entries as units)
    std::vector<int32_t> subj, psu;
    std::vector<double> w, x;     // per unit; unit u (0-based): x[u p .. u p + p - 1]
};

// Records' covariates above this many bytes make the entries the units.
constexpr std::size_t RECORD_UNITS_BYTES = std::size_t(16) << 20;

ListRows gather(const Run& run, int units) {
    const Workspace& ws = run.ws;
    ListRows L;
    L.p = run.m.NBETA;
    L.efron = run.opt.ties == TIES_EFRON;
    auto add_unit = [&](int32_t r) {
        const int32_t s = ws.KSUBJ(r);
        L.subj.push_back(s);
        L.psu.push_back(run.ds.SUBPSU(s));
        L.w.push_back(ws.WSUBJ(s));
        for (int32_t k = 1; k <= L.p; ++k) L.x.push_back(ws.X(k, r));
        return L.nunit++;
    };
    int64_t nsub = 0;
    for (int32_t r = 1; r <= run.d.NREC; ++r) nsub += ws.KSUBP(r) == 1;
    L.by_entry = units == UNITS_BY_SIZE
                     ? std::size_t(nsub) * std::size_t(std::max(L.p, 1)) * sizeof(double) > RECORD_UNITS_BYTES
                     : units == UNITS_ENTRIES;
    std::vector<int32_t> at(std::size_t(run.d.NREC) + 1, -1);  // per record: its unit, or its first entry
    if (!L.by_entry)
        for (int32_t r = 1; r <= run.d.NREC; ++r)
            if (ws.KSUBP(r) == 1) at[std::size_t(r)] = add_unit(r);
    int32_t prev = 0;  // the last event entry of the subpopulation
    for (int32_t e = 1; e <= run.d.NENTRY; ++e) {
        const int32_t r = ws.EREC(e);
        if (ws.KSUBP(r) != 1) continue;
        const int32_t here = int32_t(L.kind.size());
        int kind = ws.ETYPE(e);
        if (kind == 1 && L.efron) {
            if (prev != 0 && ws.EBLOCK(e) == ws.EBLOCK(prev) && ws.ETIME(e) == ws.ETIME(prev)) kind = 4;
            prev = e;
        }
        L.kind.push_back(int8_t(kind));
        if (L.by_entry) {
            if (at[std::size_t(r)] < 0) at[std::size_t(r)] = here;
            L.first.push_back(at[std::size_t(r)]);
            add_unit(r);
        } else {
            L.unit.push_back(at[std::size_t(r)]);
        }
    }
    L.n = int32_t(L.kind.size());
    return L;
}

// One replicate's storage: its weight and exponential per unit, the
// coefficients, and the score and information (upper triangle, by columns)
// of its last pass.
struct Fit {
    std::vector<double> wsub, wunit, ex, fac, beta, score, info;
};

#define COX_INLINE inline __attribute__((always_inline))

// Column L of S2 (its elements 0..L) and the columns after it, with their
// lengths known when compiling.
template <int P, int L>
COX_INLINE void s2_columns(double* __restrict s2, const double* __restrict t, const double* __restrict x) {
    if constexpr (L < P) {
        double* const col = s2 + L * P;
        const double xl = x[L];
        for (int k = 0; k <= L; ++k) col[k] = col[k] + t[k] * xl;
        s2_columns<P, L + 1>(s2, t, x);
    }
}

// Efron's approximation at a group of d tied events (the events with w > 0
// of one block and one time): the sum of their weights, w exp(eta) (E0) and
// w exp(eta) x (E1), summed in list order, the mean weight, and B = the sum
// over k = 0..d-1 of (k/d) meanwt / (S0 - (k/d) E0), as the full-sample
// likelihood forms them.
struct TieGroup {
    int32_t d = 1, k = 0;
    double sumw = 0.0, E0 = 0.0, meanwt = 0.0, B = 0.0;
};

// Score and information at f.beta, every sum in list order; P > 0 is the
// number of covariates known when compiling. The exponential of a record is
// formed again at each of its entries from the same numbers in the same
// order, so its entry and exit see the same value. With EFRON a group of d >
// 1 tied events takes Efron's terms (the k-th of them sees the risk set less
// k/d of the group's own sums, with the group's mean weight); a time with one
// event takes the same code as without. 0, or 3 on an arithmetic failure.
template <int P, bool BY_ENTRY, bool EFRON>
COX_INLINE int pass_p(const ListRows& L, Fit& f) {
    const int32_t p = P > 0 ? P : L.p;
    constexpr int NP = P > 0 ? P : 1, NT = P > 0 ? P * P : 1;
    double ls1[NP], lt[NP], lxbar[NP], lscore[NP], lbeta[NP], ls2[NT], linfo[NT], le1[NP] = {}, lm1[NP] = {};
    std::vector<double> big;
    if constexpr (P == 0) big.assign(std::size_t(7 * p + 2 * p * p), 0.0);
    double* const __restrict s1 = P > 0 ? ls1 : big.data();
    double* const __restrict t = P > 0 ? lt : big.data() + p;
    double* const __restrict xbar = P > 0 ? lxbar : big.data() + 2 * p;
    double* const __restrict score = P > 0 ? lscore : big.data() + 3 * p;
    double* const __restrict beta = P > 0 ? lbeta : big.data() + 4 * p;
    double* const __restrict s2 = P > 0 ? ls2 : big.data() + 5 * p;
    double* const __restrict info = P > 0 ? linfo : big.data() + 5 * p + p * p;
    double* const __restrict e1 = P > 0 ? le1 : big.data() + 5 * p + 2 * p * p;
    double* const __restrict m1 = P > 0 ? lm1 : big.data() + 6 * p + 2 * p * p;
    TieGroup g;
    for (int32_t k = 0; k < p; ++k) {
        s1[k] = 0.0, score[k] = 0.0, beta[k] = f.beta[std::size_t(k)];
        for (int32_t l = 0; l < p; ++l) s2[k + l * p] = 0.0, info[k + l * p] = 0.0;
    }
    double S0 = 0.0;
    const double* const xs = L.x.data();
    const double* const wunit = f.wunit.data();
    double* const exs = f.ex.data();
    // the exponentials first, each record's once (their sums are independent
    // of each other); with entries as units, the record's other entries take
    // the value of its first
    bool over = false;
    const int32_t* const first = L.first.data();
    for (int32_t u = 0; u < L.nunit; ++u) {
        if (BY_ENTRY && first[u] != u) {
            exs[u] = exs[first[u]];
            continue;
        }
        if (!(wunit[u] > 0.0)) continue;
        const double* const x = xs + std::ptrdiff_t(u) * p;
        double eta = 0.0;
        for (int32_t k = 0; k < p; ++k) eta = eta + x[k] * beta[k];
        over = over || eta > EXP_LIMIT;
        exs[u] = eta <= -EXP_LIMIT ? 0.0 : std::exp(std::min(eta, EXP_LIMIT));
    }
    if (over) return 3;
    const int8_t* const kind = L.kind.data();
    const int32_t* const unit = L.unit.data();
    for (int32_t e = 0; e < L.n; ++e) {
        if (!BY_ENTRY && e + AHEAD < L.n) __builtin_prefetch(xs + std::ptrdiff_t(unit[e + AHEAD]) * p);
        if constexpr (EFRON) {
            if (kind[e] == 1) {  // a group's first entry: its sums, from the entries of kind 4 after it
                g = TieGroup{};
                g.d = 0;
                for (int32_t k = 0; k < p; ++k) e1[k] = 0.0;
                for (int32_t q = e; q < L.n && (q == e || kind[q] == 4); ++q) {
                    const int32_t v = BY_ENTRY ? q : unit[q];
                    const double wv = wunit[v];
                    if (!(wv > 0.0)) continue;
                    const double h = wv * exs[v];
                    const double* const xv = xs + std::ptrdiff_t(v) * p;
                    ++g.d;
                    g.sumw = g.sumw + wv;
                    g.E0 = g.E0 + h;
                    for (int32_t k = 0; k < p; ++k) e1[k] = e1[k] + h * xv[k];
                }
                if (g.d > 1) {
                    const double dd = double(g.d);
                    g.meanwt = g.sumw / dd;
                    for (int32_t k = 1; k < g.d; ++k) {
                        const double tk = double(k) / dd;
                        g.B = g.B + tk * (g.meanwt / (S0 - tk * g.E0));
                    }
                }
            }
        }
        const int32_t u = BY_ENTRY ? e : unit[e];
        const double w = wunit[u];
        if (!(w > 0.0)) continue;
        const double ex = exs[u];
        const double* const x = xs + std::ptrdiff_t(u) * p;
        if (EFRON ? kind[e] == 2 || kind[e] == 3 : kind[e] != 1) {
            const double h = w * ex;
            const double hs = kind[e] == 3 ? h : -h;
            S0 = S0 + hs;
            for (int32_t k = 0; k < p; ++k) {
                t[k] = hs * x[k];
                s1[k] = s1[k] + t[k];
            }
            if constexpr (P > 0) {
                s2_columns<P, 0>(s2, t, x);
            } else {
                for (int32_t l = 0; l < p; ++l) {
                    double* const col = s2 + l * p;
                    const double xl = x[l];
                    for (int32_t k = 0; k <= l; ++k) col[k] = col[k] + t[k] * xl;
                }
            }
            continue;
        }
        if (EFRON && g.d > 1) {
            // the k-th of the group's events: D = S0 - (k/d) E0, M = S1 - (k/d) E1;
            //   score += w x - meanwt M / D,
            //   information += (meanwt / D) (S2 - M M' / D) - B w exp(eta) x x'
            const double tk = double(g.k++) / double(g.d);
            const double D = S0 - tk * g.E0;
            const double ratio = ex / D;
            if (!(ratio > 0.0) || !(D > 0.0)) return 3;
            const double c = g.meanwt / D;
            for (int32_t j = 0; j < p; ++j) {
                m1[j] = s1[j] - tk * e1[j];
                xbar[j] = m1[j] / D;
            }
            const double hb = -(g.B * (w * ex));
            for (int32_t j = 0; j < p; ++j) t[j] = hb * x[j];
            for (int32_t l = 0; l < p; ++l) {
                double* const col = info + l * p;
                const double* const s2col = s2 + l * p;
                const double ml = m1[l], xl = x[l];
                for (int32_t j = 0; j <= l; ++j) col[j] = col[j] + (s2col[j] - xbar[j] * ml) * c + t[j] * xl;
            }
            for (int32_t j = 0; j < p; ++j) score[j] = score[j] + (w * x[j] - g.meanwt * xbar[j]);
            continue;
        }
        const double ratio = ex / S0;
        if (!(ratio > 0.0)) return 3;
        const double c = w / S0;
        for (int32_t j = 0; j < p; ++j) xbar[j] = s1[j] / S0;
        for (int32_t l = 0; l < p; ++l) {
            double* const col = info + l * p;
            const double* const s2col = s2 + l * p;
            const double s1l = s1[l];
            for (int32_t j = 0; j <= l; ++j) col[j] = col[j] + (s2col[j] - xbar[j] * s1l) * c;
        }
        for (int32_t j = 0; j < p; ++j) score[j] = score[j] + (x[j] - xbar[j]) * w;
    }
    for (int32_t k = 0; k < p; ++k) {
        f.score[std::size_t(k)] = score[k];
        for (int32_t l = 0; l < p; ++l) f.info[std::size_t(k + l * p)] = info[k + l * p];
    }
    return 0;
}

constexpr int MAXP = 16;
template <int P, bool EFRON>
COX_INLINE int pass_for(const ListRows& L, Fit& f) {
    if constexpr (P > MAXP) {
        return L.by_entry ? pass_p<0, true, EFRON>(L, f) : pass_p<0, false, EFRON>(L, f);
    } else {
        if (L.p == P) return L.by_entry ? pass_p<P, true, EFRON>(L, f) : pass_p<P, false, EFRON>(L, f);
        return pass_for<P + 1, EFRON>(L, f);
    }
}

// The same code for the machine's wider vectors where it has them: every
// element is formed by the same operations, so the bits are the same. Each
// kind of ties is a function of its own (one function of both would take
// the compiler several times as long).
__attribute__((target("avx2"), noinline)) int pass_avx2_breslow(const ListRows& L, Fit& f) {
    return pass_for<1, false>(L, f);
}
__attribute__((target("avx2"), noinline)) int pass_avx2_efron(const ListRows& L, Fit& f) {
    return pass_for<1, true>(L, f);
}
__attribute__((noinline)) int pass_base_breslow(const ListRows& L, Fit& f) { return pass_for<1, false>(L, f); }
__attribute__((noinline)) int pass_base_efron(const ListRows& L, Fit& f) { return pass_for<1, true>(L, f); }
int pass(const ListRows& L, Fit& f) {
    if (__builtin_cpu_supports("avx2")) return L.efron ? pass_avx2_efron(L, f) : pass_avx2_breslow(L, f);
    return L.efron ? pass_base_efron(L, f) : pass_base_breslow(L, f);
}

// Newton-Raphson from the full-sample coefficients, as the model's fit
// iterates: 0 converged, 1 not converged, 2 singular information, 3 an
// arithmetic failure.
int fit_replicate(const Run& run, const ListRows& L, Fit& f) {
    const int32_t p = L.p;
    for (int32_t k = 0; k < p; ++k) f.beta[std::size_t(k)] = run.ws.BETA(k + 1);
    for (int32_t iter = 1; iter <= std::max(run.m.MAXITR, 1); ++iter) {
        if (pass(L, f) != 0) return 3;
        for (int32_t l = 0; l < p; ++l)
            for (int32_t k = 0; k < l; ++k) f.info[std::size_t(l + k * p)] = f.info[std::size_t(k + l * p)];
        double logdet = 0.0;
        int32_t ising = 0;
        const RMat A(f.info.data(), p, p, p);
        SYMINV(p, A, A, logdet, ising);
        if (ising == 1) return 2;
        double D = 0.0;
        for (int32_t i = 1; i <= p; ++i) {
            double step = 0.0;
            for (int32_t j = 1; j <= p; ++j) step = step + A(i, j) * f.score[std::size_t(j - 1)];
            f.beta[std::size_t(i - 1)] += step;
            D = std::max({D, std::fabs(step), std::fabs(f.score[std::size_t(i - 1)])});
        }
        if (!(D > run.m.EPSLON)) return 0;
    }
    return 1;
}

// Replicate j's weight of every unit.
void unit_weights(const Run& run, const ListRows& L, int32_t j, Fit& f) {
    if (run.ds.built) {
        for (int32_t g = 1; g <= run.d.NPSU; ++g) f.fac[std::size_t(g)] = replicate_factor(run, j, g);
        for (int32_t u = 0; u < L.nunit; ++u)
            f.wunit[std::size_t(u)] = L.w[std::size_t(u)] * f.fac[std::size_t(L.psu[std::size_t(u)])];
        return;
    }
    replicate_weights(run, j, f.wsub.data());
    for (int32_t u = 0; u < L.nunit; ++u) f.wunit[std::size_t(u)] = f.wsub[std::size_t(L.subj[std::size_t(u)])];
}

void replicates(Run& run, int32_t& IDSGN, int units) {
    DesignStore& ds = run.ds;
    Workspace& ws = run.ws;
    const int32_t p = run.m.NBETA, R = ds.NREP;
    const ListRows L = gather(run, units);
    std::vector<double> betas(std::size_t(R) * std::size_t(p));
    std::vector<int> status(std::size_t(R), 0);
    std::atomic<int32_t> next{0};
    auto worker = [&] {
        Fit f;
        f.wsub.assign(std::size_t(run.d.NSUBJ) + 1, 0.0);
        f.fac.assign(std::size_t(run.d.NPSU) + 1, 0.0);
        f.wunit.assign(std::size_t(L.nunit), 0.0);
        f.ex.assign(std::size_t(L.nunit), 0.0);
        f.beta.assign(std::size_t(p), 0.0);
        f.score.assign(std::size_t(p), 0.0);
        f.info.assign(std::size_t(p) * std::size_t(p), 0.0);
        for (int32_t j; (j = next.fetch_add(1)) < R;) {
            unit_weights(run, L, j + 1, f);
            status[std::size_t(j)] = fit_replicate(run, L, f);
            std::copy(f.beta.begin(), f.beta.end(), betas.begin() + std::ptrdiff_t(j) * p);
        }
    };
    const int nthreads = std::max(1, std::min(run.nthreads, int(R)));
    std::vector<std::thread> pool;
    for (int t = 1; t < nthreads; ++t) {
        try {
            pool.emplace_back(worker);
        } catch (const std::system_error&) {
            break;  // the caller's thread takes what is left
        }
    }
    worker();
    for (auto& th : pool) th.join();

    ds.failed.clear();
    for (int32_t j = 0; j < R; ++j)
        if (status[std::size_t(j)] != 0) ds.failed.push_back(j + 1);
    if (!ds.failed.empty() && !run.opt.var.drop_failed) {
        design_error(run, IDSGN,
                     "the fits of " + std::to_string(ds.failed.size()) + " of the " + std::to_string(R) +
                         " replicates failed (not converged, a singular information or an arithmetic failure)");
        return;
    }
    // the centre: the full-sample estimate, or the mean of the replicates with a positive coefficient
    std::vector<double> centre(std::size_t(p), 0.0);
    if (run.opt.var.mse) {
        for (int32_t k = 0; k < p; ++k) centre[std::size_t(k)] = ws.BETA(k + 1);
    } else {
        int32_t n = 0;
        for (int32_t j = 0; j < R; ++j) {
            if (status[std::size_t(j)] != 0 || !(ds.rscales[std::size_t(j)] > 0.0)) continue;
            ++n;
            for (int32_t k = 0; k < p; ++k) centre[std::size_t(k)] += betas[std::size_t(j * p + k)];
        }
        for (int32_t k = 0; k < p; ++k) centre[std::size_t(k)] /= double(std::max(n, 1));
    }
    const RMat V = ws.RCOVB;
    for (int32_t j = 0; j < R; ++j) {
        if (status[std::size_t(j)] != 0) continue;
        const double c = ds.rscales[std::size_t(j)];
        for (int32_t a = 1; a <= p; ++a)
            for (int32_t b = 1; b <= p; ++b)
                V(a, b) += c * (betas[std::size_t(j * p + a - 1)] - centre[std::size_t(a - 1)]) *
                           (betas[std::size_t(j * p + b - 1)] - centre[std::size_t(b - 1)]);
    }
    for (int32_t a = 1; a <= p; ++a)
        for (int32_t b = 1; b <= p; ++b) V(a, b) = V(a, b) * ds.scale;
}

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

}  // namespace

bool design_covariance(const Run& run, int32_t p, const double* z, double* cov) {
    const Workspace& ws = run.ws;
    const int32_t NSTRAT = run.d.NSTRAT;
    const int mode = run.opt.var.single;
    const std::size_t P = std::size_t(p);
    std::fill(cov, cov + P * P, 0.0);
    auto C = [&](std::size_t i, std::size_t j) -> double& { return cov[i + j * P]; };
    bool lone = false;
    for (int32_t h = 1; h <= NSTRAT; ++h) lone = lone || ws.NPSUST(h) == 1;
    int32_t g = 0, s = 0;
    if (run.ds.fpc_kind == 0 && (mode == PSU_FAIL || !lone)) {
        if (lone) return false;
        // ROBVAR's one pass: n/(n - 1) times the PSU totals' outer products,
        // less 1/(n - 1) times the stratum total's
        std::vector<double> zs(P), zp(P);
        for (int32_t h = 1; h <= NSTRAT; ++h) {
            const int32_t n = ws.NPSUST(h);
            const double a = 1.0 / double(n - 1), b = double(n) * a;
            std::fill(zs.begin(), zs.end(), 0.0);
            for (int32_t u = 1; u <= n; ++u) {
                ++g;
                std::fill(zp.begin(), zp.end(), 0.0);
                for (int32_t v = 1; v <= ws.NSUBPS(g); ++v) {
                    const double* zz = z + std::size_t(s++) * P;
                    for (std::size_t k = 0; k < P; ++k) {
                        zp[k] = zp[k] + zz[k];
                        zs[k] = zs[k] + zz[k];
                    }
                }
                for (std::size_t j = 0; j < P; ++j)
                    for (std::size_t i = 0; i < P; ++i) C(i, j) = C(i, j) + (b * zp[i]) * zp[j];
            }
            for (std::size_t j = 0; j < P; ++j)
                for (std::size_t i = 0; i < P; ++i) C(i, j) = C(i, j) - (a * zs[i]) * zs[j];
        }
        return true;
    }
    double corr = 1.0;
    for (int32_t h = 1; h <= NSTRAT; ++h)
        if (stratum_rule(run, h, corr) == STRATUM_FAILS) return false;
    std::vector<double> t;  // the stratum's PSU totals, PSU by PSU
    int32_t nok = NSTRAT;
    for (int32_t h = 1; h <= NSTRAT; ++h) {
        const int32_t n = ws.NPSUST(h);
        t.assign(std::size_t(n) * P, 0.0);
        for (int32_t u = 0; u < n; ++u) {
            ++g;
            for (int32_t v = 1; v <= ws.NSUBPS(g); ++v) {
                const double* zz = z + std::size_t(s++) * P;
                for (std::size_t k = 0; k < P; ++k) t[std::size_t(u) * P + k] += zz[k];
            }
        }
        const StratumRule rule = stratum_rule(run, h, corr);
        if (rule == STRATUM_AVERAGED) --nok;
        if (rule != STRATUM_PSUS && rule != STRATUM_SINGLE) continue;  // nothing from it
        if (rule == STRATUM_PSUS) {
            for (std::size_t k = 0; k < P; ++k) {
                double mean = 0.0;
                for (int32_t u = 0; u < n; ++u) mean += t[std::size_t(u) * P + k];
                mean /= double(n);
                for (int32_t u = 0; u < n; ++u) t[std::size_t(u) * P + k] -= mean;
            }
        }
        const double c = n > 1 ? corr * double(n) / double(n - 1) : corr;
        for (int32_t u = 0; u < n; ++u)
            for (std::size_t i = 0; i < P; ++i)
                for (std::size_t j = 0; j < P; ++j) C(i, j) += c * t[std::size_t(u) * P + i] * t[std::size_t(u) * P + j];
    }
    if (nok < NSTRAT && nok > 0)
        for (std::size_t u = 0; u < P * P; ++u) cov[u] = cov[u] * double(NSTRAT) / double(nok);
    return true;
}

void replicate_covariance(const Run& run, int32_t p, const double* e, const double* full, double* cov) {
    const DesignStore& ds = run.ds;
    const int32_t R = ds.NREP, nsubj = run.d.NSUBJ;
    const std::size_t P = std::size_t(p);
    std::fill(cov, cov + P * P, 0.0);
    // each replicate's total by one thread: replicates built from the design
    // weight whole PSUs, so theirs are their factors times the PSUs' weighted
    // totals; supplied ones go subject by subject
    const int32_t npsu = run.d.NPSU;
    std::vector<double> zpsu(ds.built ? (std::size_t(npsu) + 1) * P : 0, 0.0);
    if (ds.built)
        for (int32_t s = 1; s <= nsubj; ++s)
            for (std::size_t k = 0; k < P; ++k)
                zpsu[std::size_t(ds.SUBPSU(s)) * P + k] += run.ws.WSUBJ(s) * e[std::size_t(s - 1) * P + k];
    std::vector<double> tot(std::size_t(std::max(R, 0)) * P, 0.0);
    parallel_parts(run.nthreads, R, 1, [&](int64_t lo, int64_t hi, int) {
        std::vector<double> w(ds.built ? 0 : std::size_t(nsubj) + 1);
        for (int64_t j = lo; j < hi; ++j) {
            double* t = tot.data() + std::size_t(j) * P;
            if (ds.built) {
                for (int32_t g = 1; g <= npsu; ++g) {
                    const double f = replicate_factor(run, int32_t(j) + 1, g);
                    for (std::size_t k = 0; k < P; ++k) t[k] = t[k] + f * zpsu[std::size_t(g) * P + k];
                }
                continue;
            }
            replicate_weights(run, int32_t(j) + 1, w.data());
            for (int32_t s = 1; s <= nsubj; ++s)
                for (std::size_t k = 0; k < P; ++k) t[k] = t[k] + w[std::size_t(s)] * e[std::size_t(s - 1) * P + k];
        }
    });
    std::vector<double> centre(P, 0.0);
    if (run.opt.var.mse) {
        std::copy(full, full + P, centre.begin());
    } else {
        int32_t n = 0;
        for (int32_t j = 0; j < R; ++j) {
            if (!(ds.rscales[std::size_t(j)] > 0.0)) continue;
            ++n;
            for (std::size_t k = 0; k < P; ++k) centre[k] += tot[std::size_t(j) * P + k];
        }
        for (std::size_t k = 0; k < P; ++k) centre[k] /= double(std::max(n, 1));
    }
    for (int32_t j = 0; j < R; ++j) {
        const double c = ds.rscales[std::size_t(j)];
        const double* t = tot.data() + std::size_t(j) * P;
        for (std::size_t b = 0; b < P; ++b)
            for (std::size_t a = 0; a < P; ++a) cov[a + b * P] += c * (t[a] - centre[a]) * (t[b] - centre[b]);
    }
    for (std::size_t u = 0; u < P * P; ++u) cov[u] = cov[u] * ds.scale;
}

void DESVAR(Run& run, int32_t& IDSGN, int units) {
    const int32_t p = run.m.NBETA;
    IDSGN = 0;
    run.ds.failed.clear();
    clear(p, run.ws.SCOV);
    clear(p, run.ws.RCOVB);
    if (!run.ds.fault.empty()) return design_error(run, IDSGN, run.ds.fault);
    if (run.ds.lone) return design_error(run, IDSGN, "");
    if (run.opt.var.replicates()) replicates(run, IDSGN, units);
    else linearization(run, IDSGN);
}

VarianceEcho variance_echo(const Run& run) {
    const VarianceOptions& v = run.opt.var;
    const DesignStore& ds = run.ds;
    VarianceEcho e;
    e.shown = v.any;
    if (!e.shown) return e;
    static const char* const single[] = {"fail", "certainty", "remove", "adjust", "average"};
    e.single_psu = single[v.single];
    e.fpc = ds.fpc_kind == 1 ? "counts" : ds.fpc_kind == 2 ? "fractions" : "";
    if (!v.replicates()) {
        e.method = "linearization";
        return e;
    }
    e.method = ds.type;
    e.source = ds.built ? "design" : "supplied";
    e.replicates = ds.NREP;
    e.scale = ds.scale;
    e.mse = v.mse;
    e.rho = v.method == VAR_FAY ? v.rho : 0.0;
    e.failed = ds.failed;
    e.dropped = v.drop_failed && !ds.failed.empty();
    return e;
}

std::string variance_note(const VarianceEcho& e) {
    std::string s = "variance " + e.method;
    if (e.method == "linearization") {
        if (!e.fpc.empty()) s += ", finite population correction from " + e.fpc;
        return s + ", a stratum of one PSU: " + e.single_psu;
    }
    s += " (" + std::string(e.source == "design" ? "built from the design" : "supplied") + "), " +
         std::to_string(e.replicates) + " replicates, scale " + number(e.scale);
    if (e.rho > 0.0) s += ", rho " + number(e.rho);
    s += e.mse ? ", centred at the full-sample estimate" : ", centred at the replicates' mean";
    if (!e.fpc.empty()) s += ", finite population correction from " + e.fpc;
    if (!e.failed.empty()) {
        s += "; replicate";
        s += e.failed.size() == 1 ? " " : "s ";
        for (std::size_t i = 0; i < e.failed.size(); ++i) s += (i ? ", " : "") + std::to_string(e.failed[i]);
        s += e.dropped ? " failed and were left out" : " failed: no robust variance";
    }
    return s;
}

}  // namespace cox
