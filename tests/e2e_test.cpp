// Whole-program runs against expected files. Each folder under tests/e2e/ holds
// a parameter file, its data file, the R script that computed the expected
// numbers (make.R, run once with Rscript; not at test time) and expected/: the
// screen, the exit status and every file the run leaves behind, byte for byte.
// Every case is also run with each method on one and on several threads: the
// printed numbers are far coarser than the methods' differences, and the cases
// hold no printed digit near a rounding edge, so all runs give the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support.h"

using namespace coxtest;
namespace fs = std::filesystem;

namespace {

// Where two texts first differ, by line, with both lines shown.
std::string first_difference(const std::string& want, const std::string& got) {
    std::size_t line = 1, start = 0, i = 0;
    const std::size_t n = std::min(want.size(), got.size());
    while (i < n && want[i] == got[i]) {
        if (want[i] == '\n') {
            ++line;
            start = i + 1;
        }
        ++i;
    }
    if (i == want.size() && i == got.size()) return "identical";
    auto line_at = [&](const std::string& s) {
        if (start >= s.size()) return std::string("(end of file)");
        std::size_t e = s.find('\n', start);
        std::string l = s.substr(start, e == std::string::npos ? std::string::npos : e - start + 1);
        std::string shown;
        for (char c : l) shown += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
        return shown;
    };
    std::ostringstream o;
    o << "first difference in line " << line << ", column " << (i - start + 1) << " (" << want.size()
      << " bytes expected, " << got.size() << " written)\n  expected: [" << line_at(want) << "]\n  written:  ["
      << line_at(got) << "]";
    return o.str();
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> s;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) s.insert(e.path().filename().string());
    return s;
}

// A case and the options given before the parameter file.
struct CaseRun {
    const char* name;
    std::vector<std::string> options;
};

void PrintTo(const CaseRun& c, std::ostream* os) {
    *os << c.name;
    for (const std::string& o : c.options) *os << " " << o;
}

class EndToEnd : public ::testing::TestWithParam<CaseRun> {};

TEST_P(EndToEnd, EveryByteAsExpected) {
    const fs::path src = source_path(std::string("tests/e2e/") + GetParam().name);
    const fs::path expected = src / "expected";
    ASSERT_TRUE(fs::exists(src / "run.par")) << src;
    ASSERT_TRUE(fs::exists(expected / "screen")) << expected;

    TempDir d;
    std::set<std::string> inputs;
    for (const std::string& name : names_in(src)) {
        if (name == "make.R" || name == "stderr.expected") continue;
        fs::copy_file(src / name, d / name);
        inputs.insert(name);
    }

    std::vector<std::string> args = GetParam().options;
    args.push_back("run.par");
    ProgramRun r = run_program(d, args);

    EXPECT_EQ(r.status, std::stoi(read_file(expected / "status")));
    // standard error: the notes, warnings and errors of the case, then the stop text
    const std::string want_err =
        fs::exists(src / "stderr.expected") ? read_file(src / "stderr.expected") : std::string(" Program Stopped.\r\n");
    EXPECT_EQ(r.err, want_err);
    const std::string want_screen = read_file(expected / "screen");
    const std::string got_screen = mask_clock(r.out);
    EXPECT_TRUE(got_screen == want_screen) << "screen: " << first_difference(want_screen, got_screen);

    // every output file the run should leave, and no other
    std::set<std::string> want_files;
    for (const std::string& name : names_in(expected))
        if (name != "screen" && name != "status") want_files.insert(name);
    std::set<std::string> got_files;
    for (const std::string& name : names_in(d.path))
        if (!inputs.count(name)) got_files.insert(name);
    EXPECT_EQ(got_files, want_files);

    for (const std::string& name : want_files) {
        if (!got_files.count(name)) continue;
        const std::string want = read_file(expected / name);
        const std::string got = mask_clock(read_file(d / name));
        EXPECT_TRUE(got == want) << name << ": " << first_difference(want, got);
    }
}

// basic:   a null model by block (a record with two events, a block without
//          events, hazard page and file), one covariate (covariance matrices,
//          no correlations, estimates, hazard file alone), two covariates from
//          given starting values with every iteration listed.
// survey:  weights, strata, PSUs, blocks, a subpopulation and missing data; 16
//          covariates with two subset tests (one of 12) and all matrices, 9
//          covariates (matrix bands of 8 and 1), 21 covariates in the estimates.
// trouble: singular information (report only), not converged, a stratum with
//          one PSU, no design degrees of freedom; the default files FOR020 and
//          FOR021; the hazard page alone.
// parmerr: two models, then a block with an error in the parameter file.
// dataerr: one model, then a data record that breaks a requirement.
// Each case runs with the default options, then with every method on one and
// on seven threads.
std::vector<CaseRun> runs() {
    const char* cases[] = {"basic", "survey", "trouble", "parmerr", "dataerr"};
    const std::vector<std::string> options[] = {{},
                                                {"--method=exact", "--threads=1"},
                                                {"--method=exact", "--threads=7"},
                                                {"--method=fast", "--threads=1"},
                                                {"--method=fast", "--threads=7"}};
    std::vector<CaseRun> v;
    for (const char* c : cases)
        for (const auto& o : options) v.push_back({c, o});
    return v;
}

// "survey", "survey_exact_7", ...
std::string run_name(const ::testing::TestParamInfo<CaseRun>& i) {
    std::string s = i.param.name;
    for (const std::string& o : i.param.options) {
        s += '_';
        s.append(o, o.find('=') + 1);
    }
    return s;
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, ::testing::ValuesIn(runs()), run_name);

}  // namespace
