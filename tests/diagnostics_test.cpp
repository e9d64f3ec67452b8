// Standard error: the diagnostics of an error stop (the line, field and token
// of the parameter file; the line, column and token of a data record, with a
// hint), the notes on a model's outcome and the warnings against input that
// reads but is likely wrong. Each case runs with and without --quiet: the
// screen and the print file are the same bytes either way, the screen is the
// standard one, and --quiet leaves the errors only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support.h"

using namespace coxtest;

namespace {

// id, stratum, PSU, weight, time out, event, x: two strata of two PSUs.
const std::vector<std::string> kData = {
    "1 1 1 1 2 1 0", "2 1 1 1 3 0 1", "3 1 2 1 4 1 1", "4 1 2 1 5 1 0",
    "5 2 3 1 6 0 1", "6 2 3 1 7 1 0", "7 2 4 1 8 1 1", "8 2 4 1 9 0 0",
};
const char* const kHead[] = {"'d.dat'", "'p.out'", "''", "''", "100 100 8 2"};
const std::vector<std::string> kModel = {
    "'M'",        "1 -9 0   NBETA MISCOD INIT", "0 0", "0 0 0", "0 20 1.0E-8",
    "0 5 6   ITIN ITOUT IEVENT", "1 2 3 4   ID ISTRAT IPSU IWGT", "0 0", "7 'X'", "0",
};

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

std::string header() {
    std::string s;
    for (const char* l : kHead) s += std::string(l) + "\n";
    return s;
}

struct Case {
    const char* name;
    std::vector<std::string> model;  // the model block (parameter file lines 6 on)
    std::vector<std::string> data;
    std::vector<std::string> notes;  // lines after "coxsurvey: "
    bool error;                      // the run stops: the last note stays under --quiet
};

// Each line of the list replaced: {index, text}; an empty text removes the line.
std::vector<std::string> with(std::vector<std::string> v, std::vector<std::pair<std::size_t, std::string>> edits) {
    for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
        if (it->second.empty()) v.erase(v.begin() + std::ptrdiff_t(it->first));
        else v[it->first] = it->second;
    }
    return v;
}

std::vector<Case> cases() {
    const std::string w = "warning: model 1 (M): ";
    const std::string e = "error in the data file, model 1 (M), record ";
    const std::string pe = "error in the parameter file, model 1 (M): ";
    std::vector<std::string> events = kData, weight = kData, strata = kData, psus = kData, subjects = kData;
    const char* ev[] = {"2", "1", "2", "2", "1", "2", "2", "1"};
    for (std::size_t r = 0; r < 8; ++r) events[r][10] = ev[r][0];
    weight[2] = "3 1 2 0 4 1 1";
    strata = {"1 1 1 1 2 1 0", "2 1 1 1 3 0 1", "3 2 3 1 4 1 1", "4 2 3 1 5 1 0",
              "5 1 2 1 6 0 1", "6 1 2 1 7 1 0", "7 2 4 1 8 1 1", "8 2 4 1 9 0 0"};
    psus = with(kData, {{1, "2 1 2 1 3 0 1"}, {2, "3 1 1 1 4 1 1"}});
    subjects = with(kData, {{2, "1 1 1 1 4 1 1"}, {3, "4 1 2 1 5 1 0"}});
    std::vector<std::string> uneven = with(kData, {{3, "4 1 2 1"}});
    uneven.insert(uneven.begin() + 4, "5 1 0");
    std::vector<std::string> descending = kData;
    for (std::size_t r = 0; r < 8; ++r) descending[r][0] = char('8' - r);
    std::vector<std::string> head_line = kData;
    head_line.insert(head_line.begin(), "id strat psu w t e x");
    return {
        {"events coded 1/2", kModel, events,
         {w + "IEVENT (column 6) holds 2 at record 1: a value above 1 counts as that many tied events (a status "
              "coded 1/2?); 5 records like it"},
         false},
        {"a weight of 0", kModel, weight,
         {w + "the weight (IWGT, column 4) of record 3 in the subpopulation is 0 or below: the record is left out "
              "of the fit"},
         false},
        {"strata not grouped", kModel, strata,
         {w + "the file is not grouped by ISTRAT (column 2): stratum 1 of record 5 appeared before, up to record 2; "
              "2 returns in all",
          w + "the design leaves 0 degrees of freedom (PSUs less strata) for 1 covariate: no robust F test (ISTRAT "
              "and IPSU swapped?)",
          "model 1 (M): design error: a stratum has only one PSU: no robust variance: see p.out"},
         false},
        {"PSUs not grouped", kModel, psus,
         {w + "the file is not grouped by IPSU (column 3): PSU 1 of record 3 appeared before, up to record 1; 2 "
              "returns in all"},
         false},
        {"subjects not grouped", kModel, subjects,
         {w + "the file is not grouped by ID (column 1): subject 1 of record 3 appeared before, up to record 1"},
         false},
        {"subjects not grouped, ids descending", kModel,
         with(kData, {{0, "3 1 1 1 2 1 0"}, {2, "3 1 1 1 4 1 1"}, {3, "4 1 2 1 5 1 0"}}),
         {w + "the file is not grouped by ID (column 1): subject 3 of record 3 appeared before, up to record 1"},
         false},
        {"grouped, ids descending", kModel, descending, {}, false},
        {"subjects not grouped, no PSU column", with(kModel, {{6, "1 2 0 4"}}), subjects,
         {w + "the file is not grouped by ID (column 1): subject 1 of record 3 appeared before, up to record 1"},
         false},
        {"ISTRAT and IPSU swapped", with(kModel, {{6, "1 3 2 4"}}), kData,
         {w + "the design leaves 0 degrees of freedom (PSUs less strata) for 1 covariate: no robust F test (ISTRAT "
              "and IPSU swapped?)",
          "model 1 (M): design error: a stratum has only one PSU: no robust variance: see p.out"},
         false},
        {"a column beyond the file's", with(kModel, {{8, "8 'X'"}}), kData,
         {w + "record 1 is read across 2 lines, the file's first line holding 7 numbers and the model reading 8, "
              "with numbers left unread at its end (a column number beyond the file's columns, or short lines?); 4 "
              "records read across lines",
          // x is then the next line's id, which orders the times perfectly
          "model 1 (M): the information matrix is singular (iteration 11): no standard errors or tests; a covariate "
          "constant or collinear with others?"},
         false},
        {"a record over two lines", kModel, uneven,
         {w + "record 4 is read across 2 lines, the file's first line holding 7 numbers and the model reading 7 (a "
              "column number beyond the file's columns, or short lines?)"},
         false},
        {"not converged", with(kModel, {{4, "0 1 1.0E-8"}}), kData,
         {"model 1 (M): not converged after 1 iterations: the results are those of the last iteration (raise "
          "MAXITR?)"},
         false},
        {"no iteration asked for", with(kModel, {{4, "0 0 1.0E-8"}}), kData,
         {"model 1 (M): no iteration asked for (MAXITR = 0): the results are those at the starting values"}, false},
        {"an event count beyond the integers", kModel, with(kData, {{1, "2 1 1 1 3 1E10 1"}}),
         {e + "2: column 6 (IEVENT) holds 10000000000, outside the integer range: see p.out"}, true},
        {"a header line", kModel, head_line,
         {e + "1: line 1, column 1: \"id\" is not a number (a header line?): see p.out"}, true},
        {"a tab", kModel, with(kData, {{0, "1\t1 1 1 2 1 0"}}),
         {e + "1: line 1, column 1: \"1\\t1\" is not a number (a tab between numbers?): see p.out"}, true},
        {"NA", kModel, with(kData, {{2, "3 1 2 1 4 1 NA"}}),
         {e + "3: line 3, column 13: \"NA\" is not a number (NA is not a number: use the missing-data code): see "
              "p.out"},
         true},
        {"an event count below 0", kModel, with(kData, {{4, "5 2 3 1 6 -1 1"}}),
         {e + "5: the event count (IEVENT) is below 0: see p.out"}, true},
        {"a real number in an integer field", with(kModel, {{1, "1.5 -9 0"}}), kData,
         {pe + "line 7, field NBETA: \"1.5\" is not an integer (a real number?): see p.out"}, true},
        {"a missing line", with(kModel, {{2, ""}}), kData,
         {pe + "line 9, field IOUTE: \"1.0E-8\" is not an integer (a real number?): see p.out"}, true},
        {"a column number of 0", with(kModel, {{8, "0 'X'"}}), kData,
         {pe + "line 14, field IX(1): 0 is not a column number (1 or more): see p.out"}, true},
        {"the file ends in a block", with(kModel, {{9, ""}}), kData,
         {pe + "line 14, field NTEST: the file ends before it is read: see p.out"}, true},
    };
}

const std::string kStop = " Program Stopped.\r\n";

}  // namespace

TEST(Diagnostics, OnStandardErrorOnly) {
    // the standard screen: that of the same header without models
    TempDir h;
    write_file(h / "run.par", header());
    write_file(h / "d.dat", "");
    const std::string screen_ok = mask_clock(run_program(h, {"run.par"}).out);
    const std::string stamps = crlf("\n Time Start: hh:mm:ss mm/dd/yyyy\n Time Stop:  hh:mm:ss mm/dd/yyyy\n");
    const std::string screen_stop = screen_ok.substr(0, screen_ok.size() - stamps.size());

    for (const Case& c : cases()) {
        std::string err[2], screen[2], print[2];
        for (int quiet = 0; quiet < 2; ++quiet) {
            TempDir d;
            write_file(d / "run.par", header() + joined(c.model));
            write_file(d / "d.dat", joined(c.data));
            std::vector<std::string> args = {"run.par"};
            if (quiet) args.insert(args.begin(), "--quiet");
            ProgramRun r = run_program(d, args);
            EXPECT_EQ(r.status, c.error ? 1 : 0) << c.name;
            err[quiet] = r.err;
            screen[quiet] = mask_clock(r.out);
            print[quiet] = mask_clock(read_file(d / "p.out"));
        }
        std::string want;
        for (const std::string& n : c.notes) want += "coxsurvey: " + n + "\r\n";
        EXPECT_EQ(err[0], want + kStop) << c.name;
        EXPECT_EQ(err[1], (c.error ? "coxsurvey: " + c.notes.back() + "\r\n" : std::string()) + kStop) << c.name;
        EXPECT_EQ(screen[0], c.error ? screen_stop : screen_ok) << c.name;
        EXPECT_EQ(screen[1], screen[0]) << c.name;
        EXPECT_EQ(print[1], print[0]) << c.name;
    }
}

// A warning given by several models is shown once, for the first; the
// results file keeps it for each.
TEST(Diagnostics, AWarningShownOnce) {
    TempDir d;
    std::vector<std::string> events = kData;
    events[0][10] = '2';
    write_file(d / "run.par", header() + joined(kModel) + joined(with(kModel, {{0, "'N'"}})));
    write_file(d / "d.dat", joined(events));
    ProgramRun r = run_program(d, {"--results=r.csv", "run.par"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "coxsurvey: warning: model 1 (M): IEVENT (column 6) holds 2 at record 1: a value above 1 counts as "
              "that many tied events (a status coded 1/2?)\r\n" +
                  kStop);
    const std::string csv = read_file(d / "r.csv");
    std::size_t n = 0;
    for (std::size_t at = 0; (at = csv.find("holds 2 at record 1", at)) != std::string::npos; ++at) ++n;
    EXPECT_EQ(n, 2u);
}

namespace {

// The program run on a model block and data in a fresh directory: the exit
// status, standard error, the screen and every file left (clock masked).
struct Outcome {
    int status = -1;
    std::string err, screen, print, est, haz;
};

Outcome outcome(const std::string& head, const std::vector<std::string>& model, const std::vector<std::string>& data,
                const std::vector<std::string>& options = {}) {
    TempDir d;
    write_file(d / "run.par", head + joined(model));
    write_file(d / "d.dat", joined(data));
    std::vector<std::string> args = options;
    args.push_back("run.par");
    const ProgramRun r = run_program(d, args);
    Outcome o{r.status, r.err, mask_clock(r.out), mask_clock(read_file(d / "p.out")), "", ""};
    if (file_exists(d / "FOR020")) o.est = read_file(d / "FOR020");
    if (file_exists(d / "FOR021")) o.haz = read_file(d / "FOR021");
    EXPECT_EQ(read_file(d / "d.dat"), joined(data));
    return o;
}

// The print file up to the second page of its model (the echo alone).
std::string echo_of(const std::string& print) {
    const std::size_t second = print.find("\r\n1", 1);
    return second == std::string::npos ? print : print.substr(0, second + 2);
}

}  // namespace

// --strict: every data warning of a case is an error on standard error, with
// the same text, the print file ends in the data-file error that lists them,
// the screen has no time stamps and the status is 1; a case without data
// warnings gives the same bytes as without the option.
TEST(Diagnostics, StrictMakesEveryDataWarningAnError) {
    const std::string w = "warning: model 1 (M): ";
    for (const Case& c : cases()) {
        if (c.error) continue;
        const Outcome plain = outcome(header(), c.model, c.data);
        const Outcome strict = outcome(header(), c.model, c.data, {"--strict"});
        std::string errors, listed;
        for (const std::string& n : c.notes) {
            if (n.rfind(w, 0) != 0) continue;
            const std::string text = n.substr(w.size());
            errors += "coxsurvey: error in the data file, model 1 (M): " + text + " (--strict): see p.out\r\n";
            listed += " " + text + "\r\n";
        }
        if (errors.empty()) {
            EXPECT_EQ(strict.status, 0) << c.name;
            EXPECT_EQ(strict.err, plain.err) << c.name;
            EXPECT_EQ(strict.print, plain.print) << c.name;
            EXPECT_EQ(strict.screen, plain.screen) << c.name;
            continue;
        }
        EXPECT_EQ(strict.status, 1) << c.name;
        EXPECT_EQ(strict.err, errors + kStop) << c.name;
        EXPECT_EQ(strict.print, echo_of(plain.print) +
                                    crlf("\n\n *** ERROR IN DATA FILE ***\n\n WARNINGS ARE ERRORS (--strict):\n\n") +
                                    listed)
            << c.name;
        EXPECT_EQ(strict.screen.find("Time Start"), std::string::npos) << c.name;
        EXPECT_NE(strict.screen.find("running ..."), std::string::npos) << c.name;
        // under --quiet the errors stay
        EXPECT_EQ(outcome(header(), c.model, c.data, {"--quiet", "--strict"}).err, errors + kStop) << c.name;
    }
}

// A status coded 1/2 fills the event list: the event values are named before
// the limit (as an error under --strict), not only after the limit is raised.
TEST(Diagnostics, TheCauseBeforeTheLimit) {
    std::vector<std::string> events = kData;
    const char* ev[] = {"2", "1", "2", "2", "1", "2", "2", "1"};
    for (std::size_t r = 0; r < 8; ++r) events[r][10] = ev[r][0];
    std::string head = header();
    head.replace(head.find("100 100 8 2"), 11, "8 1 8 2");
    // the list holds 1 + 2 x 8 = 17 entries: records 1 to 4 take 4 + 3 + 4 +
    // 4 of them, and the 3 of record 5 do not fit
    const std::string cause =
        "IEVENT (column 6) holds 2 at record 1: a value above 1 counts as that many tied events (a status coded "
        "1/2?); 3 records like it";
    const std::string limit =
        "coxsurvey: error in the data file, model 1 (M): more events than maxevt = 1 allows (the list holds maxevt + "
        "2 maxdat entries): raise the run limit: see p.out\r\n";
    const Outcome plain = outcome(head, kModel, events);
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.err, "coxsurvey: warning: model 1 (M): " + cause + "\r\n" + limit + kStop);
    const std::string last = crlf(" LIMIT 2 WAS VIOLATED.\n");
    ASSERT_GE(plain.print.size(), last.size());
    EXPECT_EQ(plain.print.substr(plain.print.size() - last.size()), last);
    const Outcome strict = outcome(head, kModel, events, {"--strict"});
    EXPECT_EQ(strict.status, 1);
    EXPECT_EQ(strict.err,
              "coxsurvey: error in the data file, model 1 (M): " + cause + " (--strict): see p.out\r\n" + limit + kStop);
    EXPECT_EQ(strict.print, plain.print);
}

// NBETA, NTEST and NCTEST below 0 are taken as 0: the outputs are those of the
// block with 0 (the echo showing the value as read), and a warning names the
// field. NBETA = -1 gave a wrong null -2 log L, NBETA = -2 a memory error.
TEST(Diagnostics, NegativeCountsAreZero) {
    // covariate lines and tests of a block: {index, text} edits of kModel,
    // which also writes the estimates and hazard records
    const std::vector<std::string> base = with(kModel, {{3, "1 1 1"}});
    const std::vector<std::string> null_model = with(base, {{1, "0 -9 0"}, {8, ""}});
    const std::vector<std::string> one_test = with(base, {{9, "1"}});
    struct Case {
        const char* name;
        std::vector<std::string> model, reference;
        std::string echo_read, echo_zero;  // the echo line that differs ("": none)
        std::string warning;
    } cases[] = {
        {"NBETA = -1", with(null_model, {{1, "-1 -9 0"}}), null_model, "    NBETA  =         -1",
         "    NBETA  =          0", "line 7, field NBETA: -1 is below 0: taken as 0 (no covariate lines are read)"},
        {"NBETA = -2", with(null_model, {{1, "-2 -9 0"}}), null_model, "    NBETA  =         -2",
         "    NBETA  =          0", "line 7, field NBETA: -2 is below 0: taken as 0 (no covariate lines are read)"},
        {"NTEST = -1", with(base, {{9, "-1"}}), base, "", "",
         "line 15, field NTEST: -1 is below 0: taken as 0 (no test lines are read)"},
        {"NCTEST(1) = -3, its covariates ignored", with(one_test, {{9, "1"}}), one_test, "", "",
         "line 16, field NCTEST(1): -3 is below 0: taken as 0 (the test has no covariates)"},
    };
    cases[3].model.push_back("-3 1 1");
    cases[3].reference.push_back("0");
    for (const Case& c : cases) {
        const Outcome want = outcome(header(), c.reference, kData);
        const Outcome got = outcome(header(), c.model, kData);
        ASSERT_EQ(want.status, 0) << c.name << want.err;
        EXPECT_EQ(got.status, 0) << c.name;
        std::string print = want.print;
        if (!c.echo_zero.empty()) {
            ASSERT_NE(print.find(c.echo_zero), std::string::npos) << c.name;
            print.replace(print.find(c.echo_zero), c.echo_zero.size(), c.echo_read);
        }
        EXPECT_EQ(got.print, print) << c.name;
        EXPECT_NE(got.print.find("-2 * LOG PARTIAL LIKELIHOOD FOR NULL MODEL"), std::string::npos) << c.name;
        EXPECT_EQ(got.est, want.est) << c.name;
        EXPECT_EQ(got.haz, want.haz) << c.name;
        EXPECT_FALSE(got.haz.empty()) << c.name;
        EXPECT_EQ(got.screen, want.screen) << c.name;
        EXPECT_EQ(got.err, "coxsurvey: warning: model 1 (M): " + c.warning + "\r\n" + want.err) << c.name;
    }
}
