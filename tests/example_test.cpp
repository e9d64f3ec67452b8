// The bundled example runs to a normal end, twice in a row in one directory
// apart from the outputs it may not overwrite.
#include <gtest/gtest.h>

#include "tests/support.h"

using namespace coxtest;

TEST(BundledExample, RunsAllThreeModels) {
    TempDir d;
    for (const char* f : {"cohort.par", "cohort.dat"}) std::filesystem::copy_file(source_path(std::string("examples/") + f), d / f);
    ProgramRun r = run_program(d, {"cohort.par"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, " Program Stopped.\r\n");
    const std::string prt = read_file(d / "cohort.prt");
    EXPECT_EQ(prt.find("ERROR"), std::string::npos);
    for (const char* m : {"MODEL  1:", "MODEL  2:", "MODEL  3:"}) EXPECT_NE(prt.find(m), std::string::npos) << m;
    EXPECT_NE(prt.find(" Time Stop:  "), std::string::npos);
    EXPECT_FALSE(read_file(d / "cohort.est").empty());
    EXPECT_FALSE(read_file(d / "cohort.haz").empty());
    // a second run in the same place refuses to overwrite the print file
    r = run_program(d, {"cohort.par"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(d / "cohort.prt"), prt);
}
