// Newton-Raphson fit of one model: full steps on the log partial likelihood until
// step and score are within EPSLON in the maximum norm.
#include "estimation/newrap.h"

#include <cmath>

#include "estimation/plike.h"

namespace cox {

int NEWRAP(Run& run, IterationListing listing) {
    const Model& m = run.m;
    Workspace& ws = run.ws;
    FitResult& f = run.f;
    const int32_t p = m.NBETA;
    f.ICONV = 0;
    f.ISING = 0;
    f.XLOGL = 0.0;
    f.NITER = 1;
    if (m.MAXITR < 1) {
        // no evaluation; the driver takes the null model from its own evaluation
        f.NITER = m.MAXITR;
        f.ICONV = -1;
        f.XLOGL0 = 0.0;
        return AR_OK;
    }
    for (;;) {
        if (int a = PLIKE(0, p, run.d, ws, f.XLOGL, f.ISING, run.IMETH, run.nthreads, run.opt.ties); a != AR_OK) return a;
        if (f.NITER == 1) f.XLOGL0 = f.XLOGL;
        if (f.ISING == 1) {
            f.ICONV = -1;
            return AR_OK;
        }
        if (m.ITRPRT == 1 && listing != nullptr) listing(run, f.NITER, f.XLOGL, f.XLOGL0);
        double D = 0.0;
        for (int32_t i = 1; i <= p; ++i) {
            double step = 0.0;
            for (int32_t j = 1; j <= p; ++j) step = step + ws.COVB(i, j) * ws.SCORE(j);
            ws.BETA(i) = ws.BETA(i) + step;
            if (std::fabs(step) > D) D = std::fabs(step);
            if (std::fabs(ws.SCORE(i)) > D) D = std::fabs(ws.SCORE(i));
        }
        if (!(D > m.EPSLON)) {
            f.ICONV = 1;
            return AR_OK;
        }
        if (f.NITER >= m.MAXITR) break;
        ++f.NITER;
    }
    f.NITER = m.MAXITR;
    f.ICONV = -1;
    return AR_OK;
}

}  // namespace cox
