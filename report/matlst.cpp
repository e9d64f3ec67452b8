// Listing of a matrix in bands of 8 columns, as stored or as correlations.
#include "report/matlst.h"

#include <cmath>

#include "text/layout.h"

namespace cox {

void MATLST(Writer& print, RMat A, int32_t NR, int32_t NC, Vec<Name8> ROWLAB, Vec<Name8> COLLAB, int32_t MODE) {
    if (MODE != 0) {
        // a correlation listing is complete or absent
        if (NR != NC) return;
        // Each diagonal element is a divisor under a square root below; the negated test also
        // turns away one that is not a number.
        for (int32_t i = 1; i <= NR; ++i)
            if (!(A(i, i) > 0.0)) return;
    }
    static const Layout labels(R"~(/, 10X, 8(7X, A8))~");
    static const Layout empty(R"~(())~");
    static const Layout row(R"~(1X, A8, 1X, 1P, 8(E15.5))~");
    constexpr int32_t kBand = 8;
    // Rounded up: 19 columns give bands 1-8, 9-16 and 17-19, and no columns give no band.
    const int32_t nband = NC / kBand + (NC % kBand != 0 ? 1 : 0);
    Val v[kBand + 1] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int32_t k = 1; k <= nband; ++k) {
        const int32_t j1 = kBand * (k - 1) + 1;
        const int32_t j2 = kBand * k < NC ? kBand * k : NC;
        const int32_t nc = j2 - j1 + 1;  // at most kBand
        const std::size_t n = std::size_t(nc);
        // The first column's label alone decides whether label lines are printed, for all bands.
        if (!COLLAB(1).blank()) {
            for (int32_t c = 0; c < nc && c < kBand; ++c) v[c] = Val(COLLAB(j1 + c));
            labels.write(print, v, n);
        }
        empty.write(print, {});
        for (int32_t i = 1; i <= NR; ++i) {
            // Slot 0 holds the row label, hence the array of kBand + 1 and the n + 1 values
            // written.
            v[0] = Val(ROWLAB(i));
            for (int32_t c = 0; c < nc && c < kBand; ++c) {
                const int32_t j = j1 + c;
                double a = A(i, j);
                // A covariance of 3 with variances 4 and 9 gives 3 / 6 = 0.5. A itself is not
                // changed.
                if (MODE != 0) a = A(i, j) / std::sqrt(A(i, i) * A(j, j));
                v[c + 1] = Val(a);
            }
            row.write(print, v, n + 1);
        }
    }
}

}  // namespace cox
