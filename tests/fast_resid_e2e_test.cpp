// Whole-program runs of the fast residuals against the exact ones on files
// whose linear predictor jumps between blocks by hundreds (a covariate shifted
// within each block, which a block-stratified model ignores): a small file with
// --method=fast and a file above 100,000 records with the default method,
// each against --method=exact, on one thread and on several. The fit is the
// same under both methods; the robust standard errors and the robust Wald
// test agree at full precision (the results file), the printed ones to the
// digit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "tests/support.h"

using namespace coxtest;
using nlohmann::json;

namespace {

// `subjects` subjects in 10 strata of 4 PSUs and three blocks; each enters in
// the first two years and is followed in yearly records until an event or
// censoring (at most year 10). The hazard is 0.05 exp(0.5 x1 + z) with x1, z
// standard normal; the file's x2 is z plus the block's shift (0, +shift,
// -shift), so at the fit the linear predictor's level moves by about the
// shift between blocks. About 3 % of the subjects have weight 0.
// Columns: stratum, PSU, subject, weight, start, stop, event, block, x1, x2.
std::string cohort(int subjects, double shift, int& records) {
    std::mt19937_64 g(424242);
    auto u = [&] { return double(g() >> 11) * 0x1p-53; };
    auto normal = [&] { return std::sqrt(-2 * std::log(1 - u())) * std::cos(6.283185307179586 * u()); };
    const double shifts[3] = {0, shift, -shift};
    std::string out;
    records = 0;
    char line[200];
    for (int i = 0; i < subjects; ++i) {
        const int stratum = 1 + i * 10 / subjects, psu = 1 + (i * 40 / subjects) % 4, block = 1 + (i / 7) % 3;
        const double w = u() < 0.03 ? 0.0 : (1 + stratum % 3) * (0.6 + u());
        const double x1 = normal(), z = normal();
        const double entry = std::floor(2000 * u()) / 1000;
        const double censor = std::min(10.0, entry + 1 + std::floor(9000 * u()) / 1000);
        const double event = entry - std::log(1 - u()) / (0.05 * std::exp(0.5 * x1 + z));
        const double end = std::min(censor, event);
        for (double t = entry; t < end; t += 1) {
            const double stop = std::min(t + 1, end);
            const int ev = stop == end && event <= censor ? 1 : 0;
            std::snprintf(line, sizeof line, "%d %d %d %.3f %.3f %.6f %d %d %.6f %.6f\n", stratum, psu, i + 1, w, t,
                          stop, ev, block, x1, z + shifts[block - 1]);
            out += line;
            ++records;
        }
    }
    return out;
}

std::string parameters(int records) {
    return "'cohort.dat'\n'run.prt'\n' '\n' '\n" + std::to_string(records) + " " + std::to_string(records) +
           " 10 2\n"
           "'SHIFTED COVARIATE BY BLOCK'\n"
           "2 -9 0\n0 0\n0 0 0\n0 25 1.0E-6\n5 6 7\n3 1 2 4\n8 0\n9 'X1'\n10 'X2'\n0\n";
}

struct Outcome {
    json model;
    std::string print, err;
};

Outcome run(const TempDir& dir, const std::vector<std::string>& options, const std::string& tag) {
    std::vector<std::string> args = options;
    args.push_back("--timings");
    args.push_back("--results=" + tag + ".json");
    args.push_back("run.par");
    const std::string prt = (dir / "run.prt").string();
    std::remove(prt.c_str());
    ProgramRun r = run_program(dir, args);
    EXPECT_EQ(r.status, 0) << tag << ": " << r.err;
    Outcome o;
    o.err = r.err;
    o.print = mask_clock(read_file(dir / "run.prt"));
    const json doc = json::parse(read_file(dir / (tag + ".json")));
    o.model = doc["models"][0];
    return o;
}

// |a - b| / |b| of two numbers of the results file; a null is no number.
double rel(const json& a, const json& b) {
    if (!a.is_number() || !b.is_number()) return INFINITY;
    const double x = a, y = b;
    return x == y ? 0.0 : std::fabs(x - y) / std::fabs(y);
}

// The run with `options` against --method=exact on one thread.
void agree(int subjects, double shift, const std::vector<std::string>& options, const char* method, int min_records,
           const std::vector<std::string>& both = {}) {
    TempDir d;
    int records = 0;
    write_file(d / "cohort.dat", cohort(subjects, shift, records));
    ASSERT_GT(records, min_records);
    write_file(d / "run.par", parameters(records));
    std::vector<std::string> exact_opts = {"--method=exact", "--threads=1"};
    exact_opts.insert(exact_opts.end(), both.begin(), both.end());
    const Outcome exact = run(d, exact_opts, "exact");
    ASSERT_NE(exact.err.find("method exact"), std::string::npos) << exact.err;
    ASSERT_EQ(exact.model["status"], "converged");
    for (const char* threads : {"--threads=1", "--threads=8"}) {
        std::vector<std::string> opts = options;
        opts.insert(opts.end(), both.begin(), both.end());
        opts.push_back(threads);
        const Outcome fast = run(d, opts, std::string("fast") + threads[10]);
        SCOPED_TRACE(std::to_string(records) + " records, " + threads);
        EXPECT_NE(fast.err.find(std::string("method ") + method), std::string::npos) << fast.err;
        const json &e = exact.model, &f = fast.model;
        ASSERT_EQ(f["covariates"].size(), 2u);
        EXPECT_EQ(f["iterations"], e["iterations"]);
        for (std::size_t k = 0; k < 2; ++k) {
            const json &ce = e["covariates"][k], &cf = f["covariates"][k];
            EXPECT_EQ(cf["estimate"], ce["estimate"]) << k;
            EXPECT_EQ(cf["se_classical"], ce["se_classical"]) << k;
            EXPECT_LE(rel(cf["se_robust"], ce["se_robust"]), 1e-12) << k;
        }
        EXPECT_LE(rel(f["wald_robust"]["chi_square"], e["wald_robust"]["chi_square"]), 1e-11);
        EXPECT_EQ(fast.print, exact.print);
        // the hazards: on several threads the list's weights and exponentials
        // are fetched ahead in chunks, on one read where they lie
        ASSERT_FALSE(f["cumulative_hazard"].empty());
        EXPECT_EQ(f["cumulative_hazard"], e["cumulative_hazard"]);
    }
}

}  // namespace

// A few hundred records, the covariate shifted by +200 in block 2 and -200 in
// block 3. (Without the restarts the fast method's robust SEs were 1 to 2 %
// off the exact ones; with the likelihood's sums running on across blocks,
// block 3 found an S0 made of block 2's rounding: -2 log L 5324 against 91
// for the null model.)
TEST(FastResidualsEndToEnd, SmallFileWithShiftedBlocks) { agree(60, 200, {"--method=fast"}, "fast", 200); }

// Above 100,000 records the default method is the fast one; the shift of
// 600 puts the blocks' terms 1e260 apart. (Without the restarts the robust SE
// of X1 was 11 % off.)
TEST(FastResidualsEndToEnd, LargeFileWithShiftedBlocksByDefault) { agree(24000, 600, {}, "fast", 100000); }

// The same two files under Efron's approximation.
TEST(FastResidualsEndToEnd, SmallFileWithShiftedBlocksUnderEfron) {
    agree(60, 200, {"--method=fast"}, "fast", 200, {"--ties=efron"});
}
TEST(FastResidualsEndToEnd, LargeFileWithShiftedBlocksUnderEfron) {
    agree(24000, 600, {}, "fast", 100000, {"--ties=efron"});
}
