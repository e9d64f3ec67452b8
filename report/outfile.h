// The message written on the print file when an output file cannot be had.
#pragma once
#include "text/files.h"

namespace cox {

void output_file_error(Writer& print, const char* name);

}  // namespace cox
