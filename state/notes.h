// Lines on standard error, each beginning "coxsurvey: ": errors and the times
// of --timings (always shown), notes on a model's outcome and warnings about
// the input (both silenced by --quiet). A warning's text is shown once in a
// run, however many models give it.
#pragma once
#include <set>
#include <string>
#include <string_view>

#include "base/files.h"

namespace cox {

class Notes {
public:
    void attach(bool quiet);
    void error(std::string_view text);
    // A line of --timings, shown under --quiet too.
    void timing(std::string_view text);
    void note(std::string_view text);
    // Shows "warning: <who>: <text>" unless the same text was shown before
    // (for an earlier model); true when shown.
    bool warn(std::string_view who, std::string_view text);
    // The stop text, after every other line.
    void stop();

private:
    void line(std::string_view text);
    Writer err_;
    bool quiet_ = false;
    std::set<std::string, std::less<>> shown_;
};

}  // namespace cox
