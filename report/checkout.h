// What the model checks write: the residuals file of --residuals, the
// proportional-hazards test kept for the results file and its line on
// standard error.
#pragma once
#include "estimation/checks.h"
#include "state/context.h"

namespace cox {

// The name of a transform as --ph-test takes it ("km", "rank", "identity",
// "log"), and its number (PH_OFF for none of them).
const char* ph_transform_name(int transform);
int ph_transform_of(std::string_view name);

// The current model's rows of the residuals file, in data-file order; a new
// column line first when the columns differ from the last one written.
void write_residuals(Run& run, const ModelChecks& c);

// The current model's curves as rows of the curves file (--curves), long
// form: model, profile, label, block, time, survival, std_err, lower, upper;
// the column line before the first.
void write_curves(Run& run, const std::vector<Curve>& curves);

// The test's p-values and adjusted F into the model's results, and its summary
// on standard error: the global p-values and each covariate whose design-based
// p is below 0.05.
void keep_ph_test(Run& run, const ModelChecks& c, ModelResults& r);

}  // namespace cox
