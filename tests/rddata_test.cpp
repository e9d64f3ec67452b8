// Loading the data file: records, design, the event-time list, weights, the
// data summaries, and the data errors with their messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "input/rddata.h"
#include "state/context.h"
#include "tests/support.h"

using namespace cox;
using coxtest::crlf;
using coxtest::TempDir;

namespace {

std::string pad(std::string s, std::size_t n) {
    s.resize(n, ' ');
    return s;
}

const char* const kHeading = "TIME-DEPENDENT COX REGRESSION FOR SURVEY DATA,  MODEL  1:";

// A run with its workspace and files in a temporary directory, ready for RDDATA.
// The default model takes every variable from the file:
//   1 stratum, 2 PSU, 3 subject, 4 weight, 5 start, 6 stop, 7 events, 8 block,
//   9 subpopulation, 10 the one covariate; missing code -9.
struct Load {
    TempDir dir;
    std::unique_ptr<Run> run = std::make_unique<Run>();
    Model& m = run->m;
    Workspace& ws = run->ws;
    DataCounts& d = run->d;

    explicit Load(std::string_view data, int32_t maxdat = 50, int32_t maxevt = 20) {
        coxtest::write_file(dir / "d.dat", data);
        run->lim.maxdat = maxdat;
        run->lim.maxevt = maxevt;
        run->lim.maxvar = 12;
        run->lim.maxbet = 3;
        run->lim.MSIZE = int64_t(maxevt) + 2 * int64_t(maxdat);
        EXPECT_TRUE(allocate_workspace(run->lim, ws));
        EXPECT_TRUE(run->files.data.open((dir / "d.dat").string()));
        EXPECT_TRUE(run->files.print.open_new((dir / "p.prt").string()));
        m.TITLE.set("Data test");
        run->HEADING.set(kHeading);
        m.MISCOD = -9;
        m.ISTRAT = 1, m.IPSU = 2, m.ID = 3, m.IWGT = 4, m.ITIN = 5, m.ITOUT = 6, m.IEVENT = 7, m.IBLOCK = 8,
        m.ISUBP = 9;
        m.NBETA = 1;
        ws.IX(1) = 10;
    }
    ~Load() { free_workspace(ws); }

    // Only stop time, events and the covariate from the file (columns 1, 2, 3).
    void minimal_model() {
        m.ISTRAT = m.IPSU = m.ID = m.IWGT = m.ITIN = m.IBLOCK = m.ISUBP = 0;
        m.ITOUT = 1, m.IEVENT = 2;
        ws.IX(1) = 3;
    }

    int load() {
        m.NVAR = std::max({0, m.ITIN, m.ITOUT, m.IEVENT, m.ID, m.ISTRAT, m.IPSU, m.IWGT, m.IBLOCK, m.ISUBP});
        for (int32_t k = 1; k <= m.NBETA; ++k) m.NVAR = std::max(m.NVAR, ws.IX(k));
        const int s = RDDATA(*run);
        run->files.print.flush();
        return s;
    }
    std::string print() const { return coxtest::read_file(dir / "p.prt"); }

    template <class T>
    std::vector<T> vec(Vec<T> v, int32_t n) const {
        std::vector<T> out;
        for (int32_t i = 1; i <= n; ++i) out.push_back(v(i));
        return out;
    }
    std::vector<double> covariate() const {
        std::vector<double> out;
        for (int32_t r = 1; r <= d.NREC; ++r) out.push_back(ws.X(1, r));
        return out;
    }
    struct Entry {
        int32_t block;
        double time;
        int32_t type, rec;
        bool operator==(const Entry&) const = default;
    };
    std::vector<Entry> list() const {
        std::vector<Entry> out;
        for (int32_t e = 1; e <= d.NENTRY; ++e) out.push_back({ws.EBLOCK(e), ws.ETIME(e), ws.ETYPE(e), ws.EREC(e)});
        return out;
    }
};

std::ostream& operator<<(std::ostream& o, const Load::Entry& e) {
    return o << "(" << e.block << ", " << e.time << ", " << e.type << ", " << e.rec << ")";
}

// Seven records: strata 1, 2 and 1 again; PSU 2 holds only a record outside the
// subpopulation; subject 2 comes back in PSU 2 as a new subject; blocks 1 and 2.
const char* const kDesignData =
    "1 1 1 2.0 0 5 2 1 1 50\n"
    "1 1 1 2.0 5 9 0 1 1 51\n"
    "1 1 2 4.0 0 4 1 2 1 60\n"
    "1 2 2 1.0 0 3 0 1 0 70\n"
    "2 2 2 3.0 0.5 6 1 1 1 80\n"
    "2 3 3 1.0 0.25 2 0 1 1 85\n"
    "1 1 1 5.0 1 2 0 2 1 90\n";

// The scaling note and the head of the block table (LF line ends).
const char* const kNoteAndBlockHeader =
    "\n"
    "    NOTE: WEIGHTS WILL BE SCALED SO THAT SUM OF WEIGHTS IN\n"
    "          SUBPOPULATION EQUALS # SUBJECTS IN SUBPOPULATION.\n"
    "\n"
    "\n"
    " SUMMARY OF BLOCKS:\n"
    "\n"
    "              # SUBJECTS      # EVENTS\n"
    "    BLOCK      IN SUBPOP     IN SUBPOP\n"
    "\n";

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The summaries of kDesignData under the default model, from the page heading
// to the last line of the block table.
std::string design_summary(const std::string& title) {
    return crlf('1' + pad(title, 132) + "\n\n " + pad(kHeading, 132) +
                "\n"
                "\n"
                "\n"
                " SUMMARY OF DATA FILE:\n"
                "\n"
                "    # STRATA IN DATA FILE                    =              3\n"
                "    # PSUS (CLUSTERS) IN DATA FILE           =              5\n"
                "    # SUBJECTS IN DATA FILE                  =              6\n"
                "    # EVENTS IN DATA FILE                    =              4\n"
                "    # RECORDS IN DATA FILE                   =              7\n"
                "    # RECORDS WITH MISSING DATA              =              0\n"
                "\n"
                "    # STRATA WITH SUBJECTS IN SUBPOPULATION  =              3\n"
                "    # PSUS WITH SUBJECTS IN SUBPOPULATION    =              4\n"
                "    # SUBJECTS IN SUBPOPULATION              =              5\n"
                "    # EVENTS IN SUBPOPULATON                 =              4\n"
                "    SUM OF WEIGHTS IN SUBPOPULATION          =   0.150000E+02\n"
                "\n"
                "    D.F. FOR ROBUST VARIANCE AND T-TESTS     =              1\n" +
                std::string(kNoteAndBlockHeader) +
                "        1              3             3\n"
                "        2              2             1\n");
}

std::string requirement_message(int which, const std::string& record8) {
    return crlf(
        "\n"
        "\n"
        " *** ERROR IN DATA FILE ***\n"
        "\n"
        " PROGRAM REQUIRES THE FOLLOWING:\n"
        "\n"
        "    1.)  STRATUM ID VARIABLE CANNOT BE MISSING\n"
        "    2.)  PSU ID VARIABLE CANNOT BE MISSING\n"
        "    3.)  SUBJECT ID VARIABLE CANNOT BE MISSING\n"
        "    4.)  EVENT >= 0\n"
        "    5.)  TIME IN < TIME OUT\n"
        "\n"
        " REQUIREMENT " +
        std::to_string(which) + " WAS VIOLATED FOR DATA RECORD" + record8 + "\n");
}

std::string read_message(const std::string& record8) {
    return crlf(
        "\n"
        "\n"
        " *** ERROR IN DATA FILE ***\n"
        "\n"
        " INPUT ERROR TRYING TO READ RECORD" +
        record8 +
        "\n"
        " POSSIBLE PROBLEM: NON-NUMERIC DATA IN FILE.\n");
}

std::string limit_message(const std::string& maxdat10, const std::string& maxevt10, int which) {
    return crlf(
        "\n"
        "\n"
        " *** ERROR IN DATA FILE ***\n"
        "\n"
        " PROGRAM CURRENTLY HAS THE FOLLOWING LIMITS:\n"
        "\n"
        "    1.)  # RECORDS IN DATA FILE  <= " +
        maxdat10 +
        "\n"
        "    2.)  # EVENTS  IN DATA FILE  <= " +
        maxevt10 +
        "\n"
        "\n"
        " LIMIT " +
        std::to_string(which) + " WAS VIOLATED.\n");
}

}  // namespace

TEST(RddataDesign, CountsNestingListWeightsAndSummaries) {
    Load t(kDesignData);
    ASSERT_EQ(t.load(), ST_OK);
    const DataCounts& d = t.d;
    EXPECT_EQ(d.NREC, 7);
    EXPECT_EQ(d.NSTRAT, 3);
    EXPECT_EQ(d.NPSU, 5);
    EXPECT_EQ(d.NSUBJ, 6);
    EXPECT_EQ(d.NEVENT, 4);
    EXPECT_EQ(d.NMISS, 0);
    EXPECT_EQ(d.NSTRSP, 3);
    EXPECT_EQ(d.NPSUSP, 4);
    EXPECT_EQ(d.NSUBSP, 5);
    EXPECT_EQ(d.NEVSP, 4);
    EXPECT_EQ(d.SUMWSP, 15.0);
    EXPECT_EQ(d.DFROB, 1);
    EXPECT_EQ(d.DFCLAS, 3);
    EXPECT_EQ(d.NENTRY, 16);
    EXPECT_EQ(t.vec(t.ws.NPSUST, 3), (std::vector<int32_t>{2, 2, 1}));
    EXPECT_EQ(t.vec(t.ws.NSUBPS, 5), (std::vector<int32_t>{2, 1, 1, 1, 1}));
    EXPECT_EQ(t.vec(t.ws.KSUBJ, 7), (std::vector<int32_t>{1, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(t.vec(t.ws.KSUBP, 7), (std::vector<int32_t>{1, 1, 1, 0, 1, 1, 1}));
    EXPECT_EQ(t.covariate(), (std::vector<double>{50, 51, 60, 70, 80, 85, 90}));
    // scaled by NSUBSP / SUMWSP = 5 / 15, the subject outside the subpopulation too
    const double f = 5.0 / 15.0;
    EXPECT_EQ(t.vec(t.ws.WSUBJ, 6), (std::vector<double>{2 * f, 4 * f, 1 * f, 3 * f, 1 * f, 5 * f}));
    using E = Load::Entry;
    EXPECT_EQ(t.list(), (std::vector<E>{{1, 0.0, 3, 1}, {1, 0.25, 3, 6}, {1, 0.5, 3, 5}, {1, 2.0, 2, 6},
                                        {1, 5.0, 1, 1}, {1, 5.0, 1, 1}, {1, 5.0, 2, 1}, {1, 5.0, 3, 2},
                                        {1, 6.0, 1, 5}, {1, 6.0, 2, 5}, {1, 9.0, 2, 2}, {2, 0.0, 3, 3},
                                        {2, 1.0, 3, 7}, {2, 2.0, 2, 7}, {2, 4.0, 1, 3}, {2, 4.0, 2, 3}}));
    EXPECT_EQ(t.print(), design_summary("Data test"));
}

TEST(RddataDesign, DefaultsWhenNoColumnIsNamed) {
    // each record its own subject and PSU, one stratum, one block, weight 1, start 0
    Load t("3 1 10\n5 0 11\n2 2 12\n");
    t.minimal_model();
    ASSERT_EQ(t.load(), ST_OK);
    EXPECT_EQ(t.d.NSTRAT, 1);
    EXPECT_EQ(t.d.NPSU, 3);
    EXPECT_EQ(t.d.NSUBJ, 3);
    EXPECT_EQ(t.d.NEVENT, 3);
    EXPECT_EQ(t.d.SUMWSP, 3.0);
    EXPECT_EQ(t.d.DFROB, 2);
    EXPECT_EQ(t.d.DFCLAS, 2);
    EXPECT_EQ(t.vec(t.ws.NPSUST, 1), (std::vector<int32_t>{3}));
    EXPECT_EQ(t.vec(t.ws.WSUBJ, 3), (std::vector<double>{1.0, 1.0, 1.0}));
    using E = Load::Entry;
    // the three entries at time 0 end in the order the passes h = 4, 1 give (worked by hand)
    EXPECT_EQ(t.list(), (std::vector<E>{{1, 0.0, 3, 1}, {1, 0.0, 3, 3}, {1, 0.0, 3, 2}, {1, 2.0, 1, 3},
                                        {1, 2.0, 1, 3}, {1, 2.0, 2, 3}, {1, 3.0, 1, 1}, {1, 3.0, 2, 1},
                                        {1, 5.0, 2, 2}}));
    // no scaling note and no block table
    const std::string p = t.print();
    const std::string tail = crlf(
        "    # RECORDS WITH MISSING DATA              =              0\n"
        "\n"
        "    # STRATA WITH SUBJECTS IN SUBPOPULATION  =              1\n"
        "    # PSUS WITH SUBJECTS IN SUBPOPULATION    =              3\n"
        "    # SUBJECTS IN SUBPOPULATION              =              3\n"
        "    # EVENTS IN SUBPOPULATON                 =              3\n"
        "    SUM OF WEIGHTS IN SUBPOPULATION          =   0.300000E+01\n"
        "\n"
        "    D.F. FOR ROBUST VARIANCE AND T-TESTS     =              2\n");
    EXPECT_TRUE(ends_with(p, tail)) << p;
}

TEST(RddataDesign, EmptyFileLoadsNothing) {
    for (const char* data : {"", "\n   \n\n"}) {
        Load t(data);
        t.m.NBETA = 2;
        t.ws.IX(2) = 11;
        ASSERT_EQ(t.load(), ST_OK);
        EXPECT_EQ(t.d.NREC, 0);
        EXPECT_EQ(t.d.NSUBJ, 0);
        EXPECT_EQ(t.d.NENTRY, 0);
        EXPECT_EQ(t.d.SUMWSP, 0.0);
        EXPECT_EQ(t.d.DFROB, 0);
        EXPECT_EQ(t.d.DFCLAS, -2);
        // the block table has its header and no line
        const std::string p = t.print();
        const std::string tail = crlf(
            "    SUM OF WEIGHTS IN SUBPOPULATION          =   0.000000E+00\n"
            "\n"
            "    D.F. FOR ROBUST VARIANCE AND T-TESTS     =              0\n" +
            std::string(kNoteAndBlockHeader));
        EXPECT_TRUE(ends_with(p, tail)) << p;
    }
}

TEST(RddataDesign, MissingDataAndTheSubpopulation) {
    Load t(
        "1 1 1 -9 0 1 0 1 1 5\n"   // 1: weight missing (subject 1's first record)
        "1 1 1 3 1 2 1 1 1 5\n"    // 2: subject 1 takes this weight
        "1 1 2 2 -9 2 0 1 1 5\n"   // 3: start missing
        "1 1 3 2 4 -9 0 1 1 5\n"   // 4: stop missing (below the start: not requirement 5)
        "1 1 4 2 0 1 -9 1 1 5\n"   // 5: event count missing, not in NEVENT
        "1 1 5 2 0 1 0 -9 1 5\n"   // 6: block missing
        "1 1 6 2 0 1 1 1 -9 5\n"   // 7: indicator missing: outside, not missing
        "1 1 7 0 0 1 1 1 1 5\n"    // 8: weight 0: outside, not missing
        "1 1 8 -2 0 1 0 1 1 5\n"   // 9: negative weight: outside
        "1 1 9 2 0 1 0 1 1 -9\n"   // 10: covariate missing
        "1 1 10 2 0 1 1 1 2 5\n"   // 11: indicator 2 is in the subpopulation
        "1 1 11 2 0 1 0 1 0 5\n"   // 12: indicator 0
        "1 1 12 -9 0 1 0 1 1 5\n"  // 13: a subject with no weight at all
    );
    ASSERT_EQ(t.load(), ST_OK);
    EXPECT_EQ(t.d.NREC, 13);
    EXPECT_EQ(t.d.NSUBJ, 12);
    EXPECT_EQ(t.d.NMISS, 7);
    EXPECT_EQ(t.d.NEVENT, 4);
    EXPECT_EQ(t.d.NSUBSP, 2);
    EXPECT_EQ(t.d.NEVSP, 2);
    EXPECT_EQ(t.d.SUMWSP, 5.0);
    EXPECT_EQ(t.d.NENTRY, 6);
    EXPECT_EQ(t.vec(t.ws.KSUBP, 13), (std::vector<int32_t>{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(t.vec(t.ws.KSUBJ, 13), (std::vector<int32_t>{1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(t.covariate()[9], -9.0);
    // factor 2 / 5 for every weight but the missing code
    const double f = 2.0 / 5.0;
    EXPECT_EQ(t.vec(t.ws.WSUBJ, 12), (std::vector<double>{3 * f, 2 * f, 2 * f, 2 * f, 2 * f, 2 * f, 0 * f, -2 * f,
                                                           2 * f, 2 * f, 2 * f, -9.0}));
}

TEST(RddataDesign, WeightsStayWhenTheSubpopulationWeighsNothing) {
    Load t("1 1 1 2.5 0 1 0 1 0 5\n1 1 2 3.5 0 1 1 1 0 5\n");
    ASSERT_EQ(t.load(), ST_OK);
    EXPECT_EQ(t.d.NSUBSP, 0);
    EXPECT_EQ(t.d.SUMWSP, 0.0);
    EXPECT_EQ(t.d.DFROB, 0);
    EXPECT_EQ(t.vec(t.ws.WSUBJ, 2), (std::vector<double>{2.5, 3.5}));
    // the whole file's counts all the same
    EXPECT_NE(t.print().find(crlf("    # SUBJECTS IN DATA FILE                  =              2\n"
                                  "    # EVENTS IN DATA FILE                    =              1\n")),
              std::string::npos);
}

TEST(RddataDesign, BlockTableCountsSubjectsPerBlock) {
    // subject 1 has records in blocks 2 and -1; block 7 has records and no event;
    // block 5 has only a record outside the subpopulation
    Load t(
        "1 1 1 1 0 1 1 2 1 5\n"
        "1 1 1 1 1 2 2 -1 1 5\n"
        "1 1 2 1 0 3 0 2 1 5\n"
        "1 1 3 1 0 3 0 7 1 5\n"
        "1 1 3 1 3 4 0 7 1 5\n"
        "1 1 4 1 0 3 1 5 0 5\n");
    ASSERT_EQ(t.load(), ST_OK);
    const std::string table = crlf(
        "    BLOCK      IN SUBPOP     IN SUBPOP\n"
        "\n"
        "       -1              1             2\n"
        "        2              2             1\n"
        "        7              1             0\n");
    const std::string p = t.print();
    EXPECT_TRUE(ends_with(p, table)) << p;
}

TEST(RddataReading, RecordsByTheFreeFormRules) {
    struct Case {
        const char* data;
        std::vector<double> x;  // the covariate of each record
    } cases[] = {
        {"5 0 7\n", {7}},
        {"\t5 0 7\n", {7}},
        {"5,0,7\r\n6 , 0 ,8\n", {7, 8}},
        {"5 0\n 7\n6 1 8\n", {7, 8}},            // a record over two lines
        {"5 0 7 99 abc\n6 0 8\n", {7, 8}},       // surplus values are not read
        {"5 0 7\n6 0,,\n", {7, 7}},              // a null value keeps the last record's
        {"5 0,,\n", {0}},                        // ... and 0 in the first record
        {"5 0 7\n6 0 /\n", {7, 7}},
        {"5 0 7\n6 0 1*\n", {7, 7}},
        {"4 2*0\n", {0}},
        {"5 0 1.5D2\n5 0 -25E-1\n", {150, -2.5}},
        {"5 0 7\n6 1\n", {7}},                   // an incomplete last record is dropped
        {"5 0 7\n\n\n6 0 8", {7, 8}},
        {"5 0 2147483647.9\n", {2147483647.9}},
    };
    for (const auto& c : cases) {
        Load t(c.data);
        t.minimal_model();
        ASSERT_EQ(t.load(), ST_OK) << c.data;
        EXPECT_EQ(t.covariate(), c.x) << c.data;
    }
}

TEST(RddataReading, UnreadableRecordsNameTheirNumber) {
    const std::string good = "1 1 1 1 0 1 0 1 1 5\n";
    struct Case {
        std::string data;
        const char* record8;
    } cases[] = {
        {good + "1 1 1 1\t0 1 0 1 1 5\n", "       2"},
        {good + good + "1 1 x 1 0 1 0 1 1 5\n", "       3"},
        {"1 1 1 1 0 1 0 1 1 'a'\n", "       1"},
        {good + "1 1 1 1 0 1e999 0 1 1 5\n", "       2"},
        {good + "1 1 1 1 0 1 0 1 1 T\n", "       2"},
        // truncated values outside the 32-bit range
        {good + "2147483648 1 1 1 0 1 0 1 1 5\n", "       2"},
        {good + "1 -3e9 1 1 0 1 0 1 1 5\n", "       2"},
        {good + "1 1 1e10 1 0 1 0 1 1 5\n", "       2"},
        {good + "1 1 1 1 0 1 4294967296 1 1 5\n", "       2"},
        {good + "1 1 1 1 0 1 0 -2147483649 1 5\n", "       2"},
        {good + "1 1 1 1 0 1 0 1 9e9 5\n", "       2"},
    };
    for (const auto& c : cases) {
        Load t(c.data);
        ASSERT_EQ(t.load(), ST_STOP) << c.data;
        EXPECT_EQ(t.print(), read_message(c.record8)) << c.data;
    }
    // a weight, time or covariate of any size is a value, and an unused column is not read
    Load t(good + "1 1 1 1e300 0 1e300 0 1 1 -1e300 x\n");
    EXPECT_EQ(t.load(), ST_OK);
}

TEST(RddataChecks, RequirementsInOrderWithTheRecordNumber) {
    const std::string good = "1 1 1 1 0 1 0 1 1 5\n";
    struct Case {
        std::string data;
        int which;
        const char* record8;
        std::function<void(Load&)> model;
    } cases[] = {
        {good + "-9 1 1 1 0 1 0 1 1 5\n", 1, "       2", nullptr},
        {good + "1 -9 1 1 0 1 0 1 1 5\n", 2, "       2", nullptr},
        {good + "1 1 -9 1 0 1 0 1 1 5\n", 3, "       2", nullptr},
        {good + "1 1 1 1 0 1 -1 1 1 5\n", 4, "       2", nullptr},
        {good + "1 1 1 1 0 1 -2147483648.5 1 1 5\n", 4, "       2", nullptr},
        {good + good + "1 1 2 1 3 3 0 1 1 5\n", 5, "       3", nullptr},
        {good + "1 1 2 1 4 3 0 1 1 5\n", 5, "       2", nullptr},
        {good + "1 1 2 1 3 3 0 1 1 -9\n", 5, "       2", nullptr},  // missing elsewhere
        {"-9 1 1 1 0 1 -1 1 1 5\n", 1, "       1", nullptr},  // the first that fails
        {"1 -9 -9 1 3 3 -1 1 1 5\n", 2, "       1", nullptr},
        // the default stratum 1 is the missing code 1
        {good, 1, "       1", [](Load& t) { t.m.MISCOD = 1, t.m.ISTRAT = 0; }},
        // each record its own subject: record 3 has subject identifier 3
        {good + good + good + good, 3, "       3", [](Load& t) { t.m.MISCOD = 3, t.m.ID = 0; }},
        // ... and its own PSU
        {good + good + good + good, 2, "       3", [](Load& t) { t.m.MISCOD = 3, t.m.ID = 0, t.m.IPSU = 0; }},
        // requirements come before the record limit
        {good + "1 1 1 1 0 1 -1 1 1 5\n", 4, "       2", [](Load& t) { t.run->lim.maxdat = 1; }},
    };
    for (const auto& c : cases) {
        Load t(c.data);
        if (c.model) c.model(t);
        ASSERT_EQ(t.load(), ST_STOP) << c.data;
        EXPECT_EQ(t.print(), requirement_message(c.which, c.record8)) << c.data;
    }
}

TEST(RddataChecks, RecordAndListLimits) {
    const std::string good = "1 1 1 1 0 1 0 1 1 5\n";
    {  // exactly maxdat records
        Load t(good + good, 2, 7);
        ASSERT_EQ(t.load(), ST_OK);
        EXPECT_EQ(t.d.NREC, 2);
    }
    {  // one more
        Load t(good + good + good, 2, 7);
        ASSERT_EQ(t.load(), ST_STOP);
        EXPECT_EQ(t.print(), limit_message("         2", "         7", 1));
    }
    {  // no room at all
        Load t(good, 0, 0);
        ASSERT_EQ(t.load(), ST_STOP);
        EXPECT_EQ(t.print(), limit_message("         0", "         0", 1));
    }
    // a list of 7 entries (maxdat 3, maxevt 1): 3 + 2 + 2 fit, one event more does not;
    // events outside the subpopulation take no room
    const std::string first = "1 1 1 1 0 1 1 1 1 5\n1 1 2 1 0 1 0 1 1 5\n";
    {
        Load t(first + "1 1 3 1 0 1 0 1 1 5\n", 3, 1);
        ASSERT_EQ(t.load(), ST_OK);
        EXPECT_EQ(t.d.NENTRY, 7);
    }
    {
        Load t(first + "1 1 3 1 0 1 5 1 0 5\n", 3, 1);
        ASSERT_EQ(t.load(), ST_OK);
        EXPECT_EQ(t.d.NENTRY, 5);
    }
    {
        Load t(first + "1 1 3 1 0 1 1 1 1 5\n", 3, 1);
        ASSERT_EQ(t.load(), ST_STOP);
        EXPECT_EQ(t.print(), limit_message("         3", "         1", 2));
    }
    {  // a huge event count stops at the list's end
        Load t("1 1 1 1 0 1 2000000000 1 1 5\n", 3, 1);
        ASSERT_EQ(t.load(), ST_STOP);
        EXPECT_EQ(t.print(), limit_message("         3", "         1", 2));
    }
}

TEST(RddataProgram, EveryModelRereadsTheFileAndADataErrorStopsTheRun) {
    TempDir dir;
    // column 11 is read by the second model only; its third record is unreadable
    std::string data;
    int line = 0;
    for (char c : std::string(kDesignData)) {
        if (c == '\n') data += ++line == 3 ? " x" : " 1";
        data += c;
    }
    coxtest::write_file(dir / "d.dat", data);
    const std::string block1 =
        "'Data test'\n"
        "1 -9 0\n0 0\n0 0 0\n0 20 0.0001\n"
        "5 6 7\n3 1 2 4\n8 9\n"
        "10 'AGE'\n"
        "0\n";
    const std::string block2 =
        "'Second model'\n"
        "2 -9 0\n0 0\n0 0 0\n0 20 0.0001\n"
        "5 6 7\n3 1 2 4\n8 9\n"
        "10 'AGE'\n11 'OTHER'\n"
        "0\n";
    coxtest::write_file(dir / "p.par", "'d.dat'\n'p.prt'\n''\n''\n50 20 12 3\n" + block1 + block2);
    const coxtest::ProgramRun r = coxtest::run_program(dir, {"p.par"});
    EXPECT_EQ(r.status, 1);
    const std::string p = coxtest::read_file(dir / "p.prt");
    // the first model's summaries after its echo, in full
    const std::string page = "\r\n1" + pad("Data test", 132) + "\r\n";
    const std::size_t at = p.find(page);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(p.substr(at + 2, design_summary("Data test").size()), design_summary("Data test"));
    // the second model counts its records from 1 again and ends the print file
    const std::string msg = read_message("       3");
    EXPECT_TRUE(ends_with(p, msg)) << p;
    EXPECT_NE(p.find('1' + pad("Second model", 132)), std::string::npos);
    EXPECT_EQ(p.find("Time Stop"), std::string::npos);
}
