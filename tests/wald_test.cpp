// The distribution functions against R, and the Wald test.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "report/cdf.h"
#include "report/wald.h"
#include "tests/report_support.h"

using namespace cox;
using coxtest::crlf;
using coxtest::ReportRun;

TEST(DistributionFunctions, AgreeWithR) {
    std::ifstream in(coxtest::source_path("tests/reference/report/cdf_values.txt"));
    ASSERT_TRUE(in) << "cdf_values.txt missing";
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string kind;
        s >> kind;
        double a = 0, b = 0, c = 0, p = 0, got = 0;
        if (kind == "chi") {
            s >> a >> b >> p;
            got = cdfchi(a, b);
        } else if (kind == "f") {
            s >> a >> b >> c >> p;
            got = cdff(a, b, c);
        } else if (kind == "nor") {
            s >> a >> p;
            got = cdfnor(a);
        } else if (kind == "t") {
            s >> a >> b >> p;
            got = cdft(a, b);
        } else {
            ADD_FAILURE() << "unknown line " << line;
            continue;
        }
        ++n;
        EXPECT_NEAR(got, p, 1e-10) << line;
        EXPECT_NEAR(1.0 - got, 1.0 - p, 1e-10) << line;  // the p-value as the report forms it
    }
    EXPECT_GT(n, 300);
}

TEST(DistributionFunctions, ExactCentresAndGuards) {
    // the report's zero statistics give p-values of exactly 1
    EXPECT_EQ(cdfnor(0.0), 0.5);
    EXPECT_EQ(cdft(0.0, 5.0), 0.5);
    EXPECT_EQ(cdfchi(0.0, 3.0), 0.0);
    EXPECT_EQ(cdff(0.0, 2.0, 4.0), 0.0);
    EXPECT_EQ(cdfchi(INFINITY, 3.0), 1.0);
    EXPECT_EQ(cdff(INFINITY, 2.0, 4.0), 1.0);
    EXPECT_EQ(cdfnor(INFINITY), 1.0);
    EXPECT_EQ(cdft(-INFINITY, 3.0), 0.0);
    // arguments no caller passes give a value that is not a number, and nothing throws
    EXPECT_TRUE(std::isnan(cdfchi(1.0, 0.0)));
    EXPECT_TRUE(std::isnan(cdfchi(1.0, -2.0)));
    EXPECT_TRUE(std::isnan(cdff(1.0, 0.0, 3.0)));
    EXPECT_TRUE(std::isnan(cdff(1.0, 3.0, -1.0)));
    EXPECT_TRUE(std::isnan(cdft(1.0, 0.0)));
    EXPECT_TRUE(std::isnan(cdfnor(NAN)));
    EXPECT_TRUE(std::isnan(cdft(NAN, 4.0)));
}

namespace {

struct Result {
    double X2 = -1, P = -1, F = -1, PF = -1;
    int32_t NDF1 = -7, NDF2 = -7, IWERR = -7;
};

Result wald(Writer& print, int32_t n, RVec b, RMat v, RMat w, int32_t d) {
    Result r;
    WALD(print, n, b, v, w, d, r.X2, r.P, r.F, r.PF, r.NDF1, r.NDF2, r.IWERR);
    return r;
}

const std::string kErrorLine = crlf("\n *** ERROR CALCULATING WALD CHI-SQUARE ***\n");

}  // namespace

TEST(Wald, NoCoefficientsKeepsTheInitialResults) {
    ReportRun rr;
    for (int32_t d : {0, 6}) {
        Result r = wald(rr.run->files.print, 0, rr.ws.BETA, rr.ws.COVB, rr.ws.S2, d);
        EXPECT_EQ(r.X2, 0.0);
        EXPECT_EQ(r.P, 1.0);
        EXPECT_EQ(r.F, 0.0);
        EXPECT_EQ(r.PF, 1.0);
        EXPECT_EQ(r.NDF1, 0);
        EXPECT_EQ(r.NDF2, d + 1);
        EXPECT_EQ(r.IWERR, 0);
    }
    EXPECT_EQ(rr.print(), "");
}

TEST(Wald, ChiSquareAndAdjustedFAgreeWithR) {
    coxtest::Reference R("wald_values.txt");
    ReportRun rr(4);
    Workspace& ws = rr.ws;
    const double v3[3][3] = {{0.50, 0.10, -0.05}, {0.10, 0.40, 0.08}, {-0.05, 0.08, 0.30}};
    const double b3[3] = {0.8, -0.6, 0.35};
    for (int i = 1; i <= 3; ++i) {
        ws.BETA(i) = b3[i - 1];
        for (int j = 1; j <= 3; ++j) ws.COVB(i, j) = v3[i - 1][j - 1];
    }
    Result r = wald(rr.run->files.print, 3, ws.BETA, ws.COVB, ws.S2, 12);
    EXPECT_EQ(r.IWERR, 0);
    EXPECT_EQ(r.NDF1, 3);
    EXPECT_EQ(r.NDF2, 10);
    EXPECT_NEAR(r.X2, std::stod(R["three.x2"]), 1e-12);
    EXPECT_NEAR(r.P, std::stod(R["three.p"]), 1e-10);
    EXPECT_NEAR(r.F, std::stod(R["three.f"]), 1e-12);
    EXPECT_NEAR(r.PF, std::stod(R["three.pf"]), 1e-10);
    EXPECT_EQ(ws.COVB(1, 1), 0.50);  // a separate W leaves V alone

    // in place: the same results, and V now holds its inverse
    Result q = wald(rr.run->files.print, 3, ws.BETA, ws.COVB, ws.COVB, 12);
    EXPECT_EQ(q.X2, r.X2);
    EXPECT_EQ(q.PF, r.PF);
    EXPECT_EQ(ws.COVB(2, 3), ws.S2(2, 3));

    // one coefficient: X2 = b^2 / v and F = X2 with 1 and D degrees of freedom
    ws.BETA(1) = 0.7;
    ws.COVB(1, 1) = 0.2;
    Result o = wald(rr.run->files.print, 1, ws.BETA, ws.COVB, ws.S2, 7);
    EXPECT_NEAR(o.X2, std::stod(R["one.x2"]), 1e-12);
    EXPECT_EQ(o.F, o.X2);
    EXPECT_EQ(o.NDF2, 7);
    EXPECT_NEAR(o.P, std::stod(R["one.p"]), 1e-10);
    EXPECT_NEAR(o.PF, std::stod(R["one.pf"]), 1e-10);
    EXPECT_EQ(rr.print(), "");
}

TEST(Wald, TooFewDesignDegreesOfFreedomGiveNoF) {
    ReportRun rr(4);
    Workspace& ws = rr.ws;
    for (int i = 1; i <= 3; ++i) {
        ws.BETA(i) = 1.0;
        for (int j = 1; j <= 3; ++j) ws.COVB(i, j) = i == j ? 0.5 : 0.0;
    }
    // X2 = 3 / 0.5 = 6 with 3 degrees of freedom; NDF2 = D - 3 + 1 whatever its sign
    for (int32_t d : {2, 0, -4}) {
        Result r = wald(rr.run->files.print, 3, ws.BETA, ws.COVB, ws.S2, d);
        EXPECT_EQ(r.X2, 6.0) << d;
        EXPECT_GT(r.P, 0.0) << d;
        EXPECT_LT(r.P, 1.0) << d;
        EXPECT_EQ(r.F, 0.0) << d;
        EXPECT_EQ(r.PF, 1.0) << d;
        EXPECT_EQ(r.NDF2, d - 2) << d;
    }
}

TEST(Wald, ZeroStatisticAndSaturatedPValue) {
    ReportRun rr(2);
    Workspace& ws = rr.ws;
    ws.COVB(1, 1) = 1.0;
    ws.COVB(2, 2) = 1.0;
    ws.BETA(1) = 0.0;
    ws.BETA(2) = 0.0;
    Result z = wald(rr.run->files.print, 2, ws.BETA, ws.COVB, ws.S2, 10);
    EXPECT_EQ(z.X2, 0.0);
    EXPECT_EQ(z.P, 1.0);
    EXPECT_EQ(z.F, 0.0);
    EXPECT_EQ(z.PF, 1.0);
    // a statistic far in the tail: P rounds to 1, so 1 - P is exactly 0
    ws.BETA(1) = 100.0;
    Result big = wald(rr.run->files.print, 2, ws.BETA, ws.COVB, ws.S2, 10);
    EXPECT_EQ(big.X2, 10000.0);
    EXPECT_EQ(big.P, 0.0);
    EXPECT_LT(big.PF, 1e-12);  // the F tail is heavier: small but not 0
}

TEST(Wald, SingularCovarianceWritesTheErrorLine) {
    ReportRun rr(3);
    Workspace& ws = rr.ws;
    ws.BETA(1) = 2.0;
    ws.BETA(2) = -1.0;
    // a zero matrix (design error) and one with a negative determinant
    Result r = wald(rr.run->files.print, 2, ws.BETA, ws.RCOVB, ws.S2, 9);
    EXPECT_EQ(r.IWERR, 1);
    EXPECT_EQ(r.X2, 0.0);
    EXPECT_EQ(r.P, 1.0);
    EXPECT_EQ(r.F, 0.0);
    EXPECT_EQ(r.PF, 1.0);
    EXPECT_EQ(r.NDF1, 2);
    EXPECT_EQ(r.NDF2, 8);
    ws.COVB(1, 1) = 1.0;
    ws.COVB(2, 2) = -1.0;
    Result n = wald(rr.run->files.print, 2, ws.BETA, ws.COVB, ws.COVB, 9);
    EXPECT_EQ(n.IWERR, 1);
    EXPECT_EQ(n.X2, 0.0);
    EXPECT_EQ(rr.print(), kErrorLine + kErrorLine);
}

TEST(Wald, IndefiniteCovarianceKeepsTheNegativeF) {
    // a robust covariance that rounding has left indefinite: the block
    // [2 1; 1 -1] and -1 have two negative pivots, so the determinant (3) is
    // positive and the inversion goes through. With b = (1, 1, 1) the inverse
    // [1/3 1/3 0; 1/3 -2/3 0; 0 0 -1] gives X2 = 1/3 + 2/3 - 2/3 - 1 = -2/3.
    ReportRun rr(3);
    Workspace& ws = rr.ws;
    const double v[3][3] = {{2.0, 1.0, 0.0}, {1.0, -1.0, 0.0}, {0.0, 0.0, -1.0}};
    for (int i = 1; i <= 3; ++i) {
        ws.BETA(i) = 1.0;
        for (int j = 1; j <= 3; ++j) ws.RCOVB(i, j) = v[i - 1][j - 1];
    }
    // D = 10: F = X2 (10 - 3 + 1) / (3 x 10) = -16/90, p-values 1
    Result r = wald(rr.run->files.print, 3, ws.BETA, ws.RCOVB, ws.S2, 10);
    EXPECT_EQ(r.IWERR, 0);
    EXPECT_NEAR(r.X2, -2.0 / 3.0, 1e-14);
    EXPECT_EQ(r.P, 1.0);
    EXPECT_EQ(r.NDF2, 8);
    EXPECT_NEAR(r.F, -16.0 / 90.0, 1e-14);
    EXPECT_EQ(r.PF, 1.0);
    // D = 2: NDF2 = 0, no F is formed
    Result n = wald(rr.run->files.print, 3, ws.BETA, ws.RCOVB, ws.S2, 2);
    EXPECT_NEAR(n.X2, -2.0 / 3.0, 1e-14);
    EXPECT_EQ(n.NDF2, 0);
    EXPECT_EQ(n.F, 0.0);
    EXPECT_EQ(n.PF, 1.0);
    EXPECT_EQ(rr.print(), "");
}
