// Wald test that a coefficient vector is zero: chi-square against the inverse of
// its covariance, and the design-adjusted F with D design degrees of freedom.
#include "report/wald.h"

#include "estimation/syminv.h"
#include "report/cdf.h"
#include "text/layout.h"

namespace cox {

bool WALD(Writer& print, int32_t N, RVec B, RMat V, RMat W, int32_t D, double& WALDX2, double& WALDP,
          double& WALDF, double& WALDPF, int32_t& NDF1, int32_t& NDF2, int32_t& IWERR) {
    IWERR = 0;
    NDF1 = N;
    NDF2 = D - N + 1;
    WALDX2 = 0.0;
    WALDP = 1.0;
    WALDF = 0.0;
    WALDPF = 1.0;
    if (N <= 0) return false;

    double logdet = 0.0;
    SYMINV(N, V, W, logdet, IWERR);
    if (IWERR == 1) {
        static const Layout err(R"~(/, 1X, "*** ERROR CALCULATING WALD CHI-SQUARE ***")~");
        err.write(print, {});
        return false;
    }

    // B' W B over the diagonal and the lower triangle, row by row
    for (int32_t i = 1; i <= N; ++i) {
        WALDX2 = WALDX2 + (B(i) * B(i)) * W(i, i);
        for (int32_t j = 1; j <= i - 1; ++j) WALDX2 = WALDX2 + ((B(i) * 2.0) * B(j)) * W(i, j);
    }
    if (WALDX2 > 0.0) WALDP = 1.0 - cdfchi(WALDX2, double(N));

    if (!(NDF1 > 0 && NDF2 > 0 && D > 0)) return false;
    // NDF1 x D in integers, widened so that no product of limits can wrap
    const int64_t den = int64_t(NDF1) * int64_t(D);
    // kept as computed, also when it is negative (an indefinite covariance);
    // the p-value then stays 1
    WALDF = WALDX2 * (double(NDF2) / double(den));
    if (WALDF > 0.0) WALDPF = 1.0 - cdff(WALDF, double(NDF1), double(NDF2));
    return true;
}

}  // namespace cox
