// The workspace's arrays: each in a place of its own, as long as its limit
// says; in the bounds-checked build each view knows that length and an index
// outside it stops the program, naming the index and the extent.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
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

// The pages taken ahead of the load: those of the records and entries the
// load will fill are mapped, none beyond them, and no value is changed.
namespace {

Limits large_limits() {
    Limits lim;
    lim.maxdat = 1 << 20;
    lim.maxevt = 1000;
    lim.maxvar = 5;
    lim.maxbet = 3;
    lim.MSIZE = lim.maxevt + 2 * int64_t(lim.maxdat);
    return lim;
}

// Whether the pages that hold the bytes [lo, hi) are all in memory; with `all`
// false, whether any page within them is (the pages at the ends may hold the
// neighbouring arrays).
bool in_memory(const void* lo, const void* hi, bool all) {
    const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t l = reinterpret_cast<std::uintptr_t>(lo), h = reinterpret_cast<std::uintptr_t>(hi);
    const std::uintptr_t a = all ? l & ~(page - 1) : (l + page - 1) & ~(page - 1);
    const std::uintptr_t b = all ? h : h & ~(page - 1);
    if (b <= a) return all;
    std::vector<unsigned char> v((b - a + page - 1) / page);
    EXPECT_EQ(mincore(reinterpret_cast<void*>(a), b - a, v.data()), 0);
    const auto mapped = [](unsigned char c) { return (c & 1) != 0; };
    return all ? std::all_of(v.begin(), v.end(), mapped) : std::any_of(v.begin(), v.end(), mapped);
}

const char* bytes_at(const void* p, std::size_t size, int64_t i) { return static_cast<const char*>(p) + size * std::size_t(i - 1); }

}  // namespace

TEST(PagesAhead, MapsThePagesTheLoadWillFillAndNoMore) {
#ifndef MADV_POPULATE_WRITE
    GTEST_SKIP() << "the system has no request to map pages ahead";
#else
    const Limits lim = large_limits();
    Workspace ws;
    ASSERT_TRUE(allocate_workspace(lim, ws));
    const int64_t R = 100000;  // the records the file holds
    const std::size_t column = 8 * std::size_t(ws.WEX.ld);
    // the load at record 4096 with two entries a record: the entries of the
    // records left at that rate, within the last piece of 64K entries
    const int64_t E = 8192 + 2 * (R - 4096), E_piece = (E / 65536 + 1) * 65536;
    const std::size_t huge = std::size_t(2) << 20;  // a large page maps all of its 2 MB
    // every array's part within the bounds; a large page of one array can
    // hold all of its part while the threads are still on an earlier piece
    const auto within = [&] {
        bool all = in_memory(ws.WEX.p, bytes_at(ws.WEX.p, column, R + 1), true) &&
                   in_memory(ws.KSUBJ.p, bytes_at(ws.KSUBJ.p, 4, R + 1), true) &&
                   in_memory(ws.KSUBP.p, bytes_at(ws.KSUBP.p, 4, R + 1), true) &&
                   in_memory(ws.ETIME.p, bytes_at(ws.ETIME.p, 8, E + 1), true);
        for (const void* v : {static_cast<const void*>(ws.EBLOCK.p), static_cast<const void*>(ws.ETYPE.p),
                              static_cast<const void*>(ws.EREC.p)})
            all = all && in_memory(v, bytes_at(v, 4, E + 1), true);
        return all;
    };
    {
        PagesAhead ahead(ws, R, lim.MSIZE, 4);
        ahead.at(4096, 8192);
        const auto t0 = std::chrono::steady_clock::now();
        while (!within() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // a moment more, in which nothing beyond the bounds may come
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ahead.stop();
    }
    EXPECT_TRUE(within());
    // nothing beyond (past the large page that holds the last element)
    EXPECT_FALSE(in_memory(bytes_at(ws.WEX.p, column, R + 1) + huge, bytes_at(ws.WEX.p, column, lim.maxdat + 1), false));
    EXPECT_FALSE(in_memory(bytes_at(ws.KSUBJ.p, 4, R + 1) + huge, bytes_at(ws.KSUBJ.p, 4, lim.maxdat + 1), false));
    EXPECT_FALSE(in_memory(bytes_at(ws.ETIME.p, 8, E_piece + 1) + huge, bytes_at(ws.ETIME.p, 8, lim.MSIZE + 1), false));
    EXPECT_FALSE(in_memory(bytes_at(ws.EREC.p, 4, E_piece + 1) + huge, bytes_at(ws.EREC.p, 4, lim.MSIZE + 1), false));
    // mapped, never written
    for (int64_t r = 1; r <= R; ++r) {
        ASSERT_EQ(ws.X(1, r), 0.0) << r;
        ASSERT_EQ(ws.KSUBJ(r), 0) << r;
    }
    for (int64_t e = 1; e <= E; ++e) ASSERT_EQ(ws.EREC(e), 0) << e;
    free_workspace(ws);
#endif
}

TEST(PagesAhead, TheLoadsValuesStayWhileThePagesAreMapped) {
    const Limits lim = large_limits();
    Workspace ws;
    ASSERT_TRUE(allocate_workspace(lim, ws));
    const int64_t R = lim.maxdat;
    int64_t e = 0;
    {
        PagesAhead ahead(ws, R, lim.MSIZE, 6);
        for (int64_t r = 1; r <= R; ++r) {
            for (int32_t k = 1; k <= lim.maxbet; ++k) ws.X(k, r) = double(r) + 0.25 * k;
            ws.KSUBJ(r) = int32_t(r);
            ws.KSUBP(r) = int32_t(r & 1);
            for (int64_t n = 0; n < 1 + (r % 3 == 0); ++n) {
                ++e;
                ws.EREC(e) = int32_t(r), ws.ETIME(e) = double(e), ws.EBLOCK(e) = 1, ws.ETYPE(e) = int32_t(n + 1);
            }
            if ((r & 4095) == 0) ahead.at(r, e);
        }
    }
    int64_t want = 0;
    for (int64_t r = 1; r <= R; ++r) {
        for (int32_t k = 1; k <= lim.maxbet; ++k) ASSERT_EQ(ws.X(k, r), double(r) + 0.25 * k) << r;
        ASSERT_EQ(ws.KSUBJ(r), int32_t(r));
        ASSERT_EQ(ws.KSUBP(r), int32_t(r & 1));
        for (int64_t n = 0; n < 1 + (r % 3 == 0); ++n) {
            ++want;
            ASSERT_EQ(ws.EREC(want), int32_t(r));
            ASSERT_EQ(ws.ETIME(want), double(want));
            ASSERT_EQ(ws.ETYPE(want), int32_t(n + 1));
        }
    }
    free_workspace(ws);
}
