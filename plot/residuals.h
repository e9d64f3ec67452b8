// The residuals file (coxsurvey --residuals=FILE.csv) as the diagnostics
// picture needs it: per model, for each event record, g(t) at its time and
// its scaled Schoenfeld residual of each covariate (written with --ph-test).
#pragma once
#include <string>
#include <vector>

namespace coxplot {

struct ScaledResiduals {
    int model = 0;
    bool scaled = false;                  // the model's columns hold g_time and scaled_schoenfeld_<NAME>
    std::vector<std::string> covariates;  // the names of the scaled_schoenfeld_ columns, in order
    std::vector<double> g;                // per event record
    std::vector<std::vector<double>> residual;  // per covariate, per event record
};

// Reads the file: one entry per model, in file order. Returns 0, or 1 with
// `err` naming the file, the line and what is wrong with it.
int read_residuals(const std::string& path, std::vector<ScaledResiduals>& out, std::string& err);
int parse_residuals(const std::string& text, const std::string& name, std::vector<ScaledResiduals>& out,
                    std::string& err);

}  // namespace coxplot
