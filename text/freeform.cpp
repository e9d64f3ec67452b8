#include "text/freeform.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "text/layout.h"

namespace cox {

namespace {

using freeform::comma_after;
using freeform::ends_token;
using freeform::repeats_null;
using freeform::skip_space;
using freeform::token_end;

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// A repeat count "r*" at pos: true with r (0 for a count of 0) and pos moved
// past the asterisk; false when the token has none.
bool scan_repeat_count(const char* s, std::size_t len, std::size_t& pos, int64_t& rep) {
    std::size_t p = pos;
    while (p < len && is_digit(s[p])) ++p;
    if (p == pos || p >= len || s[p] != '*') return false;
    rep = 0;
    for (std::size_t q = pos; q < p; ++q) {
        rep = rep * 10 + (s[q] - '0');
        if (rep > (int64_t(1) << 40)) rep = int64_t(1) << 40;
    }
    pos = p + 1;
    return true;
}

int parse_int(std::string_view t, int32_t& v) {
    if (t.size() > kMaxToken) return RD_ERROR;
    std::size_t p = 0;
    bool neg = false;
    if (p < t.size() && (t[p] == '+' || t[p] == '-')) neg = t[p++] == '-';
    if (p == t.size()) return RD_ERROR;
    int64_t a = 0;
    bool over = false;
    for (; p < t.size(); ++p) {
        if (!is_digit(t[p])) return RD_ERROR;
        if (!over) {
            a = a * 10 + (t[p] - '0');
            if (a > 2147483648LL) over = true;
        }
    }
    if (over || (!neg && a > 2147483647LL)) return RD_OVERFLOW;
    v = int32_t(neg ? -a : a);
    return RD_OK;
}

int parse_real(std::string_view t, double& v) {
    if (t.size() > kMaxToken) return RD_ERROR;
    std::size_t p = 0, n = t.size();
    if (p < n && (t[p] == '+' || t[p] == '-')) ++p;
    std::size_t mant = p;
    int digits = 0;
    while (p < n && is_digit(t[p])) ++p, ++digits;
    if (p < n && t[p] == '.') {
        ++p;
        while (p < n && is_digit(t[p])) ++p, ++digits;
    }
    if (digits == 0) return RD_ERROR;
    std::size_t mant_end = p;
    bool fix = false;  // exponent letter D or a bare sign: rewrite for from_chars
    if (p < n) {
        char c = t[p];
        if (c == 'E' || c == 'e' || c == 'D' || c == 'd') {
            fix = c == 'D' || c == 'd';
            ++p;
            if (p < n && (t[p] == '+' || t[p] == '-')) ++p;
        } else if (c == '+' || c == '-') {
            fix = true;
            ++p;
        } else {
            return RD_ERROR;
        }
        std::size_t e0 = p;
        while (p < n && is_digit(t[p])) ++p;
        if (p == e0 || p != n) return RD_ERROR;
    }
    bool neg = t[0] == '-';
    const char* b = t.data() + mant;
    const char* e = t.data() + n;
    char tmp[128];
    if (fix) {
        std::size_t ml = mant_end - mant, el = n - mant_end;
        if (ml + el + 2 > sizeof tmp) return RD_ERROR;
        std::memcpy(tmp, b, ml);
        tmp[ml] = 'e';
        std::size_t q = mant_end;
        if (t[q] != '+' && t[q] != '-') ++q;  // skip the letter
        std::memcpy(tmp + ml + 1, t.data() + q, n - q);
        b = tmp;
        e = tmp + ml + 1 + (n - q);
    }
    double x = 0.0;
    auto r = std::from_chars(b, e, x, std::chars_format::general);
    if (r.ptr != e) return RD_ERROR;
    if (r.ec == std::errc::result_out_of_range) {
        // too small for a double reads as zero; too large is an error
        std::string z(b, e);
        double y = std::strtod(z.c_str(), nullptr);
        if (std::isinf(y)) return RD_ERROR;
        x = y;
    } else if (r.ec != std::errc()) {
        return RD_ERROR;
    }
    v = neg ? -x : x;
    return RD_OK;
}

ListRead::ListRead(Reader& in) : in_(in) {}

ListRead::~ListRead() = default;

// Find the start of the next token (or separator) on the current or a later line.
bool ListRead::ensure_token() {
    for (;;) {
        if (!have_line_) {
            if (!in_.next_line(line_)) return false;
            have_line_ = true;
            pos_ = 0;
        }
        pos_ = skip_space(line_.data(), line_.size(), pos_);
        if (pos_ < line_.size()) return true;
        if (in_.line_more(line_)) {  // the line goes on in its next piece
            pos_ = 0;
            continue;
        }
        have_line_ = false;
    }
}

int ListRead::get_int(int32_t& v) { return next(K_INT, &v, 0); }
int ListRead::get_real(double& v) { return next(K_REAL, &v, 0); }
int ListRead::get_text(char* dst, int len) { return next(K_TEXT, dst, len); }

namespace {

int store(int kind, bool quoted, std::string_view tok, void* dst, int len) {
    if (kind == 2) {  // text
        if (!quoted) return RD_ERROR;
        char* d = static_cast<char*>(dst);
        std::size_t n = tok.size() < std::size_t(len) ? tok.size() : std::size_t(len);
        if (n > 0) std::memcpy(d, tok.data(), n);
        std::memset(d + n, ' ', std::size_t(len) - n);
        return RD_OK;
    }
    if (quoted) return RD_ERROR;
    if (kind == 0) {
        int32_t v;
        int s = parse_int(tok, v);
        if (s == RD_OK) *static_cast<int32_t*>(dst) = v;
        return s;
    }
    double v;
    int s = parse_real(tok, v);
    if (s == RD_OK) *static_cast<double*>(dst) = v;
    return s;
}

}  // namespace

int ListRead::next(Kind kind, void* dst, int len) {
    if (status_ != RD_OK) return status_;
    if (slash_) return RD_OK;
    if (rep_left_ > 0) {
        --rep_left_;
        found_ = true;
        if (rep_tok_.empty() && !rep_quoted_) return RD_OK;  // null values
        return stored(store(kind, rep_quoted_, rep_tok_, dst, len), rep_quoted_, rep_tok_);
    }
    for (;;) {
        if (!ensure_token()) {
            // inside a text the end of the file is handled below; here it is the end
            return status_ = in_.error() != 0 ? RD_IOERR : RD_END;
        }
        char c = line_[pos_];
        if (c == ',') {
            ++pos_;
            if (after_comma_) {
                after_comma_ = true;
                found_ = true;
                return RD_OK;  // null value
            }
            after_comma_ = true;
            continue;
        }
        if (c == '/') {
            slash_ = true;
            found_ = true;
            have_line_ = false;
            return RD_OK;
        }
        break;
    }
    found_ = true;
    after_comma_ = false;
    std::string text;
    std::string_view tok;
    bool quoted = false;
    int64_t rep = 1;
    const bool has_rep = scan_repeat_count(line_.data(), line_.size(), pos_, rep);
    if (has_rep && rep == 0) return stored(RD_ERROR, false, "0*");
    if (has_rep && repeats_null(line_.data(), line_.size(), pos_)) {
        // r* with no value: r null values
        if (comma_after(line_.data(), line_.size(), pos_)) after_comma_ = true;
        rep_tok_.clear();
        rep_quoted_ = false;
        rep_left_ = rep - 1;
        return RD_OK;
    }
    if (pos_ < line_.size() && line_[pos_] == '\'') {
        quoted = true;
        ++pos_;
        const std::size_t keep = std::size_t(len) > kMaxText ? std::size_t(len) : kMaxText;
        for (;;) {
            if (pos_ >= line_.size()) {  // the text goes on in the line's next piece or on the next line
                if (!in_.line_more(line_) && !in_.next_line(line_))
                    return status_ = in_.error() != 0 ? RD_IOERR : RD_ERROR;
                pos_ = 0;
                continue;
            }
            char ch = line_[pos_++];
            if (ch == '\'') {
                if (pos_ < line_.size() && line_[pos_] == '\'') {
                    text.push_back('\'');
                    ++pos_;
                    continue;
                }
                break;
            }
            if (text.size() < keep) text.push_back(ch);
        }
        tok = text;
        if (pos_ < line_.size() && !ends_token(line_[pos_])) return status_ = RD_ERROR;
    } else {
        std::size_t b = pos_;
        pos_ = token_end(line_.data(), line_.size(), pos_);
        tok = std::string_view(line_.data() + b, pos_ - b);
    }
    if (comma_after(line_.data(), line_.size(), pos_)) after_comma_ = true;
    if (has_rep) {
        rep_tok_ = tok;
        rep_quoted_ = quoted;
        rep_left_ = rep - 1;
    }
    return stored(store(kind, quoted, tok, dst, len), quoted, tok);
}

int ListRead::stored(int status, bool quoted, std::string_view tok) {
    if (status != RD_OK) failed_ = quoted ? '\'' + std::string(tok) + '\'' : std::string(tok);
    return status_ = status;
}

namespace {

// A plain decimal of at most kPlainDigits digits is converted by
// plain_decimal, anything else by parse_real. Inline for read_reals, which
// would otherwise pay a call for every number: the compiler does not take an
// exported function of this size inline.
inline int real_token(const char* b, const char* e, double& v) {
    const std::size_t n = std::size_t(e - b);
    freeform::Digits d;
    if (freeform::scan_digits(b, n, 0, d) != n || !freeform::plain_digits(d)) return parse_real(std::string_view(b, n), v);
    v = freeform::plain_decimal(d.neg, d.mant, d.frac > 0 ? unsigned(d.frac) : 0u);
    return RD_OK;
}

}  // namespace

int real_token_value(const char* b, const char* e, double& v) { return real_token(b, e, v); }

namespace {

// A sign, digits and at most one point, with a digit: a number, known
// without converting it.
inline bool plain_number(const char* b, const char* e) {
    if (b < e && (*b == '-' || *b == '+')) ++b;
    bool digit = false, point = false;
    for (; b < e; ++b) {
        if (unsigned(*b) - unsigned('0') < 10) digit = true;
        else if (*b == '.' && !point) point = true;
        else return false;
    }
    return digit;
}

// The items left on the rest of a line that a record has ended in, as the
// number store keeps them: each number, run of null values, slash or
// unreadable token one item, until the line holds `room` more values (the
// store keeps at most maxvar of a line). The line's later pieces are taken too
// (the next read skips them anyway).
int rest_items(Reader& in, std::string_view line, bool after_comma, int64_t room) {
    int items = 0;
    std::size_t pos = 0;
    for (;;) {
        const char* s = line.data();
        const std::size_t len = line.size();
        while (pos < len && room > 0) {
            const char c = s[pos];
            if (c == ' ' || c == '\t') {
                ++pos;
                continue;
            }
            if (c == ',') {
                ++pos;
                if (after_comma) ++items, --room;
                after_comma = true;
                continue;
            }
            if (c == '/') return items + 1;
            after_comma = false;
            int64_t rep = 1;
            if (scan_repeat_count(s, len, pos, rep)) {
                if (rep == 0) return items + 1;
                if (pos >= len || ends_token(s[pos]) || s[pos] == '\t') {  // r null values
                    if (pos < len && s[pos] == ',') ++pos, after_comma = true;
                    ++items, room -= rep;
                    continue;
                }
            }
            if (s[pos] == '\'') return items + 1;
            const std::size_t b = pos;
            while (pos < len && !ends_token(s[pos])) ++pos;
            double v;
            if (!plain_number(s + b, s + pos) && real_token(s + b, s + pos, v) != RD_OK) return items + 1;
            ++items, room -= rep;
            while (pos < len && s[pos] == ' ') ++pos;
            if (pos < len && s[pos] == ',') ++pos, after_comma = true;
        }
        if (room <= 0 || !in.line_more(line)) return items;
        pos = 0;
    }
}

}  // namespace

// The rules of ListRead for a list of n reals, without its general machinery:
// the same separators, null values, repeat counts, slash, token ends and
// errors, and the same end condition.
int read_reals(Reader& in, double* dst, int n, RecordShape* shape, int maxvar, bool one_line_count) {
    std::string_view line;
    std::size_t pos = 0, len = 0;
    const char* s = nullptr;
    bool have = false;
    bool after_comma = true;  // a comma now gives a null value
    bool filled = false;      // the current line holds an item (it is no blank line)
    int k = 0, line_start = 0;
    int64_t line_values = 0;  // the values of the current line, repeats in full
    if (shape) *shape = RecordShape{1, 0, false, false};
    while (k < n) {
        if (!have) {
            if (!in.next_line(line)) return in.error() != 0 ? RD_IOERR : RD_END;
            have = true;
            filled = false;
            line_values = 0;
            s = line.data();
            len = line.size();
            pos = 0;
        }
        pos = skip_space(s, len, pos);
        if (pos >= len) {
            if (in.line_more(line)) {  // the line goes on in its next piece
                s = line.data();
                len = line.size();
                pos = 0;
                continue;
            }
            have = false;
            if (shape && filled) {  // the record goes on on the next line
                if (shape->lines == 1) shape->first = k - line_start;
                else if (k - line_start != shape->first) shape->uneven = true;
                ++shape->lines, line_start = k;
            }
            continue;
        }
        filled = true;
        const char c = s[pos];
        if (c == ',') {
            ++pos;
            if (after_comma) ++k, ++line_values;  // null value
            after_comma = true;
            continue;
        }
        if (c == '/') return RD_OK;  // the items not yet read keep their values
        after_comma = false;
        int64_t rep = 1;
        if (scan_repeat_count(s, len, pos, rep)) {
            if (rep == 0) return RD_ERROR;
            if (repeats_null(s, len, pos)) {  // r null values
                if (comma_after(s, len, pos)) after_comma = true;
                k += int(rep < int64_t(n - k) ? rep : int64_t(n - k));
                line_values += rep;
                continue;
            }
        }
        if (s[pos] == '\'') return RD_ERROR;  // a quoted text is never a number
        const std::size_t b = pos;
        pos = token_end(s, len, pos);
        double v;
        if (int st = real_token(s + b, s + pos, v); st != RD_OK) return st;
        if (comma_after(s, len, pos)) after_comma = true;
        const int copies = int(rep < int64_t(n - k) ? rep : int64_t(n - k));
        for (int i = 0; i < copies; ++i) dst[k++] = v;
        line_values += rep;
    }
    if (shape && n > 0) {
        // a record of one line needs only whether anything is left, unless
        // its count is asked for
        int64_t room = int64_t(maxvar > n ? maxvar : n) - line_values;
        if (shape->lines == 1 && !one_line_count && room > 1) room = 1;
        const int rest = have ? rest_items(in, std::string_view(s + pos, len - pos), after_comma, room) : 0;
        const int last = k - line_start + rest;
        if (shape->lines == 1) shape->first = last;
        else if (last != shape->first) shape->uneven = true;
        shape->rest = rest > 0;
    }
    return RD_OK;
}

std::string shown_token(std::string_view tok) {
    constexpr std::size_t kShown = 40;
    static const char hex[] = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < tok.size() && i < kShown; ++i) {
        const unsigned char c = static_cast<unsigned char>(tok[i]);
        if (c == '\t') {
            s += "\\t";
        } else if (c < 0x20 || c >= 0x7F) {
            s += "\\x";
            s += hex[c >> 4];
            s += hex[c & 15];
        } else {
            s += char(c);
        }
    }
    if (tok.size() > kShown) s += "... (" + std::to_string(tok.size()) + " characters)";
    return s;
}

void write_overflow_message(Writer& out) {
    static const Layout msg(R"~(//, 1X, "*** ERROR READING INPUT ***", /, 1X, "INTEGER VALUE OUTSIDE THE RANGE -2147483648 TO 2147483647")~");
    msg.write(out, {});
}

}  // namespace cox
