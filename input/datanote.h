// What standard error says about the data file: where an unreadable record
// fails (line, column, token, a hint), and the warnings against input that
// reads but is likely not what was meant, each counted with its first record.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "state/context.h"

namespace cox {

// Record `record` failed to read (records before it read well, n numbers
// each): the place of its first unreadable token, as "line 50, column 14:
// "NA" is not a number (NA is not a number: use the missing-data code)".
// Rereads the file from its start; one that cannot be (a pipe) is said so.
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

// The text of a tally's warning at the end of the load, its first case and the
// count; `many` names what was counted ("records like it"). Empty when the
// tally holds no case.
std::string tally_text(const Tally& t, const char* many);

// The data warnings of a load (empty texts skipped), as warnings of the model.
// Under --strict each is an error line on standard error instead, and, when
// `stops` is set, the print file takes the data-file error that lists them and
// ST_STOP is returned (without `stops` a limit message follows them).
int data_warnings(Run& run, const std::vector<std::string>& texts, bool stops);

}  // namespace cox
