// The results file asked for by --results: every reported model, its tests,
// design summary, coefficients with hazard ratios and their 95 % intervals,
// subset tests and warnings, as one JSON document or as a CSV table.
#pragma once
#include <string>

#include "state/context.h"

namespace cox {

enum ResultsForm : int { RESULTS_NONE = 0, RESULTS_CSV = 1, RESULTS_JSON = 2 };

// The form a results file name asks for (by its ending, in any case).
int results_form(const std::string& name);

// The whole file, lines ended in CR LF.
std::string results_json(const Run& run);
std::string results_csv(const Run& run);

}  // namespace cox
