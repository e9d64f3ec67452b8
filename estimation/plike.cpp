// The weighted log partial likelihood (Breslow ties), its score and the inverse
// information, in one pass over the ordered event-time list; on request the
// subjects' score residuals.
#include "estimation/plike.h"

#include <cmath>

#include "estimation/syminv.h"

namespace cox {

namespace {

// exp beyond this overflows; at or below its negative the result is taken as 0.
constexpr double EXP_LIMIT = 709.7827128933839;

// The score residuals. At every event each record at risk, in increasing record
// order, subtracts its term from its subject's residual; the event's own record
// first adds its own term. Only the order of the terms within one subject's
// residual matters, so a subject is brought up to date only when its own records
// at risk are about to change (an entry or an exit of one of them) and before
// its own event's term: each event keeps w / S0 and the covariate mean, and the
// subject's terms for the events since it was last brought up to date are then
// applied event by event, its records at risk in increasing order, with the same
// operations as a scan of the whole risk set at every event, so the same sums.
// The cost is that of the records actually at risk, without a pass over all
// records per event.
struct ResidPass {
    int32_t p, nrec;
    RMat X, RESID, EVSAVE;
    RVec EXPXB;
    IVec KSUBJ, IWORK, SDONE, SNRISK, SRISKR;
    int32_t nev = 0;  // events so far

    void start(int32_t nsubj) {
        for (int32_t s = 1; s <= nsubj; ++s) {
            for (int32_t k = 1; k <= p; ++k) RESID(k, s) = 0.0;
            SDONE(s) = 0;
            SNRISK(s) = 0;
        }
    }
    // Apply subject s's terms of the events SDONE(s) + 1 .. upto.
    void catch_up(int32_t s, int32_t upto) {
        const int32_t from = SDONE(s) + 1;
        if (from > upto) return;
        SDONE(s) = upto;
        if (SNRISK(s) == 0) return;
        double* const res = &RESID(1, s) - 1;
        if (SNRISK(s) == 1) {
            const int32_t q = SRISKR(s);
            const double ex = EXPXB(q);
            const double* const x = &X(1, q) - 1;
            for (int32_t e = from; e <= upto; ++e) {
                const double* const ev = &EVSAVE(1, e);  // ev[0] = w / S0, ev[m] = mean of covariate m
                const double d = ev[0] * ex;
                for (int32_t m = 1; m <= p; ++m) res[m] = res[m] - (x[m] - ev[m]) * d;
            }
            return;
        }
        // several records of the subject at risk together: its records are consecutive
        int32_t lo = SRISKR(s), hi = SRISKR(s);
        while (lo > 1 && KSUBJ(lo - 1) == s) --lo;
        while (hi < nrec && KSUBJ(hi + 1) == s) ++hi;
        for (int32_t e = from; e <= upto; ++e) {
            const double* const ev = &EVSAVE(1, e);
            for (int32_t q = lo; q <= hi; ++q) {
                if (IWORK(q) != 1) continue;
                const double d = ev[0] * EXPXB(q);
                for (int32_t m = 1; m <= p; ++m) res[m] = res[m] - (X(m, q) - ev[m]) * d;
            }
        }
    }
    // Some record of subject s still at risk after record r left (SNRISK(s) > 0).
    void repoint(int32_t s, int32_t r) {
        int32_t q = r;
        while (q > 1 && KSUBJ(q - 1) == s) --q;
        for (; q <= nrec && KSUBJ(q) == s; ++q)
            if (IWORK(q) == 1) {
                SRISKR(s) = q;
                return;
            }
    }
    void entry(int32_t s, int32_t r) {
        catch_up(s, nev);
        if (SNRISK(s)++ == 0) SRISKR(s) = r;
    }
    // Before record r of subject s leaves the risk set: its terms so far.
    void before_exit(int32_t s) { catch_up(s, nev); }
    void exit(int32_t s, int32_t r) {  // after IWORK(r) = 0
        if (--SNRISK(s) > 0 && (SNRISK(s) == 1 || SRISKR(s) == r)) repoint(s, r);
    }
    // An event of record r (subject s) with w / S0 = c and covariate mean XBAR.
    void event(int32_t s, int32_t r, double c, RVec XBAR) {
        ++nev;
        double* const ev = &EVSAVE(1, nev);
        ev[0] = c;
        for (int32_t k = 1; k <= p; ++k) ev[k] = XBAR(k);
        catch_up(s, nev - 1);
        for (int32_t k = 1; k <= p; ++k) RESID(k, s) = RESID(k, s) + (X(k, r) - XBAR(k));
    }
    void finish(int32_t nsubj) {
        for (int32_t s = 1; s <= nsubj; ++s) catch_up(s, nev);
    }
};

}  // namespace

int PLIKE(int32_t IRESID, int32_t NBETA, const DataCounts& d, Workspace& ws, double& XLOGL, int32_t& ISING) {
    const int32_t p = NBETA;
    const bool resid = IRESID == 1;
    const RMat X = ws.X, COVB = ws.COVB, S2 = ws.S2, RESID = ws.RESID;
    const RVec BETA = ws.BETA, SCORE = ws.SCORE, S1 = ws.S1, XBAR = ws.XBAR, EXPXB = ws.EXPXB, WSUBJ = ws.WSUBJ;
    const IVec KSUBJ = ws.KSUBJ, KSUBP = ws.KSUBP, IWORK = ws.IWORK, ETYPE = ws.ETYPE, EREC = ws.EREC;
    ResidPass rp{p, d.NREC, X, RESID, ws.EVSAVE, EXPXB, KSUBJ, IWORK, ws.SDONE, ws.SNRISK, ws.SRISKR};

    ISING = 0;
    XLOGL = 0.0;
    double S0 = 0.0;
    for (int32_t j = 1; j <= p; ++j) {
        SCORE(j) = 0.0;
        S1(j) = 0.0;
        for (int32_t k = 1; k <= p; ++k) {
            COVB(j, k) = 0.0;
            S2(j, k) = 0.0;
        }
    }
    for (int32_t r = 1; r <= d.NREC; ++r) IWORK(r) = 0;
    if (resid) rp.start(d.NSUBJ);

    for (int32_t e = 1; e <= d.NENTRY; ++e) {
        const int32_t r = EREC(e), s = KSUBJ(r);
        const double w = KSUBP(r) * WSUBJ(s);
        if (w <= 0.0) continue;
        switch (ETYPE(e)) {
        case 3: {  // entry
            if (resid) rp.entry(s, r);
            IWORK(r) = 1;
            double eta = 0.0;
            for (int32_t k = 1; k <= p; ++k) eta = eta + X(k, r) * BETA(k);
            if (eta > EXP_LIMIT) return AR_EXP_OVERFLOW;
            EXPXB(r) = eta <= -EXP_LIMIT ? 0.0 : std::exp(eta);
            const double h = w * EXPXB(r);
            S0 = S0 + h;
            for (int32_t k = 1; k <= p; ++k) {
                const double t = h * X(k, r);
                S1(k) = S1(k) + t;
                for (int32_t l = k; l <= p; ++l) S2(k, l) = S2(k, l) + t * X(l, r);
            }
            break;
        }
        case 2: {  // exit
            if (resid) rp.before_exit(s);
            IWORK(r) = 0;
            if (resid) rp.exit(s, r);
            const double h = w * EXPXB(r);
            S0 = S0 - h;
            for (int32_t k = 1; k <= p; ++k) {
                const double t = h * X(k, r);
                S1(k) = S1(k) - t;
                for (int32_t l = k; l <= p; ++l) S2(k, l) = S2(k, l) - t * X(l, r);
            }
            break;
        }
        case 1: {  // event
            const double ratio = EXPXB(r) / S0;
            // a ratio that is not a positive number (0/0 after underflow included)
            if (!(ratio > 0.0)) return AR_LOG_NONPOS;
            XLOGL = XLOGL + w * std::log(ratio);
            const double c = w / S0;
            for (int32_t j = 1; j <= p; ++j) {
                const double m = S1(j) / S0;
                SCORE(j) = SCORE(j) + (X(j, r) - m) * w;
                for (int32_t k = j; k <= p; ++k) COVB(j, k) = COVB(j, k) + (S2(j, k) - m * S1(k)) * c;
            }
            if (resid) {
                for (int32_t k = 1; k <= p; ++k) XBAR(k) = S1(k) / S0;
                rp.event(s, r, c, XBAR);
            }
            break;
        }
        default:
            break;
        }
    }

    if (resid) rp.finish(d.NSUBJ);
    for (int32_t j = 1; j <= p; ++j)
        for (int32_t i = 1; i < j; ++i) COVB(j, i) = COVB(i, j);
    if (p >= 1) {
        double logdet = 0.0;
        SYMINV(p, COVB, COVB, logdet, ISING);
    }
    return AR_OK;
}

}  // namespace cox
