/*
 * Puts trouble with the data file into words for the user. A failed read is located by rewinding,
 * rereading the good records and scanning on token by token to the first one that does not parse.
 * Doubtful values are tallied, turned into texts, then attached to the model or, under strict,
 * reported as errors that can stop the run.
 */
#include "input/datanote.h"

#include <cctype>
#include <utility>

#include "text/freeform.h"
#include "text/layout.h"

namespace cox {

namespace {

using freeform::token_end;

std::string hint_for(std::string_view tok, long long line) {
    std::string up;
    for (char c : tok) up += char(std::toupper(static_cast<unsigned char>(c)));
    if (up == "NA" || up == "NAN" || up == "N/A" || up == ".")
        return std::string(tok) + " is not a number: use the missing-data code";
    if (tok.find('\t') != std::string_view::npos) return "a tab between numbers?";
    if (!tok.empty() && tok[0] == '\'') return "a quoted text is never a number";
    bool letters = false;
    for (char c : tok) letters = letters || std::isalpha(static_cast<unsigned char>(c));
    if (line == 1 && letters) return "a header line?";
    return "";
}

std::string shown(std::string_view tok) { return '"' + shown_token(tok) + '"'; }

}  // namespace

std::string unreadable_record(Reader& in, double* scratch, int n, int64_t record) {
    if (!in.rewind()) return "the file cannot be read again to show where (a pipe)";
    // The failing record is reached by reading, not by counting lines, since a record may run over
    // several; scratch is overwritten on the way.
    for (int64_t r = 1; r < record; ++r)
        if (read_reals(in, scratch, n) != RD_OK) return "";
    // the record's lines: its first token that is not a number
    std::string_view line;
    while (in.next_line(line)) {
        const char* s = line.data();
        const std::size_t len = line.size();
        std::size_t pos = 0;
        for (;;) {
            while (pos < len && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == ',')) ++pos;
            if (pos >= len || s[pos] == '/') break;
            const std::size_t b = pos;
            int64_t rep = 0;
            std::size_t after = pos;
            const bool has_rep = scan_repeat_count(s, len, after, rep);
            // With a repeat count, as in 3*NA, v marks the value while b stays at the count, so
            // the message shows the whole token and its starting column.
            std::size_t v = has_rep ? after : pos;
            if (v < len && s[v] == '\'') {  // a quoted text, to its closing quote
                pos = v + 1;
                while (pos < len && s[pos] != '\'') ++pos;
                if (pos < len) ++pos;
            } else {
                pos = token_end(s, len, v);
            }
            double x;
            // A count with nothing after it leaves pos equal to v and passes; a count of zero, a
            // quoted text or an unparsable value does not.
            const bool bad = (has_rep && rep == 0) || (v < len && s[v] == '\'') ||
                             (pos > v && real_token_value(s + v, s + pos, x) != RD_OK);
            if (!bad) continue;
            const std::string_view tok(s + b, pos - b);
            std::string out = "line " + std::to_string(in.line_number()) + ", column " + std::to_string(b + 1) + ": " +
                              shown(tok) + " is not a number";
            if (const std::string h = hint_for(tok, in.line_number()); !h.empty()) out += " (" + h + ")";
            return out;
        }
    }
    return "";
}

void model_warning(Run& run, std::string text) {
    run.cur.warnings.push_back(std::move(text));
    // The string was moved into the list above, so the stored one is passed on, not the emptied
    // parameter.
    run.notes.warn(model_label(run), run.cur.warnings.back());
}

std::string tally_text(const Tally& t, const char* many) {
    if (t.count == 0) return "";
    std::string text = t.first;
    // The count includes the first case: three cases give the first text, then "; 3 " and the
    // noun.
    if (t.count > 1) text += "; " + std::to_string(t.count) + " " + many;
    return text;
}

int data_warnings(Run& run, const std::vector<std::string>& texts, bool stops) {
    int given = 0;
    for (const std::string& t : texts) {
        if (t.empty()) continue;
        ++given;
        if (run.opt.strict)
            run.notes.error("error in the data file, " + model_label(run) + ": " + t + " (--strict): see " +
                            run.PRTNAM);
        else
            model_warning(run, t);
    }
    if (!run.opt.strict || !stops || given == 0) return ST_OK;
    static const Layout head(
        R"~(//, 1X, "*** ERROR IN DATA FILE ***", //, 1X, "WARNINGS ARE ERRORS (--strict):", /)~");
    static const Layout line(R"~(1X, A)~");
    head.write(run.files.print, {});
    for (const std::string& t : texts)
        if (!t.empty()) line.write(run.files.print, {std::string_view(t)});
    return ST_STOP;
}

}  // namespace cox
