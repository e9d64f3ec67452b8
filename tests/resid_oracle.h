// The score residual pass as written, kept as the oracle of the residuals: a
// scan of every record's at-risk flag at every event, on the workspace arrays
// and in the same order of operations; at every event the records at risk, in
// increasing record number, each subtract their term from their subject's
// residual, the event's own term first; the sums S0 and S1 start afresh at
// each block.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "state/context.h"

namespace coxtest {

// RESID(k, s) of the pass over the list as it stands, at ws.BETA, at index
// s * p + (k - 1).
inline std::vector<double> straightforward(cox::Workspace& ws, const cox::DataCounts& d, int32_t p) {
    std::vector<int> at(std::size_t(d.NREC) + 1, 0);
    std::vector<double> res((std::size_t(d.NSUBJ) + 1) * std::size_t(p), 0.0), s1(std::size_t(p) + 1, 0.0),
        xbar(std::size_t(p) + 1, 0.0), ex(std::size_t(d.NREC) + 1, 0.0);
    auto R = [&](int32_t k, int32_t s) -> double& { return res[std::size_t(s) * std::size_t(p) + std::size_t(k - 1)]; };
    double s0 = 0.0;
    for (int32_t e = 1; e <= d.NENTRY; ++e) {
        if (e > 1 && ws.EBLOCK(e) != ws.EBLOCK(e - 1)) {  // each block's sums start afresh
            s0 = 0.0;
            for (double& v : s1) v = 0.0;
        }
        const int32_t r = ws.EREC(e), s = ws.KSUBJ(r);
        const double w = ws.KSUBP(r) * ws.WSUBJ(s);
        if (w <= 0.0) continue;
        if (ws.ETYPE(e) == 3 || ws.ETYPE(e) == 2) {
            const bool entry = ws.ETYPE(e) == 3;
            at[std::size_t(r)] = entry ? 1 : 0;
            if (entry) {
                double eta = 0.0;
                for (int32_t k = 1; k <= p; ++k) eta = eta + ws.X(k, r) * ws.BETA(k);
                ex[std::size_t(r)] = std::exp(eta);
            }
            const double h = w * ex[std::size_t(r)];
            s0 = entry ? s0 + h : s0 - h;
            for (int32_t k = 1; k <= p; ++k) {
                const double t = h * ws.X(k, r);
                s1[std::size_t(k)] = entry ? s1[std::size_t(k)] + t : s1[std::size_t(k)] - t;
            }
            continue;
        }
        const double c = w / s0;
        for (int32_t k = 1; k <= p; ++k) {
            xbar[std::size_t(k)] = s1[std::size_t(k)] / s0;
            R(k, s) = R(k, s) + (ws.X(k, r) - xbar[std::size_t(k)]);
        }
        for (int32_t q = 1; q <= d.NREC; ++q) {
            if (at[std::size_t(q)] != 1) continue;
            const double dq = c * ex[std::size_t(q)];
            for (int32_t m = 1; m <= p; ++m)
                R(m, ws.KSUBJ(q)) = R(m, ws.KSUBJ(q)) - (ws.X(m, q) - xbar[std::size_t(m)]) * dq;
        }
    }
    return res;
}

}  // namespace coxtest
