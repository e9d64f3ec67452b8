/*
 * Turns the status of a failed list read into one line of text, testing the causes in order: end
 * of file, integer overflow, an unclosed quote, then a token of the wrong kind, with a hint at the
 * likely slip.
 */
#include "input/parmnote.h"

namespace cox {

std::string read_failure(const Reader& in, const ListRead& rd, int status, std::string_view field,
                         std::string_view want) {
    std::string s = "line " + std::to_string(in.line_number()) + ", field " + std::string(field) + ": ";
    const std::string& tok = rd.failed_token();
    if (status == RD_END) return s + "the file ends before it is read";
    if (status == RD_OVERFLOW) return s + "\"" + shown_token(tok) + "\" is outside the integer range -2147483648 to 2147483647";
    // An empty token must return here, since tok.front() below needs a character.
    if (tok.empty()) return s + "a quoted text that is not closed before the end of the file";
    s += '"' + shown_token(tok) + "\" is not " + std::string(want);
    if (want == "an integer" && tok.find_first_of(".eEdD") != std::string::npos) s += " (a real number?)";
    if (want == "a quoted text" && tok.front() != '\'') s += " (a name without its apostrophes?)";
    return s;
}

}  // namespace cox
