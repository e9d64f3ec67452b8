/*
 * Reports failures of the run's files to the user. Read and write failures go through one helper,
 * which words the message for the screen, for the print file if it is usable, and for standard
 * error. A file that cannot be opened is reported on the print file alone.
 */
#include "report/outfile.h"

#include <cstring>
#include <string>
#include <unistd.h>

#include "text/layout.h"

namespace cox {

namespace {

// The screen message and its line on standard error.
void file_failure(Writer& scr, Writer* print, const char* verb, const std::string& name, int errnum) {
    const char* reason = errnum != 0 ? std::strerror(errnum) : "unknown error";
    static const Layout m_read(R"~(/, 1X, "*** ERROR ***", /, 1X, "Unable to read file = ", A, /, 1X, A)~");
    static const Layout m_write(R"~(/, 1X, "*** ERROR ***", /, 1X, "Unable to write file = ", A, /, 1X, A)~");
    // The first letter of the verb picks the layout.
    const Layout& m = verb[0] == 'r' ? m_read : m_write;
    m.write(scr, {std::string_view(name), reason});
    scr.flush();
    // write_failures passes null here, as the print file may be the one that failed.
    if (print != nullptr && print->is_open()) {
        m.write(*print, {std::string_view(name), reason});
        print->flush();
    }
    Writer err;
    err.attach(STDERR_FILENO);
    err.write("coxsurvey: cannot ");
    err.write(verb);
    err.write(" file ");
    err.write(name);
    err.write(": ");
    err.write(reason);
    err.write("\r\n");
    err.flush();
}

}  // namespace

void output_file_error(Writer& print, const char* name) {
    static const Layout m(R"~(/, 1X, "*** ERROR ***", /, 1X, "Unable to open file = ", A)~");
    m.write(print, {name});
    print.flush();
}

int read_failure(Files& files, const Reader& in) {
    file_failure(files.screen, &files.print, "read", in.name(), in.error());
    return ST_STOP;
}

bool write_failures(Files& files) {
    bool any = false;
    for (Writer* w : {&files.print, &files.est, &files.haz}) {
        // Flushed first, so that an error in writing the buffered text shows in the checks below.
        w->flush();
        if (w->report_failure()) file_failure(files.screen, nullptr, "write", w->name(), w->error());
        // The result follows failed(), not whether a message was made.
        any = any || w->failed();
    }
    return any;
}

}  // namespace cox
