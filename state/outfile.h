// Messages about the files of the run: an output file that cannot be had, a
// file that cannot be read, a file that cannot be written.
#pragma once
#include <string_view>

#include "base/files.h"
#include "state/context.h"

namespace cox {

// The default estimates or hazard file (FOR020, FOR021) that cannot be had, or
// that is refused as a file the run reads or writes already: the message on
// the print file, and on standard error the cause. Returns ST_STOP.
int output_file_error(Run& run, const char* name);

// A failed read of the parameter or data file: the message naming the file
// and the system's reason on the screen and standard error, and on the print
// file when it is open. Returns ST_STOP.
int file_read_failure(Run& run, const Reader& in);
// The same with the reason given (a file that cannot be read as the run needs it).
int file_read_failure(Run& run, const Reader& in, std::string_view reason);

// The print, estimates, hazard and results files are flushed; each whose
// writing has failed and was not reported yet gets its message (the file's
// name and the system's reason) on the screen and standard error. True when
// any of them has failed.
bool write_failures(Run& run);

}  // namespace cox
