// Cumulative null and baseline hazards: the print page, the file records, the
// output groups, and the default file FOR021.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "report/cumhaz.h"
#include "tests/report_support.h"

using namespace cox;
using coxtest::crlf;
using coxtest::ReportRun;
using coxtest::rj;

namespace {

struct Rec {
    int32_t block;
    double start, stop;
    int32_t events;
    double x1, x2, w;
};

// The records of tests/reference/report/cumhaz_reference.R, each its own subject.
const std::vector<Rec> kRecords = {
    {1, 0, 2, 1, 1, 0, 1},    {1, 0, 3, 0, 0, 1, 2},      {1, 1, 3, 1, 1, 1, 1.5},   {1, 3, 5, 2, 0, 0, 1},
    {1, 2, 5, 0, 2, -1, 0.5}, {1, 0, 5, 1, -1, 0, 1},     {1, 0, 4, 1, 0, 0, 0},     {2, 0, 1.5, 1, 0.5, 0.5, 1},
    {2, 0, 4, 0, 0, 0, 3},    {2, 1.5, 2.5, 1, 1, -1, 2}, {2, 0.5, 2.5, 1, 0, 2, 1}, {3, 1, 6, 0, 1, 1, 1},
    {3, 2, 7, 0, 0, 1, 2}};

// Loads the records as data loading would leave them: X, subjects, weights, and
// the event-time list in block, time, kind order.
void load(ReportRun& rr, const std::vector<Rec>& recs, int32_t nbeta, double b1, double b2) {
    Workspace& ws = rr.ws;
    struct Entry {
        int32_t block;
        double time;
        int32_t kind, rec;
    };
    std::vector<Entry> list;
    for (int32_t r = 1; r <= int32_t(recs.size()); ++r) {
        const Rec& d = recs[std::size_t(r - 1)];
        ws.X(1, r) = d.x1;
        ws.X(2, r) = d.x2;
        ws.KSUBJ(r) = r;
        ws.KSUBP(r) = 1;
        ws.WSUBJ(r) = d.w;
        list.push_back({d.block, d.start, 3, r});
        for (int k = 0; k < d.events; ++k) list.push_back({d.block, d.stop, 1, r});
        list.push_back({d.block, d.stop, 2, r});
    }
    std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) {
        if (a.block != b.block) return a.block < b.block;
        if (a.time != b.time) return a.time < b.time;
        return a.kind < b.kind;
    });
    for (std::size_t e = 0; e < list.size(); ++e) {
        ws.EBLOCK(int32_t(e) + 1) = list[e].block;
        ws.ETIME(int32_t(e) + 1) = list[e].time;
        ws.ETYPE(int32_t(e) + 1) = list[e].kind;
        ws.EREC(int32_t(e) + 1) = list[e].rec;
    }
    rr.run->d.NREC = int32_t(recs.size());
    rr.run->d.NENTRY = int32_t(list.size());
    rr.run->m.NBETA = nbeta;
    ws.BETA(1) = b1;
    ws.BETA(2) = b2;
}

// One output group of the reference: its fields for the print line and the
// file record, already formatted by the script.
struct Group {
    std::string block, time, h0, h, natrsk, nevt, watrsk, wevt;
    std::string ftime, fh0, fh, fwatrsk, fwevt;
};

std::vector<Group> reference() {
    std::ifstream in(coxtest::source_path("tests/reference/report/cumhaz_values.txt"));
    EXPECT_TRUE(in) << "cumhaz_values.txt missing";
    std::vector<Group> v;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream s(line);
        for (std::string x; std::getline(s, x, '|');) f.push_back(x);
        EXPECT_GE(f.size(), 13u) << line;
        if (f.size() < 13) continue;
        v.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], f[12]});
    }
    return v;
}

std::string page_head(const Run& run) {
    return coxtest::page_header(run) + "\n\n CUMLATIVE HAZARD FUNCTION:\n\n" + "    BLOCK" + std::string(13, ' ') +
           "TIME" + std::string(6, ' ') + "NULL HAZARD" + std::string(5, ' ') + "BASELINE HAZ" + std::string(3, ' ') +
           "# AT RISK" + std::string(5, ' ') + "# EVENT" + std::string(3, ' ') + "SUMWGT AT RISK" +
           std::string(5, ' ') + "SUMWGT EVENT\n";
}

// The page: an empty line before each block, then its lines (1X, I8, 3(1X, F16.8),
// 2(1X, I11), 2(1X, 1P E16.6)). null_is_h: the baseline column shows the null hazard.
std::string page(const Run& run, const std::vector<Group>& gs, bool null_is_h = false) {
    std::string s = page_head(run);
    for (std::size_t i = 0; i < gs.size(); ++i) {
        const Group& g = gs[i];
        if (i == 0 || g.block != gs[i - 1].block) s += "\n";
        s += ' ' + rj(g.block, 8) + " " + g.time + " " + g.h0 + " " + (null_is_h ? g.h0 : g.h) + " " +
             rj(g.natrsk, 11) + " " + rj(g.nevt, 11) + " " + g.watrsk + " " + g.wevt + "\n";
    }
    return s;
}

// The file records: I3, 1X, I8, 3(1X, E15.8), 2(1X, I8), 2(1X, E15.8).
std::string records(int imodel, const std::vector<Group>& gs, bool null_is_h = false) {
    std::string s;
    for (const Group& g : gs)
        s += rj(std::to_string(imodel), 3) + " " + rj(g.block, 8) + " " + g.ftime + " " + g.fh0 + " " +
             (null_is_h ? g.fh0 : g.fh) + " " + rj(g.natrsk, 8) + " " + rj(g.nevt, 8) + " " + g.fwatrsk + " " +
             g.fwevt + "\n";
    return s;
}

}  // namespace

TEST(Cumhaz, PageAndRecordsAgreeWithR) {
    const auto gs = reference();
    ASSERT_EQ(gs.size(), 11u);
    ReportRun rr;
    load(rr, kRecords, 2, 0.5, -0.25);
    rr.run->m.IPRNTH = 1;
    rr.run->m.IOUTH = 1;
    rr.run->IMODEL = 4;
    ASSERT_EQ(CUMHAZ(*rr.run), ST_OK);
    EXPECT_EQ(rr.print(), crlf(page(*rr.run, gs)));
    EXPECT_EQ(rr.haz(), crlf(records(4, gs)));
    // a record is 110 characters long
    const std::string h = rr.haz();
    EXPECT_EQ(h.find("\r\n"), 110u);
    // the exponentials of the linear predictors stay for the records that entered
    EXPECT_EQ(rr.ws.EXPXB(5), std::exp(2 * 0.5 + -1 * -0.25));
    EXPECT_EQ(rr.ws.EXPXB(7), 0.0);  // zero weight: skipped, never computed
}

TEST(Cumhaz, PrintPageOrFileRecordsAlone) {
    const auto gs = reference();
    struct Case {
        int32_t iprnth, iouth;
    } cases[] = {{1, 0}, {0, 1}, {2, 1}};
    for (const auto& c : cases) {
        ReportRun rr;
        load(rr, kRecords, 2, 0.5, -0.25);
        rr.run->m.IPRNTH = c.iprnth;
        rr.run->m.IOUTH = c.iouth;
        ASSERT_EQ(CUMHAZ(*rr.run), ST_OK);
        EXPECT_EQ(rr.print(), c.iprnth == 1 ? crlf(page(*rr.run, gs)) : "") << c.iprnth << c.iouth;
        EXPECT_EQ(rr.haz(), c.iouth == 1 ? crlf(records(1, gs)) : "") << c.iprnth << c.iouth;
    }
}

TEST(Cumhaz, WithoutCovariatesTheBaselineIsTheNullHazard) {
    const auto gs = reference();
    ReportRun rr;
    load(rr, kRecords, 0, 0.5, -0.25);  // BETA is not read with NBETA = 0
    rr.run->m.IPRNTH = 1;
    rr.run->m.IOUTH = 1;
    ASSERT_EQ(CUMHAZ(*rr.run), ST_OK);
    EXPECT_EQ(rr.print(), crlf(page(*rr.run, gs, true)));
    EXPECT_EQ(rr.haz(), crlf(records(1, gs, true)));
}

TEST(Cumhaz, EmptyListGivesTheHeaderAlone) {
    ReportRun rr(4, 16, true, /*open_haz=*/false);
    coxtest::InDir here(rr.dir.path);
    rr.run->m.IPRNTH = 1;
    rr.run->m.IOUTH = 1;
    rr.run->d.NENTRY = 0;
    ASSERT_EQ(CUMHAZ(*rr.run), ST_OK);
    EXPECT_EQ(rr.print(), crlf(page_head(*rr.run)));
    EXPECT_FALSE(std::filesystem::exists(rr.dir / "FOR021"));  // no record, no default file
}

TEST(Cumhaz, UnderflowedRiskSetPrintsAsterisks) {
    // one record whose linear predictor lies below the exp limit (exp would still
    // give a subnormal number): its exponential is 0 and the baseline hazard is not finite
    ReportRun rr;
    load(rr, {{1, 0, 3, 1, -709.8, 0, 2}}, 1, 1.0, 0.0);
    rr.run->m.IPRNTH = 1;
    rr.run->m.IOUTH = 1;
    ASSERT_EQ(CUMHAZ(*rr.run), ST_OK);
    EXPECT_EQ(rr.ws.EXPXB(1), 0.0);
    const std::string stars16(16, '*'), stars15(15, '*');
    EXPECT_EQ(rr.print(),
              crlf(page_head(*rr.run) + "\n" +
                   "        1       0.00000000       0.00000000       0.00000000           0           0"
                   "     0.000000E+00     0.000000E+00\n" +
                   "        1       3.00000000       1.00000000 " + stars16 +
                   "           1           1     2.000000E+00     2.000000E+00\n"));
    EXPECT_EQ(rr.haz(), crlf("  1        1  0.00000000E+00  0.00000000E+00  0.00000000E+00        0        0"
                             "  0.00000000E+00  0.00000000E+00\n"
                             "  1        1  0.30000000E+01  0.10000000E+01 " +
                             stars15 + "        1        1  0.20000000E+01  0.20000000E+01\n"));
}

TEST(Cumhaz, DefaultFileIsCreatedOnTheFirstRecordAfterOldContent) {
    const auto gs = reference();
    ReportRun rr(4, 16, true, /*open_haz=*/false);
    coxtest::InDir here(rr.dir.path);
    coxtest::write_file(rr.dir / "FOR021", "earlier run\r\n");
    load(rr, kRecords, 2, 0.5, -0.25);
    rr.run->m.IOUTH = 1;
    ASSERT_EQ(CUMHAZ(*rr.run), ST_OK);
    rr.run->IMODEL = 2;
    ASSERT_EQ(CUMHAZ(*rr.run), ST_OK);
    rr.run->files.haz.flush();
    EXPECT_EQ(coxtest::read_file(rr.dir / "FOR021"), crlf("earlier run\n" + records(1, gs) + records(2, gs)));
    EXPECT_EQ(rr.print(), "");
}

TEST(Cumhaz, DefaultFileThatCannotBeOpenedStopsTheRun) {
    ReportRun rr(4, 16, true, /*open_haz=*/false);
    coxtest::InDir here(rr.dir.path);
    std::filesystem::create_directory(rr.dir / "FOR021");
    load(rr, kRecords, 2, 0.5, -0.25);
    rr.run->m.IOUTH = 1;
    EXPECT_EQ(CUMHAZ(*rr.run), ST_STOP);
    EXPECT_EQ(rr.print(), crlf("\n *** ERROR ***\n Unable to open file = FOR021\n"));
}

namespace {

// The output groups of the records by the definitions, summed directly over
// the records at risk at each time (start < t <= stop, w > 0): per block its
// first time, every event time and its last time, each once.
std::vector<HazardRow> groups_by_definition(const std::vector<Rec>& recs, double b1, double b2) {
    std::vector<HazardRow> out;
    std::vector<int32_t> blocks;
    for (const Rec& r : recs) blocks.push_back(r.block);
    std::sort(blocks.begin(), blocks.end());
    blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
    for (int32_t b : blocks) {
        std::vector<double> times;
        double first = 1e300, last = -1e300;
        for (const Rec& r : recs) {
            if (r.block != b) continue;
            first = std::min(first, r.start);
            last = std::max(last, r.stop);
            if (r.events > 0) times.push_back(r.stop);
        }
        times.push_back(first);
        times.push_back(last);
        std::sort(times.begin(), times.end());
        times.erase(std::unique(times.begin(), times.end()), times.end());
        double h0 = 0, h = 0;
        for (double t : times) {
            HazardRow g{b, t};
            double s0 = 0;
            for (const Rec& r : recs) {
                if (r.block != b || !(r.w > 0) || !(r.start < t && t <= r.stop)) continue;
                ++g.at_risk;
                g.weighted_at_risk += r.w;
                s0 += r.w * std::exp(r.x1 * b1 + r.x2 * b2);
            }
            for (const Rec& r : recs) {
                if (r.block != b || !(r.w > 0) || r.stop != t) continue;
                g.events += r.events;
                g.weighted_events += r.events * r.w;
            }
            h0 += g.weighted_events / (g.events > 0 ? g.weighted_at_risk : 1);
            h += g.weighted_events / (g.events > 0 ? s0 : 1);
            g.null_hazard = h0;
            g.baseline_hazard = h;
            out.push_back(g);
        }
    }
    return out;
}

}  // namespace

// The rows kept for the results file: every output group at full precision,
// whatever IPRNTH and IOUTH say, with the page and the records unchanged.
TEST(Cumhaz, RowsForTheResultsFileWhateverIprnthAndIouth) {
    const auto gs = reference();
    const auto want = groups_by_definition(kRecords, 0.5, -0.25);
    ASSERT_EQ(want.size(), gs.size());
    for (int32_t flags = 0; flags < 4; ++flags) {
        ReportRun rr;
        load(rr, kRecords, 2, 0.5, -0.25);
        rr.run->m.IPRNTH = flags & 1;
        rr.run->m.IOUTH = flags >> 1;
        std::vector<HazardRow> rows;
        ASSERT_EQ(CUMHAZ(*rr.run, &rows), ST_OK);
        EXPECT_EQ(rr.print(), rr.run->m.IPRNTH == 1 ? crlf(page(*rr.run, gs)) : "") << flags;
        EXPECT_EQ(rr.haz(), rr.run->m.IOUTH == 1 ? crlf(records(1, gs)) : "") << flags;
        ASSERT_EQ(rows.size(), want.size()) << flags;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const HazardRow &g = rows[i], &w = want[i];
            const std::string at = "flags " + std::to_string(flags) + " row " + std::to_string(i + 1);
            EXPECT_EQ(g.block, w.block) << at;
            EXPECT_EQ(g.time, w.time) << at;
            EXPECT_EQ(g.at_risk, w.at_risk) << at;
            EXPECT_EQ(g.events, w.events) << at;
            for (auto [got, exp] : {std::pair{g.null_hazard, w.null_hazard}, {g.baseline_hazard, w.baseline_hazard},
                                    {g.weighted_at_risk, w.weighted_at_risk}, {g.weighted_events, w.weighted_events}})
                EXPECT_NEAR(got, exp, 1e-15 * std::fabs(exp)) << at;
            char buf[32];  // and R's numbers, to the digits stored
            std::snprintf(buf, sizeof buf, "%16.8f", g.baseline_hazard);
            EXPECT_EQ(buf, gs[i].h) << at;
            std::snprintf(buf, sizeof buf, "%16.8f", g.null_hazard);
            EXPECT_EQ(buf, gs[i].h0) << at;
        }
    }
}
