// What a failed read of the parameter file names on standard error: the line,
// the field being read and the token it could not take.
#pragma once
#include <string>
#include <string_view>

#include "text/freeform.h"

namespace cox {

// line 12, field IX(3): "2.5" is not an integer (a real number?); want is what the field
// takes ("an integer", "a number", "a quoted text").
std::string read_failure(const Reader& in, const ListRead& rd, int status, std::string_view field,
                         std::string_view want);

}  // namespace cox
