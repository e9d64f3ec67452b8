// The results report of one model and the listing of one Newton-Raphson
// iteration (ICONV = 0).
#include "report/report.h"

#include <cmath>
#include <vector>

#include "report/cdf.h"
#include "report/matlst.h"
#include "report/wald.h"
#include "text/layout.h"

namespace cox {

namespace {

// The "1" in the first column is the Fortran carriage control for a new page.
void page_header(Run& run) {
    static const Layout head(R"~("1", A132, //, 1X, A132)~");
    head.write(run.files.print, {run.m.TITLE, run.HEADING});
}

// Square root of |v| carrying the sign of v: a negative variance gives a
// negative standard error.
double signed_root(double v) {
    // A variance of -4 gives -2, which coefficient_table prints but does not divide by.
    const double r = std::sqrt(std::fabs(v));
    return v < 0.0 ? -r : r;
}

// The defaults describe a test without evidence, statistic 0 and p = 1; WALD receives the fields
// to fill.
struct WaldResult {
    double X2 = 0.0, P = 1.0, F = 0.0, PF = 1.0;
    int32_t NDF1 = 0, NDF2 = 0, IWERR = 0;
    bool made_f = false;  // WALD made the F
};

// The matrix w differs from v in overall_tests, where v is the model's own covariance;
// subset_tests passes its gathered copy as both.
WaldResult wald(Run& run, int32_t n, RVec b, RMat v, RMat w) {
    WaldResult r;
    r.made_f = WALD(run.files.print, n, b, v, w, run.d.DFROB, r.X2, r.P, r.F, r.PF, r.NDF1, r.NDF2, r.IWERR);
    return r;
}

// The classical and robust tests as the results file keeps them.
WaldTests kept(const WaldResult& c, const WaldResult& r) {
    // Both chi-squares take their degrees of freedom from the robust result, as the printed lines
    // do; an IWERR other than 0 marks a test as not computed.
    WaldTests t;
    t.classical = ChiTest{c.IWERR == 0, c.X2, c.P, r.NDF1};
    t.robust = ChiTest{r.IWERR == 0, r.X2, r.P, r.NDF1};
    t.robust_f = FTest{r.made_f, r.F, r.PF, r.NDF1, r.NDF2};
    return t;
}

// ISING is looked at only when ICONV is neither 0 nor 1, so it separates a singular matrix from
// running out of iterations.
void outcome(Run& run, int32_t ICONV, int32_t NITER) {
    Writer& out = run.files.print;
    if (ICONV == 0) {
        static const Layout l(R"~(//, 4X, "ITERATION ", I4, ":")~");
        l.write(out, {NITER});
    } else if (ICONV == 1) {
        static const Layout l(R"~(//, 4X, "CONVERGED AFTER ", I4, " ITERATIONS")~");
        l.write(out, {NITER});
    } else if (run.f.ISING == 1) {
        static const Layout l(
            R"~(//, 4X, "*** ERROR DURING ITERATION ", I4, " ***", /, 4X, "*** INFORMATION MATRIX IS SINGULAR ***")~");
        l.write(out, {NITER});
    } else {
        static const Layout l(R"~(//, 4X, "*** NOT CONVERGED AFTER ", I4, " ITERATIONS ***")~");
        l.write(out, {NITER});
    }
}

void likelihood_ratio(Run& run, double XLOGL, double XLOGL0) {
    const int32_t p = run.m.NBETA;
    // Twice the gain in log likelihood: XLOGL0 = -120.5 and XLOGL = -115.5 give 10, the difference
    // of the printed 241 and 231.
    const double LR = -((XLOGL0 - XLOGL) * 2.0);
    double pval = 1.0;
    // Without covariates, or with a ratio that is zero, negative or not a number, p stays 1.
    if (p >= 1 && LR > 0.0) pval = 1.0 - cdfchi(LR, double(p));
    static const Layout l0(R"~(/, 4X, "-2 * LOG PARTIAL LIKELIHOOD FOR NULL MODEL   =", F20.8)~");
    static const Layout l1(R"~(4X, "-2 * LOG PARTIAL LIKELIHOOD FOR FITTED MODEL =", F20.8)~");
    static const Layout l2(
        R"~(4X, "-2 * LOG PARTIAL LIKELIHOOD RATIO            =", F20.8, 5X, "D.F. =", I4, 12X, "P-VALUE =", 1P E11.3)~");
    Writer& out = run.files.print;
    l0.write(out, {-(XLOGL0 * 2.0)});
    l1.write(out, {-(XLOGL * 2.0)});
    l2.write(out, {LR, p, pval});
    run.cur.lr = ChiTest{true, LR, pval, p};
}

void overall_tests(Run& run) {
    Workspace& ws = run.ws;
    const int32_t p = run.m.NBETA;
    // Both tests use the same coefficients and the same S2, one after the other; only the
    // covariance matrix differs.
    const WaldResult c = wald(run, p, ws.BETA, ws.COVB, ws.S2);
    const WaldResult r = wald(run, p, ws.BETA, ws.RCOVB, ws.S2);
    static const Layout l0(
        R"~(/, 4X, "CLASSICAL WALD CHI-SQUARE", 20X, "=", F20.8, 5X, "D.F. =", I4, 12X, "P-VALUE =", 1P E11.3)~");
    static const Layout l1(
        R"~(4X, "ROBUST WALD CHI-SQUARE", 23X, "=", F20.8, 5X, "D.F. =", I4, 12X, "P-VALUE =", 1P E11.3)~");
    static const Layout l2(
        R"~(4X, "ROBUST ADJUSTED WALD F", 23X, "=", F20.8, 5X, "D.F. =", I4, ",", I6, 5X, "P-VALUE =", 1P E11.3)~");
    Writer& out = run.files.print;
    l0.write(out, {c.X2, r.NDF1, c.P});
    l1.write(out, {r.X2, r.NDF1, r.P});
    l2.write(out, {r.F, r.NDF1, r.NDF2, r.PF});
    run.cur.overall = kept(c, r);
}

// With full false, as for an iteration or a singular information matrix, only the classical
// columns are filled, and short_row leaves gaps where the robust ones would stand.
void coefficient_table(Run& run, bool full) {
    static const Layout head(
        R"~(//, 17X, "PARAMETER", 3(8X, "CLASSICAL", 11X, "ROBUST"), /, 1X, "COVARIATE", 8X, "ESTIMATE", 2(10X, "STD ERR"), 16X, "Z", 16X, "T", 7X, "PROB > |Z|", 7X, "PROB > |T|", /)~");
    static const Layout short_row(R"~(1X, A8, 1X, F16.8, 2(1X, F16.8, 17X), 1X, 1P E16.3)~");
    static const Layout full_row(R"~(1X, A8, 5(1X, F16.8), 2(1X, 1P E16.3))~");
    Workspace& ws = run.ws;
    Writer& out = run.files.print;
    const int32_t DFROB = run.d.DFROB;
    head.write(out, {});
    for (int32_t i = 1; i <= run.m.NBETA; ++i) {
        CoefRow c;
        c.name = ws.XNAME(i).trimmed();
        c.column = ws.IX(i);
        const double b = c.estimate = ws.BETA(i);
        const double SEC = c.se_classical = signed_root(ws.COVB(i, i));
        double Z = 0.0;
        // Without a positive standard error Z stays 0 and its p becomes (1 - 0.5) * 2 = 1;
        // z_defined tells this from a true zero. An estimate of 0.5 with standard error 0.25 gives
        // Z = 2 and p of about 0.0455.
        if (SEC > 0.0) Z = b / SEC;
        const double PZ = (1.0 - cdfnor(std::fabs(Z))) * 2.0;
        c.z = Z, c.p_z = PZ, c.z_defined = SEC > 0.0;
        if (!full) {
            short_row.write(out, {ws.XNAME(i), b, SEC, Z, PZ});
            run.cur.covariates.push_back(std::move(c));
            continue;
        }
        const double SER = signed_root(ws.RCOVB(i, i));
        double T = 0.0;
        if (SER > 0.0) T = b / SER;
        double PT = 1.0;
        // Without design degrees of freedom there is no t distribution to use: p stays 1 and
        // p_t_defined is false, though T itself may be defined.
        if (DFROB > 0) PT = (1.0 - cdft(std::fabs(T), double(DFROB))) * 2.0;
        full_row.write(out, {ws.XNAME(i), b, SEC, SER, Z, T, PZ, PT});
        c.robust = true, c.se_robust = SER, c.t = T, c.p_t = PT;
        c.t_defined = SER > 0.0, c.p_t_defined = SER > 0.0 && DFROB > 0;
        run.cur.covariates.push_back(std::move(c));
    }
}

// The "COVARIATES:" line of a test: one write whose last group starts again at
// column 18 after every 10 names.
void test_names(Run& run, int32_t t, int32_t K) {
    static const Layout names(R"~(/, 4X, "COVARIATES:", (T18, 10(A8, 2X)))~");
    Workspace& ws = run.ws;
    // The names are gathered first because a write for each would start the layout again and
    // repeat the heading; 12 names print as 10 and then 2.
    std::vector<Val> v;
    for (int32_t c = 1; c <= K; ++c) v.emplace_back(ws.XNAME(ws.ICTEST(t, c)));
    names.write(run.files.print, v.data(), v.size());
}

void subset_tests(Run& run) {
    Workspace& ws = run.ws;
    Writer& out = run.files.print;
    page_header(run);
    static const Layout title(
        R"~(//, 1X, "TEST THE HYPOTHESIS THAT ALL REGRESSION ", "COEFFICIENTS EQUAL ZERO FOR A SUBSET OF COVARIATES:")~");
    static const Layout number(R"~(//, 1X, "TEST", I3, ":")~");
    static const Layout l0(
        R"~(/, 4X, "CLASSICAL WALD CHI-SQUARE =", F20.8, 5X, "D.F. =", I4, 12X, "P-VALUE =", 1P E11.3)~");
    static const Layout l1(
        R"~(4X, "ROBUST WALD CHI-SQUARE    =", F20.8, 5X, "D.F. =", I4, 12X, "P-VALUE =", 1P E11.3)~");
    static const Layout l2(
        R"~(4X, "ROBUST ADJUSTED WALD F    =", F20.8, 5X, "D.F. =", I4, ",", I6, 5X, "P-VALUE =", 1P E11.3)~");
    title.write(out, {});
    // Workspace arrays serve as room for the subset's coefficients and its two covariance
    // matrices, filled anew for each test in their leading K rows and columns.
    RVec b = ws.XBAR;
    RMat vc = ws.S2, vr = ws.SCOV;
    for (int32_t t = 1; t <= run.m.NTEST; ++t) {
        const int32_t K = ws.NCTEST(t);
        number.write(out, {t});
        test_names(run, t, K);
        for (int32_t c = 1; c <= K; ++c) {
            // ICTEST maps a place in the test to a covariate of the model: for a test of
            // covariates 2 and 5, vc(1, 2) is COVB(2, 5).
            const int32_t ic = ws.ICTEST(t, c);
            b(c) = ws.BETA(ic);
            for (int32_t c2 = 1; c2 <= K; ++c2) {
                const int32_t ic2 = ws.ICTEST(t, c2);
                vc(c, c2) = ws.COVB(ic, ic2);
                vr(c, c2) = ws.RCOVB(ic, ic2);
            }
        }
        const WaldResult c = wald(run, K, b, vc, vc);
        const WaldResult r = wald(run, K, b, vr, vr);
        l0.write(out, {c.X2, r.NDF1, c.P});
        l1.write(out, {r.X2, r.NDF1, r.P});
        l2.write(out, {r.F, r.NDF1, r.NDF2, r.PF});
        // The names are added next, in the order in which test_names printed them.
        SubsetTest kept_test{t, {}, kept(c, r)};
        for (int32_t c2 = 1; c2 <= K; ++c2) kept_test.covariates.push_back(ws.XNAME(ws.ICTEST(t, c2)).trimmed());
        run.cur.tests.push_back(std::move(kept_test));
    }
}

// A matrix under its title line; the classical ones begin a page.
void matrix(Run& run, bool new_page, const Layout& title, RMat a, int32_t mode) {
    // The robust matrix follows its classical one on the same page, so REPORT asks for a new page
    // only for the first of each pair.
    if (new_page) page_header(run);
    title.write(run.files.print, {});
    MATLST(run.files.print, a, run.m.NBETA, run.m.NBETA, run.ws.XNAME, run.ws.XNAME, mode);
}

}  // namespace

// Prints the report and fills run.cur along the way, so what is printed and what is kept come from
// the same values. An iteration listing (ICONV = 0) stops after the classical coefficient table.
void REPORT(Run& run, int32_t ICONV, int32_t NITER, double XLOGL, double XLOGL0) {
    Workspace& ws = run.ws;
    const int32_t p = run.m.NBETA;
    const bool final = ICONV != 0;
    const bool sound = final && run.f.ISING == 0;  // final, with an invertible information
    const bool robust = sound && run.f.IDSGN == 0;

    // Cleared on each call, iterations included: coefficient_table and subset_tests append, so
    // rows of an earlier call would otherwise remain beside the new ones.
    run.cur.lr = ChiTest{};
    run.cur.overall = WaldTests{};
    run.cur.covariates.clear();
    run.cur.tests.clear();
    page_header(run);
    outcome(run, ICONV, NITER);
    likelihood_ratio(run, XLOGL, XLOGL0);
    // A model without covariates has only its likelihood lines; the tests and tables below need at
    // least one coefficient.
    if (p <= 0) return;
    if (sound) overall_tests(run);
    coefficient_table(run, sound);
    if (sound && run.m.NTEST >= 1) subset_tests(run);

    static const Layout cov_c(R"~(//, 1X, "CLASSICAL COVARIANCE MATRIX:")~");
    static const Layout cov_r(R"~(//, 1X, "ROBUST COVARIANCE MATRIX:")~");
    static const Layout cor_c(R"~(//, 1X, "CLASSICAL CORRELATION MATRIX:")~");
    static const Layout cor_r(R"~(//, 1X, "ROBUST CORRELATION MATRIX:")~");
    // The classical covariance is listed for any final result, even with ISING set, while the
    // robust one also needs ISING and IDSGN to be 0.
    if (run.m.ICOVB == 1 && final) {
        matrix(run, true, cov_c, ws.COVB, 0);
        if (robust) matrix(run, false, cov_r, ws.RCOVB, 0);
    }
    // A single covariate would give only the correlation of 1 with itself, so at least two are
    // needed.
    if (run.m.ICORRB == 1 && p >= 2 && sound) {
        matrix(run, true, cor_c, ws.COVB, 1);
        if (robust) matrix(run, false, cor_r, ws.RCOVB, 1);
    }
}

}  // namespace cox
