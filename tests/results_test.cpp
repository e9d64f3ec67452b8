// The results file (--results=FILE.json or FILE.csv): its numbers against the
// print file of the same run and against R, its undefined values, the CSV
// quoting, and its exclusive creation.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "report/results.h"
#include "tests/support.h"

using namespace coxtest;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// What the print file shows of one model's results.
struct Printed {
    std::map<std::string, double> v;  // "m2ll_null", "lr", "lr_df", "lr_p", "wc", "wc_p", ...
    std::vector<std::vector<std::string>> rows;  // coefficient rows: name and 7 numbers
    std::vector<std::vector<double>> tests;      // per subset test: wc, wc_p, wr, wr_p, f, f_p
};

// The results pages of every model: from the line that tells the outcome to
// the next parameter echo; the design counts from the summary before it.
std::vector<Printed> printed_models(const std::string& print) {
    std::vector<Printed> out;
    std::map<std::string, double> design;
    bool in_results = false, in_rows = false;
    for (const std::string& l : lines_of(print)) {
        const std::vector<std::string> w = words(l);
        auto after_eq = [&](std::size_t k = 0) {  // the k-th number after the first "="
            return std::stod(words(l.substr(l.find('=') + 1))[k]);
        };
        if (l.find("PARAMETERS:") != std::string::npos) in_results = false;
        if (starts(l, "    # STRATA WITH SUBJECTS")) design["strata"] = after_eq();
        if (starts(l, "    # PSUS WITH SUBJECTS")) design["psus"] = after_eq();
        if (starts(l, "    # SUBJECTS IN SUBPOPULATION")) design["subjects"] = after_eq();
        if (starts(l, "    # EVENTS IN SUBPOPULATON")) design["events"] = after_eq();
        if (starts(l, "    # RECORDS IN DATA FILE")) design["records"] = after_eq();
        if (starts(l, "    SUM OF WEIGHTS")) design["sum_of_weights"] = after_eq();
        if (starts(l, "    D.F. FOR ROBUST")) design["design_df"] = after_eq();
        if (starts(l, "    CONVERGED AFTER") || starts(l, "    *** NOT CONVERGED") ||
            l.find("INFORMATION MATRIX IS SINGULAR") != std::string::npos) {
            if (!in_results || l.find("SINGULAR") == std::string::npos) {
                out.emplace_back();
                out.back().v = design;
            }
            in_results = true;
            continue;
        }
        if (!in_results) continue;
        Printed& p = out.back();
        auto stat = [&](const char* a, const char* b) {  // value, D.F., P-VALUE
            p.v[a] = after_eq(0);
            p.v[b] = std::stod(w.back());
        };
        if (starts(l, "    -2 * LOG PARTIAL LIKELIHOOD FOR NULL")) p.v["m2ll_null"] = after_eq();
        else if (starts(l, "    -2 * LOG PARTIAL LIKELIHOOD FOR FITTED")) p.v["m2ll_fitted"] = after_eq();
        else if (starts(l, "    -2 * LOG PARTIAL LIKELIHOOD RATIO")) stat("lr", "lr_p");
        else if (starts(l, " TEST ") && w.size() == 2) p.tests.emplace_back();
        else if (starts(l, "    CLASSICAL WALD CHI-SQUARE =") || starts(l, "    ROBUST WALD CHI-SQUARE    =") ||
                 starts(l, "    ROBUST ADJUSTED WALD F    =")) {
            p.tests.back().push_back(after_eq());
            p.tests.back().push_back(std::stod(w.back()));
        } else if (starts(l, "    CLASSICAL WALD CHI-SQUARE  ")) stat("wc", "wc_p");
        else if (starts(l, "    ROBUST WALD CHI-SQUARE  ")) stat("wr", "wr_p");
        else if (starts(l, "    ROBUST ADJUSTED WALD F  ")) stat("f", "f_p");
        else if (starts(l, " COVARIATE  ")) {
            in_rows = true;
        } else if (in_rows && !l.empty() && l[0] == ' ') {
            p.rows.push_back(w);
        } else if (in_rows && (!p.rows.empty() || !l.empty())) {
            in_rows = false;
        }
    }
    return out;
}

// A printed number x against the full value v: within half a unit of the
// last printed digit (F: decimals; E: significant digits).
void near_printed(double v, const std::string& printed, const std::string& what) {
    const double x = std::stod(printed);
    const std::size_t e = printed.find('E'), dot = printed.find('.');
    double half;
    if (e == std::string::npos) {
        half = 0.5 * std::pow(10.0, -double(printed.size() - dot - 1));
    } else {
        half = 0.5 * std::pow(10.0, -double(e - dot - 1)) * std::pow(10.0, std::stod(printed.substr(e + 1)));
    }
    EXPECT_LE(std::fabs(v - x), half * (1 + 1e-9) + 1e-300) << what << ": " << v << " printed " << printed;
}
void near_printed(const json& v, double printed_value, int decimals, const std::string& what) {
    ASSERT_TRUE(v.is_number()) << what << ": " << v;
    EXPECT_LE(std::fabs(v.get<double>() - printed_value), 0.5 * std::pow(10.0, -decimals) * (1 + 1e-9)) << what;
}
void near_p(const json& v, double printed, const std::string& what) {  // E11.3: 4 significant digits
    ASSERT_TRUE(v.is_number()) << what << ": " << v;
    EXPECT_LE(std::fabs(v.get<double>() - printed), 0.5e-3 * std::fabs(printed) * 1.0001 + 1e-300) << what;
}

// A run of the case in src with --results=r.json: the document, and every
// other file the run leaves (with the screen as "screen"), clocks masked.
json run_json(const fs::path& src, const std::string& par, std::map<std::string, std::string>& outputs) {
    TempDir d;
    std::vector<std::string> inputs;
    for (const auto& e : fs::directory_iterator(src))
        if (e.is_regular_file() && e.path().filename() != "make.R") {
            fs::copy_file(e.path(), d / e.path().filename().string());
            inputs.push_back(e.path().filename().string());
        }
    ProgramRun r = run_program(d, {"--results=r.json", par});
    EXPECT_EQ(r.status, 0) << r.err;
    outputs["screen"] = mask_clock(r.out);
    for (const auto& e : fs::directory_iterator(d.path)) {
        const std::string name = e.path().filename().string();
        if (name != "r.json" && std::find(inputs.begin(), inputs.end(), name) == inputs.end())
            outputs[name] = mask_clock(read_file(e.path()));
    }
    return json::parse(read_file(d / "r.json"));
}
json run_json(const fs::path& src, const std::string& par, const std::string& print_name, std::string& print) {
    std::map<std::string, std::string> outputs;
    json doc = run_json(src, par, outputs);
    print = outputs[print_name];
    return doc;
}

// RFC 4180 records: fields split at commas outside quotes, "" a quote.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
    std::vector<std::vector<std::string>> rows(1);
    std::string f;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') f += '"', ++i;
            else if (c == '"') quoted = false;
            else f += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().push_back(f), f.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            rows.back().push_back(f), f.clear();
            rows.emplace_back();
            ++i;
        } else {
            f += c;
        }
    }
    if (rows.back().empty()) rows.pop_back();
    return rows;
}

}  // namespace

// Every number of the survey case's results file against the print file of
// the same run (which stays the expected one, byte for byte).
TEST(ResultsFile, AgreesWithThePrintFile) {
    std::map<std::string, std::string> outputs;
    const json doc = run_json(source_path("tests/e2e/survey"), "run.par", outputs);
    // the standard outputs are those of a run without the option
    const fs::path expected = source_path("tests/e2e/survey/expected");
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(expected)) {
        const std::string name = e.path().filename().string();
        if (name == "status") continue;
        ++n;
        EXPECT_TRUE(outputs[name] == read_file(e.path())) << name;
    }
    EXPECT_EQ(outputs.size(), n);
    const std::string print = outputs["survey.out"];
    EXPECT_EQ(doc["program"], "coxsurvey");
    EXPECT_EQ(doc["format"], 1);
    EXPECT_EQ(doc["parameter_file"], "run.par");
    EXPECT_EQ(doc["data_file"], "survey.dat");
    const std::vector<Printed> pm = printed_models(print);
    ASSERT_EQ(doc["models"].size(), pm.size());
    for (std::size_t k = 0; k < pm.size(); ++k) {
        const json& m = doc["models"][k];
        const Printed& p = pm[k];
        const std::string at = "model " + std::to_string(k + 1);
        EXPECT_EQ(m["model"], k + 1);
        EXPECT_EQ(m["status"], "converged") << at;
        near_printed(m["minus2_log_likelihood_null"], p.v.at("m2ll_null"), 8, at);
        near_printed(m["minus2_log_likelihood_fitted"], p.v.at("m2ll_fitted"), 8, at);
        near_printed(m["lr_test"]["chi_square"], p.v.at("lr"), 8, at + " LR");
        near_p(m["lr_test"]["p_value"], p.v.at("lr_p"), at + " LR p");
        near_printed(m["wald_classical"]["chi_square"], p.v.at("wc"), 8, at + " Wald");
        near_p(m["wald_classical"]["p_value"], p.v.at("wc_p"), at + " Wald p");
        near_printed(m["wald_robust"]["chi_square"], p.v.at("wr"), 8, at + " robust Wald");
        near_p(m["wald_robust"]["p_value"], p.v.at("wr_p"), at + " robust Wald p");
        near_printed(m["wald_robust_f"]["f"], p.v.at("f"), 8, at + " F");
        near_p(m["wald_robust_f"]["p_value"], p.v.at("f_p"), at + " F p");
        const json& d = m["design"];
        for (const char* key : {"strata", "psus", "subjects", "events", "records", "design_df"})
            EXPECT_EQ(d[key].get<double>(), p.v.at(key)) << at << " " << key;
        EXPECT_LE(std::fabs(d["sum_of_weights"].get<double>() - p.v.at("sum_of_weights")),
                  5e-7 * p.v.at("sum_of_weights"));
        ASSERT_EQ(m["covariates"].size(), p.rows.size()) << at;
        for (std::size_t i = 0; i < p.rows.size(); ++i) {
            const json& c = m["covariates"][i];
            const std::vector<std::string>& row = p.rows[i];
            ASSERT_EQ(row.size(), 8u);
            EXPECT_EQ(c["name"], row[0]);
            const char* keys[] = {"estimate", "se_classical", "se_robust", "z", "t", "p_z", "p_t"};
            for (int j = 0; j < 7; ++j) near_printed(c[keys[j]].get<double>(), row[j + 1], at + " " + row[0] + " " + keys[j]);
            const double b = c["estimate"], sc = c["se_classical"], sr = c["se_robust"];
            EXPECT_DOUBLE_EQ(c["hazard_ratio"].get<double>(), std::exp(b));
            EXPECT_DOUBLE_EQ(c["hr_ci_classical"][0].get<double>(), std::exp(b - 1.959963984540054 * sc));
            EXPECT_DOUBLE_EQ(c["hr_ci_classical"][1].get<double>(), std::exp(b + 1.959963984540054 * sc));
            EXPECT_LT(c["hr_ci_robust"][0].get<double>(), std::exp(b - 1.959963984540054 * sr));  // t is wider
        }
        ASSERT_EQ(m["subset_tests"].size(), p.tests.size()) << at;
        for (std::size_t t = 0; t < p.tests.size(); ++t) {
            const json& st = m["subset_tests"][t];
            EXPECT_EQ(st["test"], t + 1);
            near_printed(st["wald_classical"]["chi_square"], p.tests[t][0], 8, at + " test");
            near_p(st["wald_classical"]["p_value"], p.tests[t][1], at + " test p");
            near_printed(st["wald_robust"]["chi_square"], p.tests[t][2], 8, at + " test");
            near_p(st["wald_robust"]["p_value"], p.tests[t][3], at + " test p");
            near_printed(st["wald_robust_f"]["f"], p.tests[t][4], 8, at + " test F");
            near_p(st["wald_robust_f"]["p_value"], p.tests[t][5], at + " test F p");
        }
    }
    ASSERT_GE(doc["models"].size(), 1u);
    EXPECT_EQ(doc["models"][0]["subset_tests"][0]["covariates"].size(), 12u);
}

// The hazard ratios and intervals of the cgd case's first model against R:
// coxph (classical, normal quantile) and svycoxph (robust, t with the design's
// 11 degrees of freedom), stored by tests/reference/results/make.R.
TEST(ResultsFile, HazardRatiosAgreeWithR) {
    std::string print;
    const json doc = run_json(source_path("tests/reference/cgd"), "cgd.par", "cgd.prt", print);
    const json& m = doc["models"][0];
    EXPECT_EQ(m["design"]["design_df"], 11);
    std::ifstream in(source_path("tests/reference/results/hazard_ratios.txt"));
    std::size_t i = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        std::string name;
        double want[5];
        s >> name >> want[0] >> want[1] >> want[2] >> want[3] >> want[4];
        ASSERT_LT(i, m["covariates"].size());
        const json& c = m["covariates"][i++];
        EXPECT_EQ(c["name"], name);
        const double got[5] = {c["hazard_ratio"], c["hr_ci_classical"][0], c["hr_ci_classical"][1],
                               c["hr_ci_robust"][0], c["hr_ci_robust"][1]};
        for (int k = 0; k < 5; ++k) EXPECT_NEAR(got[k], want[k], 1e-8 * want[k]) << name << " " << k;
    }
    EXPECT_EQ(i, 5u);
}

// What cannot be computed is null, never a number: a singular information, a
// fit that stopped, a stratum with one PSU, a design without degrees of
// freedom (the robust interval then takes the normal quantile).
TEST(ResultsFile, UndefinedValuesAreNull) {
    std::string print;
    const json doc = run_json(source_path("tests/e2e/trouble"), "run.par", "trouble.out", print);
    ASSERT_EQ(doc["models"].size(), 4u);
    const json& sing = doc["models"][0];
    EXPECT_EQ(sing["status"], "singular information");
    EXPECT_EQ(sing["converged"], false);
    EXPECT_TRUE(sing["wald_classical"].is_null());
    EXPECT_TRUE(sing["wald_robust"].is_null());
    EXPECT_TRUE(sing["wald_robust_f"].is_null());
    EXPECT_TRUE(sing["subset_tests"].empty());
    for (const json& c : sing["covariates"]) {
        EXPECT_TRUE(c["se_robust"].is_null());
        EXPECT_TRUE(c["t"].is_null() && c["p_t"].is_null());
        EXPECT_EQ(c["hr_ci_robust"], json::array({nullptr, nullptr}));
    }
    EXPECT_EQ(sing["covariates"][0]["hr_ci_classical"], json::array({nullptr, nullptr}));  // SE 0
    EXPECT_TRUE(sing["covariates"][0]["z"].is_null());

    const json& stopped = doc["models"][1];
    EXPECT_EQ(stopped["status"], "not converged");
    EXPECT_EQ(stopped["iterations"], 2);
    EXPECT_TRUE(stopped["wald_classical"].is_object());

    EXPECT_TRUE(sing["covariance_classical"].is_null());
    EXPECT_TRUE(sing["cumulative_hazard"].is_null());

    EXPECT_EQ(doc["models"][2]["design"]["design_error"], true);
    // a design error leaves the robust covariance at 0: not computed
    EXPECT_EQ(doc["models"][2]["covariance_classical"].size(), 2u);
    EXPECT_TRUE(doc["models"][2]["covariance_robust"].is_null());
    EXPECT_FALSE(doc["models"][2]["cumulative_hazard"].empty());
    EXPECT_EQ(doc["models"][3]["design"]["design_error"], false);

    // a stratum with one PSU leaves the robust covariance at 0, which the
    // Wald test cannot invert: no robust test and no F, for the model as for
    // its subset test
    const json& design = doc["models"][2];
    EXPECT_TRUE(design["wald_robust"].is_null());
    EXPECT_TRUE(design["wald_robust_f"].is_null());
    ASSERT_EQ(design["subset_tests"].size(), 1u);
    EXPECT_TRUE(design["subset_tests"][0]["wald_classical"].is_object());
    EXPECT_TRUE(design["subset_tests"][0]["wald_robust"].is_null());
    EXPECT_TRUE(design["subset_tests"][0]["wald_robust_f"].is_null());

    const json& nodf = doc["models"][3];
    EXPECT_EQ(nodf["design"]["design_df"], 0);
    EXPECT_TRUE(nodf["wald_robust_f"]["f"].is_null());
    EXPECT_TRUE(nodf["wald_robust_f"]["p_value"].is_null());
    ASSERT_EQ(nodf["warnings"].size(), 1u);
    EXPECT_NE(nodf["warnings"][0].get<std::string>().find("no robust F test"), std::string::npos);
    for (const json& c : nodf["covariates"]) {
        EXPECT_TRUE(c["p_t"].is_null());
        const double b = c["estimate"], sr = c["se_robust"];
        EXPECT_DOUBLE_EQ(c["hr_ci_robust"][1].get<double>(), std::exp(b + 1.959963984540054 * sr));
    }
}

// The subset test of a model with a stratum of one PSU in CSV: its robust
// test and F are NA, as the model's are.
TEST(ResultsFile, UncomputedSubsetTestIsNaInCsv) {
    TempDir d;
    for (const char* name : {"run.par", "trouble.dat"})
        fs::copy_file(source_path(std::string("tests/e2e/trouble/") + name), d / name);
    ASSERT_EQ(run_program(d, {"--results=r.csv", "run.par"}).status, 0);
    const auto rows = parse_csv(read_file(d / "r.csv"));
    std::map<std::string, std::size_t> col;
    for (std::size_t i = 0; i < rows[0].size(); ++i) col[rows[0][i]] = i;
    std::size_t found = 0;
    for (const auto& r : rows) {
        if (r[col.at("model")] != "3" || r[col.at("row")] != "test") continue;
        ++found;
        EXPECT_EQ(r[col.at("test")], "1");
        EXPECT_NE(r[col.at("test_classical_chi_square")], "NA");
        for (const char* name : {"test_robust_chi_square", "test_robust_df", "test_robust_p_value", "test_robust_f",
                                 "test_robust_f_df1", "test_robust_f_df2", "test_robust_f_p_value",
                                 "wald_robust_f", "wald_robust_f_df1", "wald_robust_f_df2", "wald_robust_f_p_value"})
            EXPECT_EQ(r[col.at(name)], "NA") << name;
    }
    EXPECT_EQ(found, 1u);
}

// The CSV form holds the JSON form's values (the same doubles), one row per
// model and covariate and per subset test, with texts quoted as RFC 4180 says.
TEST(ResultsFile, CsvHoldsTheJsonValues) {
    const std::string par =
        "'d.dat'\n'p.out'\n''\n''\n20 20 4 2\n"
        "'SAYS \"HI\", TWICE'\n2 0 0\n0 0\n0 0 0\n0 20 1.0E-8\n0 1 2\n0 0 0 0\n0 0\n3 'X, A'\n4 'Y'\n1\n2 1 2\n";
    const std::string dat = "1 1 0 1\n2 0 1 0\n3 1 1 1\n4 1 0 0\n5 0 1 1\n6 1 0 1\n7 1 1 0\n8 0 0 1\n";
    TempDir a, b;
    for (const TempDir* d : {&a, &b}) {
        write_file(*d / "run.par", par);
        write_file(*d / "d.dat", dat);
    }
    ASSERT_EQ(run_program(a, {"--results=r.JSON", "run.par"}).status, 0);
    ASSERT_EQ(run_program(b, {"--results=r.csv", "run.par"}).status, 0);
    const json doc = json::parse(read_file(a / "r.JSON"));
    const std::string text = read_file(b / "r.csv");
    EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);  // CR LF
    const auto rows = parse_csv(text);
    ASSERT_EQ(rows.size(), 4u);  // the header, two covariates, one test
    std::map<std::string, std::size_t> col;
    for (std::size_t i = 0; i < rows[0].size(); ++i) col[rows[0][i]] = i;
    for (const auto& r : rows) ASSERT_EQ(r.size(), rows[0].size());
    const json& m = doc["models"][0];
    auto num = [&](std::size_t r, const char* name) { return std::stod(rows[r].at(col.at(name))); };
    for (std::size_t r = 1; r <= 2; ++r) {
        const json& c = m["covariates"][r - 1];
        EXPECT_EQ(rows[r][col["row"]], "covariate");
        EXPECT_EQ(rows[r][col["title"]], "SAYS \"HI\", TWICE");
        EXPECT_EQ(rows[r][col["covariate"]], c["name"].get<std::string>());
        EXPECT_EQ(num(r, "estimate"), c["estimate"].get<double>());
        EXPECT_EQ(num(r, "se_robust"), c["se_robust"].get<double>());
        EXPECT_EQ(num(r, "hr_lower_robust"), c["hr_ci_robust"][0].get<double>());
        EXPECT_EQ(num(r, "hr_upper_classical"), c["hr_ci_classical"][1].get<double>());
        EXPECT_EQ(num(r, "m2ll_fitted"), m["minus2_log_likelihood_fitted"].get<double>());
        EXPECT_EQ(num(r, "wald_robust_p_value"), m["wald_robust"]["p_value"].get<double>());
        EXPECT_EQ(rows[r][col["test"]], "NA");
    }
    EXPECT_EQ(rows[1][col["covariate"]], "X, A");
    EXPECT_EQ(rows[3][col["row"]], "test");
    EXPECT_EQ(rows[3][col["test_covariates"]], "X, A Y");
    EXPECT_EQ(rows[3][col["covariate"]], "NA");
    EXPECT_EQ(num(3, "test_robust_chi_square"), m["subset_tests"][0]["wald_robust"]["chi_square"].get<double>());
    EXPECT_EQ(m["title"], "SAYS \"HI\", TWICE");
}

// Created like every output: never over an existing file; the run stops
// before the workspace with the reason on standard error.
TEST(ResultsFile, NeverOverAnExistingFile) {
    TempDir d;
    write_file(d / "run.par", "'d.dat'\n'p.out'\n''\n''\n10 10 3 1\n");
    write_file(d / "d.dat", "");
    write_file(d / "r.json", "keep");
    ProgramRun r = run_program(d, {"--results=r.json", "run.par"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(d / "r.json"), "keep");
    EXPECT_EQ(r.err,
              "coxsurvey: error: unable to create the results file 'r.json' (it exists already, or the directory "
              "cannot be written)\r\n Program Stopped.\r\n");
    TempDir e;  // a run without models writes an empty list
    write_file(e / "run.par", "'d.dat'\n'p.out'\n''\n''\n10 10 3 1\n");
    write_file(e / "d.dat", "");
    ASSERT_EQ(run_program(e, {"--results=s.json", "run.par"}).status, 0);
    EXPECT_EQ(json::parse(read_file(e / "s.json"))["models"], json::array());
}

// After an error stop the file still holds every model reported before it.
TEST(ResultsFile, ModelsBeforeAnErrorStop) {
    TempDir d;
    for (const char* name : {"run.par", "parmerr.dat"})
        fs::copy_file(source_path(std::string("tests/e2e/parmerr/") + name), d / name);
    ProgramRun r = run_program(d, {"--results=r.json", "run.par"});
    EXPECT_EQ(r.status, 1);
    const json doc = json::parse(read_file(d / "r.json"));
    ASSERT_EQ(doc["models"].size(), 2u);
    EXPECT_EQ(doc["models"][1]["model"], 2);
}

namespace {

// The fields of a hazard row, as reference.txt and the hazard file order them.
const char* const kHazardKeys[] = {"block",  "time",   "null_hazard",      "baseline_hazard",
                                   "at_risk", "events", "weighted_at_risk", "weighted_events"};

}  // namespace

// The covariances and the cumulative hazard rows of every case under
// tests/reference/ against R: coxph's inverse information, svycoxph's design-
// based covariance, the weighted Nelson-Aalen of survfit and the Breslow
// baseline at covariates 0 (survfit of the fit, checked against basehaz), all
// stored at 17 digits (tools/validate/make_reference.R), wherever the case's
// print, estimates or hazard file shows them; and the rows against the hazard
// file's records, to their 8 digits. The print and hazard files give 6 or 8
// digits; the results file agrees with R at full precision.
class ResultsAgainstR : public testing::TestWithParam<const char*> {};

TEST_P(ResultsAgainstR, CovariancesAndHazards) {
    const std::string name = GetParam();
    std::map<std::string, std::string> outputs;
    const json doc = run_json(source_path("tests/reference") / name, name + ".par", outputs);
    const json& models = doc["models"];
    const std::vector<std::string> fields = {"BLOCK", "TIME", "H0", "H", "NATRSK", "NEVT", "WATRSK", "WEVT"};
    std::size_t compared = 0;
    double worst = 0;
    for (const auto& [key, want] : r_reference(source_path("tests/reference") / name / "reference.txt")) {
        std::vector<std::string> k = words(key);  // model, file, quantity and its indices
        const bool page = k[1] == "P" && k[2] == "HAZ";
        if (page) k.erase(k.begin() + 1);  // the print page's rows hold the hazard file's values
        const bool matrix = k[2] == "COVB" || k[2] == "RCOVB", hazard = page || k[1] == "H";
        if (!matrix && !hazard) continue;
        const std::size_t m = std::stoul(k[0]);
        ASSERT_LE(m, models.size()) << key;
        const json& mj = models[m - 1];
        if (hazard && k[2] == "ROWS") {
            ASSERT_TRUE(mj["cumulative_hazard"].is_array()) << key;
            EXPECT_EQ(double(mj["cumulative_hazard"].size()), want) << key;
            continue;
        }
        const std::size_t i = std::stoul(k[matrix ? 3 : 2]);
        json got;
        if (matrix) {
            got = mj[k[2] == "COVB" ? "covariance_classical" : "covariance_robust"][i - 1][std::stoul(k[4]) - 1];
        } else {
            const auto f = std::size_t(std::find(fields.begin(), fields.end(), k[3]) - fields.begin());
            ASSERT_LT(f, fields.size()) << key;
            got = mj["cumulative_hazard"][i - 1][kHazardKeys[f]];
        }
        ASSERT_TRUE(got.is_number()) << key << ": " << got;
        const double g = got.get<double>();
        if (want != 0) worst = std::max(worst, std::fabs(g - want) / std::fabs(want));
        EXPECT_LE(std::fabs(g - want), 1e-10 * std::fabs(want)) << key << ": " << g << ", R " << want;
        ++compared;
    }
    EXPECT_GT(compared, 1000u);
    std::printf("%s: %zu values against R, largest relative difference %.2g\n", name.c_str(), compared, worst);

    // the hazard file's records: model, then the row's fields in E15.8 or I8
    std::map<std::size_t, std::size_t> rows;
    for (const std::string& line : lines_of(outputs[name + ".haz"])) {
        const std::vector<std::string> v = words(line);
        ASSERT_EQ(v.size(), 9u) << line;
        const std::size_t m = std::stoul(v[0]), r = rows[m]++;
        const json& row = models[m - 1]["cumulative_hazard"][r];
        for (std::size_t f = 0; f < 8; ++f) {
            if (row[kHazardKeys[f]].is_number_integer()) {
                EXPECT_EQ(row[kHazardKeys[f]].get<int64_t>(), std::stoll(v[f + 1])) << line;
            } else {
                near_printed(row[kHazardKeys[f]].get<double>(), v[f + 1], line + " " + kHazardKeys[f]);
            }
        }
    }
    EXPECT_FALSE(rows.empty());
    for (const auto& [m, n] : rows) EXPECT_EQ(models[m - 1]["cumulative_hazard"].size(), n) << "model " << m;
}

INSTANTIATE_TEST_SUITE_P(SurvivalAndSurvey, ResultsAgainstR,
                         testing::Values("heart", "cgd", "pbcseq", "bladder", "cohort"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

namespace {

// A survey cohort in three blocks: 2 strata of 3 PSUs, unequal weights
// constant within a subject, 1 or 2 records a subject (the second covariate
// changes at the split), times to 0.5 so that events tie.
struct CohortRecord {
    int32_t id, stratum, psu;
    double w;
    int32_t block;
    double start, stop;
    int32_t event;
    double x1, x2;
};
std::vector<CohortRecord> small_cohort() {
    std::vector<CohortRecord> out;
    uint32_t s = 12345;
    auto next = [&s] {  // a fixed linear congruential sequence in [0, 1)
        s = s * 1664525u + 1013904223u;
        return double(s >> 8) / double(1u << 24);
    };
    int32_t id = 0;
    for (int32_t h = 1; h <= 2; ++h)
        for (int32_t g = 1; g <= 3; ++g)
            for (int32_t k = 0; k < 15; ++k) {
                ++id;
                const double w = 0.5 + std::floor(next() * 8) / 4, x1 = std::floor(next() * 5) - 2;
                const int32_t block = 1 + id % 3;
                const double start = std::floor(next() * 4) / 2, stop = start + 0.5 + std::floor(next() * 12) / 2;
                const int32_t event = next() < 0.35 + 0.1 * x1 ? 1 : 0;
                const double x2 = next() < 0.5 ? 0.0 : 1.0;
                if (next() < 0.5 && stop - start >= 1.5) {  // x2 changes at the split
                    const double split = start + 1.0;
                    out.push_back({id, h, 3 * (h - 1) + g, w, block, start, split, 0, x1, x2});
                    out.push_back({id, h, 3 * (h - 1) + g, w, block, split, stop, event, x1, 1.0 - x2});
                } else {
                    out.push_back({id, h, 3 * (h - 1) + g, w, block, start, stop, event, x1, x2});
                }
            }
    return out;
}

// The classical covariance by its definition: the inverse of the Breslow
// information at b, summed directly over each event's risk set (records of
// its block with start < t <= stop), with the weights scaled to sum to the
// number of subjects.
std::array<double, 4> classical_by_definition(const std::vector<CohortRecord>& recs, double b1, double b2) {
    double sumw = 0;
    std::map<int32_t, double> subjects;
    for (const CohortRecord& r : recs) subjects[r.id] = r.w;
    for (const auto& [id, w] : subjects) sumw += w;
    const double scale = double(subjects.size()) / sumw;
    double i11 = 0, i12 = 0, i22 = 0;
    for (const CohortRecord& e : recs) {
        if (e.event == 0) continue;
        double s0 = 0, s1a = 0, s1b = 0, s2aa = 0, s2ab = 0, s2bb = 0;
        for (const CohortRecord& r : recs) {
            if (r.block != e.block || !(r.start < e.stop && e.stop <= r.stop)) continue;
            const double v = r.w * scale * std::exp(b1 * r.x1 + b2 * r.x2);
            s0 += v;
            s1a += v * r.x1;
            s1b += v * r.x2;
            s2aa += v * r.x1 * r.x1;
            s2ab += v * r.x1 * r.x2;
            s2bb += v * r.x2 * r.x2;
        }
        const double w = e.w * scale, ma = s1a / s0, mb = s1b / s0;
        i11 += w * (s2aa / s0 - ma * ma);
        i12 += w * (s2ab / s0 - ma * mb);
        i22 += w * (s2bb / s0 - mb * mb);
    }
    const double det = i11 * i22 - i12 * i12;
    return {i22 / det, -i12 / det, -i12 / det, i11 / det};
}

// The print file's listing of a matrix under its title (one band): row i's values.
std::vector<std::vector<std::string>> listed_matrix(const std::string& print, const std::string& title) {
    std::vector<std::vector<std::string>> rows;
    bool in = false;
    for (const std::string& l : lines_of(print)) {
        if (l == " " + title) {
            in = true;
            continue;
        }
        if (!in) continue;
        const std::vector<std::string> w = words(l);
        if ((w.empty() || l[0] == '1') && !rows.empty()) break;  // the listing ends at an empty line or a page
        if (w.size() >= 2 && w[1].find("E") != std::string::npos && w[1].find('.') != std::string::npos)
            rows.emplace_back(w.begin() + 1, w.end());
    }
    return rows;
}

}  // namespace

// The covariances and hazard rows of every model, whatever IPRNTH and IOUTH
// say: the same model with and without the print page and the hazard file
// gives the same rows; they agree with the definitions and with the hazard
// file and the print page; a model without covariates has empty matrices and
// a baseline equal to its null hazard; a singular information gives null for
// the three. The print, estimates and hazard files keep every byte, and the
// results file is the same on 1 thread and on 7.
TEST(ResultsFile, CovariancesAndHazardsOfEveryModel) {
    const std::vector<CohortRecord> recs = small_cohort();
    std::string dat;
    for (const CohortRecord& r : recs) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "%d %d %d %.2f %d %.1f %.1f %d %.0f %.0f 0\n", r.id, r.stratum, r.psu, r.w,
                      r.block, r.start, r.stop, r.event, r.x1, r.x2);
        dat += buf;
    }
    auto block = [](const char* title, int nbeta, const char* flags, const char* covariates) {
        return std::string("'") + title + "'\n" + std::to_string(nbeta) + " -9 0\n" + flags +
               "\n0 20 1.0E-10\n6 7 8\n1 2 3 4\n5 0\n" + covariates + "0\n";
    };
    const std::string par =
        "'c.dat'\n'c.out'\n'c.est'\n'c.haz'\n200 200 11 2\n" +
        block("NO PAGE, NO FILE", 2, "0 0\n0 0 0", "9 'X1'\n10 'X2'\n") +
        block("THE SAME WITH PAGE, FILE AND MATRICES", 2, "1 0\n1 1 1", "9 'X1'\n10 'X2'\n") +
        block("NO COVARIATES", 0, "0 0\n0 0 0", "") +
        block("SINGULAR", 2, "1 0\n1 1 1", "9 'X1'\n11 'ZERO'\n");
    TempDir with, without, one_thread;
    for (const TempDir* d : {&with, &without, &one_thread}) {
        write_file(*d / "c.dat", dat);
        write_file(*d / "run.par", par);
    }
    ProgramRun a = run_program(with, {"--threads=7", "--results=r.json", "run.par"}),
               b = run_program(without, {"run.par"}),
               c = run_program(one_thread, {"--threads=1", "--results=r.json", "run.par"});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_TRUE(read_file(with / "r.json") == read_file(one_thread / "r.json"));
    for (const char* f : {"c.out", "c.est", "c.haz"})
        EXPECT_TRUE(mask_clock(read_file(with / f)) == mask_clock(read_file(without / f))) << f;
    EXPECT_EQ(mask_clock(a.out), mask_clock(b.out));
    const json doc = json::parse(read_file(with / "r.json"));
    const json& models = doc["models"];
    ASSERT_EQ(models.size(), 4u);
    const json &plain = models[0], &full = models[1], &none = models[2], &sing = models[3];

    // the flags change no number
    EXPECT_EQ(plain["covariance_classical"], full["covariance_classical"]);
    EXPECT_EQ(plain["covariance_robust"], full["covariance_robust"]);
    EXPECT_EQ(plain["cumulative_hazard"], full["cumulative_hazard"]);

    // the classical covariance by its definition at the fitted coefficients
    const double b1 = full["covariates"][0]["estimate"], b2 = full["covariates"][1]["estimate"];
    const std::array<double, 4> want = classical_by_definition(recs, b1, b2);
    const json& cc = full["covariance_classical"];
    ASSERT_EQ(cc.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(cc[i].size(), 2u);
        for (std::size_t j = 0; j < 2; ++j)
            EXPECT_NEAR(cc[i][j].get<double>(), want[2 * i + j], 1e-11 * std::fabs(want[0] + want[3])) << i << j;
    }
    // and the print file's listings (6 digits), the standard errors of the table
    const std::string print = read_file(with / "c.out");
    const json& rc = full["covariance_robust"];
    for (const auto& [title, m] : {std::pair{"CLASSICAL COVARIANCE MATRIX:", cc}, {"ROBUST COVARIANCE MATRIX:", rc}}) {
        const auto listed = listed_matrix(print, title);
        ASSERT_EQ(listed.size(), 2u) << title;
        for (std::size_t i = 0; i < 2; ++i) {
            ASSERT_EQ(listed[i].size(), 2u) << title;
            for (std::size_t j = 0; j < 2; ++j) near_printed(m[i][j].get<double>(), listed[i][j], title);
        }
    }
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(full["covariates"][i]["se_classical"].get<double>(), std::sqrt(cc[i][i].get<double>()));
        EXPECT_EQ(full["covariates"][i]["se_robust"].get<double>(), std::sqrt(rc[i][i].get<double>()));
    }

    // the hazard rows: the hazard file's records (model 2 alone asked for them)
    const json& rows = full["cumulative_hazard"];
    const std::vector<std::string> records = lines_of(read_file(with / "c.haz"));
    ASSERT_EQ(records.size(), rows.size());
    std::set<int64_t> blocks;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::vector<std::string> v = words(records[r]);
        ASSERT_EQ(v.size(), 9u);
        EXPECT_EQ(v[0], "2");
        ASSERT_EQ(rows[r].size(), 8u);
        for (std::size_t f = 0; f < 8; ++f) {
            const json& x = rows[r][kHazardKeys[f]];
            if (f == 0 || f == 4 || f == 5) {
                EXPECT_EQ(x.get<int64_t>(), std::stoll(v[f + 1])) << records[r];
            } else {
                near_printed(x.get<double>(), v[f + 1], records[r] + " " + kHazardKeys[f]);
            }
        }
        blocks.insert(rows[r]["block"].get<int64_t>());
    }
    EXPECT_EQ(blocks, (std::set<int64_t>{1, 2, 3}));

    // no covariates: two 0 x 0 matrices, the baseline is the null hazard, in
    // the same blocks at the same times
    EXPECT_EQ(none["covariance_classical"], json::array());
    EXPECT_EQ(none["covariance_robust"], json::array());
    const json& nrows = none["cumulative_hazard"];
    ASSERT_EQ(nrows.size(), rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        EXPECT_EQ(nrows[r]["null_hazard"], nrows[r]["baseline_hazard"]);
        for (const char* k : {"block", "time", "null_hazard", "at_risk", "events", "weighted_at_risk"})
            EXPECT_EQ(nrows[r][k], rows[r][k]) << r << " " << k;
    }

    EXPECT_EQ(sing["status"], "singular information");
    EXPECT_TRUE(sing["covariance_classical"].is_null());
    EXPECT_TRUE(sing["covariance_robust"].is_null());
    EXPECT_TRUE(sing["cumulative_hazard"].is_null());
}

// Every double of the matrices and the hazard rows reads back as the same
// bits, whatever its size (subnormal, the largest, a hard case of the
// shortest form, -0); an infinity is "Infinity" or "-Infinity", NaN null.
TEST(ResultsFile, MatricesAndHazardRowsReadBackAsTheSameDoubles) {
    std::vector<double> v = {0.1,     1.0 / 3,   2.0 / 3,  std::nextafter(1.0, 2.0), 5e-324, 2.2250738585072014e-308,
                             1.7976931348623157e308, 1e23, 9007199254740993.0, -0.0, 0.0,  123456789012345680.0};
    uint64_t s = 88172645463325252u;  // xorshift: doubles from every exponent
    while (v.size() < 4000) {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        double d;
        std::memcpy(&d, &s, sizeof d);
        if (std::isfinite(d)) v.push_back(d);
    }
    const int32_t p = 60;  // 3600 values in a matrix, the rest in the hazard rows
    auto run = std::make_unique<cox::Run>();
    cox::ModelResults m;
    m.covb = cox::Square{p, std::vector<double>(v.begin(), v.begin() + p * p)};
    m.rcovb = cox::Square{2, {INFINITY, -INFINITY, NAN, 1.0}};
    m.hazard.emplace();
    for (std::size_t i = p * p; i + 6 <= v.size(); i += 6)
        m.hazard->push_back({int32_t(i), v[i], v[i + 1], v[i + 2], -7, 3, v[i + 3], v[i + 4]});
    run->results.push_back(m);
    const std::string text = cox::results_json(*run);
    const json doc = json::parse(text);
    const json& jm = doc["models"][0];
    auto same = [](const json& j, double want, const std::string& what) {
        ASSERT_TRUE(j.is_number_float()) << what << ": " << j;
        const double got = j.get<double>();
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << what << ": " << j << " for " << want;
    };
    ASSERT_EQ(jm["covariance_classical"].size(), std::size_t(p));
    for (int32_t i = 0; i < p; ++i) {
        ASSERT_EQ(jm["covariance_classical"][i].size(), std::size_t(p));
        for (int32_t j = 0; j < p; ++j)
            same(jm["covariance_classical"][i][j], v[std::size_t(i * p + j)], "element " + std::to_string(i * p + j));
    }
    EXPECT_EQ(jm["covariance_robust"], json::parse(R"([["Infinity", "-Infinity"], [null, 1.0]])"));
    const json& rows = jm["cumulative_hazard"];
    ASSERT_EQ(rows.size(), m.hazard->size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const cox::HazardRow& h = (*m.hazard)[r];
        EXPECT_EQ(rows[r]["block"], h.block);
        EXPECT_EQ(rows[r]["at_risk"], -7);
        EXPECT_EQ(rows[r]["events"], 3);
        same(rows[r]["time"], h.time, "time");
        same(rows[r]["null_hazard"], h.null_hazard, "null hazard");
        same(rows[r]["baseline_hazard"], h.baseline_hazard, "baseline hazard");
        same(rows[r]["weighted_at_risk"], h.weighted_at_risk, "weight at risk");
        same(rows[r]["weighted_events"], h.weighted_events, "weight of events");
    }
    // a hazard row and a matrix row each stand on one line
    std::size_t hazard_lines = 0, matrix_lines = 0;
    for (const std::string& l : lines_of(text)) {
        hazard_lines += l.find("\"block\":") != std::string::npos;
        const std::size_t c = l.find_first_not_of(' ');
        matrix_lines += c != std::string::npos && l[c] == '[';
    }
    EXPECT_EQ(hazard_lines, rows.size());
    EXPECT_EQ(matrix_lines, std::size_t(p) + 2);
}
