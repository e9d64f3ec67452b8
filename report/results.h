// The results file asked for by --results: every reported model, its tests,
// design summary, coefficients with hazard ratios and their 95 % intervals,
// subset tests and warnings, as one JSON document or as a CSV table; the JSON
// form also the covariance matrices and the cumulative hazard rows.
#pragma once
#include <string>
#include <string_view>

#include "state/context.h"

namespace cox {

enum ResultsForm : int { RESULTS_NONE = 0, RESULTS_CSV = 1, RESULTS_JSON = 2 };

// The form a results file name asks for (by its ending, in any case).
int results_form(const std::string& name);

// Whether the run writes a JSON results file: only then does a model keep its
// covariance matrices and cumulative hazard rows for it.
bool results_keep_details(const Run& run);

// The model's covariance matrices into its results: the classical one unless
// the information was singular, the robust one also unless the design had a
// stratum with one PSU (p = 0 gives two empty matrices).
void keep_covariances(const Run& run, ModelResults& r);

// A CSV field as the results file writes it: a number in its shortest exact
// form (Inf, -Inf, NA), appended to `out`; a text always quoted with its
// quotes doubled.
void append_csv_number(std::string& out, double v);
std::string csv_quoted(std::string_view s);

// The whole file, lines ended in CR LF.
std::string results_json(const Run& run);
std::string results_csv(const Run& run);

// The end of the run, after an error stop too: each results file asked for
// (opened at start-up under a temporary name beside its own) gets the models
// reported so far and is linked to its name, which never replaces a file; one
// whose writing failed is removed (write_failures names it). False, after a
// message, when a name was taken during the run: the file is then kept under
// its temporary name.
bool finish_results(Run& run);

}  // namespace cox
