/*
 * Puts each message out with the program's prefix and flushes it at once, so lines do not wait in
 * the buffer if the run ends early.
 */
#include "state/notes.h"

#include <unistd.h>

namespace cox {

void Notes::attach(bool quiet) {
    err_.attach(STDERR_FILENO);
    quiet_ = quiet;
}

void Notes::line(std::string_view text) {
    err_.write("coxsurvey: ");
    err_.write(text);
    err_.write("\r\n");
    err_.flush();
}

void Notes::error(std::string_view text) { line(text); }

void Notes::timing(std::string_view text) { line(text); }

void Notes::note(std::string_view text) {
    if (!quiet_) line(text);
}

// The key is `text` alone: the same text from another `who` is dropped too. Under --quiet it is
// still recorded and true returned.
bool Notes::warn(std::string_view who, std::string_view text) {
    if (shown_.count(text)) return false;
    shown_.emplace(text);
    if (!quiet_) line(std::string("warning: ").append(who).append(": ").append(text));
    return true;
}

void Notes::stop() {
    err_.write(" Program Stopped.\r\n");
    err_.flush();
}

}  // namespace cox
