// Ordering of the event-time list: block, time, kind, with the tie order of the
// diminishing-increment insertion sort (increments h -> (5h - 1) / 11).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <tuple>
#include <vector>

#include "input/sortev.h"

using namespace cox;

namespace {

struct Entry {
    int32_t block;
    double time;
    int32_t type, rec;
    bool operator==(const Entry&) const = default;
};

// Runs SORTEV over a copy of the list held in four separate arrays.
std::vector<Entry> sortev(const std::vector<Entry>& list, int nthreads = 1) {
    const std::size_t n = list.size();
    std::vector<int32_t> b(n + 1), k(n + 1), r(n + 1);
    std::vector<double> t(n + 1);
    for (std::size_t e = 0; e < n; ++e) b[e] = list[e].block, t[e] = list[e].time, k[e] = list[e].type, r[e] = list[e].rec;
    const auto m = std::ptrdiff_t(n + 1);
    SORTEV(int32_t(n), IVec{b.data(), m}, RVec{t.data(), m}, IVec{k.data(), m}, IVec{r.data(), m}, m, nthreads);
    std::vector<Entry> out(n);
    for (std::size_t e = 0; e < n; ++e) out[e] = {b[e], t[e], k[e], r[e]};
    return out;
}

// The procedure step by step on whole entries, 1-based.
std::vector<Entry> reference(std::vector<Entry> list) {
    const int n = int(list.size());
    std::vector<Entry> a(std::size_t(n) + 1);
    std::copy(list.begin(), list.end(), a.begin() + 1);
    auto after = [](const Entry& x, const Entry& y) {
        if (x.block != y.block) return x.block > y.block;
        if (x.time != y.time) return x.time > y.time;
        return x.type > y.type;
    };
    int h = n;
    do {
        if (h < 5) h = 1;
        else h = (5 * h - 1) / 11;
        for (int i = n - h; i >= 1; --i) {
            const Entry T = a[std::size_t(i)];
            int j = i + h;
            while (j <= n && after(T, a[std::size_t(j)])) {
                a[std::size_t(j - h)] = a[std::size_t(j)];
                j += h;
            }
            a[std::size_t(j - h)] = T;
        }
    } while (h != 1);
    return std::vector<Entry>(a.begin() + 1, a.end());
}

bool in_order(const std::vector<Entry>& v) {
    return std::is_sorted(v.begin(), v.end(), [](const Entry& x, const Entry& y) {
        return std::tie(x.block, x.time, x.type) < std::tie(y.block, y.time, y.type);
    });
}

}  // namespace

TEST(Sortev, TwoRecordsOfOneBlock) {
    // (0,5] with two events and (5,9] with none, given in reverse order
    const std::vector<Entry> list = {{1, 9.0, 2, 2}, {1, 5.0, 3, 2}, {1, 5.0, 2, 1},
                                     {1, 5.0, 1, 1}, {1, 5.0, 1, 1}, {1, 0.0, 3, 1}};
    const std::vector<Entry> want = {{1, 0.0, 3, 1}, {1, 5.0, 1, 1}, {1, 5.0, 1, 1},
                                     {1, 5.0, 2, 1}, {1, 5.0, 3, 2}, {1, 9.0, 2, 2}};
    EXPECT_EQ(sortev(list), want);
}

TEST(Sortev, TiesEndInTheOrderOfTheProcedure) {
    // six entries: one pass with h = 2, then h = 1. Worked by hand: the exit of
    // record 1 travels right through the chain 3, 5 and then past 6, while the
    // equal events change places in the h = 2 pass.
    std::vector<Entry> list;
    list.push_back({1, 4.0, 2, 1});
    for (int32_t r = 2; r <= 6; ++r) list.push_back({1, 4.0, 1, r});
    std::vector<int32_t> recs;
    for (const Entry& e : sortev(list)) recs.push_back(e.rec);
    EXPECT_EQ(recs, (std::vector<int32_t>{3, 2, 5, 4, 6, 1}));
}

TEST(Sortev, SmallAndOrderedListsStayAsTheyAre) {
    EXPECT_EQ(sortev({}), std::vector<Entry>{});
    EXPECT_EQ(sortev({{3, -1.0, 2, 7}}), (std::vector<Entry>{{3, -1.0, 2, 7}}));
    std::vector<Entry> ordered;
    for (int32_t r = 1; r <= 40; ++r) ordered.push_back({1 + r / 20, double(r / 3), 1 + r % 3, r});
    ASSERT_TRUE(in_order(ordered));
    EXPECT_EQ(sortev(ordered), ordered);
    // equal entries of different records keep their places when nothing is out of order
    std::vector<Entry> equal(30, Entry{2, 1.5, 1, 0});
    for (int32_t r = 0; r < 30; ++r) equal[std::size_t(r)].rec = r + 1;
    EXPECT_EQ(sortev(equal), equal);
}

TEST(Sortev, BlocksFirstThenNumericTimes) {
    const std::vector<Entry> list = {{2, -5.0, 3, 1}, {0, 7.0, 2, 2}, {-3, 100.0, 3, 3}, {1, 0.25, 1, 4},
                                     {1, -0.5, 3, 5}, {2, -7.5, 2, 6}, {0, 6.75, 1, 7},  {1, 0.125, 2, 8}};
    const std::vector<Entry> want = {{-3, 100.0, 3, 3}, {0, 6.75, 1, 7},  {0, 7.0, 2, 2},  {1, -0.5, 3, 5},
                                     {1, 0.125, 2, 8},  {1, 0.25, 1, 4}, {2, -7.5, 2, 6}, {2, -5.0, 3, 1}};
    EXPECT_EQ(sortev(list), want);
}

TEST(Sortev, MatchesTheProcedureEntryForEntry) {
    std::mt19937 g(99);
    for (int trial = 0; trial <= 300; ++trial) {
        // the last list long enough for every pass of many chains to be shared
        const int n = trial == 300 ? 300000 : trial < 100 ? trial : int(g() % 5000);
        // few distinct keys, so that most entries tie with others
        const int nb = 1 + int(g() % 3), nt = 1 + int(g() % 6);
        auto list = std::vector<Entry>(std::size_t(n));
        for (int e = 0; e < n; ++e)
            list[std::size_t(e)] = {int32_t(g() % nb) - 1, double(g() % nt) * 0.5, 1 + int32_t(g() % 3), e + 1};
        // some lists the compact keys cannot hold: a time of -0 (equal to 0), a
        // record number beyond 30 bits
        if (n > 3 && trial % 3 == 1)
            for (Entry& e : list)
                if (e.time == 0.0 && g() % 2) e.time = -0.0;
        if (n > 3 && trial % 3 == 2) list[std::size_t(g() % std::size_t(n))].rec = (1 << 30) + 5;
        const std::vector<Entry> want = reference(list);
        // the passes shared among threads by chains or by pieces of the list
        for (int threads : {1, 2, 3, 15}) {
            const std::vector<Entry> got = sortev(list, threads);
            ASSERT_EQ(got, want) << "n=" << n << " threads=" << threads;
            for (std::size_t e = 0; e < got.size(); ++e) ASSERT_EQ(std::signbit(got[e].time), std::signbit(want[e].time));
            ASSERT_TRUE(in_order(got));
        }
    }
}

// The chains of each pass shared among threads: the procedure's permutation
// entry for entry, on lists long enough for passes to be split (increments of
// 16 and more), with -0 times and wide record numbers among them.
TEST(Sortev, ThreadsKeepTheProcedure) {
    std::mt19937 g(7);
    for (int n : {0, 1, 2, 17, 5000, 200000}) {
        auto list = std::vector<Entry>(std::size_t(n));
        for (int e = 0; e < n; ++e)
            list[std::size_t(e)] = {int32_t(g() % 4) - 2, double(int(g() % 41) - 20) * 0.25, 1 + int32_t(g() % 3),
                                    1 + int32_t(g() % 100000)};
        const std::vector<Entry> want = reference(list);
        for (int threads : {2, 3, 15}) ASSERT_EQ(sortev(list, threads), want) << n << " " << threads;
        if (n > 2) {
            list[1].time = -0.0;
            list[2].rec = (1 << 30) + 1;
            ASSERT_EQ(sortev(list, 7), reference(list)) << n;
        }
    }
}
