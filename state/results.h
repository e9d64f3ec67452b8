// What one model's report found, kept for the results file: the fit and the
// data's counts (as the run holds them for its current model), the tests, the
// coefficient rows and the warnings, as the print file shows them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/design.h"

namespace cox {

// The loaded data's counts: the whole file's, the subpopulation's, and the
// degrees of freedom.
struct DataCounts {
    int32_t NREC = 0, NSTRAT = 0, NPSU = 0, NSUBJ = 0, NENTRY = 0;
    int32_t NEVENT = 0, NMISS = 0, NSTRSP = 0, NPSUSP = 0, NSUBSP = 0, NEVSP = 0;
    double SUMWSP = 0.0;
    int32_t DFROB = 0, DFCLAS = 0;
};

// The fit: the log likelihoods, the iterations and how they ended.
struct FitResult {
    double XLOGL = 0.0, XLOGL0 = 0.0;
    int32_t NITER = 0, ICONV = 0, ISING = 0, IDSGN = 0;
};

// A chi-square test; `computed` is false when it was not made (a singular
// information, or a covariance the Wald test could not invert).
struct ChiTest {
    bool computed = false;
    double chi_square = 0.0, p_value = 1.0;
    int32_t df = 0;
};

// The design-adjusted F; `computed` is false when the design leaves no
// denominator degrees of freedom.
struct FTest {
    bool computed = false;
    double f = 0.0, p_value = 1.0;
    int32_t df1 = 0, df2 = 0;
};

struct WaldTests {
    ChiTest classical, robust;
    FTest robust_f;
};

// One row of the coefficient table. The robust values are absent after a
// singular information; Z (T) is undefined when its standard error is 0 or
// negative, and the p-value of T also when the design has no degrees of freedom.
struct CoefRow {
    std::string name;
    int32_t column = 0;
    double estimate = 0.0, se_classical = 0.0, se_robust = 0.0, z = 0.0, t = 0.0, p_z = 1.0, p_t = 1.0;
    bool robust = false, z_defined = false, t_defined = false, p_t_defined = false;
};

struct SubsetTest {
    int32_t test = 0;
    std::vector<std::string> covariates;
    WaldTests wald;
};

// One row of the cumulative hazard report: a time group of a block, the two
// hazards as they stand after it, the records at risk just before it and its
// events, in number and in weight.
struct HazardRow {
    int32_t block = 0;
    double time = 0.0, null_hazard = 0.0, baseline_hazard = 0.0;
    int32_t at_risk = 0, events = 0;
    double weighted_at_risk = 0.0, weighted_events = 0.0;
};

// A p x p matrix, row after row.
struct Square {
    int32_t p = 0;
    std::vector<double> v;
};

// The identifying values of every record of the data file as the model's load
// read them (kept for the residuals file only): its first line, subject,
// stratum, PSU, block and event count.
struct RecordKeys {
    std::vector<int64_t> line;
    std::vector<int32_t> subject, stratum, psu, block, event;
    void add(int64_t l, int32_t s, int32_t h, int32_t u, int32_t b, int32_t e) {
        line.push_back(l), subject.push_back(s), stratum.push_back(h), psu.push_back(u), block.push_back(b);
        event.push_back(e);
    }
    void reserve(std::size_t n) {
        line.reserve(n), subject.reserve(n), stratum.reserve(n), psu.reserve(n), block.reserve(n), event.reserve(n);
    }
};

// The proportional-hazards test of one covariate (or, last, the global one):
// the classical score test and the design-based Wald test of the efficient
// score with its adjusted F; `computed` false where it could not be made.
struct PhTestRow {
    std::string name;
    ChiTest classical, design;
    FTest design_f;
};

struct PhTest {
    std::string transform;
    std::vector<PhTestRow> rows;  // the covariates, then "global"
};

// A covariate profile of --predict: the model it is for, its label and its
// covariates in the model's order, and its line in the profile file.
struct Profile {
    int32_t model = 0;
    std::string label;
    std::vector<double> x;
    int64_t line = 0;
};

// The adjusted survival curve of a profile in one block, at every event time
// of the block: the survival, its design-based standard error and the 95 %
// interval (empty standard errors and bounds: NaN, where not computed).
struct Curve {
    int32_t profile = 0;  // the profile's number in the file (1, 2, ...)
    std::string label;
    int32_t block = 0;
    std::vector<double> time, survival, std_err, lower, upper;
};

struct ModelResults {
    int32_t model = 0;
    std::string title;
    FitResult f;
    DataCounts d;  // the design: subpopulation counts, whole-file counts, degrees of freedom
    ChiTest lr;
    WaldTests overall;
    std::vector<CoefRow> covariates;
    std::vector<SubsetTest> tests;
    std::vector<std::string> warnings;
    // Kept for a JSON results file only; empty where not computed (a singular
    // information; for the robust covariance also a design error).
    std::optional<Square> covb, rcovb;
    std::optional<std::vector<HazardRow>> hazard;
    VarianceEcho variance;  // the variance method, when an option chose it
    std::optional<PhTest> ph_test;  // with --ph-test
    std::optional<std::vector<Curve>> predictions;  // with --predict
};

}  // namespace cox
