// The results file (--results=FILE.json or FILE.csv): its numbers against the
// print file of the same run and against R, its undefined values, the CSV
// quoting, and its exclusive creation.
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

    EXPECT_EQ(doc["models"][2]["design"]["design_error"], true);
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
