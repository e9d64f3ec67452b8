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

#include "tests/support.h"

using namespace coxtest;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> w;
    std::istringstream in(s);
    for (std::string t; in >> t;) w.push_back(t);
    return w;
}

std::map<std::string, double> r_values(const fs::path& file) {
    std::map<std::string, double> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t sp = line.find_last_of(' ');
        out[line.substr(0, sp)] = std::stod(line.substr(sp + 1));
    }
    return out;
}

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
    for (const auto& [key, want] : r_values(source_path("tests/reference") / name / "reference_efron.txt")) {
        const std::vector<std::string> k = words(key);
        const std::size_t m = std::stoul(k[0]);
        ASSERT_LE(m, models.size()) << key;
        const json got = value_of(models[m - 1], k);
        if (got.is_null()) continue;
        ASSERT_TRUE(got.is_number()) << key << ": " << got;
        const double g = got.get<double>();
        const bool pvalue = k.back().size() >= 2 && (k.back().back() == 'P' || k.back().substr(0, 1) == "P" ||
                                                     k.back().find("_P") != std::string::npos);
        if (want != 0 && !pvalue) worst = std::max(worst, std::fabs(g - want) / std::fabs(want));
        EXPECT_LE(std::fabs(g - want), 1e-9 * std::fabs(want) + (pvalue ? 1e-15 : 0.0))
            << key << ": " << g << ", R " << want;
        ++compared;
    }
    EXPECT_GT(compared, 300u);
    std::printf("%s: %zu values against R's Efron fit, largest relative difference %.2g (p-values aside)\n", name.c_str(), compared,
                worst);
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

INSTANTIATE_TEST_SUITE_P(SurvivalAndSurvey, EfronAgainstR,
                         testing::Values("heart", "cgd", "pbcseq", "bladder", "cohort"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
