// The variance options of the command line: each one read on its own, then
// the set checked as a whole, before any file is opened.
#pragma once
#include <string>
#include <string_view>

#include "state/design.h"

namespace cox {

enum VarOption : int { VO_NOT_MINE = 0, VO_TAKEN = 1, VO_REFUSED = 2 };

// One argument: VO_NOT_MINE when it is no variance option; VO_REFUSED with
// the reason in `why` when its value cannot be taken.
int variance_option(std::string_view arg, VarianceOptions& v, std::string& why);

// The options together: false, with the reason in `why`, for a combination
// that makes no sense; reads the --replicate-rscales file.
bool variance_options_agree(VarianceOptions& v, std::string& why);

// The --help lines of the variance options.
extern const char* const kVarianceHelp;

}  // namespace cox
