// What standard error says about the data file: where an unreadable record
// fails (line, column, token, a hint), and the warnings against input that
// reads but is likely not what was meant, each counted with its first record.
#pragma once
#include <cstdint>
#include <string>

#include "state/context.h"

namespace cox {

// Record `record` failed to read (records before it read well, n numbers
// each): the place of its first unreadable token, as "line 50, column 14:
// "NA" is not a number (NA is not a number: use the missing-data code)".
// Rereads the file from its start.
std::string unreadable_record(Reader& in, double* scratch, int n, int64_t record);

// A warning counted over one load: the text of its first case and the count.
struct Tally {
    int64_t count = 0;
    std::string first;
    // true for the first case, whose text the caller then sets
    bool add() { return count++ == 0; }
};

// A warning of the current model, in its list and on standard error.
void model_warning(Run& run, std::string text);

// The warning of a tally at the end of the load, in the model's list and on
// standard error; `many` names what was counted ("records like it").
void give_warning(Run& run, const Tally& t, const char* many);

}  // namespace cox
