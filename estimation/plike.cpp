// The weighted log partial likelihood (Breslow ties), its score and the inverse
// information, in one pass over the ordered event-time list; on request the
// subjects' score residuals.
#include "estimation/plike.h"

#include <bit>
#include <cmath>

#include "estimation/syminv.h"

namespace cox {

namespace {

// exp beyond this overflows; at or below its negative the result is taken as 0.
constexpr double EXP_LIMIT = 709.7827128933839;

// Records at risk for the residual pass, as bits of record number - 1: one bit per
// record in `bits`, and one bit per non-zero word of `bits` in `top`, so that a
// walk over the risk set in increasing record order costs what the set holds.
struct RiskBits {
    uint64_t* bits;
    uint64_t* top;

    void clear(int32_t nrec) {
        const int64_t nw = (int64_t(nrec) + 63) / 64;
        for (int64_t w = 0; w < nw; ++w) bits[w] = 0;
        for (int64_t t = 0; t < (nw + 63) / 64; ++t) top[t] = 0;
    }
    void set(int32_t r) {
        const int64_t b = r - 1, w = b >> 6;
        bits[w] |= uint64_t(1) << (b & 63);
        top[w >> 6] |= uint64_t(1) << (w & 63);
    }
    void reset(int32_t r) {
        const int64_t b = r - 1, w = b >> 6;
        bits[w] &= ~(uint64_t(1) << (b & 63));
        if (bits[w] == 0) top[w >> 6] &= ~(uint64_t(1) << (w & 63));
    }
    // f(q) for every record q at risk, in increasing order.
    template <class F>
    void each(int32_t nrec, F&& f) const {
        const int64_t ntop = ((int64_t(nrec) + 63) / 64 + 63) / 64;
        for (int64_t t = 0; t < ntop; ++t) {
            for (uint64_t tv = top[t]; tv != 0; tv &= tv - 1) {
                const int64_t w = (t << 6) + std::countr_zero(tv);
                for (uint64_t v = bits[w]; v != 0; v &= v - 1) f(int32_t((w << 6) + std::countr_zero(v) + 1));
            }
        }
    }
};

}  // namespace

int PLIKE(int32_t IRESID, int32_t NBETA, const DataCounts& d, Workspace& ws, double& XLOGL, int32_t& ISING) {
    const int32_t p = NBETA;
    const bool resid = IRESID == 1;
    const RMat X = ws.X, COVB = ws.COVB, S2 = ws.S2, RESID = ws.RESID;
    const RVec BETA = ws.BETA, SCORE = ws.SCORE, S1 = ws.S1, XBAR = ws.XBAR, EXPXB = ws.EXPXB, WSUBJ = ws.WSUBJ;
    const IVec KSUBJ = ws.KSUBJ, KSUBP = ws.KSUBP, IWORK = ws.IWORK, ETYPE = ws.ETYPE, EREC = ws.EREC;
    RiskBits risk{ws.RISKBITS.p, ws.RISKWORDS.p};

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
    if (resid) {
        for (int32_t s = 1; s <= d.NSUBJ; ++s)
            for (int32_t k = 1; k <= p; ++k) RESID(k, s) = 0.0;
        risk.clear(d.NREC);
    }

    for (int32_t e = 1; e <= d.NENTRY; ++e) {
        const int32_t r = EREC(e), s = KSUBJ(r);
        const double w = KSUBP(r) * WSUBJ(s);
        if (w <= 0.0) continue;
        switch (ETYPE(e)) {
        case 3: {  // entry
            IWORK(r) = 1;
            if (resid) risk.set(r);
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
            IWORK(r) = 0;
            if (resid) risk.reset(r);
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
                for (int32_t k = 1; k <= p; ++k) {
                    XBAR(k) = S1(k) / S0;
                    RESID(k, s) = RESID(k, s) + (X(k, r) - XBAR(k));
                }
                risk.each(d.NREC, [&](int32_t q) {
                    const double dq = c * EXPXB(q);
                    const int32_t sq = KSUBJ(q);
                    for (int32_t m = 1; m <= p; ++m) RESID(m, sq) = RESID(m, sq) - (X(m, q) - XBAR(m)) * dq;
                });
            }
            break;
        }
        default:
            break;
        }
    }

    for (int32_t j = 1; j <= p; ++j)
        for (int32_t i = 1; i < j; ++i) COVB(j, i) = COVB(i, j);
    if (p >= 1) {
        double logdet = 0.0;
        SYMINV(p, COVB, COVB, logdet, ISING);
    }
    return AR_OK;
}

}  // namespace cox
