// The results file (coxsurvey --results=FILE.json) as the plotter needs it:
// per model its title, outcome, design counts and the covariates' hazard
// ratios with their classical and robust 95 % intervals.
#pragma once
#include <string>
#include <vector>

namespace coxplot {

// A number of the results file: finite, +-infinity (the strings "Infinity",
// "-Infinity") or undefined (null, NaN).
using Num = double;  // NaN stands for undefined

struct CovResult {
    std::string name;
    Num estimate = 0;
    Num hazard_ratio = 0;
    Num ci_classical[2] = {0, 0};
    Num ci_robust[2] = {0, 0};
};

// One curve of the results file's `predictions`: a profile's adjusted
// survival in one block at its event times, with the standard error and
// the 95 % band (NaN where undefined).
struct Prediction {
    int profile = 0;
    std::string label;
    int block = 0;
    std::vector<double> time, survival, std_err, lower, upper;
};

// A row of `cumulative_hazard`: a time of a block with the records and the
// weight at risk just before it and its events.
struct HazardRow {
    int block = 0;
    double time = 0;
    long long at_risk = 0, events = 0;
    double weighted_at_risk = 0;
};

// The p-values of the proportional-hazards test (`ph_test`) of a covariate
// or of all of them (NaN where undefined: no design-based test).
struct PhP {
    std::string name;  // the covariate's, or "" for the global test
    Num classical = 0, design = 0;
};
struct PhTest {
    std::string transform;  // km, rank, identity, log
    std::vector<PhP> covariates;
    PhP global;
};

struct ModelResult {
    int model = 0;
    std::string title;
    std::string status;   // "converged", "not converged", "singular information"
    int iterations = 0;
    long long events = -1;  // -1: not given
    long long design_df = -1;
    bool design_error = false;
    std::vector<CovResult> covariates;
    bool has_predictions = false;  // the key is there (written by --predict)
    std::vector<Prediction> predictions;
    bool has_ph_test = false;      // written by --ph-test
    PhTest ph_test;
    std::vector<HazardRow> cumulative_hazard;
};

struct Results {
    std::string parameter_file;
    std::vector<ModelResult> models;
};

// Reads and checks the results file. Returns 0, or 1 with `err` set to a
// message naming the file and what is wrong with it.
int read_results(const std::string& path, Results& res, std::string& err);

// Parses the text of a results file (`name` is used in messages).
int parse_results(const std::string& text, const std::string& name, Results& res, std::string& err);

// Reads a whole file into `text`; 1 with `err` set when it cannot be opened
// or read.
int read_whole_file(const std::string& path, std::string& text, std::string& err);

}  // namespace coxplot
