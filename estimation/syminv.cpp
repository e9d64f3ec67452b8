// Inversion of a symmetric matrix by an LDL' factorisation without pivoting,
// entirely inside the output array.
#include "estimation/syminv.h"

#include <cmath>

namespace cox {

namespace {

// A pivot that cannot be divided by: exactly zero or not a number.
inline bool dead_pivot(double d) { return d == 0.0 || std::isnan(d); }

}  // namespace

void SYMINV(int32_t n, RMat A, RMat B, double& logdet, int32_t& ifail) {
    ifail = 0;
    // Factorisation, row by row. Row i of the upper triangle receives d(i) L(j, i),
    // column i of the lower triangle L(j, i); A(i, j) is read once, just before
    // B(i, j) is first written, so A and B may be one array.
    for (int32_t i = 1; i <= n; ++i) {
        for (int32_t j = i; j <= n; ++j) {
            double bij = A(i, j);
            for (int32_t k = 1; k < i; ++k) bij = bij - B(k, i) * B(j, k);
            B(i, j) = bij;
            if (dead_pivot(B(i, i))) {
                ifail = 1;
                return;
            }
            if (j > i) B(j, i) = B(i, j) / B(i, i);
        }
    }
    // Determinant and the inverse of the diagonal.
    logdet = 0.0;
    bool positive = true;
    for (int32_t i = 1; i <= n; ++i) {
        if (dead_pivot(B(i, i))) {
            ifail = 1;
            return;
        }
        if (B(i, i) < 0.0) positive = !positive;
        logdet = logdet + std::log(std::fabs(B(i, i)));
        B(i, i) = 1.0 / B(i, i);
        for (int32_t j = i + 1; j <= n; ++j) B(i, j) = 0.0;
    }
    if (!positive) {
        ifail = 1;
        return;
    }
    // Inverse, one upper element at a time, from the last column back.
    for (int32_t j = n; j >= 1; --j) {
        for (int32_t k = j; k >= 1; --k) {
            double x = B(k, j);
            for (int32_t l = k + 1; l <= j; ++l) x = x - B(l, k) * B(l, j);
            for (int32_t l = j + 1; l <= n; ++l) x = x - B(l, k) * B(j, l);
            B(k, j) = x;
        }
    }
    for (int32_t i = 1; i <= n; ++i)
        for (int32_t j = i + 1; j <= n; ++j) B(j, i) = B(i, j);
}

}  // namespace cox
