// The include-direction check (scripts/layers): the checkout follows its floor
// plan, and a small tree that does passes while each kind of back-arrow planted
// in it fails, named by file and line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support.h"

using namespace coxtest;

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// A tree that keeps the plan: each folder includes its own and lower ones,
// the clients include the program and each other downwards; includes of the
// system and lines that only mention an include are not the project's.
const Files kClean = {
    {"base/views.h", "#pragma once\n#include <cstdint>\n"},
    {"base/files.cpp", "#include \"base/files.h\"\n"},
    {"base/files.h", "#pragma once\n"},
    {"text/freeform.h", "#pragma once\n#include \"base/files.h\"\n// not #include \"state/context.h\"\n"},
    {"state/context.h", "#pragma once\n#include \"base/views.h\"\n#include \"text/freeform.h\"\n"},
    {"input/rddata.cpp", "#include \"state/context.h\"\n#include \"text/freeform.h\"\n"},
    {"estimation/newrap.cpp", "#include \"state/context.h\"\n"},
    {"report/cumhaz.cpp", "#include \"estimation/plike.h\"\n#include \"input/sortev.h\"\n"},
    {"run/driver.cpp", "#include \"report/report.h\"\n  #  include \"estimation/newrap.h\"\n"},
    {"plot/hazard.cpp", "#include \"plot/hazard.h\"\n#include \"text/freeform.h\"\n"},
    {"bench/load_bench.cpp", "#include \"run/driver.h\"\n"},
    {"tests/plot_test.cpp", "#include \"plot/hazard.h\"\n#include \"tests/support.h\"\n"},
    {"tests/fuzz/harness.h", "#include \"run/startup.h\"\n"},
};

// Files are written in list order, so a later entry with the same path replaces the earlier one;
// the tests below rely on this to plant a faulty version of a file the clean tree already has.
// Creating a folder that exists does nothing, so several files can share one.
void write_tree(const TempDir& dir, const Files& files) {
    for (const auto& [name, text] : files) {
        std::filesystem::create_directories((dir / name).parent_path());
        write_file(dir / name, text);
    }
}

// The script comes from the checkout, but its argument, the root of the tree to judge, is the
// temporary directory. Status and text therefore depend on the planted files and not on the real
// sources.
ProgramRun check(const TempDir& dir) {
    return run_command("bash", dir, {source_path("scripts/layers").string(), dir.path.string()});
}

}  // namespace

TEST(Layers, TheCheckoutFollowsItsFloorPlan) {
    TempDir dir;
    // An empty relative path gives the root of the checkout. Just the closing phrase is looked
    // for, since the number of files in the message grows with the project.
    ProgramRun r = run_command("bash", dir, {source_path("scripts/layers").string(), source_path("").string()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("follow the floor plan"), std::string::npos) << r.out;
}

TEST(Layers, ACleanTreePasses) {
    TempDir dir;
    write_tree(dir, kClean);
    ProgramRun r = check(dir);
    EXPECT_EQ(r.status, 0) << r.out;
    // 13 is the number of entries in kClean, so adding or removing one changes this text. Some
    // includes, such as "estimation/plike.h", name files the tree does not hold: the direction is
    // judged from the path, and the target need not exist.
    EXPECT_EQ(r.out, "layers: the includes of 13 files follow the floor plan\n");
}

// One planted file each, with the line that names it.
TEST(Layers, EachBackArrowFails) {
    // `what` labels the case in a failure trace; `file` and `text` are what is planted, and `line`
    // is the full report expected for it, without its line end.
    struct Case {
        const char* what;
        std::string file, text, line;
    } cases[] = {
        {"the base includes the program", "base/parallel.h", "#pragma once\n#include \"text/freeform.h\"\n",
         "base/parallel.h:2: base/ includes \"text/freeform.h\": text/ stands above it"},
        {"text includes state", "text/numstore.cpp", "#include \"base/parallel.h\"\n#include \"state/context.h\"\n",
         "text/numstore.cpp:2: text/ includes \"state/context.h\": state/ stands above it"},
        {"input includes report", "input/rdparm.cpp", "#include \"report/outfile.h\"\n",
         "input/rdparm.cpp:1: input/ includes \"report/outfile.h\": report/ stands above it"},
        {"estimation includes report, indented", "estimation/newrap.cpp", "\n  # include \"report/report.h\"\n",
         "estimation/newrap.cpp:2: estimation/ includes \"report/report.h\": report/ stands above it"},
        {"the program includes a client", "run/startup.cpp", "#include \"plot/canvas.h\"\n",
         "run/startup.cpp:1: run/ includes \"plot/canvas.h\": plot/ stands above it"},
        {"a benchmark includes a test header", "bench/estimation_bench.cpp", "#include \"tests/event_list.h\"\n",
         "bench/estimation_bench.cpp:1: bench/ includes \"tests/event_list.h\": tests/ stands above it"},
        {"an include without its folder", "report/estout.cpp", "#include \"outfile.h\"\n",
         "report/estout.cpp:1: includes \"outfile.h\", of no folder of the floor plan"},
        {"an include of a folder of no layer", "state/notes.h", "#include \"util/log.h\"\n",
         "state/notes.h:1: includes \"util/log.h\", of no folder of the floor plan"},
        {"a source in a folder of no layer", "util/log.cpp", "#include \"base/files.h\"\n",
         "util/log.cpp: in no folder of the floor plan (base text state input estimation report run plot bench "
         "tests)"},
    };
    // A fresh directory and a fresh copy of kClean for each case keep one planted fault from
    // showing up in the next case's output.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Files files = kClean;
        files.push_back({c.file, c.text});
        write_tree(dir, files);
        ProgramRun r = check(dir);
        EXPECT_EQ(r.status, 1);
        // The whole output is compared, so a second complaint about the same tree would fail the
        // case. The source under util/ is reported once and without a line number, because the
        // folder itself is at fault and not its include of base/.
        EXPECT_EQ(r.out, c.line + "\nlayers: 1 place against the floor plan\n");
    }
}

// Every back-arrow of a tree is named, not only the first.
TEST(Layers, NamesEveryBackArrow) {
    // Both includes of the one planted file point upwards, since state/ and run/ stand above
    // text/; a check that stopped at the first fault would miss the second.
    TempDir dir;
    Files files = kClean;
    files.push_back({"text/numstore.cpp", "#include \"state/context.h\"\n#include \"run/driver.h\"\n"});
    write_tree(dir, files);
    ProgramRun r = check(dir);
    EXPECT_EQ(r.status, 1);
    // Reports come in line order within the file, and the closing count turns to the plural
    // "places" from two on.
    EXPECT_EQ(r.out,
              "text/numstore.cpp:1: text/ includes \"state/context.h\": state/ stands above it\n"
              "text/numstore.cpp:2: text/ includes \"run/driver.h\": run/ stands above it\n"
              "layers: 2 places against the floor plan\n");
}
