#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "estimation/syminv.h"

using namespace cox;

namespace {

constexpr int LD = 6;  // arrays larger than the matrices, as in the workspace

// A matrix given by rows in an LD x LD array by columns; every element outside
// the leading n x n block, and below the diagonal inside it, holds `fill`.
struct Square {
    std::vector<double> a = std::vector<double>(LD * LD, 0.0);
    RMat m() { return RMat{a.data(), LD, LD, LD}; }
    Square(int n, std::initializer_list<double> rows, double fill) {
        for (double& x : a) x = fill;
        if (rows.size() == 0) return;
        auto it = rows.begin();
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j, ++it)
                if (i <= j) m()(i, j) = *it;
    }
};

}  // namespace

// Each case inverts into a separate array and in place, with a strict lower
// triangle of garbage that must not matter; the expected inverses are exact.
TEST(SymInv, InvertsByTheTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        int n;
        std::initializer_list<double> a;
        int ifail;
        std::initializer_list<double> inv;  // by rows, when ifail = 0
        double logdet;                      // when ifail = 0
    } cases[] = {
        {"1x1 positive", 1, {4.0}, 0, {0.25}, std::log(4.0)},
        {"1x1 zero", 1, {0.0}, 1, {}, 0},
        {"1x1 negative", 1, {-2.0}, 1, {}, 0},
        {"1x1 not a number", 1, {nan}, 1, {}, 0},
        {"diagonal 2, 4", 2, {2, 0, 0, 4}, 0, {0.5, 0, 0, 0.25}, std::log(8.0)},
        {"one negative pivot", 2, {1, 0, 0, -1}, 1, {}, 0},
        {"two negative pivots", 2, {-1, 0, 0, -1}, 0, {-1, 0, 0, -1}, 0.0},
        {"zero first pivot, invertible", 2, {0, 1, 1, 0}, 1, {}, 0},
        {"zero second pivot", 2, {1, 1, 1, 1}, 1, {}, 0},
        {"tridiagonal", 3, {2, -1, 0, -1, 2, -1, 0, -1, 2}, 0,
         {0.75, 0.5, 0.25, 0.5, 1.0, 0.5, 0.25, 0.5, 0.75}, std::log(4.0)},
        // L D L' with L = [1 0 0 0; 2 1 0 0; -1 3 1 0; 0 1 -2 1] and D = diag(1, 2, -1, -4)
        {"4x4, two negative pivots", 4,
         {1, 2, -1, 0, 2, 6, 4, 2, -1, 4, 18, 8, 0, 2, 8, -6}, 0,
         {-110, 48, -15, -4, 48, -20.75, 6.5, 1.75, -15, 6.5, -2, -0.5, -4, 1.75, -0.5, -0.25},
         std::log(8.0)},
    };
    for (const Case& c : cases) {
        for (bool in_place : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (in_place ? ", in place" : ", separate"));
            Square a(c.n, c.a, 1e300);
            const std::vector<double> input = a.a;
            Square b(c.n, {}, -7.0);
            RMat out = in_place ? a.m() : b.m();
            double logdet = 123.0;
            int32_t ifail = -5;
            SYMINV(c.n, a.m(), out, logdet, ifail);
            EXPECT_EQ(ifail, c.ifail);
            if (c.ifail != 0) continue;
            EXPECT_NEAR(logdet, c.logdet, 1e-14);
            auto it = c.inv.begin();
            for (int i = 1; i <= c.n; ++i)
                for (int j = 1; j <= c.n; ++j, ++it) EXPECT_NEAR(out(i, j), *it, 1e-13) << i << "," << j;
            // nothing outside the leading block is touched
            const double untouched = in_place ? 1e300 : -7.0;
            for (int i = 1; i <= LD; ++i)
                for (int j = 1; j <= LD; ++j)
                    if (i > c.n || j > c.n) {
                        EXPECT_EQ(out(i, j), untouched) << i << "," << j;
                    }
            if (!in_place) {
                EXPECT_EQ(a.a, input);  // the input is only read
            }
        }
    }
}

// What the output array holds after each failure: a zero pivot leaves logdet as
// the caller had it; a negative determinant leaves L, 1/d and the full logdet.
TEST(SymInv, FailureContents) {
    {
        Square a(2, {1, 1, 1, 1}, 0.0);
        double logdet = 42.0;
        int32_t ifail = 0;
        SYMINV(2, a.m(), a.m(), logdet, ifail);
        EXPECT_EQ(ifail, 1);
        EXPECT_EQ(logdet, 42.0);
        EXPECT_EQ(a.m()(1, 1), 1.0);  // first row complete
        EXPECT_EQ(a.m()(2, 1), 1.0);  // L(2, 1)
        EXPECT_EQ(a.m()(2, 2), 0.0);  // the zero pivot
    }
    {
        Square a(2, {2, 1, 1, -3}, 0.0);
        double logdet = 42.0;
        int32_t ifail = 0;
        SYMINV(2, a.m(), a.m(), logdet, ifail);
        EXPECT_EQ(ifail, 1);
        // d = (2, -3.5), L(2, 1) = 0.5
        EXPECT_NEAR(logdet, std::log(7.0), 1e-15);
        EXPECT_EQ(a.m()(1, 1), 0.5);
        EXPECT_EQ(a.m()(2, 2), -1.0 / 3.5);
        EXPECT_EQ(a.m()(2, 1), 0.5);
        EXPECT_EQ(a.m()(1, 2), 0.0);
    }
}

// A tiny but non-zero pivot is not refused: no tolerance is applied.
TEST(SymInv, NearlySingularIsInverted) {
    Square a(2, {1, 1, 1, 1 + 0x1p-40}, 0.0);
    double logdet = 0;
    int32_t ifail = 1;
    SYMINV(2, a.m(), a.m(), logdet, ifail);
    EXPECT_EQ(ifail, 0);
    EXPECT_EQ(a.m()(2, 2), 0x1p40);
    EXPECT_EQ(a.m()(1, 2), -0x1p40);
    EXPECT_EQ(a.m()(1, 1), 1 + 0x1p40);
}
