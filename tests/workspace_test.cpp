// The workspace's arrays: each in a place of its own, as long as its limit
// says; in the bounds-checked build each view knows that length and an index
// outside it stops the program, naming the index and the extent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "state/workspace.h"

using namespace cox;

namespace {

// Distinct limits, so that an array given another's length shows.
Limits small_limits() {
    Limits lim;
    lim.maxdat = 7;
    lim.maxevt = 3;
    lim.maxvar = 5;
    lim.maxbet = 3;
    lim.MSIZE = lim.maxevt + 2 * int64_t(lim.maxdat);
    return lim;
}

struct Piece {
    const char* name;
    const char* begin;
    std::size_t bytes;
};

template <class T>
Piece vec(const char* name, Vec<T> v, int64_t n) {
#ifdef COXSURVEY_BOUNDS
    EXPECT_EQ(v.n, n) << name;
#endif
    return {name, reinterpret_cast<const char*>(v.p), std::size_t(n) * sizeof(T)};
}

// a rows x cols matrix whose columns are ld apart; `from` is its first element
template <class T>
Piece mat(const char* name, Mat<T> a, int64_t ld, int64_t rows, int64_t cols, const T* from) {
    EXPECT_EQ(a.ld, ld) << name;
#ifdef COXSURVEY_BOUNDS
    EXPECT_EQ(a.rows, rows) << name;
    EXPECT_EQ(a.cols, cols) << name;
#else
    (void)rows;
#endif
    return {name, reinterpret_cast<const char*>(from), std::size_t(ld * cols) * sizeof(T)};
}

class Carved : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(allocate_workspace(lim, ws)); }
    void TearDown() override { free_workspace(ws); }
    Limits lim = small_limits();
    Workspace ws;
};

}  // namespace

// Every array within the allocation and clear of every other, with the length
// its limit gives (checked against the view's own extent where it has one).
TEST_F(Carved, EachArrayHasItsLengthAndAPlaceOfItsOwn) {
    const int64_t b = lim.maxbet, d = lim.maxdat, v = lim.maxvar, s = lim.MSIZE;
    // X and WEX share their columns: weight and exponential, then the covariates
    EXPECT_EQ(&ws.X(1, 1), &ws.WEX(1, 1) + 2);
    EXPECT_EQ(&ws.X(1, 2), &ws.WEX(1, 2) + 2);
    // the exponential is kept once, beside the weight
    EXPECT_EQ(&ws.EXPXB(1), &ws.WEX(2, 1));
    EXPECT_EQ(&ws.EXPXB(d), &ws.WEX(2, d));
    mat("X", ws.X, b + 2, b, d, ws.WEX.p);
    const std::vector<Piece> pieces = {
        vec("XNAME", ws.XNAME, b), vec("IX", ws.IX, b), vec("BETA", ws.BETA, b), vec("NCTEST", ws.NCTEST, b),
        mat("ICTEST", ws.ICTEST, b, b, b, ws.ICTEST.p), vec("DREC", ws.DREC, v),
        mat("WEX", ws.WEX, b + 2, 2, d, ws.WEX.p), vec("KSUBJ", ws.KSUBJ, d), vec("KSUBP", ws.KSUBP, d),
        vec("IWORK", ws.IWORK, d), vec("WSUBJ", ws.WSUBJ, d), vec("NPSUST", ws.NPSUST, d),
        vec("NSUBPS", ws.NSUBPS, d), vec("EBLOCK", ws.EBLOCK, s),
        vec("ETIME", ws.ETIME, s), vec("ETYPE", ws.ETYPE, s), vec("EREC", ws.EREC, s), vec("SCORE", ws.SCORE, b),
        mat("COVB", ws.COVB, b, b, b, ws.COVB.p), mat("RCOVB", ws.RCOVB, b, b, b, ws.RCOVB.p),
        mat("RESID", ws.RESID, b, b, d, ws.RESID.p), mat("SCOV", ws.SCOV, b, b, b, ws.SCOV.p), vec("S1", ws.S1, b),
        mat("S2", ws.S2, b, b, b, ws.S2.p), vec("XBAR", ws.XBAR, b), vec("ZSTRAT", ws.ZSTRAT, b),
        vec("ZPSU", ws.ZPSU, b), vec("KENTEV", ws.KENTEV, d), vec("KEXTEV", ws.KEXTEV, d),
        vec("KOWNEV", ws.KOWNEV, d), vec("NXTOWN", ws.NXTOWN, s), vec("EVB1", ws.EVB1, s),
        mat("EVSAVE", ws.EVSAVE, b + 1, b + 1, s, ws.EVSAVE.p), mat("EVPHI", ws.EVPHI, b + 1, b + 1, s, ws.EVPHI.p),
        mat("EVPLO", ws.EVPLO, b + 1, b + 1, s, ws.EVPLO.p)};
    std::vector<Piece> sorted = pieces;
    std::sort(sorted.begin(), sorted.end(), [](const Piece& x, const Piece& y) { return x.begin < y.begin; });
    const char* const base = static_cast<const char*>(ws.base);
    EXPECT_GE(sorted.front().begin, base);
    EXPECT_LE(sorted.back().begin + sorted.back().bytes, base + ws.bytes) << sorted.back().name;
    for (std::size_t k = 1; k < sorted.size(); ++k)
        EXPECT_LE(sorted[k - 1].begin + sorted[k - 1].bytes, sorted[k].begin)
            << sorted[k - 1].name << " runs into " << sorted[k].name;
}

// A planted defect of each kind (one past the end, the index 0 of a 0-based
// habit, a covariate row that reaches the next record's weight, a record past
// the last) stops the checked build with the index and the extent, while the
// first and last elements of the same views are reached.
TEST_F(Carved, AnIndexOutsideItsViewStops) {
#ifndef COXSURVEY_BOUNDS
    GTEST_SKIP() << "views check their indices in the sanitizer build (COXSURVEY_BOUNDS)";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int32_t p = lim.maxbet, n = lim.maxdat;
    const int64_t s = lim.MSIZE;
    ws.BETA(1) = ws.BETA(p) = 1.0;
    ws.X(1, 1) = ws.X(p, n) = 2.0;
    ws.WEX(2, n) = 3.0;
    ws.EREC(1) = ws.EREC(s) = 4;
    ws.EVSAVE(p + 1, s) = 5.0;
    EXPECT_EQ(ws.BETA(1) + ws.BETA(p) + ws.X(1, 1) + ws.X(p, n) + ws.WEX(2, n) + ws.EVSAVE(p + 1, s), 14.0);
    struct Case {
        const char* what;
        std::function<void()> touch;
        std::string message;
    };
    const Case cases[] = {
        {"a sum one past the last coefficient",
         [&] {
             double sum = 0;
             for (int32_t k = 1; k <= p + 1; ++k) sum += ws.BETA(k);
             ws.SCORE(1) = sum;
         },
         "view index 4 outside its extent 1\\.\\.3"},
        {"a 0-based first element", [&] { ws.EREC(0) = 1; }, "view index 0 outside its extent 1\\.\\.17"},
        {"the event list one past its length", [&] { ws.ETIME(s + 1) = 0.0; },
         "view index 18 outside its extent 1\\.\\.17"},
        {"a covariate row into the next record's weight", [&] { ws.X(p + 1, 1) = 0.0; },
         "view index \\(4, 1\\) outside its extent \\(1\\.\\.3, 1\\.\\.7\\)"},
        {"a record past the last", [&] { ws.RESID(1, n + 1) = 0.0; },
         "view index \\(1, 8\\) outside its extent \\(1\\.\\.3, 1\\.\\.7\\)"},
        {"a row past the weight and exponential", [&] { ws.WEX(3, 1) = 0.0; },
         "view index \\(3, 1\\) outside its extent \\(1\\.\\.2, 1\\.\\.7\\)"},
        {"a column 0", [&] { ws.COVB(1, 0) = 0.0; }, "view index \\(1, 0\\) outside its extent \\(1\\.\\.3, 1\\.\\.3\\)"},
    };
    for (const Case& c : cases) EXPECT_DEATH(c.touch(), c.message) << c.what;
#endif
}

// The stages also reach the arrays through pointers taken from a view (a
// record's covariates, a column of sums): under the address sanitizer one run
// past the end of its array stops in the poisoned space that follows it.
TEST_F(Carved, APointerRunPastItsArrayStops) {
#ifndef COX_ASAN
    GTEST_SKIP() << "red zones between the arrays are poisoned under the address sanitizer (SANITIZE=1)";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_LT(ws.nred, Workspace::kRedZones);  // every array has its zone
    double* const beta = &ws.BETA(1);
    int32_t* const erec = &ws.EREC(1);
    const double* const last = &ws.EVPLO(lim.maxbet + 1, lim.MSIZE);
    beta[lim.maxbet - 1] = erec[lim.MSIZE - 1] = 1;
    EXPECT_DEATH(beta[lim.maxbet] = 0.0, "use-after-poison");
    EXPECT_DEATH(erec[lim.MSIZE] = 0, "use-after-poison");
    EXPECT_DEATH(ws.SCORE(1) = last[1], "use-after-poison");
#endif
}
