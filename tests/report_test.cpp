// The results report and the iteration listing, compared byte for byte with
// texts built from the report's layouts; the numbers come from R
// (tests/reference/report/report_reference.R) or from closed forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/report.h"
#include "tests/report_support.h"

using namespace cox;
using coxtest::crlf;
using coxtest::listing;
using coxtest::name8;
using coxtest::ReportRun;
using coxtest::rj;

namespace {

// The function-local static reads the reference file once, at the first lookup, and the tests of
// this program share it. If the file cannot be opened the map stays empty, and each lookup then
// adds a test failure and yields an empty string.
const coxtest::Reference& ref() {
    static const coxtest::Reference r("report_values.txt");
    return r;
}
// The value comes back with its leading blanks, because Reference keeps the rest of the line after
// the first blank. The helpers below therefore insert it as a finished field and pad nothing.
std::string R(const std::string& key) { return ref()[key]; }
std::string i4(int v) { return rj(std::to_string(v), 4); }
// What the report prints for a test without a result: a statistic of zero in 20 columns and a
// p-value of 1 in 11 columns.
const std::string kZero20 = rj("0.00000000", 20), kOne11 = "  1.000E+00";
const std::string kWaldError = "\n *** ERROR CALCULATING WALD CHI-SQUARE ***\n";

std::string converged(int n) { return "\n\n    CONVERGED AFTER " + i4(n) + " ITERATIONS\n"; }

// The three likelihood values and the p-value must arrive already padded to their field widths;
// only the degrees of freedom are formatted here.
std::string lr(const std::string& null, const std::string& fitted, const std::string& ratio, int df,
               const std::string& p) {
    return "\n    -2 * LOG PARTIAL LIKELIHOOD FOR NULL MODEL   =" + null +
           "\n    -2 * LOG PARTIAL LIKELIHOOD FOR FITTED MODEL =" + fitted +
           "\n    -2 * LOG PARTIAL LIKELIHOOD RATIO            =" + ratio + "     D.F. =" + i4(df) +
           std::string(12, ' ') + "P-VALUE =" + p + "\n";
}
// Takes all four texts from the keys that extend `key`: .null, .fitted, .ratio and .ratio.p.
std::string lr(const std::string& key, int df) {
    return lr(R(key + ".null"), R(key + ".fitted"), R(key + ".ratio"), df, R(key + ".ratio.p"));
}

// The statistics and p-values are finished fields, in the order classical chi-square, robust
// chi-square, F. ndf1 appears on all three lines, ndf2 on the F line only.
struct WaldLines {
    std::string x2c, pc, x2r, pr, f, pf;
    int ndf1, ndf2;
};
// The three test lines, with the overall (long) or the subset (short) texts.
std::string wald(const WaldLines& w, bool overall) {
    // The long labels are padded to 45 characters, which after the 4-blank indent puts the "=" in
    // column 50, in line with the likelihood lines. The short ones are padded to 26, so their "="
    // stands in column 31.
    const std::string c = overall ? "CLASSICAL WALD CHI-SQUARE" + std::string(20, ' ') + "=" : "CLASSICAL WALD CHI-SQUARE =";
    const std::string r = overall ? "ROBUST WALD CHI-SQUARE" + std::string(23, ' ') + "=" : "ROBUST WALD CHI-SQUARE    =";
    const std::string f = overall ? "ROBUST ADJUSTED WALD F" + std::string(23, ' ') + "=" : "ROBUST ADJUSTED WALD F    =";
    const std::string df = "     D.F. =" + i4(w.ndf1);
    return "\n    " + c + w.x2c + df + std::string(12, ' ') + "P-VALUE =" + w.pc + "\n    " + r + w.x2r + df +
           std::string(12, ' ') + "P-VALUE =" + w.pr + "\n    " + f + w.f + df + "," + rj(std::to_string(w.ndf2), 6) +
           "     P-VALUE =" + w.pf + "\n";
}
// `c` and `r` are key prefixes of the classical and the robust test; the F value and its p-value
// are stored under the robust one.
WaldLines wald_ref(const std::string& c, const std::string& r, int ndf1, int ndf2) {
    return {R(c + ".x2"), R(c + ".p"), R(r + ".x2"), R(r + ".p"), R(r + ".f"), R(r + ".pf"), ndf1, ndf2};
}

// The first column ends at 26 and each of the six others is 17 wide, so both heading lines end in
// column 26 + 6 * 17 = 128, as a full row does. The three CLASSICAL/ROBUST pairs stand over the
// standard errors, the statistics and the probabilities.
std::string table_head() {
    std::string s = "\n\n" + std::string(17, ' ') + "PARAMETER";
    for (int k = 0; k < 3; ++k) s += std::string(8, ' ') + "CLASSICAL" + std::string(11, ' ') + "ROBUST";
    s += "\n COVARIATE" + std::string(8, ' ') + "ESTIMATE";
    for (int k = 0; k < 2; ++k) s += std::string(10, ' ') + "STD ERR";
    s += std::string(16, ' ') + "Z" + std::string(16, ' ') + "T" + std::string(7, ' ') + "PROB > |Z|" +
         std::string(7, ' ') + "PROB > |T|\n\n";
    return s;
}
// Classical and robust values alternate after the estimate, to match the heading pairs.
std::string full_row(const std::string& key, int i, const std::string& name) {
    const std::string k = key + ".row" + std::to_string(i);
    return ' ' + name8(name) + " " + R(k + ".b") + " " + R(k + ".sec") + " " + R(k + ".ser") + " " + R(k + ".z") + " " +
           R(k + ".t") + " " + R(k + ".pz") + " " + R(k + ".pt") + "\n";
}
// The row for results without robust estimates. Each gap of 17 blanks replaces a separating blank
// and a 16-column robust field, which keeps Z and its probability under their headings. The last
// robust column is simply left off, so the line ends at column 111 without trailing blanks.
std::string short_row(const std::string& key, int i, const std::string& name) {
    const std::string k = key + ".row" + std::to_string(i);
    const std::string gap(17, ' ');
    return ' ' + name8(name) + " " + R(k + ".b") + " " + R(k + ".sec") + gap + " " + R(k + ".z") + gap + " " +
           R(k + ".pz") + "\n";
}

// The subset-test page head and the head of one test with its covariate lines
// (10 names a line from column 18).
std::string subset_head(const Run& run) {
    return coxtest::page_header(run) +
           "\n\n TEST THE HYPOTHESIS THAT ALL REGRESSION COEFFICIENTS EQUAL ZERO FOR A SUBSET OF COVARIATES:\n";
}
std::string test_head(int t, const std::vector<std::string>& names) {
    std::string s = "\n\n TEST" + rj(std::to_string(t), 3) + ":\n\n    COVARIATES:  ";
    for (std::size_t c = 0; c < names.size(); ++c) {
        // The break comes before the name, so exactly 10 names leave no empty line after them.
        // With 12 names, c = 10 starts the second line, and its 17 blanks equal the width of "
        // COVARIATES:  ".
        if (c > 0) s += c % 10 == 0 ? '\n' + std::string(17, ' ') : "  ";
        s += name8(names[c]);
    }
    return s + "\n";
}

// The same names label rows and columns. `cell` may return unpadded text, since listing
// right-aligns it; 12 names give a band of 8 columns and one of 4.
std::string matrix(const std::string& title, const std::vector<std::string>& names,
                   const std::function<std::string(int, int)>& cell) {
    return "\n\n " + title + "\n" + listing(names, names, cell);
}

// A model with p covariates named by `names`, reported at the end of its fit.
struct Fitted {
    // Must stay the first member: run and ws are references into it, and members are initialized
    // in the order of their declaration.
    ReportRun rr;
    Run& run;
    Workspace& ws;
    std::vector<std::string> names;
    // The body reads the member `names`, because the parameter `n` has been moved from by then.
    // The 12 passed to rr is the largest number of coefficients a test here can use.
    explicit Fitted(std::vector<std::string> n) : rr(12), run(*rr.run), ws(rr.ws), names(std::move(n)) {
        run.m.NBETA = int32_t(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) ws.XNAME(int32_t(i) + 1).set(names[i]);
    }
    // Writes the diagonal only. The tests that expect zeros elsewhere rely on the new workspace
    // holding them.
    void diag(RMat a, std::initializer_list<double> d) {
        int32_t i = 1;
        for (double v : d) a(i, i) = v, ++i;
    }
    void beta(std::initializer_list<double> b) {
        int32_t i = 1;
        for (double v : b) ws.BETA(i++) = v;
    }
    // Stores the covariate numbers in the order given, which is also the order the report must
    // print them in. NTEST rises to the highest t seen, so tests should be numbered from 1 without
    // gaps.
    void test(int32_t t, std::initializer_list<int32_t> cov) {
        ws.NCTEST(t) = int32_t(cov.size());
        int32_t c = 1;
        for (int32_t k : cov) ws.ICTEST(t, c++) = k;
        if (t > run.m.NTEST) run.m.NTEST = t;
    }
    // The fitted log likelihood comes before the null one, the reverse of the printed order. The
    // result is the whole print file, not just the text of this call, so each case needs its own
    // Fitted.
    std::string report(int32_t iconv, int32_t niter, double xlogl, double xlogl0) {
        REPORT(run, iconv, niter, xlogl, xlogl0);
        return rr.print();
    }
};

}  // namespace

// The matrices are asked for, but with no covariates the Wald tests, the table and the matrix
// pages must all be absent. Both likelihood lines show -2 * -12.25 = 24.5, so the ratio is 0 with
// 0 degrees of freedom and a p-value of 1.
TEST(Report, WithoutCovariatesOnlyTheLikelihood) {
    Fitted m({});
    m.run.m.ICOVB = 1;
    m.run.m.ICORRB = 1;
    const std::string v = rj("24.50000000", 20);
    EXPECT_EQ(m.report(1, 1, -12.25, -12.25),
              crlf(coxtest::page_header(m.run) + converged(1) + lr(v, v, kZero20, 0, kOne11)));
}

TEST(Report, OneCovariateConvergedOrNot) {
    struct Case {
        int32_t iconv, niter;
        std::string outcome;
    } cases[] = {{1, 4, converged(4)}, {-1, 25, "\n\n    *** NOT CONVERGED AFTER   25 ITERATIONS ***\n"}};
    for (const auto& c : cases) {
        Fitted m({"AGE"});
        m.beta({0.5});
        m.diag(m.ws.COVB, {0.04});
        m.diag(m.ws.RCOVB, {0.0625});
        m.run.d.DFROB = 10;
        m.run.m.ICOVB = 1;
        m.run.m.ICORRB = 1;  // one covariate: no correlation matrices
        const std::string got = m.report(c.iconv, c.niter, -17.5, -20.0);
        const std::string want =
            coxtest::page_header(m.run) + c.outcome + lr("one", 1) + wald(wald_ref("one.c", "one.r", 1, 10), true) +
            table_head() + full_row("one", 1, "AGE") + coxtest::page_header(m.run) +
            matrix("CLASSICAL COVARIANCE MATRIX:", m.names, [](int, int) { return "4.00000E-02"; }) +
            matrix("ROBUST COVARIANCE MATRIX:", m.names, [](int, int) { return "6.25000E-02"; });
        EXPECT_EQ(got, crlf(want)) << c.iconv;
        // the "=" of the likelihood and test lines in column 50, their values in 51-70;
        // the full row ends in column 128
        for (const char* at : {"-2 * LOG PARTIAL LIKELIHOOD RATIO", "ROBUST ADJUSTED WALD F"}) {
            // Steps back from the label to the start of its line, so the offsets count from 0: 49
            // is column 50, and 70 is the first column after the 20-column value.
            const std::size_t b = got.rfind('\n', got.find(at)) + 1;
            EXPECT_EQ(got.find('=', b) - b, 49u) << at;
            EXPECT_EQ(got.substr(b + 70, 11), "     D.F. =") << at;
        }
        // The table precedes the matrices, so the first match is the table row. Lines end in CR
        // LF, which makes the distance to the CR the length of the row.
        const std::size_t row = got.find("\n AGE ") + 1;
        EXPECT_EQ(got.find('\r', row) - row, 128u);
    }
}

// Twelve covariates force a second band in each matrix and a second line of names in the full
// subset test.
TEST(Report, TwelveCovariatesWithSubsetTestsAndMatrices) {
    std::vector<std::string> names;
    for (int i = 1; i <= 12; ++i) names.push_back('V' + std::to_string(i));
    Fitted m(names);
    m.beta({0.5, -0.25, 1, 0.125, -1.5, 0.75, 0.2, -0.4, 0.3, 0.6, -0.8, 0.05});
    for (int i = 1; i <= 12; ++i) {
        m.ws.COVB(i, i) = 0.25;
        m.ws.RCOVB(i, i) = 0.36;
    }
    // The off-diagonal values are chosen for round correlations: 0.05 / sqrt(0.25 * 0.16) = 0.25
    // here, and -0.06 / sqrt(0.36 * 0.25) = -0.2 for the robust matrix.
    m.ws.COVB(1, 2) = m.ws.COVB(2, 1) = 0.05;
    m.ws.COVB(2, 2) = 0.16;
    m.ws.RCOVB(1, 2) = m.ws.RCOVB(2, 1) = -0.06;
    m.ws.RCOVB(2, 2) = 0.25;
    m.run.d.DFROB = 30;
    m.run.m.ICOVB = 1;
    m.run.m.ICORRB = 1;
    // Listed out of order, so the coefficients and both covariance blocks must be picked by ICTEST
    // and not by position. The second denominator is 30 - 2 + 1 = 29 here, against 30 - 12 + 1 =
    // 19 for all twelve.
    m.test(1, {2, 1});
    m.test(2, {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1});
    // S2, SCOV and XBAR hold leftovers: the tests must not depend on them
    for (int i = 1; i <= 12; ++i) {
        m.ws.XBAR(i) = 99.0;
        for (int j = 1; j <= 12; ++j) m.ws.S2(i, j) = m.ws.SCOV(i, j) = 7.0;
    }
    const std::string got = m.report(1, 6, -88.5, -101.25);

    std::string want = coxtest::page_header(m.run) + converged(6) + lr("full", 12) +
                       wald(wald_ref("full.c", "full.r", 12, 19), true) + table_head();
    for (int i = 1; i <= 12; ++i) want += full_row("full", i, names[std::size_t(i - 1)]);
    want += subset_head(m.run) + test_head(1, {"V2", "V1"}) + wald(wald_ref("full.t1.c", "full.t1.r", 2, 29), false) +
            test_head(2, {"V12", "V11", "V10", "V9", "V8", "V7", "V6", "V5", "V4", "V3", "V2", "V1"}) +
            wald(wald_ref("full.t2.c", "full.t2.r", 12, 19), false);
    auto cell = [](const char* d1, const char* d2, const char* off) {
        return [=](int i, int j) -> std::string {
            if (i == j) return i == 1 ? d1 : i == 2 ? d2 : d1;
            // Off the diagonal, indices that add up to 3 are just (1,2) and (2,1), the one
            // correlated pair.
            if (i + j == 3) return off;
            return "0.00000E+00";
        };
    };
    // Covariances and correlations each begin a page, which the classical and the robust matrix
    // share.
    want += coxtest::page_header(m.run) +
            matrix("CLASSICAL COVARIANCE MATRIX:", names, cell("2.50000E-01", "1.60000E-01", "5.00000E-02")) +
            matrix("ROBUST COVARIANCE MATRIX:", names, cell("3.60000E-01", "2.50000E-01", "-6.00000E-02")) +
            coxtest::page_header(m.run) +
            matrix("CLASSICAL CORRELATION MATRIX:", names, cell("1.00000E+00", "1.00000E+00", "2.50000E-01")) +
            matrix("ROBUST CORRELATION MATRIX:", names, cell("1.00000E+00", "1.00000E+00", "-2.00000E-01"));
    EXPECT_EQ(got, crlf(want));
    // the report leaves BETA, COVB and RCOVB as they were
    EXPECT_EQ(m.ws.COVB(1, 2), 0.05);
    EXPECT_EQ(m.ws.RCOVB(2, 2), 0.25);
    EXPECT_EQ(m.ws.BETA(12), 0.05);
}

// With iconv 0 the report stops after the table: the subset test and the matrices set up here must
// not appear, nor the overall Wald lines. The ratio is 60 - 57.5 = 2.5.
TEST(Report, IterationListingHasShortRowsOnly) {
    Fitted m({"DOSE", "SEX"});
    m.beta({0.4, -1.2});
    m.diag(m.ws.COVB, {0.16, 0.09});
    m.run.m.ICOVB = 1;
    m.run.m.ICORRB = 1;
    m.test(1, {1, 2});
    // chi-square with 2 degrees of freedom: p = exp(-2.5 / 2) = 0.2865
    EXPECT_EQ(R("iter.ratio.p"), "  2.865E-01");
    EXPECT_EQ(m.report(0, 2, -28.75, -30.0),
              crlf(coxtest::page_header(m.run) + "\n\n    ITERATION    2:\n" + lr("iter", 2) + table_head() +
                   short_row("iter", 1, "DOSE") + short_row("iter", 2, "SEX")));
}

// A singular information matrix removes the Wald tests, the subset page, the robust columns and
// matrix, and the correlations, whichever outcome is reported. The classical covariance matrix is
// still printed as it stands, with its zero and negative variances.
TEST(Report, SingularInformation) {
    struct Case {
        int32_t iconv;
        std::string outcome;
    } cases[] = {
        {-1, "\n\n    *** ERROR DURING ITERATION    3 ***\n    *** INFORMATION MATRIX IS SINGULAR ***\n"},
        {1, converged(3)},  // the driver's final evaluation found it
    };
    for (const auto& c : cases) {
        Fitted m({"A", "B", "C"});
        m.beta({0.3, 1, 0.5});
        m.diag(m.ws.COVB, {0.09, 0.0, -0.04});  // a zero and a negative variance
        m.run.f.ISING = 1;
        m.run.d.DFROB = 8;
        m.run.m.ICOVB = 1;
        m.run.m.ICORRB = 1;
        m.test(1, {1, 2});
        const char* d[3] = {"9.00000E-02", "0.00000E+00", "-4.00000E-02"};
        EXPECT_EQ(m.report(c.iconv, 3, -14.0, -15.0),
                  crlf(coxtest::page_header(m.run) + c.outcome + lr("sing", 3) + table_head() +
                       short_row("sing", 1, "A") + short_row("sing", 2, "B") + short_row("sing", 3, "C") +
                       coxtest::page_header(m.run) +
                       matrix("CLASSICAL COVARIANCE MATRIX:", m.names,
                              [&](int i, int j) -> std::string { return i == j ? d[i - 1] : "0.00000E+00"; })))
            << c.iconv;
    }
}

// Unlike the singular case, the classical tests and the full rows remain. The error line comes
// before the overall and the subset test alike, and both matrix pages keep their classical half
// only.
TEST(Report, DesignErrorLeavesTheRobustResultsOut) {
    Fitted m({"X1", "X2"});
    m.beta({1, -0.5});
    m.diag(m.ws.COVB, {0.25, 1});  // RCOVB all zero, as the design error leaves it
    m.run.f.IDSGN = 1;
    m.run.d.DFROB = 5;
    m.run.m.ICOVB = 1;
    m.run.m.ICORRB = 1;
    m.test(1, {1, 2});
    // classical chi-square 1 / 0.25 + 0.25 / 1 = 4.25 with 2 degrees of freedom: p = exp(-2.125)
    EXPECT_EQ(R("dsgn.c.p"), "  1.194E-01");
    // The robust chi-square and F fall back to 0 with p-value 1, but their degrees of freedom are
    // still printed: 2 and 5 - 2 + 1 = 4.
    const WaldLines w{R("dsgn.c.x2"), R("dsgn.c.p"), kZero20, kOne11, kZero20, kOne11, 2, 4};
    auto cov = [](int i, int j) -> std::string { return i != j ? "0.00000E+00" : i == 1 ? "2.50000E-01" : "1.00000E+00"; };
    auto cor = [](int i, int j) -> std::string { return i != j ? "0.00000E+00" : "1.00000E+00"; };
    EXPECT_EQ(m.report(1, 5, -37.875, -40.0),
              crlf(coxtest::page_header(m.run) + converged(5) + lr("dsgn", 2) + kWaldError + wald(w, true) +
                   table_head() + full_row("dsgn", 1, "X1") + full_row("dsgn", 2, "X2") + subset_head(m.run) +
                   test_head(1, {"X1", "X2"}) + kWaldError + wald(w, false) + coxtest::page_header(m.run) +
                   matrix("CLASSICAL COVARIANCE MATRIX:", m.names, cov) + coxtest::page_header(m.run) +
                   matrix("CLASSICAL CORRELATION MATRIX:", m.names, cor)));
}

// The robust chi-square does not need the design degrees of freedom, so it is still reported, as
// 0.25 / 1 + 1 / 4 = 0.5, and no error line is expected. The negative second denominator is
// printed unchanged.
TEST(Report, NoDesignDegreesOfFreedom) {
    Fitted m({"X1", "X2"});
    m.beta({0.5, 1});
    m.diag(m.ws.COVB, {0.25, 0.25});
    m.diag(m.ws.RCOVB, {1, 4});
    m.run.d.DFROB = 0;
    // every PT is 1; no F (0, p-value 1) and NDF2 = 0 - 2 + 1
    const WaldLines w{R("df0.c.x2"), R("df0.c.p"), R("df0.r.x2"), R("df0.r.p"), kZero20, kOne11, 2, -1};
    EXPECT_EQ(m.report(1, 2, -6.5, -9.0),
              crlf(coxtest::page_header(m.run) + converged(2) + lr("df0", 2) + wald(w, true) + table_head() +
                   full_row("df0", 1, "X1") + full_row("df0", 2, "X2")));
}
