// Loads through the store of the data file's numbers: the file is read once
// for the run, DREC goes on from one model to the next, and a load gives the
// same results from the store, for any number of threads, as from the file
// reread record by record.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "input/rddata.h"
#include "state/context.h"
#include "tests/support.h"

using namespace cox;
using coxtest::TempDir;

namespace {

// A run with its workspace, the data file and a print file in `dir`.
struct StoreRun {
    std::unique_ptr<Run> run = std::make_unique<Run>();
    StoreRun(const TempDir& dir, const std::string& data, const Limits& lim, int nthreads, const char* print) {
        run->lim = lim;
        run->lim.MSIZE = int64_t(lim.maxevt) + 2 * int64_t(lim.maxdat);
        run->nthreads = nthreads;
        EXPECT_TRUE(allocate_workspace(run->lim, run->ws));
        EXPECT_TRUE(run->files.data.open(data));
        EXPECT_TRUE(run->files.print.open_new((dir / print).string()));
        run->m.TITLE.set("Store test");
        run->HEADING.set("TIME-DEPENDENT COX REGRESSION FOR SURVEY DATA,  MODEL  1:");
    }
    ~StoreRun() { free_workspace(run->ws); }

    // A model by its columns: stratum, PSU, subject, weight, start, stop,
    // events, block, subpopulation, then the covariates.
    int load(std::vector<int32_t> cols, int32_t miscod) {
        Model& m = run->m;
        m.MISCOD = miscod;
        int32_t* p[] = {&m.ISTRAT, &m.IPSU, &m.ID, &m.IWGT, &m.ITIN, &m.ITOUT, &m.IEVENT, &m.IBLOCK, &m.ISUBP};
        m.NVAR = 0;
        for (std::size_t i = 0; i < cols.size(); ++i) {
            if (i < 9) *p[i] = cols[i];
            else run->ws.IX(int32_t(i - 8)) = cols[i];
            m.NVAR = std::max(m.NVAR, cols[i]);
        }
        m.NBETA = int32_t(cols.size()) - 9;
        return RDDATA(*run);
    }

    // Everything a load leaves for the later stages.
    std::vector<double> results() const {
        const DataCounts& d = run->d;
        const Workspace& ws = run->ws;
        std::vector<double> v = {double(d.NREC),  double(d.NSTRAT), double(d.NPSU),   double(d.NSUBJ),
                                 double(d.NENTRY), double(d.NEVENT), double(d.NMISS), double(d.NSTRSP),
                                 double(d.NPSUSP), double(d.NSUBSP), double(d.NEVSP), d.SUMWSP,
                                 double(d.DFROB),  double(d.DFCLAS)};
        for (int32_t r = 1; r <= d.NREC; ++r) {
            for (int32_t k = 1; k <= run->m.NBETA; ++k) v.push_back(ws.X(k, r));
            v.push_back(ws.KSUBJ(r));
            v.push_back(ws.KSUBP(r));
        }
        for (int32_t s = 1; s <= d.NSUBJ; ++s) v.push_back(ws.WSUBJ(s));
        for (int32_t j = 1; j <= d.NPSU; ++j) v.push_back(ws.NSUBPS(j));
        for (int32_t h = 1; h <= d.NSTRAT; ++h) v.push_back(ws.NPSUST(h));
        for (int32_t e = 1; e <= d.NENTRY; ++e) {
            v.push_back(ws.EBLOCK(e));
            v.push_back(ws.ETIME(e));
            v.push_back(ws.ETYPE(e));
            v.push_back(ws.EREC(e));
        }
        for (int32_t c = 1; c <= run->lim.maxvar; ++c) v.push_back(ws.DREC(c));
        return v;
    }
};

// Two models of the bundled example with different columns, and its limits.
const Limits kExampleLimits{30000, 1000, 14, 8, 0};
const std::vector<int32_t> kExampleModel1{1, 2, 3, 4, 5, 6, 7, 0, 0, 9, 10, 11, 12, 13};
const std::vector<int32_t> kExampleModel2{1, 2, 3, 4, 5, 6, 7, 8, 0, 11, 9};

}  // namespace

TEST(RddataStore, LaterModelsReuseTheNumbersAndGoOnFromDREC) {
    TempDir dir;
    const std::string data = (dir / "d.dat").string();
    coxtest::write_file(data, "1 0,,9\n2 0 8 5\n");
    StoreRun t(dir, data, Limits{10, 10, 4, 2, 0}, 3, "p.prt");
    // stop, events, one covariate (column 3): its null value in record 1 is
    // the 0 of a fresh DREC
    ASSERT_EQ(t.load({0, 0, 0, 0, 0, 1, 2, 0, 0, 3}, -9), ST_OK);
    ASSERT_EQ(t.run->d.NREC, 2);
    EXPECT_EQ(t.run->ws.X(1, 1), 0.0);
    EXPECT_EQ(t.run->ws.X(1, 2), 8.0);
    // the file is changed after the first load; the second model still has
    // the numbers of the first read, and its null value in record 1 keeps the
    // 8 the first model's last record left in column 3
    coxtest::write_file(data, "1 0 5\n");
    ASSERT_EQ(t.load({0, 0, 0, 0, 0, 1, 2, 0, 0, 3, 4}, -9), ST_OK);
    ASSERT_EQ(t.run->d.NREC, 2);
    EXPECT_EQ(t.run->ws.X(1, 1), 8.0);
    EXPECT_EQ(t.run->ws.X(2, 1), 9.0);
    EXPECT_EQ(t.run->ws.X(1, 2), 8.0);
    EXPECT_EQ(t.run->ws.X(2, 2), 5.0);
}

TEST(RddataStore, SameLoadsAsRereadingTheFileForAnyThreadCount) {
    // the bundled example, by two models with different columns; the reference
    // run rereads the file with read_reals (its store is made unable to serve
    // the models' record lengths)
    TempDir dir;
    const std::string data = coxtest::source_path("examples/cohort.dat").string();
    std::vector<std::vector<double>> want;
    std::string want_print;
    {
        StoreRun ref(dir, data, kExampleLimits, 1, "ref.prt");
        ASSERT_TRUE(ref.run->files.numbers.build(ref.run->files.data, 1, StoreBuild{}));
        ASSERT_EQ(ref.load(kExampleModel1, -9999), ST_OK);
        want.push_back(ref.results());
        ASSERT_EQ(ref.load(kExampleModel2, -9999), ST_OK);
        want.push_back(ref.results());
        ASSERT_FALSE(ref.run->files.numbers.serves(11));
        ref.run->files.print.flush();
        want_print = coxtest::read_file(dir / "ref.prt");
    }
    ASSERT_GT(want[0][0], 20000.0);
    for (int threads : {1, 9, 15}) {
        std::string print = std::to_string(threads);
        print += "threads.prt";
        StoreRun t(dir, data, kExampleLimits, threads, print.c_str());
        ASSERT_EQ(t.load(kExampleModel1, -9999), ST_OK);
        EXPECT_EQ(t.results(), want[0]) << threads << " threads";
        ASSERT_EQ(t.load(kExampleModel2, -9999), ST_OK);
        EXPECT_EQ(t.results(), want[1]) << threads << " threads";
        EXPECT_TRUE(t.run->files.numbers.serves(14));
        t.run->files.print.flush();
        EXPECT_EQ(coxtest::read_file(dir / print), want_print) << threads << " threads";
    }
}

// The data warnings are the same whether the numbers come from the store or
// the file is reread record by record (a store that cannot serve the model),
// the records read across lines included; under --strict both paths stop the
// load with the same print file.
TEST(RddataStore, WarningsAndStrictStopsOnEitherPath) {
    TempDir dir;
    const std::string data = (dir / "d.dat").string();
    // stratum, PSU, id, weight, time out, event, x: 7 columns, read as 8 (a
    // column beyond the file's), so each record takes two lines and more
    coxtest::write_file(data,
                        "1 1 1 1 2 2 0\n1 1 2 1 3 0 1\n2 2 3 0 4 1 1\n2 2 4 1 5 3 0\n"
                        "1 3 5 1 6 0 1\n1 3 6 1 7 1 0\n2 4 7 1 8 1 1\n2 4 8 1 9 0 0 5 5\n");
    const Limits lim{20, 20, 8, 2, 0};
    const std::vector<int32_t> model{1, 2, 3, 4, 0, 5, 6, 0, 0, 8};
    for (bool strict : {false, true}) {
        std::vector<std::string> warnings[2];
        std::string print[2];
        for (int reread = 0; reread < 2; ++reread) {
            const std::string name = std::string(reread ? "reread" : "store") + (strict ? "-strict.prt" : ".prt");
            StoreRun t(dir, data, lim, 2, name.c_str());
            t.run->opt.strict = strict;
            if (reread) {
                ASSERT_TRUE(t.run->files.numbers.build(t.run->files.data, 1, StoreBuild{}));
            }
            EXPECT_EQ(t.load(model, -9999), strict ? ST_STOP : ST_OK) << reread;
            EXPECT_EQ(t.run->files.numbers.serves(8), reread == 0);
            warnings[reread] = t.run->cur.warnings;
            t.run->files.print.flush();
            print[reread] = coxtest::read_file(dir / name);
        }
        EXPECT_EQ(warnings[1], warnings[0]) << strict;
        EXPECT_EQ(print[1], print[0]) << strict;
        if (strict) {
            EXPECT_TRUE(warnings[0].empty());
            EXPECT_NE(print[0].find("WARNINGS ARE ERRORS (--strict):"), std::string::npos);
            EXPECT_NE(print[0].find("records read across lines"), std::string::npos);
            continue;
        }
        // one of each kind: across lines, grouping, events, weight, design
        ASSERT_EQ(warnings[0].size(), 5u) << ::testing::PrintToString(warnings[0]);
        EXPECT_EQ(warnings[0][0],
                  "record 1 is read across 2 lines, the file's first line holding 7 numbers and the model reading 8, "
                  "with numbers left unread at its end (a column number beyond the file's columns, or short lines?); "
                  "4 records read across lines");
    }
}

// The last model is the one after which the parameter file holds nothing but
// blanks and line ends; what is left of a line begun is never read, so it
// does not count. Found without moving on: the next read is the same.
TEST(RddataStore, TheLastModelIsTheOneAfterWhichOnlyBlanksAreLeft) {
    TempDir dir;
    const std::string long_line(std::size_t(3) << 20, '7');  // beyond the reader's window
    const struct {
        const char* name;
        std::string text;
        int lines;  // read before the question
        bool last;
    } cases[] = {
        {"nothing", "", 0, true},
        {"blank lines", "  \n\t\r\n\n", 0, true},
        {"after the last line", "'M1'\n0 0\n", 2, true},
        {"blanks after it", "'M1'\n  \r\n \t \n", 1, true},
        {"a further block", "'M1'\n\n'M2'\n", 1, false},
        {"a further block far on", "'M1'\n" + std::string(std::size_t(2) << 20, '\n') + "x", 1, false},
        {"the rest of a long line", long_line + "\n \n", 1, true},
        {"text after a long line", long_line + "\n1\n", 1, false},
    };
    for (const auto& c : cases) {
        const std::string path = (dir / "p.par").string();
        coxtest::write_file(path, c.text);
        Reader in;
        ASSERT_TRUE(in.open(path));
        std::string_view line;
        for (int k = 0; k < c.lines; ++k) ASSERT_TRUE(in.next_line(line)) << c.name;
        EXPECT_EQ(in.only_blank_left(), c.last) << c.name;
        if (!c.last) {
            // the reader goes on where it was
            bool found = false;
            while (!found && in.next_line(line)) found = line.find_first_not_of(" \t\r") != std::string_view::npos;
            EXPECT_TRUE(found) << c.name;
        }
        std::remove(path.c_str());
    }
    Reader closed;
    EXPECT_FALSE(closed.only_blank_left());
}

// The last model's load gives the numbers back as it takes them; a later model
// keeps them held. A regular file whose numbers are more than the run holds is
// read again by each model, with the same loads as from numbers held.
TEST(RddataStore, NumbersGivenBackByTheLastModelOrWhenTooManyToHold) {
    TempDir dir;
    const std::string data = coxtest::source_path("examples/cohort.dat").string();
    std::vector<std::vector<double>> want;
    std::string want_print;
    {
        StoreRun held(dir, data, kExampleLimits, 3, "held.prt");
        ASSERT_EQ(held.load(kExampleModel1, -9999), ST_OK);
        want.push_back(held.results());
        EXPECT_TRUE(held.run->files.numbers.serves(14));
        // the parameter file is at its end: this is the last model
        coxtest::write_file(dir / "end.par", "\n   \n");
        ASSERT_TRUE(held.run->files.param.open((dir / "end.par").string()));
        ASSERT_EQ(held.load(kExampleModel2, -9999), ST_OK);
        want.push_back(held.results());
        EXPECT_FALSE(held.run->files.numbers.built());
        EXPECT_EQ(held.run->files.numbers.bytes(), 0u);
        held.run->files.print.flush();
        want_print = coxtest::read_file(dir / "held.prt");
    }
    for (int threads : {1, 4}) {
        const std::string print = "reread" + std::to_string(threads) + ".prt";
        StoreRun t(dir, data, kExampleLimits, threads, print.c_str());
        t.run->files.hold_at_most = 1000;  // below the example's numbers
        for (int k = 0; k < 2; ++k) {
            t.run->IMODEL = k + 1;  // the second gives the first's records back before it reads
            ASSERT_EQ(t.load(k == 0 ? kExampleModel1 : kExampleModel2, -9999), ST_OK);
            EXPECT_EQ(t.results(), want[std::size_t(k)]) << threads << " threads, model " << k + 1;
            EXPECT_FALSE(t.run->files.numbers.built()) << threads << " threads, model " << k + 1;
        }
        t.run->files.print.flush();
        EXPECT_EQ(coxtest::read_file(dir / print), want_print) << threads << " threads";
    }
}
