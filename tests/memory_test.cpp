// The memory a run needs and the memory the process may have: the estimate
// against the peaks measured on the benchmark cohorts, the shape of a file
// from its first bytes, the reading of /proc and of the cgroup tree, and the
// store's build stopped while it reads.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files.h"
#include "input/memory.h"
#include "tests/support.h"
#include "text/numstore.h"

using namespace cox;
using coxtest::TempDir;

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

}  // namespace

// The peak resident memory of runs on the cohorts of bench/make_cohort.cpp
// (/usr/bin/time -v, Release build, 15 threads unless said, on 4 cores, less
// the 4.2 MiB of a run that has read nothing), on commit 29dcd0a: the
// estimate is at most 12 % above each from 611,605 records up, and never
// below one. A change of the stores changes these figures: measure them
// again with the constants.
TEST(MemoryNeed, SlightlyAboveThePeaksMeasuredOnTheCohorts) {
    struct Case {
        const char* what;
        double records;
        int32_t maxbet, nbeta, models, threads;
        bool checks, residuals, replicates, results, pipe;
        double measured_mib;
    } cases[] = {
        {"611k records", 611605, 10, 10, 1, 15, false, false, false, false, false, 106.3},
        {"6.1M records", 6126813, 10, 10, 1, 15, false, false, false, false, false, 1042.9},
        {"6.1M, 1 thread", 6126813, 10, 10, 1, 1, false, false, false, false, false, 1041.4},
        {"20M records (3,265,000 subjects in 300 strata)", 20035170, 10, 10, 1, 15, false, false, false, false, false,
         3404.2},
        {"20M, maxbet 20", 20035170, 20, 10, 1, 15, false, false, false, false, false, 5234.6},
        {"20M, 3 models", 20035170, 10, 10, 3, 15, false, false, false, false, false, 3405.5},
        {"20M, --ph-test", 20035170, 10, 10, 1, 15, true, false, false, false, false, 5709.8},
        {"61M records (10,000,000 subjects)", 61268130, 10, 10, 1, 15, false, false, false, false, false, 10403.6},
        {"611k, maxbet 20", 611605, 20, 10, 1, 15, false, false, false, false, false, 162.5},
        {"6.1M, maxbet 20", 6126813, 20, 10, 1, 15, false, false, false, false, false, 1603.8},
        {"611k, 3 models", 611605, 10, 10, 3, 15, false, false, false, false, false, 106.8},
        {"6.1M, 3 models", 6126813, 10, 10, 3, 15, false, false, false, false, false, 1044.0},
        {"611k, a pipe", 611605, 10, 10, 1, 15, false, false, false, false, true, 106.1},
        {"611k, a pipe, 3 models (its numbers held)", 611605, 10, 10, 3, 15, false, false, false, false, true, 149.3},
        {"6.1M, a pipe", 6126813, 10, 10, 1, 15, false, false, false, false, true, 1043.2},
        {"6.1M, a pipe, 3 models", 6126813, 10, 10, 3, 15, false, false, false, false, true, 1468.0},
        {"611k, --ph-test", 611605, 10, 10, 1, 15, true, false, false, false, false, 189.5},
        {"611k, --ph-test, 1 thread", 611605, 10, 10, 1, 1, true, false, false, false, false, 187.9},
        {"611k, --ph-test, maxbet 20", 611605, 20, 10, 1, 15, true, false, false, false, false, 246.0},
        {"611k, 5 covariates, --ph-test", 611605, 10, 5, 1, 15, true, false, false, false, false, 167.0},
        {"611k, 3 models, --ph-test", 611605, 10, 10, 3, 15, true, false, false, false, false, 189.3},
        {"6.1M, --ph-test", 6126813, 10, 10, 1, 15, true, false, false, false, false, 1762.6},
        {"611k, --residuals", 611605, 10, 10, 1, 15, false, true, false, false, false, 374.9},
        {"611k, --residuals, maxbet 20", 611605, 20, 10, 1, 15, false, true, false, false, false, 431.7},
        {"611k, 5 covariates, --residuals", 611605, 10, 5, 1, 15, false, true, false, false, false, 275.4},
        {"611k, 3 models, --residuals", 611605, 10, 10, 3, 15, false, true, false, false, false, 375.2},
        {"6.1M, --residuals", 6126813, 10, 10, 1, 15, false, true, false, false, false, 3055.1},
        {"611k, --ph-test --residuals", 611605, 10, 10, 1, 15, true, true, false, false, false, 433.2},
        {"611k, 5 covariates, --ph-test --residuals", 611605, 10, 5, 1, 15, true, true, false, false, false, 306.1},
        {"611k, jackknife", 611605, 10, 10, 1, 15, false, false, true, false, false, 500.7},
        {"611k, jackknife, 1 thread", 611605, 10, 10, 1, 1, false, false, true, false, false, 234.5},
        {"611k, jackknife, maxbet 20", 611605, 20, 10, 1, 15, false, false, true, false, false, 547.4},
        {"611k, 5 covariates, jackknife", 611605, 10, 5, 1, 15, false, false, true, false, false, 453.4},
        {"611k, 5 covariates, jackknife, 1 thread", 611605, 10, 5, 1, 1, false, false, true, false, false, 181.4},
        {"611k, 3 models, jackknife", 611605, 10, 10, 3, 15, false, false, true, false, false, 500.9},
        {"6.1M, jackknife", 6126813, 10, 10, 1, 15, false, false, true, false, false, 4997.2},
        {"611k, --results", 611605, 10, 10, 1, 15, false, false, false, true, false, 111.8},
        {"6.1M, --results", 6126813, 10, 10, 1, 15, false, false, false, true, false, 1043.2},
        {"611k, every option (--predict with --results)", 611605, 10, 10, 1, 15, true, true, true, true, false, 517.3},
    };
    for (const Case& c : cases) {
        RunShape r;
        r.models = c.models, r.nbeta = c.nbeta, r.columns = 7 + c.nbeta, r.maxbet = c.maxbet, r.maxvar = 17;
        r.threads = c.threads;
        r.checks = c.checks, r.residuals = c.residuals, r.replicates = c.replicates, r.results = c.results;
        DataShape d;
        d.records = c.records, d.numbers = 17, d.text = std::size_t(c.records * 205), d.pipe = c.pipe;
        const MemoryNeed n = memory_need(r, d);
        EXPECT_GE(n.total / kMiB, c.measured_mib) << c.what;
        EXPECT_LE(n.total / kMiB, c.measured_mib * 1.12) << c.what;
        // the workspace, mapped at start-up, is in the total only
        EXPECT_LT(n.mapped, n.total) << c.what;
    }
    // a workspace of maxdat records holds no more, whatever the file has
    RunShape r;
    r.maxbet = 10, r.nbeta = 10, r.maxvar = 17, r.maxdat = 1000;
    DataShape big, small;
    big.records = 2e6, small.records = 1000, big.numbers = small.numbers = 17;
    big.text = std::size_t(2e6 * 205), small.text = 1000 * 205;
    const MemoryNeed b = memory_need(r, big), s = memory_need(r, small);
    EXPECT_GT(b.total, s.total);
    // the store alone, while it is built with its buffers: a few bytes a number
    EXPECT_LT(b.total - s.total, 120.0 * (2e6 - 1000));
    r.maxdat = INT32_MAX;
    // with the workspace's share, more than 150 bytes a record
    EXPECT_GT(memory_need(r, big).total - s.total, 150.0 * (2e6 - 1000));
}

TEST(MemoryNeed, TheFilesShapeFromItsFirstBytes) {
    struct Case {
        const char* what;
        std::string sample;
        std::size_t file_bytes;
        int32_t maxvar;
        double records, numbers;
    } cases[] = {
        {"the whole file, its last line without a line end", "1 2 3\n4,5,6\r\n7 8 9", 18, 10, 3, 3},
        {"a cut last line left out", "1 2 3 4\n5 6 7 8\n9 10", 3000, 10, 3000 * 2.0 / 16, 4},
        {"blank lines are no records", "1 2\n\n   \r\n3 4\n", 1200, 10, 1200 * 2.0 / 14, 2},
        {"numbers beyond maxvar are not kept", "1 2 3 4 5 6\n1 2 3 4 5 6\n", 2600, 4, 2600 * 2.0 / 24, 4},
        {"one line longer than the sample", "1 2 3 4 5 6 7 8", 1500, 5, 100, 5},
        {"an empty file", "", 0, 5, 0, 5},
    };
    for (const Case& c : cases) {
        const DataShape d = sample_shape(c.sample.data(), c.sample.size(), c.file_bytes, c.maxvar);
        EXPECT_DOUBLE_EQ(d.records, c.records) << c.what;
        EXPECT_DOUBLE_EQ(d.numbers, c.numbers) << c.what;
        EXPECT_EQ(d.text, c.file_bytes) << c.what;
    }
}

// /proc and the cgroup tree as a directory of the test: MemAvailable, and per
// cgroup from the process's up, memory.max less memory.current with its file
// cache counted free; "max" and a cgroup without the file bound nothing, and
// neither does a process with no cgroup v2 line.
TEST(MemoryRoom, ReadFromProcAndTheCgroupTree) {
    TempDir d;
    const auto proc = d / "proc", cg = d / "cg";
    std::filesystem::create_directories(proc / "self");
    std::filesystem::create_directories(cg / "a" / "b" / "c");
    coxtest::write_file(proc / "meminfo", "MemTotal:       24678060 kB\nMemFree:  100 kB\nMemAvailable:   18833912 kB\n");
    coxtest::write_file(proc / "self" / "status", "Name:\tcoxsurvey\nVmSize:\t  10000 kB\nVmData:\t 2000 kB\n");
    coxtest::write_file(proc / "self" / "cgroup", "4:memory:/v1/path\n0::/a/b/c\n");
    coxtest::write_file(cg / "a" / "b" / "c" / "memory.max", "max\n");
    coxtest::write_file(cg / "a" / "b" / "memory.max", "1000000\n");
    coxtest::write_file(cg / "a" / "b" / "memory.current", "900000\n");
    coxtest::write_file(cg / "a" / "b" / "memory.stat", "anon 500000\nfile 400000\nactive_file 150000\ninactive_file 250000\n");
    coxtest::write_file(cg / "a" / "memory.max", "3000000\n");
    coxtest::write_file(cg / "a" / "memory.current", "2000000\n");
    coxtest::write_file(cg / "a" / "memory.stat", "anon 2000000\n");
    MemoryRoom r = memory_room(proc.string(), cg.string());
    EXPECT_EQ(r.available, 18833912LL * 1024);
    EXPECT_EQ(r.cgroup, 1000000 - 900000 + 400000);
    coxtest::write_file(cg / "a" / "memory.current", "2800000\n");
    EXPECT_EQ(memory_room(proc.string(), cg.string()).cgroup, 200000);
    coxtest::write_file(cg / "a" / "memory.current", "3500000\n");  // above its bound: no room
    EXPECT_EQ(memory_room(proc.string(), cg.string()).cgroup, 0);
    coxtest::write_file(proc / "self" / "cgroup", "4:memory:/v1/path\n");
    EXPECT_EQ(memory_room(proc.string(), cg.string()).cgroup, -1);
    std::filesystem::remove(proc / "meminfo");
    EXPECT_EQ(memory_room(proc.string(), cg.string()).available, -1);
}

// The least bound; one on mappings has the workspace's part of the need
// (total less mapped) added, since start-up has mapped it already.
TEST(MemoryRoom, TheLeastBoundForANeed) {
    const MemoryNeed need{1000, 300};
    struct Case {
        MemoryRoom room;
        int64_t allowed;
    } cases[] = {
        {{-1, -1, -1, -1}, -1},
        {{5000, -1, -1, -1}, 5000},
        {{5000, 4000, -1, -1}, 4000},
        {{5000, 4000, 200, -1}, 900},
        {{5000, 4000, 200, 100}, 800},
        {{500, 4000, 200, 100}, 500},
    };
    for (const Case& c : cases) EXPECT_EQ(memory_allowed(c.room, need), c.allowed) << c.allowed;
}

// The store's build asks its go_on after each chunk, with the text read so
// far and the lines and bytes kept: growing, and at the end the whole file;
// a go_on that says no stops the build with nothing kept.
TEST(MemoryGuard, TheStoresBuildIsStoppedWhileItReads) {
    TempDir d;
    std::string text;
    for (int i = 0; i < 20000; ++i) text += std::to_string(i) + " 1 0.5 2.25\n";
    coxtest::write_file(d / "f.dat", text);
    for (int stop_at : {0, 3}) {
        Reader in;
        ASSERT_TRUE(in.open((d / "f.dat").string()));
        std::vector<std::size_t> seen_text;
        std::vector<int64_t> seen_lines;
        StoreBuild how;
        how.chunk = 16384;
        how.nthreads = 2;
        how.go_on = [&](std::size_t t, int64_t lines, std::size_t bytes) {
            EXPECT_GT(bytes, std::size_t(lines) * 2);
            seen_text.push_back(t);
            seen_lines.push_back(lines);
            return stop_at == 0 || int(seen_text.size()) < stop_at;
        };
        NumberStore store;
        const bool built = store.build(in, 4, how);
        ASSERT_FALSE(seen_text.empty());
        for (std::size_t k = 1; k < seen_text.size(); ++k) {
            EXPECT_GT(seen_text[k], seen_text[k - 1]);
            EXPECT_GT(seen_lines[k], seen_lines[k - 1]);
        }
        if (stop_at == 0) {
            EXPECT_TRUE(built);
            EXPECT_FALSE(store.stopped());
            EXPECT_EQ(seen_text.back(), text.size());
            EXPECT_EQ(seen_lines.back(), 20000);
            EXPECT_EQ(store.lines(), 20000);
        } else {
            EXPECT_FALSE(built);
            EXPECT_TRUE(store.stopped());
            EXPECT_EQ(int(seen_text.size()), stop_at);
            EXPECT_LT(seen_text.back(), text.size());
            EXPECT_FALSE(store.serves(4));
            EXPECT_EQ(store.lines(), 0);
        }
    }
}
