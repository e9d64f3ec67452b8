/*
 * Prepares design-based variance estimation: finite population corrections, replicate weights and
 * their degrees of freedom, held in run.ds. design_start clears the findings of an earlier load,
 * design_record gathers stratum and subject values while records are read, and design_loaded, once
 * the counts are complete, checks them and builds the replicates or takes the supplied ones. After
 * that the correction, the stratum rule and the weights of a replicate can be asked for. A problem
 * in the data does not stop the work here: its text is left in ds.fault, and the degrees of
 * freedom are then not computed.
 */
#include "input/repdesign.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace cox {

namespace {

// Gives up to ten significant digits without trailing zeros, so 12.5 stays 12.5 where
// std::to_string would give 12.500000.
std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

// Only the first fault is kept, so callers may carry on and report again without replacing the
// earliest cause.
void fault(Run& run, const std::string& what) {
    if (run.ds.fault.empty()) run.ds.fault = what;
}

bool is_prime(int32_t q) {
    if (q < 2) return false;
    for (int32_t d = 2; d * d <= q; ++d)
        if (q % d == 0) return false;
    return true;
}

// Legendre symbol of a modulo the prime q: 0, 1 or -1.
int legendre(int32_t a, int32_t q) {
    // Brings a into 0 .. q-1, as % keeps the sign of a negative number and paley_core passes j -
    // i: -1 modulo 7 becomes 6.
    a = ((a % q) + q) % q;
    if (a == 0) return 0;
    // a gives 1 when some x has a as its square modulo q. For q = 7 the squares are 1, 2 and 4, so
    // 6 gives -1. The product is taken in 64 bits because x * x can exceed 32.
    for (int32_t x = 1; x < q; ++x)
        if (int64_t(x) * x % q == a) return 1;
    return -1;
}

// Paley's core of order q + 1: the Jacobsthal matrix of q bordered by a row
// and a column of ones (the column negated when q = 3 mod 4), 0 on the diagonal.
std::vector<int> paley_core(int32_t q) {
    const int32_t n = q + 1;
    std::vector<int> C(std::size_t(n) * n, 0);
    // For q = 3 mod 4 the inner matrix changes sign when transposed, and the negated column
    // extends that to the border. For q = 1 mod 4 the matrix is symmetric and so is its border.
    // The two constructions in hadamard_base rest on these properties.
    const int col = q % 4 == 3 ? -1 : 1;
    for (int32_t i = 1; i < n; ++i) {
        C[std::size_t(i)] = 1;          // row 0
        C[std::size_t(i) * n] = col;    // column 0
        for (int32_t j = 1; j < n; ++j) C[std::size_t(i) * n + j] = legendre(j - i, q);
    }
    return C;
}

// Tests that each row has product n with itself and 0 with the others. Pairs with k below i are
// skipped because the product is symmetric. The Paley branches return this result, so a matrix
// that fails is not handed on.
bool is_hadamard(const std::vector<int8_t>& H, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        for (int32_t k = i; k < n; ++k) {
            int32_t s = 0;
            for (int32_t j = 0; j < n; ++j) s += H[std::size_t(i) * n + j] * H[std::size_t(k) * n + j];
            if (s != (i == k ? n : 0)) return false;
        }
    return true;
}

// A Hadamard matrix of order m with m = 1, 2, q + 1 (q prime, 3 mod 4,
// Paley I) or 2 (q + 1) (q prime, 1 mod 4, Paley II), by rows.
bool hadamard_base(int32_t m, std::vector<int8_t>& H) {
    if (m == 1 || m == 2) {
        H = m == 1 ? std::vector<int8_t>{1} : std::vector<int8_t>{1, 1, 1, -1};
        return true;
    }
    // For m = 8, q is 7, which is prime and 3 mod 4. Adding the identity fills the zero diagonal
    // of the core, leaving entries of 1 and -1 only.
    if (is_prime(m - 1) && (m - 1) % 4 == 3) {
        const std::vector<int> C = paley_core(m - 1);
        H.assign(std::size_t(m) * m, 0);
        for (int32_t i = 0; i < m; ++i)
            for (int32_t j = 0; j < m; ++j) H[std::size_t(i) * m + j] = int8_t(C[std::size_t(i) * m + j] + (i == j));
        return is_hadamard(H, m);
    }
    // Reached when the first construction does not apply, as for m = 28: 27 is not prime, but 28 /
    // 2 - 1 = 13 is, and it is 1 mod 4.
    if (m % 2 == 0 && is_prime(m / 2 - 1) && (m / 2 - 1) % 4 == 1) {
        const int32_t n = m / 2;
        const std::vector<int> C = paley_core(n - 1);
        H.assign(std::size_t(m) * m, 0);
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j) {
                const int c = C[std::size_t(i) * n + j];
                // 0 -> [1 -1; -1 -1], +-1 -> +-[1 1; 1 -1]
                const int b[4] = {c == 0 ? 1 : c, c == 0 ? -1 : c, c == 0 ? -1 : c, c == 0 ? -1 : -c};
                // Entry (i, j) of the core fills rows 2i and 2i + 1 and columns 2j and 2j + 1,
                // which doubles the order from n to m.
                for (int u = 0; u < 2; ++u)
                    for (int v = 0; v < 2; ++v) H[std::size_t(2 * i + u) * m + 2 * j + v] = int8_t(b[2 * u + v]);
            }
        return is_hadamard(H, m);
    }
    return false;
}

}  // namespace

// Returns false, with H untouched, when no split of the order has a base; build_replicates then
// tries a larger order. The order must be 1 or more, since 0 is divisible by every power of 2 and
// the count of factors would have no end.
bool hadamard(int32_t order, std::vector<int8_t>& H) {
    // order = 2^a m by Sylvester's doubling of a base of order m, the base
    // as small as can be had (1 for a power of 2)
    int32_t a = 0;
    while (order % (int32_t(1) << (a + 1)) == 0) ++a;
    // Order 24 starts with base 3, then tries 6, and neither can be built; 12 can, as 11 is prime
    // and 3 mod 4, and one doubling gives 24.
    for (; a >= 0; --a) {
        const int32_t m = order >> a;
        std::vector<int8_t> B;
        if (!hadamard_base(m, B)) continue;
        for (int32_t n = m; n < order; n *= 2) {
            // The doubled matrix is [B B; B -B]. Its rows stay orthogonal because the two halves
            // either add two zero products or cancel.
            std::vector<int8_t> D(std::size_t(2 * n) * std::size_t(2 * n));
            for (int32_t i = 0; i < n; ++i)
                for (int32_t j = 0; j < n; ++j) {
                    const int8_t x = B[std::size_t(i) * n + j];
                    D[std::size_t(i) * 2 * n + j] = x;
                    D[std::size_t(i) * 2 * n + j + n] = x;
                    D[std::size_t(i + n) * 2 * n + j] = x;
                    D[std::size_t(i + n) * 2 * n + j + n] = int8_t(-x);
                }
            B.swap(D);
        }
        H.swap(B);
        return true;
    }
    return false;
}

bool design_missing(const Run& run, const RVec& DREC) {
    const VarianceOptions& v = run.opt.var;
    // MISCOD is an integer that a double holds exactly, so comparing with == is sound here and in
    // the functions below.
    const double DMIS = double(run.m.MISCOD);
    if (v.fpc > 0 && DREC(v.fpc) == DMIS) return true;
    for (int32_t c : v.repcols)
        if (DREC(c) == DMIS) return true;
    return false;
}

void design_record(Run& run, int32_t r, bool new_strat, bool new_subj, bool missing, const RVec& DREC) {
    const VarianceOptions& v = run.opt.var;
    if (!v.any) return;
    DesignStore& ds = run.ds;
    const double DMIS = double(run.m.MISCOD);
    // The counts must already include this record's own stratum and subject, since they are used
    // as the slots to fill.
    const int32_t h = run.d.NSTRAT, s = run.d.NSUBJ;
    // The missing code doubles as the mark for no value yet. It also clears what an earlier load
    // left in the slot.
    if (new_strat) ds.FPCST(h) = DMIS;
    if (v.fpc > 0 && !missing) {
        const double f = DREC(v.fpc);
        // The first value present is kept and later ones must equal it; records flagged missing
        // are passed over. A stratum with missing, 40, 40, 41 keeps 40 and reports the fourth
        // record.
        if (ds.FPCST(h) == DMIS) ds.FPCST(h) = f;
        else if (f != ds.FPCST(h))
            fault(run, "the --fpc column " + std::to_string(v.fpc) + " changes within a stratum at record " +
                           std::to_string(r));
    }
    const int32_t R = int32_t(v.repcols.size());
    if (R == 0) return;
    // This reset must precede the return for a missing record. Otherwise a subject whose first
    // record is missing would keep the weights of an earlier load.
    if (new_subj)
        for (int32_t j = 1; j <= R; ++j) ds.REPW(j, s) = DMIS;
    if (missing) return;
    for (int32_t j = 1; j <= R; ++j) {
        const double w = DREC(v.repcols[std::size_t(j - 1)]);
        double& keep = ds.REPW(j, s);
        if (keep == DMIS) keep = w;
        else if (w != keep)
            fault(run, "the replicate weight in column " + std::to_string(v.repcols[std::size_t(j - 1)]) +
                           " changes within a subject at record " + std::to_string(r));
    }
}

double fpc_correction(const Run& run, int32_t h) {
    const DesignStore& ds = run.ds;
    if (ds.fpc_kind == 0) return 1.0;
    const double v = ds.FPCST(h), n = double(run.ws.NPSUST(h));
    if (v == double(run.m.MISCOD)) return 1.0;  // no record of the stratum read it
    // Both kinds lead to the number of PSUs in the population, and the result is the share not
    // sampled. With 4 PSUs, a count of 20 gives 16 / 20 = 0.8, and a fraction of 0.2 gives 4 / 0.2
    // = 20 and the same 0.8.
    const double popsize = ds.fpc_kind == 1 ? v : n / v;
    return (popsize - n) / popsize;
}

StratumRule stratum_rule(const Run& run, int32_t h, double& corr) {
    corr = fpc_correction(run, h);
    // Tested before the number of PSUs, so a stratum sampled whole that has a single PSU does not
    // fall under the option for single PSUs. corr is set whichever rule is returned.
    if (corr < 1e-7) return STRATUM_WHOLE;
    if (run.ws.NPSUST(h) > 1) return STRATUM_PSUS;
    switch (run.opt.var.single) {
        case PSU_FAIL: return STRATUM_FAILS;
        case PSU_ADJUST: return STRATUM_SINGLE;
        case PSU_AVERAGE: return STRATUM_AVERAGED;
        default: return STRATUM_NONE;
    }
}

// Householder QR that moves nearly dependent columns to the end and counts those that remain. A is
// n by p, stored by columns, and is overwritten. tol is relative to each column's own starting
// norm.
int32_t qr_rank(double* A, int32_t n, int32_t p, double tol) {
    auto x = [&](int32_t i, int32_t j) -> double& { return A[std::size_t(i - 1) + std::size_t(j - 1) * n]; };
    auto nrm2 = [&](int32_t len, int32_t i0, int32_t j) {
        double s = 0.0;
        for (int32_t i = i0; i < i0 + len; ++i) s += x(i, j) * x(i, j);
        return std::sqrt(s);
    };
    std::vector<double> qraux(std::size_t(p) + 1), w1(std::size_t(p) + 1), w2(std::size_t(p) + 1);
    for (int32_t j = 1; j <= p; ++j) {
        qraux[j] = nrm2(n, 1, j);
        w1[j] = qraux[j];
        // An all-zero column gets 1 as its reference norm. With 0 the test below would read 0 < 0,
        // and the column would stay and count towards the rank.
        w2[j] = qraux[j] == 0.0 ? 1.0 : qraux[j];
    }
    const int32_t lup = std::min(n, p);
    // Columns from k on have been set aside, so k - 1 is the number still counted.
    int32_t k = p + 1;
    for (int32_t l = 1; l <= lup; ++l) {
        // columns whose norm fell below tol times their original norm go to the end
        while (l < k && qraux[l] < w2[l] * tol) {
            // The columns after l each move one place left, with their norms, and column l goes
            // last. The loop then tests the column that arrived in place l; the bound l < k keeps
            // it off those already moved.
            for (int32_t i = 1; i <= n; ++i) {
                const double t = x(i, l);
                for (int32_t j = l + 1; j <= p; ++j) x(i, j - 1) = x(i, j);
                x(i, p) = t;
            }
            const double t = qraux[l], tt = w1[l], ttt = w2[l];
            for (int32_t j = l + 1; j <= p; ++j) {
                qraux[j - 1] = qraux[j];
                w1[j - 1] = w1[j];
                w2[j - 1] = w2[j];
            }
            qraux[p] = t, w1[p] = tt, w2[p] = ttt;
            --k;
        }
        if (l == n) break;
        double nrmxl = nrm2(n - l + 1, l, l);
        if (nrmxl == 0.0) continue;
        // Giving the norm the sign of the diagonal makes the scaled diagonal positive. Adding 1
        // then cannot cancel, and the division by x(l, l) below is never by 0.
        if (x(l, l) != 0.0) nrmxl = std::copysign(nrmxl, x(l, l));
        for (int32_t i = l; i <= n; ++i) x(i, l) *= 1.0 / nrmxl;
        x(l, l) = 1.0 + x(l, l);
        for (int32_t j = l + 1; j <= p; ++j) {
            double dot = 0.0;
            for (int32_t i = l; i <= n; ++i) dot += x(i, l) * x(i, j);
            const double t = -dot / x(l, l);
            for (int32_t i = l; i <= n; ++i) x(i, j) += t * x(i, l);
            if (qraux[j] == 0.0) continue;
            // Updates the norm of the rows still to come without summing them again: norm 5 with
            // entry 3 in row l gives 1 - 0.36 = 0.64, so the new norm is 4.
            double tt = 1.0 - (std::fabs(x(l, j)) / qraux[j]) * (std::fabs(x(l, j)) / qraux[j]);
            tt = std::max(tt, 0.0);
            // So little of the column is left that the update has lost its accuracy, so the norm
            // is summed afresh from row l + 1.
            if (std::fabs(tt) < 1e-6) {
                qraux[j] = nrm2(n - l, l + 1, j);
                w1[j] = qraux[j];
            } else {
                qraux[j] = qraux[j] * std::sqrt(tt);
            }
        }
        qraux[l] = x(l, l);
        x(l, l) = -nrmxl;
    }
    // With more columns than rows, k - 1 can exceed n, which the rank cannot.
    return std::min(k - 1, n);
}

// The factor on the weights of PSU g in replicate j, for built replicates only. In the jackknife
// the deleted PSU gets 0, the others of its stratum n / (n - 1) and other strata 1: three PSUs
// with one deleted give 0, 1.5 and 1.5.
double replicate_factor(const Run& run, int32_t j, int32_t g) {
    const DesignStore& ds = run.ds;
    const int32_t h = ds.PSUST(g);
    if (ds.type == "JK1" || ds.type == "JKn") {
        const int32_t del = ds.drop[std::size_t(j - 1)];
        if (g == del) return 0.0;
        return ds.PSUST(del) == h ? ds.jkfac[std::size_t(j - 1)] : 1.0;
    }
    const double rho = run.opt.var.method == VAR_FAY ? run.opt.var.rho : 0.0;
    // PSUs are numbered stratum by stratum, so a PSU is the first of its stratum when the one
    // before belongs to another. g == 1 is tested first because there is no PSU 0 to look at.
    const bool first = g == 1 || ds.PSUST(g - 1) != h;
    const bool plus = ds.sign[std::size_t(j - 1) * std::size_t(run.d.NSTRAT) + std::size_t(h - 1)] > 0;
    // The two PSUs of a stratum get factors that add up to 2, and the sign decides which gets the
    // larger. With rho = 0 they are 2 and 0, with rho = 0.3 they are 1.7 and 0.3.
    return first == plus ? 2.0 - rho : rho;
}

// Fills wsub[1] to wsub[NSUBJ]; the caller provides NSUBJ + 1 places, and element 0 is not
// touched.
void replicate_weights(const Run& run, int32_t j, double* wsub) {
    const DesignStore& ds = run.ds;
    const int32_t nsubj = run.d.NSUBJ;
    if (!ds.built) {
        for (int32_t s = 1; s <= nsubj; ++s) wsub[s] = ds.REPW(j, s) * ds.wscale;
        return;
    }
    const int32_t npsu = run.d.NPSU;
    std::vector<double> fac(std::size_t(npsu) + 1);
    // A factor belongs to a PSU, so it is worked out once per PSU and then looked up for each
    // subject.
    for (int32_t g = 1; g <= npsu; ++g) fac[std::size_t(g)] = replicate_factor(run, j, g);
    for (int32_t s = 1; s <= nsubj; ++s) wsub[s] = run.ws.WSUBJ(s) * fac[std::size_t(ds.SUBPSU(s))];
}

namespace {

// The replicates the design gives: delete-one-PSU jackknife or half-samples.
void build_replicates(Run& run) {
    const VarianceOptions& v = run.opt.var;
    DesignStore& ds = run.ds;
    const DataCounts& d = run.d;
    const IVec NPSUST = run.ws.NPSUST;
    if (v.method == VAR_JACKKNIFE) {
        ds.type = d.NSTRAT == 1 ? "JK1" : "JKn";
        int32_t g = 0;
        for (int32_t h = 1; h <= d.NSTRAT; ++h) {
            const int32_t n = NPSUST(h);
            const double corr = fpc_correction(run, h);
            if (corr == 0.0) {  // a stratum sampled whole gives no replicate
                // g must still move past the PSUs of a skipped stratum, or the numbers stored in
                // ds.drop would no longer match ds.PSUST.
                g += n;
                continue;
            }
            if (n == 1) {
                // A single PSU cannot be deleted: nothing would be left to carry the stratum, and
                // n / (n - 1) would divide by 0. Under PSU_FAIL this is noted in ds.lone, which
                // also keeps design_loaded from computing the degrees of freedom.
                if (v.single == PSU_FAIL) ds.lone = true;
                ++g;
                continue;
            }
            for (int32_t u = 1; u <= n; ++u) {
                ds.drop.push_back(++g);
                // In a design of several strata, one with 4 PSUs and correction 0.8 gives four
                // replicates, each with factor 4/3 and rscale 0.8 * 3 / 4 = 0.6. With a single
                // stratum that product is common to the replicates and goes into ds.scale below
                // instead.
                ds.jkfac.push_back(double(n) / double(n - 1));
                ds.rscales.push_back(d.NSTRAT == 1 ? 1.0 : corr * (double(n) - 1.0) / double(n));
            }
        }
        ds.NREP = int32_t(ds.drop.size());
        ds.scale = 1.0;
        if (d.NSTRAT == 1 && ds.NREP > 0) {
            const double n = double(NPSUST(1));
            ds.scale = fpc_correction(run, 1) * (n - 1.0) / n;
        }
        if (ds.NREP == 0 && ds.fault.empty() && !ds.lone)
            fault(run, "no stratum gives a jackknife replicate (every stratum sampled whole or of one PSU)");
        return;
    }
    ds.type = v.method == VAR_FAY ? "Fay" : "BRR";
    for (int32_t h = 1; h <= d.NSTRAT; ++h)
        if (NPSUST(h) != 2) {
            fault(run, "half-samples are built from strata of exactly 2 PSUs: stratum " + std::to_string(h) + " has " +
                           std::to_string(NPSUST(h)));
            return;
        }
    // The smallest multiple of 4 strictly above NSTRAT: 3 gives 4, and 4 gives 8. It must be
    // larger because the matrix's first column is not used. Orders that hadamard cannot build are
    // passed over, so 88 strata start at 92 and end at 96.
    int32_t order = (d.NSTRAT / 4 + 1) * 4;
    std::vector<int8_t> H;
    while (!hadamard(order, H)) order += 4;
    ds.NREP = order;
    // row j of the matrix is replicate j; its columns 2 .. NSTRAT + 1 give the strata's signs
    ds.sign.assign(std::size_t(order) * std::size_t(d.NSTRAT), 0);
    for (int32_t j = 1; j <= order; ++j)
        for (int32_t h = 1; h <= d.NSTRAT; ++h)
            ds.sign[std::size_t(j - 1) * std::size_t(d.NSTRAT) + std::size_t(h - 1)] =
                H[std::size_t(j - 1) * std::size_t(order) + std::size_t(h)];
    ds.rscales.assign(std::size_t(order), 1.0);
    const double rho = v.method == VAR_FAY ? v.rho : 0.0;
    // The factors differ from 1 by 1 - rho, which shrinks squared deviations by its square, and
    // the division undoes this. Eight replicates give 0.125 with rho = 0 and 0.5 with rho = 0.5.
    ds.scale = 1.0 / (double(order) * (1.0 - rho) * (1.0 - rho));
}

void supplied_replicates(Run& run) {
    const VarianceOptions& v = run.opt.var;
    DesignStore& ds = run.ds;
    const double R = double(v.repcols.size());
    ds.NREP = int32_t(v.repcols.size());
    // Indexed by the method's value, so the names must stay in the order of the method constants.
    static const char* const type[] = {"", "JK1", "BRR", "Fay", "bootstrap"};
    ds.type = type[v.method];
    ds.rscales.assign(v.repcols.size(), 1.0);
    // Jackknife rscales carry the whole scaling, so the common scale is 1. Without them ten
    // replicates give 9 / 10; ten bootstrap replicates give 1 / 9.
    if (v.method == VAR_JACKKNIFE && !v.rscales.empty()) {
        ds.type = "JKn";
        ds.rscales = v.rscales;
        ds.scale = 1.0;
    } else if (v.method == VAR_JACKKNIFE) {
        ds.scale = (R - 1.0) / R;
    } else if (v.method == VAR_BOOTSTRAP) {
        ds.scale = 1.0 / (R - 1.0);
    } else {
        const double rho = v.method == VAR_FAY ? v.rho : 0.0;
        ds.scale = 1.0 / (R * (1.0 - rho) * (1.0 - rho));
    }
    // For the other methods, given rscales apply together with the scale computed above, not in
    // place of it.
    if (!v.rscales.empty()) ds.rscales = v.rscales;
}

// R's degf of a replicate design: the rank of the replicate weights over
// the subpopulation's records, less one. Rows that repeat (a subject's
// records; for built replicates a PSU's, up to its weight) enter once,
// scaled by the root of their number, which leaves the column norms and the
// reduction as they are.
int32_t replicate_df(Run& run) {
    const DataCounts& d = run.d;
    const DesignStore& ds = run.ds;
    const Workspace& ws = run.ws;
    const bool by_psu = ds.built;
    const int32_t units = by_psu ? d.NPSU : d.NSUBJ;
    std::vector<double> count(std::size_t(units) + 1, 0.0);
    for (int32_t r = 1; r <= d.NREC; ++r)
        if (ws.KSUBP(r) == 1) {
            const int32_t s = ws.KSUBJ(r);
            count[std::size_t(by_psu ? ds.SUBPSU(s) : s)] += 1.0;
        }
    std::vector<int32_t> rows;
    for (int32_t u = 1; u <= units; ++u)
        if (count[std::size_t(u)] > 0.0) rows.push_back(u);
    const int32_t n = int32_t(rows.size()), R = ds.NREP;
    if (n == 0 || R == 0) return -1;
    std::vector<double> A(std::size_t(n) * std::size_t(R));
    for (int32_t j = 1; j <= R; ++j)
        for (int32_t i = 0; i < n; ++i) {
            const int32_t u = rows[std::size_t(i)];
            const double w = by_psu ? replicate_factor(run, j, u) : ds.REPW(j, u);
            // A subject with 4 records enters as one row times 2, since (2w)^2 equals the sum of
            // four w^2.
            A[std::size_t(i) + std::size_t(j - 1) * std::size_t(n)] = w * std::sqrt(count[std::size_t(u)]);
        }
    return qr_rank(A.data(), n, R, 1e-5) - 1;
}

}  // namespace

// Must run before the first record is stored, because design_record may already report a fault
// that design_loaded relies on.
void design_start(Run& run) {
    run.ds.fault.clear();
    run.ds.lone = false;
}

// Expects the final counts of strata, PSUs and subjects. The results of an earlier model are
// cleared before the first return, so none remain when no variance option is set.
void design_loaded(Run& run) {
    const VarianceOptions& v = run.opt.var;
    DesignStore& ds = run.ds;
    ds.fpc_kind = 0;
    ds.built = false;
    ds.type.clear();
    ds.NREP = 0;
    ds.scale = 0.0;
    ds.rscales.clear();
    ds.drop.clear();
    ds.jkfac.clear();
    ds.sign.clear();
    if (!v.any) return;
    const DataCounts& d = run.d;
    const Workspace& ws = run.ws;
    // With 50 for NSUBSP and 200 for SUMWSP the scale is 0.25. It stays 1 without a weight column,
    // or when the sum is not above 0 and could not be divided by.
    ds.wscale = run.m.IWGT > 0 && d.SUMWSP > 0.0 ? double(d.NSUBSP) / d.SUMWSP : 1.0;
    // Turns the counts into lookups by running number. Strata of 2 and 1 PSUs holding 3, 1 and 2
    // subjects give PSUST = 1, 1, 2 and SUBPSU = 1, 1, 1, 2, 3, 3.
    for (int32_t h = 1, g = 0, s = 0; h <= d.NSTRAT; ++h)
        for (int32_t u = 1; u <= ws.NPSUST(h); ++u) {
            ds.PSUST(++g) = h;
            for (int32_t t = 1; t <= ws.NSUBPS(g); ++t) ds.SUBPSU(++s) = g;
        }
    if (v.fpc > 0) {
        const double DMIS = double(run.m.MISCOD);
        bool above = false, below = false;
        for (int32_t h = 1; h <= d.NSTRAT; ++h) {
            if (ds.FPCST(h) == DMIS) continue;
            above = above || ds.FPCST(h) > 1.0;
            below = below || ds.FPCST(h) < 1.0;
        }
        // One value above 1 makes the column population counts. A value of exactly 1 fits either
        // reading: alone it is a fraction sampled whole, among counts a population of one PSU.
        ds.fpc_kind = above ? 1 : 2;
        const std::string col = "the --fpc column " + std::to_string(v.fpc);
        for (int32_t h = 1; h <= d.NSTRAT && ds.fault.empty(); ++h) {
            const double f = ds.FPCST(h);
            if (f == DMIS) continue;
            const std::string st = "stratum " + std::to_string(h);
            if (above && below)
                fault(run, col + " holds both population counts (above 1) and sampling fractions (below 1)");
            else if (above && f < double(ws.NPSUST(h)))
                fault(run, col + " gives " + st + " a population of " + number(f) + " PSUs, below the " +
                               std::to_string(ws.NPSUST(h)) + " it has");
            else if (!above && !(f > 0.0))
                fault(run, col + " gives " + st + " a sampling fraction of 0 or below");
        }
    }
    // The checks of the correction come before this return because it is also used without
    // replicates, through stratum_rule.
    if (!v.replicates()) return;
    ds.built = !v.supplied();
    if (ds.built) build_replicates(run);
    else supplied_replicates(run);
    // A scale given in the options replaces the computed one whichever way the replicates came
    // about. DFROB is replaced only when the replicates are usable and otherwise keeps its earlier
    // value.
    if (v.has_scale) ds.scale = v.scale;
    if (ds.fault.empty() && !ds.lone && ds.NREP > 0) run.d.DFROB = replicate_df(run);
}

}  // namespace cox
