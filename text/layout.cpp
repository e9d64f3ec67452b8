/*
 * Turns a layout string in the style of a Fortran FORMAT into a flat list of nodes and runs that
 * list over values to build lines of text. The constructor does all the parsing, so one Layout can
 * be written many times. apply steps through the nodes with its own position, group stack and
 * scale, has each value formatted to its field width, and hands finished lines to a LineSink. The
 * write methods send those lines to a Writer, while compose keeps one line as a string. A number
 * that does not fit its field becomes asterisks and is never cut short.
 */
#include "text/layout.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "base/files.h"

namespace cox {

namespace {

// Moves p past the digits and gives 0 when there are none, so a plain A gets width 0, which field
// takes as the whole text.
int read_int(std::string_view s, std::size_t& p) {
    int v = 0;
    while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) v = v * 10 + (s[p++] - '0');
    return v;
}

[[noreturn]] void bad_layout(std::string_view s) {
    throw std::invalid_argument("bad layout: " + std::string(s));
}

}  // namespace

// Blanks and commas only separate items. Throws std::invalid_argument for an unclosed quote,
// unbalanced parentheses, an unknown letter or a count with nothing after it.
Layout::Layout(std::string_view s) {
    std::vector<int> open;
    std::size_t p = 0;
    int last_top_open = -1;
    while (p < s.size()) {
        char c = s[p];
        if (c == ' ' || c == ',') {
            ++p;
            continue;
        }
        if (c == '"') {
            // A quote cannot stand inside a literal: "A""B" gives two literals, which print side
            // by side as AB.
            std::size_t q = s.find('"', p + 1);
            if (q == std::string_view::npos) bad_layout(s);
            Node n; n.op = LIT;
            n.lit = std::string(s.substr(p + 1, q - p - 1));
            nodes_.push_back(std::move(n));
            p = q + 1;
            continue;
        }
        if (c == '/') { { Node n; n.op = SLASH; nodes_.push_back(n); } ++p; continue; }
        if (c == '$') { { Node n; n.op = DOLLAR; nodes_.push_back(n); } ++p; continue; }
        if (c == ')') {
            if (open.empty()) bad_layout(s);
            Node n; n.op = CLOSE;
            n.rep = open.back();
            open.pop_back();
            nodes_.push_back(n);
            ++p;
            continue;
        }
        // -1 stands for no count, as the default differs by item: 1 for X and groups, 0 for P.
        int count = -1;
        if (std::isdigit(static_cast<unsigned char>(c))) count = read_int(s, p);
        while (p < s.size() && s[p] == ' ') ++p;
        if (p >= s.size()) bad_layout(s);
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(s[p])));
        if (c == 'X') {
            Node n; n.op = SKIP;
            n.w = count < 0 ? 1 : count;
            nodes_.push_back(n);
            ++p;
            continue;
        }
        if (c == 'P') {
            Node n; n.op = SCALE;
            n.w = count < 0 ? 0 : count;
            nodes_.push_back(n);
            ++p;
            continue;
        }
        if (c == '(') {
            Node n; n.op = OPEN;
            n.rep = count < 0 ? 1 : count;
            // Only a group outside all others is noted. The index is that of its OPEN node, so a
            // restart there enters the group afresh with its full count.
            if (open.empty()) last_top_open = int(nodes_.size());
            open.push_back(int(nodes_.size()));
            nodes_.push_back(n);
            ++p;
            continue;
        }
        if (c == 'T') {
            ++p;
            Node n; n.op = TAB;
            n.w = read_int(s, p);
            nodes_.push_back(n);
            continue;
        }
        Node n; n.op = LIT;
        if (c == 'I') n.op = I;
        else if (c == 'F') n.op = F;
        else if (c == 'E') n.op = E;
        else if (c == 'A') n.op = A;
        else bad_layout(s);
        ++p;
        n.w = read_int(s, p);
        if (p < s.size() && s[p] == '.') {
            ++p;
            int v = read_int(s, p);
            if (n.op == I) n.m = v; else n.d = v;
        }
        takes_values_ = true;
        // 3I5 becomes OPEN(3), I5, CLOSE. last_top_open stays as it was, so values left over do
        // not restart at this descriptor.
        if (count > 1) {  // k before a single descriptor: repeat it, not a group for restarting
            Node o; o.op = OPEN;
            o.rep = count;
            int at = int(nodes_.size());
            nodes_.push_back(o);
            nodes_.push_back(n);
            Node cl; cl.op = CLOSE;
            cl.rep = at;
            nodes_.push_back(cl);
        } else {
            nodes_.push_back(n);
        }
    }
    if (!open.empty()) bad_layout(s);
    revert_ = last_top_open < 0 ? 0 : last_top_open;
}

// m is the least number of digits, with zeros added before the sign: -5 with w 6 and m 3 gives "
// -005". With m 0, a zero prints as blanks only.
std::string fmt_int(int32_t v, int w, int m) {
    // Widened first because -2147483648 has no positive counterpart in 32 bits.
    int64_t a = v < 0 ? -int64_t(v) : int64_t(v);
    std::string digits = std::to_string(a);
    if (m > 0 && int(digits.size()) < m) digits.insert(0, std::size_t(m) - digits.size(), '0');
    if (m == 0 && a == 0) digits.clear();
    if (v < 0) digits.insert(digits.begin(), '-');
    if (int(digits.size()) > w) return std::string(std::size_t(w), '*');
    return std::string(std::size_t(w) - digits.size(), ' ') + digits;
}

std::string fmt_fixed(double v, int w, int d) {
    if (!std::isfinite(v)) return std::string(std::size_t(w), '*');
    bool neg = v < 0;
    char buf[400];
    int len = std::snprintf(buf, sizeof buf, "%.*f", d, std::fabs(v));
    if (len < 0 || len >= int(sizeof buf)) return std::string(std::size_t(w), '*');
    std::string s(buf, std::size_t(len));
    int need = int(s.size()) + (neg ? 1 : 0);
    // The zero before the point is given up when the field is one too narrow: 0.25 with w 3 and d
    // 2 gives ".25".
    if (need > w && s.size() > 1 && s[0] == '0' && s[1] == '.') {
        s.erase(0, 1);
        --need;
    }
    if (need > w) return std::string(std::size_t(w), '*');
    if (neg) s.insert(s.begin(), '-');
    return std::string(std::size_t(w) - s.size(), ' ') + s;
}

// Scale 1 puts one digit before the point and shows d + 1 digits; any other scale gives the form
// 0.ddd with d digits. With d 3, 1234 prints as "1.234E+03" or "0.123E+04".
std::string fmt_exp(double v, int w, int d, int scale) {
    if (!std::isfinite(v)) return std::string(std::size_t(w), '*');
    bool neg = v < 0;
    double a = std::fabs(v);
    int ndig = scale == 1 ? d + 1 : d;  // significant digits shown
    std::string digits;
    int ex = 0;  // exponent for the form 0.ddd (scale 0) or d.ddd (scale 1)
    // Zero is handled apart because the exponent step below would print it as 0.000E+01 when scale
    // is not 1.
    if (a == 0.0 || ndig <= 0) {
        digits.assign(std::size_t(ndig > 0 ? ndig : 0), '0');
        ex = 0;
    } else {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*e", ndig - 1, a);
        // buf: D[.DDD]e[+-]XX
        const char* q = buf;
        while (*q && *q != 'e') {
            if (*q != '.') digits.push_back(*q);
            ++q;
        }
        ex = std::atoi(q + 1);
        // Moving the point in front of the first digit raises the exponent by one: 1.23e+03 is
        // 0.123E+04.
        if (scale != 1) ex += 1;
    }
    std::string s;
    if (scale == 1) {
        s.push_back(digits.empty() ? '0' : digits[0]);
        s.push_back('.');
        if (digits.size() > 1) s.append(digits, 1, std::string::npos);
    } else {
        s = "0.";
        s += digits;
    }
    char eb[16];
    int ae = ex < 0 ? -ex : ex;
    // A three-digit exponent drops the letter E, so the exponent part stays four characters wide:
    // E+04, but +151.
    if (ae <= 99) std::snprintf(eb, sizeof eb, "E%c%02d", ex < 0 ? '-' : '+', ae);
    else if (ae <= 999) std::snprintf(eb, sizeof eb, "%c%03d", ex < 0 ? '-' : '+', ae);
    else return std::string(std::size_t(w), '*');
    s += eb;
    int need = int(s.size()) + (neg ? 1 : 0);
    if (need > w && scale != 1) {
        s.erase(0, 1);  // drop the 0 before the point
        --need;
    }
    if (need > w) return std::string(std::size_t(w), '*');
    if (neg) s.insert(s.begin(), '-');
    return std::string(std::size_t(w) - s.size(), ' ') + s;
}

namespace {

// The line being built. pos may lie beyond the end of buf after a skip or tab, or inside it after
// a tab back.
struct LineState {
    std::string buf;
    std::size_t pos = 0;
    void put(std::string_view s) {
        // The gap left by skips is filled only when something is put, so a skip at the end of a
        // line adds no trailing blanks.
        if (buf.size() < pos) buf.append(pos - buf.size(), ' ');
        // Text put inside the line overwrites what is there and then extends it: "xyz" at pos 3 of
        // "ABCDE" gives "ABCxyz".
        std::size_t over = buf.size() > pos ? std::min(buf.size() - pos, s.size()) : 0;
        buf.replace(pos, over, s);
        pos += s.size();
    }
    void end(LineSink& out) {
        out.line(buf, true);
        buf.clear();
        pos = 0;
    }
};

std::string field(const Layout::Node& n, const Val& v, int scale) {
    switch (n.op) {
    case Layout::I:
        return fmt_int(v.k == Val::INT ? v.i : int32_t(v.r), n.w, n.m);
    case Layout::F:
        return fmt_fixed(v.k == Val::REAL ? v.r : double(v.i), n.w, n.d);
    case Layout::E:
        return fmt_exp(v.k == Val::REAL ? v.r : double(v.i), n.w, n.d, scale);
    default: {
        // A value that is not text prints as blanks here. Text is cut to its first w characters or
        // set to the right: with A4, "ABCDEF" gives "ABCD" and "AB" gives "  AB".
        std::string_view t = v.k == Val::TEXT ? v.t : std::string_view();
        if (n.w == 0) return std::string(t);  // A without a width: the whole text
        if (t.size() >= std::size_t(n.w)) return std::string(t.substr(0, std::size_t(n.w)));
        return std::string(std::size_t(n.w) - t.size(), ' ') + std::string(t);
    }
    }
}

}  // namespace

// Output stops at the first descriptor that finds no value left, so literals in front of it still
// print and those after it do not. The last line is handed over even when it is empty.
void Layout::apply(LineSink& out, const Val* vals, std::size_t nv) const {
    struct Frame {
        int open;
        int left;
    };
    Frame stack[16];
    int depth = 0;
    LineState ln;
    std::size_t next = 0;
    int scale = 0;
    bool keep_open = false;
    std::size_t pc = 0;
    const std::size_t nn = nodes_.size();
    for (;;) {
        if (pc == nn) {
            // Without takes_values_, a layout of literals alone would restart forever when given
            // values.
            if (next >= nv || !takes_values_) break;
            ln.end(out);  // layout exhausted with values left: start again
            // With I5,(F8.2) and four values, the first line takes two and the group then prints
            // the other two on a line each. The scale set by P stays in force.
            pc = std::size_t(revert_);
            depth = 0;
            keep_open = false;
            continue;
        }
        const Node& n = nodes_[pc];
        switch (n.op) {
        case LIT: ln.put(n.lit); ++pc; break;
        case SKIP: ln.pos += std::size_t(n.w); ++pc; break;
        // Tab columns count from 1, pos from 0.
        case TAB: ln.pos = n.w > 0 ? std::size_t(n.w - 1) : 0; ++pc; break;
        case SLASH: ln.end(out); ++pc; break;
        case DOLLAR: keep_open = true; ++pc; break;
        case SCALE: scale = n.w; ++pc; break;
        case OPEN:
            stack[depth++] = Frame{int(pc), n.rep};
            ++pc;
            break;
        case CLOSE: {
            Frame& f = stack[depth - 1];
            if (--f.left > 0) {
                // Goes to the node after OPEN, since running OPEN again would push a second frame
                // for the same group.
                pc = std::size_t(f.open + 1);
            } else {
                --depth;
                ++pc;
            }
            break;
        }
        default:
            // The jump skips the restart test and goes straight to the last line.
            if (next >= nv) goto done;
            ln.put(field(n, vals[next++], scale));
            ++pc;
            break;
        }
    }
done:
    out.line(ln.buf, !keep_open);
}

namespace {
struct WriterSink : LineSink {
    Writer& w;
    explicit WriterSink(Writer& wr) : w(wr) {}
    void line(std::string_view text, bool newline) override {
        w.write(text);
        if (newline) w.write("\r\n");
    }
};
// Keeps the first line and drops later ones. The text is copied because the view points into a
// buffer that LineState clears for the next line.
struct TextSink : LineSink {
    std::string s;
    bool first = true;
    void line(std::string_view text, bool) override {
        if (first) s = std::string(text);
        first = false;
    }
};
}  // namespace

void Layout::write(Writer& out, const Val* vals, std::size_t n) const {
    WriterSink sink(out);
    apply(sink, vals, n);
}

void Layout::write(Writer& out, std::initializer_list<Val> vals) const {
    write(out, vals.begin(), vals.size());
}

std::string Layout::compose(std::initializer_list<Val> vals, std::size_t width) const {
    TextSink sink;
    apply(sink, vals.begin(), vals.size());
    std::string s = sink.s;
    // Cuts or blank-pads the line to exactly width characters.
    s.resize(width, ' ');
    return s;
}

}  // namespace cox
