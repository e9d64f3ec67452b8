// The bundled example runs to a normal end, twice in a row in one directory
// apart from the outputs it may not overwrite, and gives the same bytes with
// either method on any number of threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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

// Both methods, on one and on several threads, print the same bytes for the
// example: its printed digits are far coarser than the methods' differences.
TEST(BundledExample, SameBytesForEveryMethodAndThreadCount) {
    struct Output {
        std::string screen, prt, est, haz;
    };
    auto run = [](std::vector<std::string> args) {
        TempDir d;
        for (const char* f : {"cohort.par", "cohort.dat"})
            std::filesystem::copy_file(source_path(std::string("examples/") + f), d / f);
        args.push_back("cohort.par");
        ProgramRun r = run_program(d, args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, " Program Stopped.\r\n");
        return Output{mask_clock(r.out), mask_clock(read_file(d / "cohort.prt")), read_file(d / "cohort.est"),
                      read_file(d / "cohort.haz")};
    };
    const Output want = run({"--method=exact", "--threads=1"});
    ASSERT_NE(want.prt.find("MODEL  3:"), std::string::npos);
    for (const auto& opts : std::vector<std::vector<std::string>>{
             {"--method=exact", "--threads=7"}, {"--method=fast", "--threads=1"}, {"--method=fast", "--threads=7"}}) {
        SCOPED_TRACE(opts[0] + " " + opts[1]);
        const Output got = run(opts);
        EXPECT_TRUE(got.screen == want.screen);
        EXPECT_TRUE(got.prt == want.prt);
        EXPECT_TRUE(got.est == want.est);
        EXPECT_TRUE(got.haz == want.haz);
    }
}
