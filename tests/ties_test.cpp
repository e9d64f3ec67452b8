// Tied event times under --ties=efron: the fit, its variances, tests and
// cumulative hazards against R (coxph and svycoxph with ties = "efron",
// survfit with ctype = 2, tools/validate/make_reference.R --ties=efron), the
// same bits on one thread and many; and the option's refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "estimation/plike.h"
#include "report/cumhaz.h"
#include "tests/estimation_fixture.h"
#include "tests/support.h"

using namespace coxtest;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The results file of a run on a case of tests/reference/ with `args`.
std::string results_of(const std::string& name, std::vector<std::string> args, std::string* err = nullptr) {
    TempDir d;
    const fs::path src = source_path("tests/reference") / name;
    for (const auto& e : fs::directory_iterator(src))
        if (e.is_regular_file()) fs::copy_file(e.path(), d / e.path().filename().string());
    args.push_back("--results=r.json");
    args.push_back(name + ".par");
    ProgramRun r = run_program(d, args);
    EXPECT_EQ(r.status, 0) << r.err;
    if (err != nullptr) *err = r.err;
    return read_file(d / "r.json");
}

// A value of the results file's model by the reference key's quantity and
// indices; null when the file does not hold it.
json value_of(const json& m, const std::vector<std::string>& k) {
    static const std::map<std::string, std::vector<std::string>> scalar = {
        {"M2LL0", {"minus2_log_likelihood_null"}},   {"M2LL", {"minus2_log_likelihood_fitted"}},
        {"LR", {"lr_test", "chi_square"}},           {"LR_P", {"lr_test", "p_value"}},
        {"WALDC", {"wald_classical", "chi_square"}}, {"WALDC_P", {"wald_classical", "p_value"}},
        {"WALDR", {"wald_robust", "chi_square"}},    {"WALDR_P", {"wald_robust", "p_value"}},
        {"WALDF", {"wald_robust_f", "f"}},           {"WALDF_P", {"wald_robust_f", "p_value"}}};
    static const std::map<std::string, std::string> coef = {{"BETA", "estimate"}, {"SEC", "se_classical"},
                                                            {"SER", "se_robust"}, {"Z", "z"},
                                                            {"T", "t"},           {"PZ", "p_z"},
                                                            {"PT", "p_t"}};
    static const char* const hazard[] = {"block", "time", "null_hazard", "baseline_hazard",
                                         "at_risk", "events", "weighted_at_risk", "weighted_events"};
    static const char* const fields[] = {"BLOCK", "TIME", "H0", "H", "NATRSK", "NEVT", "WATRSK", "WEVT"};
    auto path = [](const json& o, const std::vector<std::string>& p) {
        const json* v = &o;
        for (const std::string& s : p) {
            if (!v->is_object() || !v->contains(s)) return json();
            v = &(*v)[s];
        }
        return *v;
    };
    if (k[1] == "P" && k.size() == 3 && scalar.count(k[2])) return path(m, scalar.at(k[2]));
    if (k[1] == "P" && k.size() == 4 && coef.count(k[2])) return m["covariates"][std::stoul(k[3]) - 1][coef.at(k[2])];
    if (k[1] == "P" && k[2] == "TEST" && k.size() == 5 && scalar.count(k[4])) {
        const json& t = m["subset_tests"][std::stoul(k[3]) - 1];
        return path(t, scalar.at(k[4]));
    }
    if ((k[2] == "COVB" || k[2] == "RCOVB") && k.size() == 5)
        return m[k[2] == "COVB" ? "covariance_classical" : "covariance_robust"][std::stoul(k[3]) - 1]
                [std::stoul(k[4]) - 1];
    const bool page = k[1] == "P" && k[2] == "HAZ";
    if ((page || k[1] == "H") && k.size() == std::size_t(page ? 5 : 4)) {
        const std::string& f = k[page ? 4 : 3];
        const std::size_t row = std::stoul(k[page ? 3 : 2]) - 1;
        for (std::size_t i = 0; i < 8; ++i)
            if (f == fields[i]) return m["cumulative_hazard"][row][hazard[i]];
    }
    return json();
}

}  // namespace

// Every coefficient, classical and robust standard error and covariance, test
// and cumulative hazard R gives for the Efron fit, within 1e-9 relative (the
// p-values, one minus a probability near 1, also within 1e-15); and the same
// results file on 1 thread and on 7, with either method.
class EfronAgainstR : public testing::TestWithParam<const char*> {};

TEST_P(EfronAgainstR, EveryValue) {
    const std::string name = GetParam();
    const std::string one = results_of(name, {"--ties=efron", "--threads=1", "--method=exact"});
    EXPECT_EQ(one, results_of(name, {"--ties=efron", "--threads=7", "--method=exact"}));
    const json doc = json::parse(one);
    const json& models = doc["models"];
    std::size_t compared = 0;
    double worst = 0;
    std::map<std::string, double> by_kind;  // the largest relative difference by quantity
    for (const auto& [key, want] : r_reference(source_path("tests/reference") / name / "reference_efron.txt")) {
        const std::vector<std::string> k = words(key);
        const std::size_t m = std::stoul(k[0]);
        ASSERT_LE(m, models.size()) << key;
        const json got = value_of(models[m - 1], k);
        if (got.is_null()) continue;
        ASSERT_TRUE(got.is_number()) << key << ": " << got;
        const double g = got.get<double>();
        const bool pvalue = std::any_of(k.begin(), k.end(), [](const std::string& w) {
            return w == "PZ" || w == "PT" || (w.size() > 2 && w.compare(w.size() - 2, 2, "_P") == 0);
        });
        if (want != 0 && !pvalue) {
            const double d = std::fabs(g - want) / std::fabs(want);
            worst = std::max(worst, d);
            const std::string& q = k[1] == "H" || k[2] == "HAZ" ? "hazards" : k[2] == "TEST" ? "tests" : k[2];
            by_kind[q] = std::max(by_kind[q], d);
        }
        EXPECT_LE(std::fabs(g - want), 1e-9 * std::fabs(want) + (pvalue ? 1e-15 : 0.0))
            << key << ": " << g << ", R " << want;
        ++compared;
    }
    EXPECT_GT(compared, 300u);
    std::printf("%s: %zu values against R's Efron fit, largest relative difference %.2g (p-values aside):", name.c_str(), compared,
                worst);
    for (const auto& [q, d] : by_kind) std::printf(" %s %.1e", q.c_str(), d);
    std::printf("\n");
    // fast against exact: the fit is the same bits, the robust values agree far below the printed digits
    const json fast = json::parse(results_of(name, {"--ties=efron", "--threads=3", "--method=fast"}));
    for (std::size_t m = 0; m < models.size(); ++m) {
        const json& a = models[m]["covariance_robust"];
        const json& b = fast["models"][m]["covariance_robust"];
        if (a.is_null()) continue;
        double top = 0;
        for (const auto& row : a)
            for (const auto& v : row) top = std::max(top, std::fabs(v.get<double>()));
        for (std::size_t i = 0; i < a.size(); ++i)
            for (std::size_t j = 0; j < a.size(); ++j)
                EXPECT_LE(std::fabs(a[i][j].get<double>() - b[i][j].get<double>()), 1e-12 * top)
                    << name << " model " << m + 1 << " " << i << " " << j;
        EXPECT_EQ(models[m]["covariance_classical"], fast["models"][m]["covariance_classical"]);
    }
}

// bladder (months), cgdmonth and pbcmonth (cgd and pbcseq on a clock of
// months) and cohort have heavy ties; heart, cgd and pbcseq some.
INSTANTIATE_TEST_SUITE_P(SurvivalAndSurvey, EfronAgainstR,
                         testing::Values("heart", "cgd", "pbcseq", "bladder", "cohort", "cgdmonth", "pbcmonth"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// ---------------------------------------------------------------------------
// Two tied events worked on paper. Records A (x = 1) and B (x = 0) have their
// events at 1, C (x = 1) is censored at 2, all from 0. At b = 0 with weights
// 2, 1, 3: S0 = 6, E0 = 3 (the tied events' share), meanwt = 1.5; D0 = 6,
// D1 = 4.5; M0 = S1 = 5, M1 = 5 - 2/2 = 4; xbar0 = 5/6, xbar1 = 8/9;
//   log L = -1.5 (ln 6 + ln 4.5) = -1.5 ln 27,
//   score = 2 - 1.5 (5/6 + 8/9) = -7/12,
//   information = 1.5 (5/6 - 25/36 + 8/9 - 64/81) = 77/216 (x is 0 or 1, so
//   S2 = S1);
// residuals, with c0 = 1.5/6 = 1/4 and c1 = 1.5/4.5 = 1/3:
//   A: (1 - 5/6)/2 + (1 - 8/9)/2 - (1/4)(1/6) - (1/2)(1/3)(1/9) = 17/216,
//   B: (0 - 5/6)/2 + (0 - 8/9)/2 + (1/4)(5/6) + (1/2)(1/3)(8/9) = -109/216,
//   C: -(1/4)(1/6) - (1/3)(1/9) = -17/216
// (2 (17) - 109 - 3 (17) = -126: the weighted residuals sum to the score).
// With weights 1: S0 = 3, E0 = 2, D = 3, 2, M = 2, 1.5:
//   log L = -ln 6, score = 1 - 2/3 - 3/4 = -5/12,
//   information = 2/3 - 4/9 + 3/4 - 9/16 = 59/144,
//   residuals A 17/144, B -43/144, C -34/144.
// Breslow's for comparison (weights 1): -2 ln 3, -1/3, 4/9.
// The cumulative hazards at 1 with weights 2, 1, 3 and b = ln 2 (C's and A's
// risk score 2): null 1.5/6 + 1.5/4.5 = 7/12; baseline, S = 4 + 1 + 6 = 11,
// the tied events' 5: 1.5/11 + 1.5/8.5 = 117/374.


namespace {

std::vector<Rec> tied_pair(double wa, double wb, double wc) {
    std::vector<Rec> r(3);
    r[0] = Rec{0, 1, 1, 1, 1, 1, 1, wa, 1, {1.0}};
    r[1] = Rec{0, 1, 1, 1, 2, 2, 1, wb, 1, {0.0}};
    r[2] = Rec{0, 2, 0, 1, 3, 3, 1, wc, 1, {1.0}};
    return r;
}

}  // namespace

TEST(EfronTies, TiedPairWorkedOnPaper) {
    struct Case {
        double w[3], xlogl, score, info, resid[3];
    };
    const Case cases[] = {
        {{1, 1, 1}, -std::log(6.0), -5.0 / 12, 59.0 / 144, {17.0 / 144, -43.0 / 144, -34.0 / 144}},
        {{2, 1, 3}, -1.5 * std::log(27.0), -7.0 / 12, 77.0 / 216, {17.0 / 216, -109.0 / 216, -17.0 / 216}},
    };
    for (const Case& c : cases)
        for (int imeth : {cox::METHOD_EXACT, cox::METHOD_FAST})
            for (int threads : {1, 4}) {
                SCOPED_TRACE(std::to_string(c.w[0]) + " method " + std::to_string(imeth));
                EstFixture f;
                f.load(tied_pair(c.w[0], c.w[1], c.w[2]), 1);
                f.set_beta({0.0});
                double xlogl = 0;
                int32_t ising = 0;
                ASSERT_EQ(cox::PLIKE(1, 1, f.run.d, f.run.ws, xlogl, ising, imeth, threads, cox::TIES_EFRON),
                          cox::AR_OK);
                EXPECT_NEAR(xlogl, c.xlogl, 1e-14);
                EXPECT_NEAR(f.run.ws.SCORE(1), c.score, 1e-15);
                EXPECT_NEAR(f.run.ws.COVB(1, 1), 1 / c.info, 1e-13);
                for (int s = 1; s <= 3; ++s) EXPECT_NEAR(f.run.ws.RESID(1, s), c.resid[s - 1], 1e-15) << s;
            }
    // Breslow's on the same records, weights 1
    EstFixture f;
    f.load(tied_pair(1, 1, 1), 1);
    f.set_beta({0.0});
    double xlogl = 0;
    int32_t ising = 0;
    ASSERT_EQ(cox::PLIKE(1, 1, f.run.d, f.run.ws, xlogl, ising), cox::AR_OK);
    EXPECT_NEAR(xlogl, -2 * std::log(3.0), 1e-15);
    EXPECT_NEAR(f.run.ws.SCORE(1), -1.0 / 3, 1e-15);
    EXPECT_NEAR(f.run.ws.COVB(1, 1), 9.0 / 4, 1e-14);
}

TEST(EfronTies, TiedPairCumulativeHazards) {
    EstFixture f;
    f.load(tied_pair(2, 1, 3), 1);
    f.set_beta({std::log(2.0)});
    f.run.opt.ties = cox::TIES_EFRON;
    f.run.m.IPRNTH = 0;
    f.run.m.IOUTH = 0;
    std::vector<cox::HazardRow> rows;
    ASSERT_EQ(cox::CUMHAZ(f.run, &rows), cox::ST_OK);
    ASSERT_EQ(rows.size(), 3u);  // 0, 1 and 2
    EXPECT_EQ(rows[1].events, 2);
    EXPECT_NEAR(rows[1].null_hazard, 7.0 / 12, 1e-15);
    EXPECT_NEAR(rows[1].baseline_hazard, 117.0 / 374, 1e-15);
    EXPECT_EQ(rows[2].null_hazard, rows[1].null_hazard);  // C censored at 2
}

// All event times distinct: a time with one event is the same term under
// both, so the two options give the same bits (the likelihood, score,
// information, residuals and hazards), with blocks, weights, late entries and
// a record outside the subpopulation.
TEST(EfronTies, WithoutTiesTheSameBitsAsBreslow) {
    std::vector<Rec> recs;
    uint32_t s = 7;
    auto u = [&s] {
        s = s * 1664525u + 1013904223u;
        return double(s >> 8) / double(1u << 24);
    };
    for (int i = 0; i < 60; ++i) {
        const double start = std::floor(u() * 4);
        const double stop = start + 1 + i / 64.0 + std::floor(u() * 6);  // i/64 keeps every stop time distinct
        recs.push_back(Rec{start, stop, u() < 0.6 ? 1 : 0, 1 + i % 2, i + 1, i / 6 + 1, i / 30 + 1,
                           0.5 + std::floor(u() * 6) / 4, i == 17 ? 0 : 1, {u() - 0.5, std::floor(u() * 3)}});
    }
    for (int imeth : {cox::METHOD_EXACT, cox::METHOD_FAST}) {
        std::vector<double> got[2];
        std::vector<cox::HazardRow> rows[2];
        for (int ties : {cox::TIES_BRESLOW, cox::TIES_EFRON}) {
            EstFixture f;
            f.load(recs, 2);
            f.set_beta({0.4, -0.7});
            double xlogl = 0;
            int32_t ising = 0;
            ASSERT_EQ(cox::PLIKE(1, 2, f.run.d, f.run.ws, xlogl, ising, imeth, 3, ties), cox::AR_OK);
            std::vector<double>& g = got[ties];
            g.push_back(xlogl);
            for (int j = 1; j <= 2; ++j) {
                g.push_back(f.run.ws.SCORE(j));
                for (int k = 1; k <= 2; ++k) g.push_back(f.run.ws.COVB(j, k));
            }
            for (int32_t q = 1; q <= f.run.d.NSUBJ; ++q)
                for (int j = 1; j <= 2; ++j) g.push_back(f.run.ws.RESID(j, q));
            f.run.opt.ties = ties;
            ASSERT_EQ(cox::CUMHAZ(f.run, &rows[ties]), cox::ST_OK);
        }
        ASSERT_EQ(got[0].size(), got[1].size());
        for (std::size_t i = 0; i < got[0].size(); ++i) EXPECT_EQ(got[0][i], got[1][i]) << i;
        ASSERT_EQ(rows[0].size(), rows[1].size());
        for (std::size_t i = 0; i < rows[0].size(); ++i) {
            EXPECT_EQ(rows[0][i].null_hazard, rows[1][i].null_hazard) << i;
            EXPECT_EQ(rows[0][i].baseline_hazard, rows[1][i].baseline_hazard) << i;
        }
    }
}

// The option's refusals and its echo: another value; a record with two
// events (named, exit 1, the print file saying why); the results file and
// the model's note on standard error.
TEST(EfronTies, OptionRefusalsAndEcho) {
    TempDir d;
    write_file(d / "run.par",
               "'t.dat'\n't.prt'\n' '\n' '\n20 20 4 1\n'T'\n1 -9 0\n0 0\n0 0 0\n0 25 1.0E-8\n1 2 3\n0 0 0 0\n0 0\n"
               "4 'X'\n0\n");
    write_file(d / "t.dat", "0 1 1 0\n0 1 1 1\n0 2 0 1\n0 3 1 0\n0 3 1 1\n0 4 0 0\n");
    ProgramRun bad = run_program(d, {"--ties=exact", "run.par"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("the ties must be breslow or efron in"), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find("--ties=exact"), std::string::npos) << bad.err;
    EXPECT_FALSE(fs::exists(d / "t.prt"));

    ProgramRun ok = run_program(d, {"--ties=efron", "--threads=1", "--timings", "--results=r.json", "run.par"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_NE(ok.err.find("method exact, 1 thread"), std::string::npos);
    EXPECT_NE(ok.err.find(", ties efron"), std::string::npos) << ok.err;
    EXPECT_EQ(json::parse(read_file(d / "r.json"))["ties"], "efron");
    fs::remove(d / "t.prt");
    ProgramRun plain = run_program(d, {"--timings", "--results=s.json", "run.par"});
    EXPECT_EQ(plain.err.find("ties"), std::string::npos) << plain.err;
    EXPECT_FALSE(json::parse(read_file(d / "s.json")).contains("ties"));

    fs::remove(d / "t.prt");
    write_file(d / "t.dat", "0 1 1 0\n0 1 2 1\n0 2 0 1\n");
    ProgramRun two = run_program(d, {"--ties=efron", "run.par"});
    EXPECT_EQ(two.status, 1);
    EXPECT_NE(two.err.find("record 2: the event count (IEVENT, column 3) is 2"), std::string::npos) << two.err;
    EXPECT_NE(read_file(d / "t.prt").find("EVENT COUNT ABOVE 1 WITH --ties=efron IN DATA RECORD       2"),
              std::string::npos);
    fs::remove(d / "t.prt");
    EXPECT_EQ(run_program(d, {"run.par"}).status, 0);  // Breslow's counts it twice
}
