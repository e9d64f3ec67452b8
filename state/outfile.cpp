/*
 * Reports failures on the run's files and turns them into a stage status or flag. A failed read or
 * default-file open stops the run through ST_STOP, while write_failures goes over the outputs and
 * tells whether any has failed. Messages go to standard error and, depending on the failure, to
 * the screen and print file.
 */
#include "state/outfile.h"

#include <cstring>
#include <string>
#include <string_view>

#include "text/layout.h"

namespace cox {

namespace {

// The screen message and its line on standard error.
void file_failure(Run& run, Writer* print, const char* verb, const std::string& name, std::string_view reason) {
    Writer& scr = run.files.screen;
    static const Layout m_read(R"~(/, 1X, "*** ERROR ***", /, 1X, "Unable to read file = ", A, /, 1X, A)~");
    static const Layout m_write(R"~(/, 1X, "*** ERROR ***", /, 1X, "Unable to write file = ", A, /, 1X, A)~");
    // `verb` must be "read" or "write": its first letter picks the layout and the word itself goes
    // into the standard error line.
    const Layout& m = verb[0] == 'r' ? m_read : m_write;
    m.write(scr, {std::string_view(name), reason});
    scr.flush();
    if (print != nullptr && print->is_open()) {
        m.write(*print, {std::string_view(name), reason});
        print->flush();
    }
    run.notes.error(std::string("error: cannot ") + verb + " the file '" + name + "': " + std::string(reason));
}

// An error number of 0 would make strerror describe a success, so it gets its own text.
const char* reason_of(int errnum) { return errnum != 0 ? std::strerror(errnum) : "unknown error"; }

}  // namespace

int output_file_error(Run& run, const char* name) {
    static const Layout m(R"~(/, 1X, "*** ERROR ***", /, 1X, "Unable to open file = ", A)~");
    Writer& print = run.files.print;
    m.write(print, {name});
    print.flush();
    // The writer was closed again when the file was refused, so the identity is looked up afresh
    // by name to tell a refusal from a failed open.
    const std::string taken = run_file_of(run, file_id(std::string(name)));
    if (!taken.empty())
        run.notes.error("error in " + model_label(run) + ": the default file " + name + " is " + taken +
                        ": refused, as the run never writes into a file it reads or writes already (name the " +
                        (std::string_view(name) == "FOR020" ? "estimates" : "cumulative hazard") +
                        " file in the header): see " + run.PRTNAM);
    else
        run.notes.error("error in " + model_label(run) + ": unable to open the default file " + name + ": see " +
                        run.PRTNAM);
    return ST_STOP;
}

int file_read_failure(Run& run, const Reader& in) {
    file_failure(run, &run.files.print, "read", in.name(), reason_of(in.error()));
    return ST_STOP;
}

// For a failure whose reason the caller words itself instead of taking the reader's error number.
int file_read_failure(Run& run, const Reader& in, std::string_view reason) {
    file_failure(run, &run.files.print, "read", in.name(), reason);
    return ST_STOP;
}

bool write_failures(Run& run) {
    bool any = false;
    for (Writer* w : {&run.files.print, &run.files.est, &run.files.haz, &run.results_file[0], &run.results_file[1],
                      &run.residuals_file, &run.curves_file}) {
        // Buffered output may fail only when flushed, so the flush must come before the state is
        // tested.
        w->flush();
        // The print file is among those checked, so null is passed and no failure is reported into
        // it. report_failure() decides on the message alone; the result comes from failed().
        if (w->report_failure()) file_failure(run, nullptr, "write", w->name(), reason_of(w->error()));
        any = any || w->failed();
    }
    return any;
}

}  // namespace cox
