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

struct ModelResult {
    int model = 0;
    std::string title;
    std::string status;   // "converged", "not converged", "singular information"
    int iterations = 0;
    long long events = -1;  // -1: not given
    long long design_df = -1;
    bool design_error = false;
    std::vector<CovResult> covariates;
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
