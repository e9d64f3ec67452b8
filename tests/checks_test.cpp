// The model checks (--residuals, --ph-test): the residuals of a small example
// worked by hand, the residuals and both tests against R's survival and
// survey packages on the validation cases (tests/reference/checks/, made by
// tools/validate/checks_reference.R), the results file's test rows, and the
// options' refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support.h"

using namespace coxtest;
using nlohmann::json;

namespace {

// A CSV line's fields (quoted fields unquoted, doubled quotes undone).
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> f(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') f.back() += '"', ++i;
            else if (c == '"') quoted = false;
            else f.back() += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            f.emplace_back();
        } else {
            f.back() += c;
        }
    }
    return f;
}

// The residuals file as rows of column name -> field, each line checked to end
// in CR LF and to have as many fields as the column line before it.
std::vector<std::map<std::string, std::string>> residual_rows(const std::string& text) {
    std::vector<std::map<std::string, std::string>> rows;
    std::vector<std::string> head;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        EXPECT_TRUE(!line.empty() && line.back() == '\r') << line;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto f = fields(line);
        if (f[0] == "model") {
            head = f;
            continue;
        }
        EXPECT_EQ(f.size(), head.size()) << line;
        std::map<std::string, std::string> row;
        for (std::size_t i = 0; i < f.size() && i < head.size(); ++i) row[head[i]] = f[i];
        rows.push_back(std::move(row));
    }
    return rows;
}

double num(const std::string& s) { return std::stod(s); }

// --- the small example, worked by hand ------------------------------------
//
// Four subjects, one record each, x and weight (mean 1, so the scaling keeps
// them), coefficient ln 2 held (MAXITR = 0), so that exp(eta) is 2 for x = 1:
//   s1 (0, 2] event, x 1, w 1;  s2 (0, 3] event, x 0, w 2;
//   s3 (1, 4] censored, x 1, w 0.5;  s4 (0, 4] event, x 0, w 0.5.
// Event times 2, 3, 4: S0 = 5.5, 3.5, 1.5; hazard increments 2/11, 4/7, 1/3;
// means 6/11, 2/7, 2/3. Block 2 repeats the subjects with x shifted by 300,
// which a model with a baseline per block must ignore.
const char* kSmallData =
    "1 0 2 1 1 1 1\n"
    "2 0 3 1 0 2 1\n"
    "3 1 4 0 1 0.5 1\n"
    "4 0 4 1 0 0.5 1\n"
    "5 0 2 1 301 1 2\n"
    "6 0 3 1 300 2 2\n"
    "7 1 4 0 301 0.5 2\n"
    "8 0 4 1 300 0.5 2\n";

std::string small_params(int block_column) {
    return "'small.dat'\n'small.prt'\n''\n''\n20 20 8 2\n"
           "'HAND-WORKED RESIDUALS'\n"
           "1 -9 1   NBETA MISCOD INIT\n0 0\n0 0 0\n0 0 1.0E-8\n"
           "2 3 4\n1 0 0 6\n" +
           std::to_string(block_column) + " 0\n" + "5 'X' 0.6931471805599453\n0\n";
}

TEST(ModelChecks, HandWorkedResidualsOfTheSmallExample) {
    TempDir dir;
    write_file(dir / "small.dat", kSmallData);
    write_file(dir / "small.par", small_params(7));
    ProgramRun run = run_program(dir, {"--residuals=r.csv", "small.par"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = residual_rows(read_file(dir / "r.csv"));
    ASSERT_EQ(rows.size(), 8u);
    const double A2 = 2.0 / 11, A3 = 4.0 / 7, A4 = 1.0 / 3, m2 = 6.0 / 11, m3 = 2.0 / 7, m4 = 2.0 / 3;
    struct Expect {
        double mart, score, schoen;  // schoen NAN: no event
    };
    const Expect e[4] = {
        {1 - 2 * A2, (1 - m2) - 2 * (1 - m2) * A2, 1 - m2},
        {1 - (A2 + A3), -m3 - ((0 - m2) * A2 + (0 - m3) * A3), -m3},
        {-2 * (A2 + A3 + A4), -2 * ((1 - m2) * A2 + (1 - m3) * A3 + (1 - m4) * A4), NAN},
        {1 - (A2 + A3 + A4), -m4 - ((0 - m2) * A2 + (0 - m3) * A3 + (0 - m4) * A4), -m4}};
    const double w[4] = {1, 2, 0.5, 0.5};
    for (int b = 0; b < 2; ++b) {
        double msum = 0, usum = 0;
        for (int i = 0; i < 4; ++i) {
            const auto& r = rows[std::size_t(4 * b + i)];
            SCOPED_TRACE("block " + std::to_string(b + 1) + " subject " + std::to_string(i + 1));
            EXPECT_EQ(r.at("line"), std::to_string(4 * b + i + 1));
            EXPECT_EQ(r.at("block"), std::to_string(b + 1));
            EXPECT_NEAR(num(r.at("martingale")), e[i].mart, 1e-12);
            EXPECT_NEAR(num(r.at("score_X")), e[i].score, 1e-12);
            const double M = e[i].mart, d = std::isnan(e[i].schoen) ? 0 : 1;
            const double dev = (M > 0 ? 1 : -1) * std::sqrt(-2 * (M + (d > 0 ? std::log(d - M) : 0)));
            EXPECT_NEAR(num(r.at("deviance")), dev, 1e-12);
            if (std::isnan(e[i].schoen)) {
                EXPECT_EQ(r.at("schoenfeld_X"), "");
            } else {
                EXPECT_NEAR(num(r.at("schoenfeld_X")), e[i].schoen, 1e-12);
            }
            EXPECT_EQ(num(r.at("weight")), w[i]);
            msum += w[i] * num(r.at("martingale"));
            usum += w[i] * num(r.at("score_X"));
        }
        // the weighted martingale residuals sum to 0 in each block, the
        // weighted score residuals to the block's score
        EXPECT_NEAR(msum, 0.0, 1e-12);
        EXPECT_NEAR(usum, (1 - m2) - 2 * m3 - 0.5 * m4, 1e-12);
    }
    // dfbeta is the weighted score residual times the classical variance, the
    // inverse of the information: twice (two blocks) the sum of w xbar (1 - xbar)
    // over the three event times (the program's information loses about 1e-11
    // to the covariate's level of 300 in block 2)
    const double V = 1.0 / 2.0 / (1 * (m2 - m2 * m2) + 2 * (m3 - m3 * m3) + 0.5 * (m4 - m4 * m4));
    EXPECT_NEAR(num(rows[1].at("dfbeta_X")), 2 * e[1].score * V, 1e-9 * std::fabs(V));
}

TEST(ModelChecks, RecordsOutsideTheFitHaveEmptyRows) {
    TempDir dir;
    // subject 3 outside the subpopulation (column 7 as ISUBP), no blocks
    write_file(dir / "small.dat",
               "1 0 2 1 1 1 1\n2 0 3 1 0 2 1\n3 1 4 0 1 0.5 0\n4 0 4 1 0 0.5 1\n");
    std::string par = small_params(0);
    par.replace(par.find("0 0\n5 'X'"), 3, "0 7");
    write_file(dir / "small.par", par);
    ProgramRun run = run_program(dir, {"--residuals=r.csv", "--ph-test=rank", "small.par"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = residual_rows(read_file(dir / "r.csv"));
    ASSERT_EQ(rows.size(), 4u);
    for (const auto& [column, value] : rows[2])
        if (column != "model" && column != "line") {
            EXPECT_EQ(value, "") << column;
        }
    EXPECT_EQ(rows[2].at("line"), "3");
    EXPECT_NE(rows[0].at("g_time"), "");
    EXPECT_NE(rows[0].at("scaled_schoenfeld_X"), "");
    // a summary line of the test on standard error
    EXPECT_NE(run.err.find("coxsurvey: model 1 (HAND-WORKED RESIDUALS): proportional-hazards test (rank): global p = "),
              std::string::npos)
        << run.err;
}

// --- against R ----------------------------------------------------------------

struct Ref {
    std::map<std::string, double> v;  // "<model> <line> <quantity>[ <covariate>]" or "<model> ph ..."
};

Ref read_ref(const std::string& text) {
    Ref r;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        const auto sp = line.rfind(' ');
        r.v[line.substr(0, sp)] = std::stod(line.substr(sp + 1));
    }
    return r;
}

// |a - b| within 1e-9 of |b|, or 1e-12 where R's value is near 0
bool close(double a, double b, double rel) { return std::fabs(a - b) <= rel * std::fabs(b) + 1e-12; }

// The largest relative difference from R's values of one kind, those near 0
// (below 1e-12) measured absolutely, for the line the tests print.
struct Largest {
    double v = 0.0;
    void add(double a, double b) {
        v = std::max(v, std::fabs(a - b) / (std::fabs(b) > 1e-12 ? std::fabs(b) : 1.0));
    }
};

// The residuals and both tests of case `name` under `ties` (breslow or
// efron) against R's file for them.
void residuals_and_tests_equal_r(const std::string& name, const std::string& ties) {
    const auto src = source_path("tests/reference") / name;
    const std::string suffix = ties == "breslow" ? "" : "." + ties;
    const Ref ref = read_ref(read_file(source_path("tests/reference/checks") / (name + suffix + ".txt")));
    const bool residuals = std::any_of(ref.v.begin(), ref.v.end(), [](const auto& kv) {
        return kv.first.find("martingale") != std::string::npos;
    });
    std::size_t checked = 0;
    Largest resid, classical, design;
    for (const char* transform : {"km", "rank", "identity", "log"}) {
        SCOPED_TRACE(transform);
        TempDir dir;
        for (const char* ext : {".dat", ".par"}) write_file(dir / (name + ext), read_file(src / (name + ext)));
        std::vector<std::string> args = {std::string("--ph-test=") + transform, "--results=r.json", "--ties=" + ties};
        if (residuals) args.push_back("--residuals=r.csv");
        args.push_back(name + ".par");
        ProgramRun run = run_program(dir, args);
        ASSERT_EQ(run.status, 0) << run.err;
        const json doc = json::parse(read_file(dir / "r.json"));
        for (const json& m : doc["models"]) {
            if (!m.contains("ph_test")) continue;
            const std::string k = std::to_string(m["model"].get<int>());
            const json& ph = m["ph_test"];
            EXPECT_EQ(ph["transform"], transform);
            std::vector<std::pair<std::string, json>> rows;
            for (std::size_t j = 0; j < ph["covariates"].size(); ++j)
                rows.emplace_back(std::to_string(j + 1), ph["covariates"][j]);
            rows.emplace_back("global", ph["global"]);
            for (const auto& [row, o] : rows) {
                const std::string key = k + " ph " + transform + " " + row + " ";
                ASSERT_TRUE(ref.v.count(key + "chisq")) << key;
                const json& c = o["classical"];
                classical.add(c["chi_square"].get<double>(), ref.v.at(key + "chisq"));
                classical.add(c["p_value"].get<double>(), ref.v.at(key + "p"));
                EXPECT_TRUE(close(c["chi_square"].get<double>(), ref.v.at(key + "chisq"), 1e-8))
                    << key << c["chi_square"] << " R " << ref.v.at(key + "chisq");
                EXPECT_EQ(c["df"].get<double>(), ref.v.at(key + "df")) << key;
                EXPECT_TRUE(close(c["p_value"].get<double>(), ref.v.at(key + "p"), 1e-8)) << key;
                // the design-based test against the one R's pieces make
                const std::string dkey = k + " phd " + transform + " " + row + " ";
                const json& dz = o["design"];
                ASSERT_TRUE(dz.is_object()) << dkey;
                design.add(dz["chi_square"].get<double>(), ref.v.at(dkey + "chisq"));
                design.add(dz["f"].get<double>(), ref.v.at(dkey + "f"));
                EXPECT_TRUE(close(dz["chi_square"].get<double>(), ref.v.at(dkey + "chisq"), 1e-8)) << dkey;
                EXPECT_TRUE(close(dz["f"].get<double>(), ref.v.at(dkey + "f"), 1e-8)) << dkey;
                ++checked;
            }
        }
        if (!residuals || std::string(transform) != "km") continue;
        // each field against R's value of its record, quantity and covariate
        // (numbered in the order of the column line)
        std::istringstream in(read_file(dir / "r.csv"));
        std::vector<std::string> head;
        std::size_t seen = 0;
        for (std::string line; std::getline(in, line);) {
            line.pop_back();
            auto f = fields(line);
            if (f[0] == "model") {
                head = f;
                continue;
            }
            if (f[10].empty()) continue;  // outside the fit
            std::vector<std::string> names;
            for (const std::string& h : head)
                if (h.rfind("score_", 0) == 0) names.push_back(h.substr(6));
            for (std::size_t i = 10; i < f.size(); ++i) {
                std::string q = head[i];
                for (const char* kind : {"scaled_schoenfeld_", "schoenfeld_", "score_", "dfbeta_"}) {
                    if (q.rfind(kind, 0) != 0) continue;
                    const std::string cov = q.substr(std::strlen(kind));
                    const auto j = std::find(names.begin(), names.end(), cov) - names.begin() + 1;
                    q = std::string(kind, std::strlen(kind) - 1) + " " + std::to_string(j);
                    break;
                }
                const std::string key = f[0] + " " + f[1] + " " + q;
                const auto it = ref.v.find(key);
                if (q == "g_time" || q.rfind("scaled", 0) == 0 || q.rfind("schoenfeld", 0) == 0) {
                    // on event records only
                    EXPECT_EQ(f[i].empty(), it == ref.v.end()) << key;
                }
                if (it == ref.v.end() || f[i].empty()) continue;
                EXPECT_TRUE(close(num(f[i]), it->second, 1e-9)) << key << " " << f[i] << " R " << it->second;
                resid.add(num(f[i]), it->second);
                ++seen;
            }
        }
        // every residual of R's was compared
        std::size_t want = 0;
        for (const auto& [key, value] : ref.v)
            if (key.find(" ph ") == std::string::npos && key.find(" phd ") == std::string::npos) ++want;
        EXPECT_EQ(seen, want);
        checked += seen;
    }
    EXPECT_GT(checked, 50u);
    std::printf("%s, %s ties: %zu values against R, largest relative difference: residuals %.1e, cox.zph "
                "%.1e, design-based test %.1e\n",
                name.c_str(), ties.c_str(), checked, resid.v, classical.v, design.v);
}

class AgainstR : public testing::TestWithParam<const char*> {};
class EfronChecksAgainstR : public testing::TestWithParam<const char*> {};

TEST_P(AgainstR, ResidualsAndClassicalTestEqualR) { residuals_and_tests_equal_r(GetParam(), "breslow"); }
TEST_P(EfronChecksAgainstR, ResidualsAndClassicalTestEqualR) { residuals_and_tests_equal_r(GetParam(), "efron"); }

INSTANTIATE_TEST_SUITE_P(SurvivalData, AgainstR, testing::Values("heart", "cgd", "bladder", "pbcseq"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
INSTANTIATE_TEST_SUITE_P(SurvivalData, EfronChecksAgainstR, testing::Values("heart", "cgd", "bladder", "pbcseq"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// --- the options --------------------------------------------------------------

TEST(ModelChecks, OptionsRefused) {
    TempDir dir;
    write_file(dir / "taken.csv", "x");
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{"--ph-test=loglog", "p.par"}, "the transform of --ph-test must be km, rank, identity or log"},
        {{"--residuals=", "p.par"}, "a residuals file name is needed"},
        {{"--residuals=a.csv", "--residuals=b.csv", "p.par"}, "a second residuals file"},
    };
    for (const Case& c : cases) {
        ProgramRun run = run_program(dir, c.args);
        EXPECT_EQ(run.status, 1) << c.says;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    // an existing residuals file is never written over
    write_file(dir / "small.dat", kSmallData);
    write_file(dir / "small.par", small_params(7));
    ProgramRun run = run_program(dir, {"--residuals=taken.csv", "small.par"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(dir / "taken.csv"), "x");
    EXPECT_NE(run.err.find("unable to create the residuals file 'taken.csv'"), std::string::npos) << run.err;
}

TEST(ModelChecks, PlainRunOutputsUnchangedAndTestRowsInTheResults) {
    TempDir a, b;
    for (TempDir* d : {&a, &b}) {
        write_file(*d / "small.dat", kSmallData);
        write_file(*d / "small.par", small_params(7));
    }
    ProgramRun plain = run_program(a, {"--results=r.csv", "small.par"});
    ProgramRun checked = run_program(b, {"--results=r.csv", "--ph-test", "--residuals=x.csv", "small.par"});
    ASSERT_EQ(plain.status, 0);
    ASSERT_EQ(checked.status, 0);
    EXPECT_EQ(mask_clock(read_file(a / "small.prt")), mask_clock(read_file(b / "small.prt")));
    EXPECT_EQ(plain.out.size(), checked.out.size());
    // the CSV results: the test's columns at the end, rows of kind ph_test
    const auto p = lines_of(read_file(a / "r.csv")), c = lines_of(read_file(b / "r.csv"));
    ASSERT_EQ(c.size(), p.size() + 2);  // one covariate and the global row
    EXPECT_EQ(c[0], p[0] + ",ph_transform,ph_covariate,ph_classical_chi_square,ph_classical_df,"
                           "ph_classical_p_value,ph_design_chi_square,ph_design_f,ph_design_df1,"
                           "ph_design_df2,ph_design_p_value");
    for (std::size_t i = 1; i < p.size(); ++i) EXPECT_EQ(c[i], p[i] + ",NA,NA,NA,NA,NA,NA,NA,NA,NA,NA");
    EXPECT_NE(c[p.size()].find("\"ph_test\""), std::string::npos);
    EXPECT_NE(c[p.size()].find("\"km\",\"X\""), std::string::npos);
    EXPECT_NE(c[p.size() + 1].find("\"km\",\"global\""), std::string::npos);
}

}  // namespace

// --- adjusted survival curves ---------------------------------------------------

namespace {

// "<model> <profile> <block> <time> <kind>" -> value; profiles numbered within
// their model, as the reference files number them
std::map<std::string, double> read_curves_ref(const std::string& text) {
    std::map<std::string, double> v;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream w(line);
        std::string k, j, b, t, kind;
        double value;
        w >> k >> j >> b >> t >> kind >> value;
        v[k + " " + j + " " + b + " " + std::to_string(std::stod(t)) + " " + kind] = value;
    }
    return v;
}

struct CurveRun {
    ProgramRun run;
    json doc;
};

CurveRun run_curves(const TempDir& dir, const std::string& data, const std::string& par,
                    const std::vector<std::string>& extra = {}) {
    const auto checks = source_path("tests/reference/checks");
    const auto src = source_path("tests/reference") / data;
    write_file(dir / (data + ".dat"), read_file(src / (data + ".dat")));
    write_file(dir / (par + ".par"),
               read_file(par == data ? src / (par + ".par") : checks / (par + ".par")));
    write_file(dir / "p.txt", read_file(checks / (par + ".profiles")));
    std::vector<std::string> args = {"--predict=p.txt", "--results=r.json"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(par + ".par");
    CurveRun c;
    c.run = run_program(dir, args);
    if (c.run.status == 0) c.doc = json::parse(read_file(dir / "r.json"));
    return c;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? NAN : v[v.size() / 2];
}

// For each curve point: the survival and standard error against R's, calling
// `other` with the program's standard error and R's value of another kind.
void each_point(const json& doc, const std::map<std::string, double>& ref, std::size_t& matched,
                const std::function<void(const std::string&, double, double)>& point) {
    for (const json& m : doc["models"]) {
        if (!m.contains("predictions")) continue;
        int first = 1 << 30;
        for (const json& c : m["predictions"]) first = std::min(first, c["profile"].get<int>());
        for (const json& c : m["predictions"]) {
            const std::string head = std::to_string(m["model"].get<int>()) + " " +
                                     std::to_string(c["profile"].get<int>() - first + 1) + " " +
                                     std::to_string(c["block"].get<int>()) + " ";
            for (std::size_t i = 0; i < c["time"].size(); ++i) {
                const std::string at = head + std::to_string(c["time"][i].get<double>()) + " ";
                const auto s = ref.find(at + "surv");
                ASSERT_NE(s, ref.end()) << at;
                EXPECT_TRUE(close(c["survival"][i].get<double>(), s->second, 1e-9)) << at;
                ++matched;
                point(at, c["std_err"][i].get<double>(), c["survival"][i].get<double>());
            }
        }
    }
}

}  // namespace

// The standard errors are held to R's linearisation by numerical derivatives
// (each PSU's weights moved, coxph refitted, survfit; tools/validate/
// curves_reference.R): a central difference, good to about 1e-9.
constexpr double ND_TOLERANCE = 1e-7;

// The survival and its linearised error of case `name` under `ties` against
// R's file for them.
void curves_equal_r(const std::string& name, const std::string& ties) {
    const std::string suffix = ties == "breslow" ? "" : "." + ties;
    const auto ref =
        read_curves_ref(read_file(source_path("tests/reference/checks") / (name + suffix + ".curves.txt")));
    TempDir dir;
    CurveRun c = run_curves(dir, name, name, {"--ties=" + ties});
    ASSERT_EQ(c.run.status, 0) << c.run.err;
    std::size_t matched = 0, want = 0;
    std::vector<double> jk;
    Largest surv, lin;
    each_point(c.doc, ref, matched, [&](const std::string& at, double se, double s) {
        EXPECT_TRUE(close(se, ref.at(at + "nd"), ND_TOLERANCE)) << at << " " << se << " R " << ref.at(at + "nd");
        surv.add(s, ref.at(at + "surv"));
        lin.add(se, ref.at(at + "nd"));
        if (const auto j = ref.find(at + "jk"); j != ref.end() && j->second > 0) jk.push_back(std::fabs(se / j->second - 1));
    });
    for (const auto& [key, value] : ref)
        if (key.size() > 5 && key.compare(key.size() - 5, 5, " surv") == 0) ++want;
    EXPECT_EQ(matched, want);
    // the jackknife is another estimator: said, not held to a bound
    std::printf("%s, %s ties: %zu points; largest relative difference from R: survival %.1e, error by "
                "numerical derivatives %.1e; against the delete-one-PSU jackknife: median |relative difference| %.3f, largest "
                "%.3f\n",
                name.c_str(), ties.c_str(), matched, surv.v, lin.v, median(jk),
                jk.empty() ? NAN : *std::max_element(jk.begin(), jk.end()));
}

class CurvesAgainstR : public testing::TestWithParam<const char*> {};
class EfronCurvesAgainstR : public testing::TestWithParam<const char*> {};

TEST_P(CurvesAgainstR, SurvivalAndLinearisedErrorsEqualR) { curves_equal_r(GetParam(), "breslow"); }
TEST_P(EfronCurvesAgainstR, SurvivalAndLinearisedErrorsEqualR) { curves_equal_r(GetParam(), "efron"); }

INSTANTIATE_TEST_SUITE_P(SurvivalData, CurvesAgainstR, testing::Values("heart", "cgd", "bladder", "pbcseq"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
INSTANTIATE_TEST_SUITE_P(SurvivalData, EfronCurvesAgainstR, testing::Values("heart", "cgd", "bladder", "pbcseq"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// An independent sample (heart, each subject its own PSU, weights 1): the
// errors are R's numerical-derivative linearisation, and at the median near
// survfit's model-based ones after n/(n - 1) (a sandwich on 103 subjects is
// not closer at every time: docs/validation.md).
TEST(Curves, IndependentSampleNearTheModelBasedErrors) {
    for (const std::string ties : {"breslow", "efron"}) {
        SCOPED_TRACE(ties);
        const std::string suffix = ties == "breslow" ? "" : "." + ties;
        const auto ref = read_curves_ref(
            read_file(source_path("tests/reference/checks") / ("heart_srs" + suffix + ".curves.txt")));
        TempDir dir;
        CurveRun c = run_curves(dir, "heart", "heart_srs", {"--ties=" + ties});
        ASSERT_EQ(c.run.status, 0) << c.run.err;
        const double n = 103;  // subjects, each its own PSU
        std::size_t matched = 0;
        std::vector<double> rel;
        each_point(c.doc, ref, matched, [&](const std::string& at, double se, double) {
            EXPECT_TRUE(close(se, ref.at(at + "nd"), ND_TOLERANCE)) << at << " " << se << " R " << ref.at(at + "nd");
            rel.push_back(se / std::sqrt(n / (n - 1)) / ref.at(at + "model") - 1);
        });
        EXPECT_EQ(matched, 124u);
        EXPECT_LT(std::fabs(median(rel)), 0.02);
        std::printf("heart_srs, %s ties: median relative difference from survfit's model-based error %.4f\n",
                    ties.c_str(), median(rel));
    }
}

// The curves' errors follow the linearisation's --fpc and --single-psu as the
// coefficients' robust variance does (before, a stratum of one PSU left them
// null whatever the mode, and the finite population correction was not
// applied): the variance options' heart case against R's numerical-derivative
// influence totals, svytotal with svydesign(fpc = ) and survey.lonely.psu.
TEST(Curves, DesignOptionsAsTheLinearisation) {
    struct Variant {
        const char* name;
        const char* option;  // "" for none
        std::vector<int> models;
    };
    const std::vector<Variant> variants = {
        {"plain", "", {1, 3, 4}},          {"fpc_counts", "--fpc=13", {1}},
        {"fpc_fractions", "--fpc=14", {1}}, {"adjust", "--single-psu=adjust", {2}},
        {"average", "--single-psu=average", {2}}, {"remove", "--single-psu=remove", {2}},
        {"certainty", "--single-psu=certainty", {2}},
    };
    const auto checks = source_path("tests/reference/checks"), var = source_path("tests/reference/variance");
    // "<variant> <model> ..." -> per variant the rest, as read_curves_ref reads it
    std::map<std::string, std::string> by_variant;
    {
        std::istringstream in(read_file(checks / "heart_design.curves.txt"));
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#') continue;
            const auto cut = line.find(' ');
            by_variant[line.substr(0, cut)] += line.substr(cut + 1) + "\n";
        }
    }
    const auto surv = read_curves_ref(by_variant.at("all"));
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        const auto ref = read_curves_ref(by_variant.at(v.name));
        TempDir dir;
        write_file(dir / "heart.dat", read_file(var / "heart.dat"));
        write_file(dir / "heart.par", read_file(var / "heart.par"));
        write_file(dir / "p.txt", read_file(checks / "heart_design.profiles"));
        std::vector<std::string> args = {"--predict=p.txt", "--results=r.json"};
        if (*v.option) args.push_back(v.option);
        args.push_back("heart.par");
        const ProgramRun run = run_program(dir, args);
        ASSERT_EQ(run.status, 0) << run.err;
        const json doc = json::parse(read_file(dir / "r.json"));
        std::size_t matched = 0;
        for (const json& m : doc["models"]) {
            const int model = m["model"].get<int>();
            if (std::find(v.models.begin(), v.models.end(), model) == v.models.end()) continue;
            const json& c = m["predictions"][0];
            for (std::size_t i = 0; i < c["time"].size(); ++i) {
                const std::string at = std::to_string(model) + " 1 1 " + std::to_string(c["time"][i].get<double>()) + " ";
                ASSERT_EQ(ref.count(at + "nd"), 1u) << at;
                EXPECT_TRUE(close(c["survival"][i].get<double>(), surv.at(at + "surv"), 1e-9)) << at;
                ASSERT_TRUE(c["std_err"][i].is_number()) << at;
                EXPECT_TRUE(close(c["std_err"][i].get<double>(), ref.at(at + "nd"), ND_TOLERANCE))
                    << at << c["std_err"][i].get<double>() << " R " << ref.at(at + "nd");
                ++matched;
            }
        }
        EXPECT_EQ(matched, 55 * v.models.size());
    }
    // without --single-psu a stratum of one PSU gives no error (model B), and
    // the other models theirs
    TempDir dir;
    write_file(dir / "heart.dat", read_file(var / "heart.dat"));
    write_file(dir / "heart.par", read_file(var / "heart.par"));
    write_file(dir / "p.txt", read_file(checks / "heart_design.profiles"));
    const ProgramRun run = run_program(dir, {"--predict=p.txt", "--results=r.json", "heart.par"});
    ASSERT_EQ(run.status, 0) << run.err;
    const json doc = json::parse(read_file(dir / "r.json"));
    for (const json& m : doc["models"]) {
        const json& c = m["predictions"][0];
        for (const char* k : {"std_err", "lower", "upper"})
            EXPECT_EQ(c[k][0].is_null(), m["model"].get<int>() == 2) << m["model"] << k;
        EXPECT_TRUE(c["survival"][0].is_number());
    }
}

TEST(Curves, IntervalsOnEachScale) {
    for (const char* scale : {"loglog", "log", "plain"}) {
        TempDir dir;
        CurveRun c = run_curves(dir, "heart", "heart_srs", {std::string("--curve-ci=") + scale, "--curves=c.csv"});
        ASSERT_EQ(c.run.status, 0) << c.run.err;
        const json& cv = c.doc["models"][0]["predictions"][0];
        const double z = 1.959963984540054;
        for (std::size_t i = 0; i < cv["time"].size(); ++i) {
            const double S = cv["survival"][i], se = cv["std_err"][i].get<double>() / S, L = -std::log(S);
            double lo = S * std::exp(-z * se), hi = std::min(1.0, S * std::exp(z * se));
            if (std::string(scale) == "loglog") {
                lo = std::exp(-L * std::exp(z * se / L));
                hi = std::exp(-L * std::exp(-z * se / L));
            } else if (std::string(scale) == "plain") {
                lo = std::max(0.0, S - z * S * se);
                hi = std::min(1.0, S + z * S * se);
            }
            EXPECT_NEAR(cv["lower"][i].get<double>(), lo, 1e-12) << scale << i;
            EXPECT_NEAR(cv["upper"][i].get<double>(), hi, 1e-12) << scale << i;
            EXPECT_LE(cv["lower"][i].get<double>(), S);
            EXPECT_GE(cv["upper"][i].get<double>(), S);
        }
        // the curves file: the same numbers, long form
        const auto lines = lines_of(read_file(dir / "c.csv"));
        ASSERT_EQ(lines[0], "\"model\",\"profile\",\"label\",\"block\",\"time\",\"survival\",\"std_err\",\"lower\",\"upper\"");
        ASSERT_EQ(lines.size(), 1 + 2 * cv["time"].size());
        const auto f = fields(lines[1]);
        EXPECT_EQ(f[2], "P1");
        EXPECT_EQ(num(f[5]), cv["survival"][0].get<double>());
        EXPECT_EQ(num(f[8]), cv["upper"][0].get<double>());
    }
}

TEST(Curves, BadProfileFilesRefusedBeforeTheRun) {
    // heart_srs.par has one model with two covariates
    struct Case {
        const char* profile;
        const char* says;
    };
    const Case cases[] = {
        {"1 'a' 1 0\n2 'b' 1 0\n", "line 2, field 1: model 2 does not exist (the parameter file has 1 model)"},
        {"1 'a' 1\n", "line 1, field 4: model 1 has 2 covariates (NBETA), the line 1 value"},
        {"1 'a' 1 0 5\n", "line 1, field 5: model 1 has 2 covariates (NBETA), the line 3 values"},
        {"\n1 'a' 1 x0\n", "line 2, field 4: 'x0' is not a number"},
        {"1 a 1 0\n", "line 1, field 2: a quoted label is needed"},
        {"1 'a 1 0\n", "line 1, field 2: a quoted label is not closed"},
        {"1.5 'a' 1 0\n", "line 1, field 1: '1.5' is not a model number (1 or more)"},
        {"0 'a' 1 0\n", "line 1, field 1: '0' is not a model number (1 or more)"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir / "heart.dat", read_file(source_path("tests/reference/heart/heart.dat")));
        write_file(dir / "heart_srs.par", read_file(source_path("tests/reference/checks/heart_srs.par")));
        write_file(dir / "p.txt", c.profile);
        ProgramRun run = run_program(dir, {"--predict=p.txt", "heart_srs.par"});
        EXPECT_EQ(run.status, 1) << c.says;
        EXPECT_NE(run.err.find("coxsurvey: error in the profile file 'p.txt', " + std::string(c.says)),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.out.find("running ..."), std::string::npos);  // the run has not started
    }
    // fine profiles: a comma-separated line and a doubled quote in a label
    TempDir dir;
    write_file(dir / "heart.dat", read_file(source_path("tests/reference/heart/heart.dat")));
    write_file(dir / "heart_srs.par", read_file(source_path("tests/reference/checks/heart_srs.par")));
    write_file(dir / "p.txt", "1, 'it''s', 1.5, 0\n\n1 \"b\" -2D0 1\n");
    ProgramRun run = run_program(dir, {"--predict=p.txt", "--results=r.json", "heart_srs.par"});
    ASSERT_EQ(run.status, 0) << run.err;
    const json doc = json::parse(read_file(dir / "r.json"));
    ASSERT_EQ(doc["models"][0]["predictions"].size(), 2u);
    EXPECT_EQ(doc["models"][0]["predictions"][0]["label"], "it's");
    EXPECT_EQ(doc["models"][0]["predictions"][1]["profile"], 2);
}

namespace {

std::string heart_params(const std::string& model) {
    return "'heart.dat'\n'heart.prt'\n''\n''\n272 125 12 8\n" + model;
}

std::string full(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

}  // namespace

TEST(Curves, EachBlockIsTheBlockAloneAtTheStratifiedCoefficients) {
    // blocks by prior surgery (column 11); then the records of block 1 alone
    // (surgery as the subpopulation), started at the stratified coefficients
    // without iterating
    const std::string head = "'BY SURGERY'\n2 -9999 INIT\n0 0\n0 0 0\n0 MAXITR 1.0E-10\n4 5 6\n3 1 2 7\n";
    auto block = [&](const std::string& init, const std::string& maxitr, const std::string& blocks,
                     const std::string& b1, const std::string& b2) {
        std::string m = head;
        m.replace(m.find("INIT"), 4, init);
        m.replace(m.find("MAXITR"), 6, maxitr);
        return m + blocks + "\n9 'AGE'" + b1 + "\n12 'TRANSPL'" + b2 + "\n0\n";
    };
    TempDir a, b;
    for (TempDir* d : {&a, &b}) {
        write_file(*d / "heart.dat", read_file(source_path("tests/reference/heart/heart.dat")));
        write_file(*d / "p.txt", "1 'p' 0 1\n");
    }
    write_file(a / "heart.par", heart_params(block("0", "50", "11 0", "", "")));
    ProgramRun ra = run_program(a, {"--predict=p.txt", "--results=r.json", "heart.par"});
    ASSERT_EQ(ra.status, 0) << ra.err;
    const json ma = json::parse(read_file(a / "r.json"))["models"][0];
    const double b1 = ma["covariates"][0]["estimate"], b2 = ma["covariates"][1]["estimate"];
    write_file(b / "heart.par", heart_params(block("1", "0", "0 11", std::string(" ").append(full(b1)),
                                                   std::string(" ").append(full(b2)))));
    ProgramRun rb = run_program(b, {"--predict=p.txt", "--results=r.json", "heart.par"});
    ASSERT_EQ(rb.status, 0) << rb.err;
    const json mb = json::parse(read_file(b / "r.json"))["models"][0];
    const json* strat = nullptr;
    for (const json& c : ma["predictions"])
        if (c["block"] == 1) strat = &c;
    ASSERT_NE(strat, nullptr);
    const json& alone = mb["predictions"][0];
    ASSERT_EQ((*strat)["time"], alone["time"]);
    for (std::size_t i = 0; i < alone["time"].size(); ++i)
        EXPECT_NEAR((*strat)["survival"][i].get<double>(), alone["survival"][i].get<double>(), 1e-12) << i;
}

TEST(ModelChecks, SameBytesForAnyThreadCount) {
    for (const char* ties : {"--ties=breslow", "--ties=efron"}) {
        SCOPED_TRACE(ties);
        std::string outputs[2];
        int i = 0;
        for (const char* threads : {"--threads=1", "--threads=7"}) {
            TempDir dir;
            write_file(dir / "cohort.dat", read_file(source_path("tests/reference/cohort/cohort.dat")));
            write_file(dir / "cohort.par", read_file(source_path("tests/reference/cohort/cohort.par")));
            ProgramRun run = run_program(dir, {threads, ties, "--residuals=r.csv", "--ph-test=rank",
                                               "--results=r.json", "cohort.par"});
            ASSERT_EQ(run.status, 0) << run.err;
            outputs[i++] = read_file(dir / "r.csv") + read_file(dir / "r.json");
        }
        EXPECT_GT(outputs[0].size(), 100000u);
        EXPECT_TRUE(outputs[0] == outputs[1]);
    }
}

// Without tied event times Efron's approximation is Breslow's: the heart data
// with every event's stop moved by its own multiple of 1/1024 (exact in
// binary, far below a day) give the same residuals, tests and curves to the
// byte under both.
TEST(ModelChecks, WithoutTiesEfronIsBreslow) {
    std::string data;
    {
        std::istringstream in(read_file(source_path("tests/reference/heart/heart.dat")));
        int k = 0;
        for (std::string line; std::getline(in, line);) {
            std::istringstream w(line);
            std::vector<std::string> f;
            for (std::string x; w >> x;) f.push_back(x);
            if (f.size() > 5 && f[5] == "1") f[4] = full(std::stod(f[4]) + double(++k) / 1024.0);
            for (std::size_t i = 0; i < f.size(); ++i) data += (i ? " " : "") + f[i];
            data += "\n";
        }
        ASSERT_GT(k, 50);
    }
    std::string outputs[2];
    for (int i = 0; i < 2; ++i) {
        TempDir dir;
        write_file(dir / "heart.dat", data);
        write_file(dir / "heart.par", read_file(source_path("tests/reference/heart/heart.par")));
        write_file(dir / "p.txt", read_file(source_path("tests/reference/checks/heart.profiles")));
        ProgramRun run = run_program(dir, {i == 0 ? "--ties=breslow" : "--ties=efron", "--residuals=r.csv",
                                           "--ph-test", "--predict=p.txt", "--curves=c.csv", "--results=r.json",
                                           "heart.par"});
        ASSERT_EQ(run.status, 0) << run.err;
        const json doc = json::parse(read_file(dir / "r.json"));
        outputs[i] = read_file(dir / "r.csv") + read_file(dir / "c.csv");
        for (const json& m : doc["models"]) {
            if (m.contains("ph_test")) outputs[i] += m["ph_test"].dump();
            if (m.contains("predictions")) outputs[i] += m["predictions"].dump();
        }
    }
    EXPECT_NE(outputs[0].find("\"classical\""), std::string::npos);
    EXPECT_NE(outputs[0].find("\"survival\""), std::string::npos);
    EXPECT_GT(outputs[0].size(), 100000u);
    EXPECT_TRUE(outputs[0] == outputs[1]);
}
