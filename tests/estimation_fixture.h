// Test fixture of the estimation stages: a workspace filled directly from a list
// of records the way data loading fills it (design numbering by changes between
// consecutive records, subject weight from its first record, the event-time
// list ordered by block, time, kind), the start-stop data sets kept under
// tests/reference/estimation/ and the reference values computed from them in R.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "input/sortev.h"
#include "state/context.h"
#include "tests/event_list.h"
#include "tests/support.h"

namespace coxtest {

struct Rec {
    double start = 0, stop = 1;
    int events = 0, block = 1, subject = 1, psu = 1, stratum = 1;
    double w = 1.0;
    int sub = 1;
    std::vector<double> x;
};

class EstFixture {
public:
    explicit EstFixture(int32_t maxdat = 256, int32_t maxbet = 4, int32_t maxevt = 256) {
        run.lim.maxdat = maxdat;
        run.lim.maxevt = maxevt;
        run.lim.maxvar = 20;
        run.lim.maxbet = maxbet;
        run.lim.MSIZE = int64_t(maxevt) + 2 * int64_t(maxdat);
        ok = cox::allocate_workspace(run.lim, run.ws);
    }
    ~EstFixture() { cox::free_workspace(run.ws); }
    EstFixture(const EstFixture&) = delete;
    EstFixture& operator=(const EstFixture&) = delete;

    // Fill the data arrays. Records in the subpopulation with a positive weight
    // get list entries; with list_all every record does (KSUBP then keeps the raw
    // flag), so that the likelihood itself has to pass over the others.
    void load(const std::vector<Rec>& recs, int32_t nbeta, bool list_all = false) {
        cox::Workspace& ws = run.ws;
        cox::DataCounts& d = run.d;
        d = cox::DataCounts{};
        run.m.NBETA = nbeta;
        std::vector<ListEntry>& list = file_list;
        list.clear();
        int ps = 0, pp = 0, pj = 0;
        for (std::size_t i = 0; i < recs.size(); ++i) {
            const Rec& rc = recs[i];
            const int32_t r = ++d.NREC;
            bool force = false;
            if (i == 0 || rc.stratum != ps) {
                ws.NPSUST(++d.NSTRAT) = 0;
                force = true;
            }
            if (force || rc.psu != pp) {
                ++d.NPSU;
                ++ws.NPSUST(d.NSTRAT);
                ws.NSUBPS(d.NPSU) = 0;
                force = true;
            }
            if (force || rc.subject != pj) {
                ++d.NSUBJ;
                ++ws.NSUBPS(d.NPSU);
                ws.WSUBJ(d.NSUBJ) = rc.w;
            }
            ps = rc.stratum;
            pp = rc.psu;
            pj = rc.subject;
            for (int32_t k = 1; k <= nbeta; ++k) ws.X(k, r) = rc.x.at(k - 1);
            ws.KSUBJ(r) = d.NSUBJ;
            const bool in = rc.sub == 1 && rc.w > 0;
            ws.KSUBP(r) = list_all ? rc.sub : (in ? 1 : 0);
            if (in || list_all) {
                list.push_back({rc.block, rc.start, 3, r});
                for (int k = 0; k < rc.events; ++k) list.push_back({rc.block, rc.stop, 1, r});
                list.push_back({rc.block, rc.stop, 2, r});
            }
        }
        std::vector<ListEntry> sorted = list;
        store_ordered_list(sorted, ws, d);
    }

    // The list as data loading leaves it for a method: the entries in file
    // order (each record's entry, its events, its exit), ordered by SORTEV on
    // `nthreads` threads (both methods take its order).
    void order_for(int imeth, int nthreads) {
        cox::Workspace& ws = run.ws;
        int32_t e = 0;
        for (const ListEntry& le : file_list) {
            ++e;
            ws.EBLOCK(e) = le.block;
            ws.ETIME(e) = le.time;
            ws.ETYPE(e) = le.kind;
            ws.EREC(e) = le.rec;
        }
        (void)imeth;
        cox::SORTEV(e, ws.EBLOCK, ws.ETIME, ws.ETYPE, ws.EREC, run.lim.MSIZE, nthreads);
    }

    void set_beta(const std::vector<double>& b) {
        for (std::size_t k = 0; k < b.size(); ++k) run.ws.BETA(int32_t(k) + 1) = b[k];
    }

    cox::Run run;
    bool ok = false;
    std::vector<ListEntry> file_list;  // the list entries of the last load, in file order
};

// Five records of one covariate, one block:
//   1: (0, 5] event, x = 1, w = 1     2: (0, 5] event, x = 0, w = 2  (tied with 1)
//   3: (5, 9] censored, x = 1         starts at the event time 5: not at risk then
//   4: (2, 8] event, x = 0            5: (0, 5] censored, x = 1: stops at 5, at risk
// Risk sets: t = 5 {1, 2, 4, 5}, t = 8 {3, 4}.
inline std::vector<Rec> hand_records(int block = 1, int first_subject = 1) {
    const struct {
        double start, stop;
        int events;
        double w, x;
    } r[] = {{0, 5, 1, 1, 1}, {0, 5, 1, 2, 0}, {5, 9, 0, 1, 1}, {2, 8, 1, 1, 0}, {0, 5, 0, 1, 1}};
    std::vector<Rec> recs;
    for (int i = 0; i < 5; ++i) {
        Rec rc;
        rc.start = r[i].start;
        rc.stop = r[i].stop;
        rc.events = r[i].events;
        rc.block = block;
        rc.subject = rc.psu = first_subject + i;
        rc.w = r[i].w;
        rc.x = {r[i].x};
        recs.push_back(rc);
    }
    return recs;
}

// A data set of tests/reference/estimation/ (columns start, stop, event, block,
// subject, psu, stratum, w, sub, x1, x2).
inline std::vector<Rec> read_cohort(const std::string& name) {
    std::ifstream in(source_path("tests/reference/estimation/" + name));
    std::vector<Rec> recs;
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::replace(line.begin(), line.end(), ',', ' ');
        std::istringstream s(line);
        Rec r;
        double x1 = 0, x2 = 0;
        s >> r.start >> r.stop >> r.events >> r.block >> r.subject >> r.psu >> r.stratum >> r.w >> r.sub >> x1 >> x2;
        r.x = {x1, x2};
        recs.push_back(r);
    }
    return recs;
}

// The values written by tests/reference/estimation/references.R, by name.
inline const std::map<std::string, std::vector<double>>& references() {
    static const std::map<std::string, std::vector<double>> refs = [] {
        std::map<std::string, std::vector<double>> m;
        std::ifstream in(source_path("tests/reference/estimation/references.txt"));
        std::string name;
        std::size_t n = 0;
        while (in >> name >> n) {
            std::vector<double> v(n);
            for (double& x : v) in >> x;
            m[name] = v;
        }
        return m;
    }();
    return refs;
}

inline const std::vector<double>& rvalue(const std::string& name) {
    static const std::vector<double> none;
    auto it = references().find(name);
    EXPECT_NE(it, references().end()) << name;
    return it == references().end() ? none : it->second;
}

// |got - want| within rel times |want| (plus a floor for exact zeros).
inline ::testing::AssertionResult near_rel(double got, double want, double rel, double floor = 1e-14) {
    if (std::fabs(got - want) <= rel * std::fabs(want) + floor) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got << ", want " << want << " (rel "
                                         << std::fabs(got - want) / std::fabs(want) << ")";
}

// The leading p x p block of a matrix against a reference stored by columns.
inline void expect_matrix(cox::RMat a, int32_t p, const std::vector<double>& want, double rel, const char* what) {
    ASSERT_EQ(want.size(), std::size_t(p) * std::size_t(p)) << what;
    for (int32_t j = 1; j <= p; ++j)
        for (int32_t i = 1; i <= p; ++i)
            EXPECT_TRUE(near_rel(a(i, j), want[std::size_t(i - 1 + (j - 1) * p)], rel)) << what << "(" << i << "," << j << ")";
}

inline void expect_vector(cox::RVec v, int32_t p, const std::vector<double>& want, double rel, const char* what) {
    ASSERT_EQ(want.size(), std::size_t(p)) << what;
    for (int32_t i = 1; i <= p; ++i) EXPECT_TRUE(near_rel(v(i), want[std::size_t(i - 1)], rel)) << what << "(" << i << ")";
}

}  // namespace coxtest
