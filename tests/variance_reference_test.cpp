// The variance options against R's survey package: for four data sets of the
// survival package in a survey design (tests/reference/variance/, made by
// make_variance.R there), every variant of variants.txt is run with its
// options, and the results file's robust standard errors, robust Wald
// chi-square and design degrees of freedom are checked against reference.txt:
// within 1e-8 relative, the degrees of freedom exactly. The replicate variants
// are run again with --ties=efron against variants_efron.txt and
// reference_efron.txt (make_variance_efron.R: every fit of R's under Efron's
// ties). With --ph-test, every variant's design-based proportional-hazards
// test is checked against ph_reference.txt, and the replicate variants'
// under --ties=efron against ph_reference_efron.txt (make_ph_variance.R:
// R's svytotal of the efficient scores on the variant's survey or replicate
// design).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support.h"

using namespace coxtest;

namespace {

struct Variant {
    std::string name;
    std::vector<std::string> options;
};

// case -> its variants, in file order
std::map<std::string, std::vector<Variant>> read_variants(const std::string& file) {
    std::ifstream in(source_path("tests/reference/variance/" + file));
    std::map<std::string, std::vector<Variant>> out;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        std::string c;
        Variant v;
        s >> c >> v.name;
        for (std::string o; s >> o;) v.options.push_back(o);
        out[c].push_back(v);
    }
    return out;
}

// "case variant" -> ("model quantity [covariate]" -> value)
std::map<std::string, std::map<std::string, double>> read_reference(const std::string& file) {
    std::ifstream in(source_path("tests/reference/variance/" + file));
    std::map<std::string, std::map<std::string, double>> out;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        std::vector<std::string> t;
        for (std::string w; s >> w;) t.push_back(w);
        std::string key = t[2];
        for (std::size_t i = 3; i + 1 < t.size(); ++i) key += " " + t[i];
        out[t[0] + " " + t[1]][key] = std::stod(t.back());
    }
    return out;
}

// The value the results file gives for a reference key.
bool program_value(const nlohmann::json& doc, const std::string& key, double& v) {
    std::istringstream s(key);
    int model = 0, cov = 0;
    std::string what;
    s >> model >> what >> cov;
    for (const auto& m : doc["models"]) {
        if (m["model"] != model) continue;
        if (what == "design_df") {
            v = m["design"]["design_df"].get<double>();
            return true;
        }
        if (what == "wald_robust") {
            if (m["wald_robust"].is_null()) return false;
            v = m["wald_robust"]["chi_square"].get<double>();
            return true;
        }
        const auto& c = m["covariates"][std::size_t(cov - 1)];
        const auto& x = c[what == "estimate" ? "estimate" : "se_robust"];
        if (x.is_null()) return false;
        v = x.get<double>();
        return true;
    }
    return false;
}

// The design-based proportional-hazards test's value for a reference key
// "model ph_chi_square|ph_f covariate|global".
bool ph_value(const nlohmann::json& doc, const std::string& key, double& v) {
    std::istringstream s(key);
    int model = 0;
    std::string what, row;
    s >> model >> what >> row;
    for (const auto& m : doc["models"]) {
        if (m["model"] != model || !m.contains("ph_test")) continue;
        const auto& t = row == "global" ? m["ph_test"]["global"] : m["ph_test"]["covariates"][std::size_t(std::stoi(row) - 1)];
        const auto& x = t["design"].is_null() ? t["design"] : t["design"][what == "ph_f" ? "f" : "chi_square"];
        if (x.is_null()) return false;
        v = x.get<double>();
        return true;
    }
    return false;
}

using ValueOf = bool (*)(const nlohmann::json&, const std::string&, double&);

// Every variant of the variants file, run with `extra` before its options,
// against the reference file (the results file's values found by `value`),
// counting the values checked.
void check_variants(const std::string& variants_file, const std::string& reference_file,
                    const std::vector<std::string>& extra, int& checked, ValueOf value = program_value) {
    const auto variants = read_variants(variants_file);
    const auto ref = read_reference(reference_file);
    ASSERT_EQ(variants.size(), 4u);
    double worst = 0.0;  // the largest relative difference
    for (const auto& [c, list] : variants) {
        for (const Variant& v : list) {
            TempDir dir;
            for (const char* ext : {".dat", ".par", ".rscales"})
                std::filesystem::copy_file(source_path("tests/reference/variance/" + c + ext), dir / (c + ext));
            std::vector<std::string> args = extra;
            args.insert(args.end(), v.options.begin(), v.options.end());
            args.push_back("--results=out.json");
            args.push_back(c + ".par");
            const ProgramRun run = run_program(dir, args);
            ASSERT_EQ(run.status, 0) << c << " " << v.name << "\n" << run.err;
            const nlohmann::json doc = nlohmann::json::parse(read_file(dir / "out.json"));
            const auto it = ref.find(c + " " + v.name);
            ASSERT_NE(it, ref.end()) << c << " " << v.name;
            for (const auto& [key, want] : it->second) {
                double got = 0.0;
                ASSERT_TRUE(value(doc, key, got)) << c << " " << v.name << " " << key << "\n" << run.err;
                if (key.find("design_df") != std::string::npos) {
                    EXPECT_EQ(got, want) << c << " " << v.name << " " << key;
                } else {
                    worst = std::max(worst, std::fabs(got - want) / std::fabs(want));
                    EXPECT_LE(std::fabs(got - want), 1e-8 * std::fabs(want)) << c << " " << v.name << " " << key
                                                                             << ": " << got << " against R " << want;
                }
                ++checked;
            }
        }
    }
    std::printf("%s: %d values, largest relative difference %.2g\n", reference_file.c_str(), checked, worst);
}

TEST(VarianceReference, EveryVariantAgreesWithR) {
    int checked = 0;
    check_variants("variants.txt", "reference.txt", {}, checked);
    EXPECT_GT(checked, 500);
}

TEST(VarianceReference, ReplicateVariantsUnderEfronsTiesAgreeWithR) {
    int checked = 0;
    check_variants("variants_efron.txt", "reference_efron.txt", {"--ties=efron"}, checked);
    EXPECT_GT(checked, 350);
}

TEST(VarianceReference, PhTestUnderEveryVariantAgreesWithR) {
    int checked = 0;
    check_variants("variants.txt", "ph_reference.txt", {"--ph-test"}, checked, ph_value);
    EXPECT_GT(checked, 600);
    checked = 0;
    check_variants("variants_efron.txt", "ph_reference_efron.txt", {"--ties=efron", "--ph-test"}, checked, ph_value);
    EXPECT_GT(checked, 390);
}

// The replicate totals of the efficient scores are shared among threads by
// replicate: the test's numbers do not depend on the number of threads.
TEST(VarianceReference, PhTestReplicatesSameBytesForAnyThreadCount) {
    const auto variants = read_variants("variants.txt");
    for (const Variant& v : variants.at("pbcseq")) {
        if (v.name != "boot_supplied" && v.name != "jk_built") continue;
        SCOPED_TRACE(v.name);
        std::string outputs[2];
        int i = 0;
        for (const char* threads : {"--threads=1", "--threads=7"}) {
            TempDir dir;
            for (const char* ext : {".dat", ".par"})
                std::filesystem::copy_file(source_path(std::string("tests/reference/variance/pbcseq") + ext),
                                           dir / (std::string("pbcseq") + ext));
            std::vector<std::string> args = {threads, "--ph-test"};
            args.insert(args.end(), v.options.begin(), v.options.end());
            args.insert(args.end(), {"--results=out.json", "pbcseq.par"});
            const ProgramRun run = run_program(dir, args);
            ASSERT_EQ(run.status, 0) << run.err;
            outputs[i++] = read_file(dir / "out.json");
        }
        EXPECT_NE(outputs[0].find("\"ph_test\""), std::string::npos);
        EXPECT_TRUE(outputs[0] == outputs[1]);
    }
}

// A stratum of one PSU with --single-psu=fail (the default): no design
// variance, so no design-based test (null), while the classical one is made;
// the model with a proper design keeps its test.
TEST(VarianceReference, PhTestNotMadeWhereTheDesignVarianceIsNot) {
    TempDir dir;
    for (const char* ext : {".dat", ".par"})
        std::filesystem::copy_file(source_path(std::string("tests/reference/variance/heart") + ext),
                                   dir / (std::string("heart") + ext));
    const ProgramRun run = run_program(dir, {"--ph-test", "--results=out.json", "heart.par"});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json doc = nlohmann::json::parse(read_file(dir / "out.json"));
    for (const auto& m : doc["models"]) {
        const bool lone = m["model"] == 2;  // model B: a stratum of one PSU
        const auto& t = m["ph_test"];
        for (const auto* row : {&t["covariates"][0], &t["global"]}) {
            EXPECT_FALSE((*row)["classical"].is_null()) << m["model"];
            EXPECT_EQ((*row)["design"].is_null(), lone) << m["model"];
        }
    }
}

}  // namespace
