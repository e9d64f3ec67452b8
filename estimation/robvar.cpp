// Design-based (sandwich) covariance of the coefficients: weighted score residuals
// totalled by PSU, their covariance within strata (with replacement), between two
// copies of the inverse information.
#include "estimation/robvar.h"

#include "text/layout.h"

namespace cox {

void ROBVAR(int32_t NBETA, int32_t NSTRAT, Workspace& ws, Writer& print, int32_t& IDSGN) {
    const int32_t p = NBETA;
    const RMat SCOV = ws.SCOV, RCOVB = ws.RCOVB, COVB = ws.COVB, RESID = ws.RESID;
    const RVec ZSTRAT = ws.ZSTRAT, ZPSU = ws.ZPSU, WSUBJ = ws.WSUBJ;
    const IVec NPSUST = ws.NPSUST, NSUBPS = ws.NSUBPS;

    IDSGN = 0;
    for (int32_t i = 1; i <= p; ++i)
        for (int32_t j = 1; j <= p; ++j) {
            SCOV(i, j) = 0.0;
            RCOVB(i, j) = 0.0;
        }
    for (int32_t h = 1; h <= NSTRAT; ++h) {
        if (NPSUST(h) <= 1) {
            static const Layout design(R"~(/, /, 1X, "*** ERROR IN SAMPLE DESIGN ***", /, /, 1X, "ONE OF THE STRATA HAS ONLY ONE PSU.", /, 1X, "ROBUST VARIANCE CANNOT BE CALCULATED.")~");
            IDSGN = 1;
            design.write(print, {});
            return;
        }
    }

    // Middle matrix in one pass: for each stratum, n/(n-1) times the sum of the
    // PSU totals' outer products, less 1/(n-1) times that of the stratum total.
    int32_t g = 0, s = 0;
    for (int32_t h = 1; h <= NSTRAT; ++h) {
        const int32_t n = NPSUST(h);
        double a = 0.0, b = 1.0;
        if (n > 1) {
            a = 1.0 / double(n - 1);
            b = double(n) * a;
        }
        for (int32_t k = 1; k <= p; ++k) ZSTRAT(k) = 0.0;
        for (int32_t u = 1; u <= n; ++u) {
            ++g;
            for (int32_t k = 1; k <= p; ++k) ZPSU(k) = 0.0;
            for (int32_t v = 1; v <= NSUBPS(g); ++v) {
                ++s;
                for (int32_t k = 1; k <= p; ++k) {
                    const double t = WSUBJ(s) * RESID(k, s);
                    ZPSU(k) = ZPSU(k) + t;
                    ZSTRAT(k) = ZSTRAT(k) + t;
                }
            }
            for (int32_t i = 1; i <= p; ++i)
                for (int32_t j = 1; j <= p; ++j) SCOV(i, j) = SCOV(i, j) + (b * ZPSU(i)) * ZPSU(j);
        }
        if (n > 1)
            for (int32_t i = 1; i <= p; ++i)
                for (int32_t j = 1; j <= p; ++j) SCOV(i, j) = SCOV(i, j) - (a * ZSTRAT(i)) * ZSTRAT(j);
    }

    SANDWICH(p, COVB, SCOV, RCOVB);
}

void SANDWICH(int32_t p, RMat COVB, RMat SCOV, RMat RCOVB) {
    // COVB SCOV COVB, full matrices, added to RCOVB.
    for (int32_t i = 1; i <= p; ++i)
        for (int32_t j = 1; j <= p; ++j) {
            double c = 0.0;
            for (int32_t k = 1; k <= p; ++k) c = c + COVB(i, k) * SCOV(k, j);
            for (int32_t l = 1; l <= p; ++l) RCOVB(i, l) = RCOVB(i, l) + c * COVB(j, l);
        }
}

}  // namespace cox
