// The free-form reader: list reads of integers, reals and quoted texts from a
// Reader, with blank/comma separators, null values, r*v repeats, the slash, and
// texts continued onto the next line. A read begins on a new line and ignores
// the rest of its last line.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/files.h"

namespace cox {

class Writer;

// Outcome of a read.
enum ReadStatus : int {
    RD_OK = 0,
    RD_END = 1,       // end of file before the list was complete
    RD_ERROR = 2,     // malformed or wrong-kind value
    RD_OVERFLOW = 3,  // integer outside the 32-bit range
    RD_IOERR = 4,     // the file could not be read (the reader's error())
};

// A token of more characters than this is no number (unreadable), whatever it
// holds; a quoted text keeps at most kMaxText characters (more than any item).
constexpr std::size_t kMaxToken = 1024;
constexpr std::size_t kMaxText = 256;

// One list read; items are taken one at a time so a count read early in the
// list can say how many items follow.
class ListRead {
public:
    explicit ListRead(Reader& in);
    ~ListRead();
    // Each returns the status; after a failure the read stays failed. A null
    // value or an item after a slash leaves the destination unchanged.
    int get_int(int32_t& v);
    int get_real(double& v);
    int get_text(char* dst, int len);
    // True when at least one value or null value has been found.
    bool found_any() const { return found_; }
    // The token a failed read could not take (quoted texts with their quotes);
    // empty after the end of the file.
    const std::string& failed_token() const { return failed_; }

private:
    enum Kind { K_INT, K_REAL, K_TEXT };
    int next(Kind k, void* dst, int len);
    bool ensure_token();
    int stored(int status, bool quoted, std::string_view tok);
    Reader& in_;
    std::string_view line_;
    std::size_t pos_ = 0;
    bool have_line_ = false;
    bool slash_ = false;
    bool after_comma_ = true;  // a comma now gives a null value
    int status_ = RD_OK;
    bool found_ = false;
    // pending repeat: count left and its value token (empty: null values)
    int64_t rep_left_ = 0;
    std::string rep_tok_;
    bool rep_quoted_ = false;
    std::string failed_;
};

// The lines a record read well took: how many (blank lines not counted), the
// items on its first, whether its lines held different counts, and whether
// items were left unread on its last.
struct RecordShape {
    int lines = 0, first = 0;
    bool uneven = false, rest = false;
};

// Read n reals into dst[0..n-1] as one record (fast path of the same rules);
// with `shape`, also the lines the record took, as a number store built for
// maxvar gives them; without `one_line_count`, a record of one line counts at
// most one item left on it (its `rest` is exact, its `first` then a bound),
// which spares counting the rest of every line.
int read_reals(Reader& in, double* dst, int n, RecordShape* shape = nullptr, int maxvar = 0,
               bool one_line_count = true);

// Two steps of read_reals for readers that keep its rules: a repeat count "r*"
// at pos (true with r, 0 for a count of 0, and pos past the asterisk; false
// when there is none), and the conversion of one numeric token [b, e).
bool scan_repeat_count(const char* s, std::size_t len, std::size_t& pos, int64_t& rep);
int real_token_value(const char* b, const char* e, double& v);

// The token rules the free-form reader and read_reals share with the readers
// that keep them (the number store, the data diagnostics); a file takes them
// by using-declarations. Each works on a line s[0, len) from position pos.
namespace freeform {

// End of an unquoted token: blank, comma, slash or the end of the line. A tab
// does not end a token (it makes a number unreadable).
inline bool ends_token(char c) { return c == ' ' || c == ',' || c == '/'; }

// Past the blanks and tabs in front of an item.
inline std::size_t skip_space(const char* s, std::size_t len, std::size_t pos) {
    while (pos < len && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
    return pos;
}

// The end of the unquoted token that begins at pos.
inline std::size_t token_end(const char* s, std::size_t len, std::size_t pos) {
    while (pos < len && !ends_token(s[pos])) ++pos;
    return pos;
}

// After a repeat count "r*": true when no value follows (the end of the line,
// a token end or a tab), so the count stands for r null values.
inline bool repeats_null(const char* s, std::size_t len, std::size_t pos) {
    return pos >= len || ends_token(s[pos]) || s[pos] == '\t';
}

// Past the blanks from pos; eight at a time where the byte order allows.
inline std::size_t skip_blanks(const char* s, std::size_t len, std::size_t pos) {
    if constexpr (std::endian::native == std::endian::little) {
        for (; pos + 8 <= len; pos += 8) {
            uint64_t w;
            std::memcpy(&w, s + pos, 8);
            w ^= 0x2020202020202020ull;
            if (w) return pos + unsigned(std::countr_zero(w)) / 8;
        }
    }
    while (pos < len && s[pos] == ' ') ++pos;
    return pos;
}

// After a value: past its blanks and the comma that ends it, if one does (true;
// a comma right after it then gives a null value).
inline bool comma_after(const char* s, std::size_t len, std::size_t& pos) {
    pos = skip_blanks(s, len, pos);
    if (pos < len && s[pos] == ',') {
        ++pos;
        return true;
    }
    return false;
}

// A plain decimal (a sign, digits and at most one point, no exponent) of at
// most this many digits is converted by plain_decimal; any other number by
// parse_real.
constexpr int kPlainDigits = 15;

inline constexpr double kPow10[kPlainDigits + 1] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The value of a plain decimal of digits `mant` with `frac` decimals, exactly
// as the general parser gives it: the digits and the power of ten are both
// exact doubles, so the one division rounds to the nearest double, whatever
// trailing zeros the decimal was written with.
inline double plain_decimal(bool neg, uint64_t mant, unsigned frac) {
    const double x = frac > 0 ? double(mant) / kPow10[frac] : double(mant);
    return neg ? -x : x;
}

// An optional sign, digits and at most one decimal point from s[q]: the
// digits' value (meaningful up to 19 digits), their number and the number of
// decimals (-1 without a point); returns the position after them.
struct Digits {
    bool neg;
    uint64_t mant;
    std::size_t digits;
    int64_t frac;
};
inline std::size_t scan_digits(const char* s, std::size_t len, std::size_t q, Digits& d) {
    d.neg = q < len && s[q] == '-';
    if (q < len && (s[q] == '+' || s[q] == '-')) ++q;
    d.mant = 0, d.frac = -1;
    const std::size_t q0 = q;
    for (unsigned c; q < len && (c = unsigned(s[q]) - unsigned('0')) < 10; ++q) d.mant = d.mant * 10 + c;
    d.digits = q - q0;
    if (q < len && s[q] == '.') {
        const std::size_t f0 = ++q;
        for (unsigned c; q < len && (c = unsigned(s[q]) - unsigned('0')) < 10; ++q) d.mant = d.mant * 10 + c;
        d.frac = int64_t(q - f0);
        d.digits += q - f0;
    }
    return q;
}

// Scanned digits that make a plain decimal (when nothing but a token end
// follows them): converted by plain_decimal.
inline bool plain_digits(const Digits& d) { return d.digits > 0 && d.digits <= std::size_t(kPlainDigits); }

}  // namespace freeform

// Parse one numeric token by the rules (exposed for tests).
int parse_int(std::string_view tok, int32_t& v);
int parse_real(std::string_view tok, double& v);

// A token as messages show it: its first 40 characters (then "..." and its
// length), a tab as \t and other bytes that are not printable as \xNN.
std::string shown_token(std::string_view tok);

// The reader's own message for an integer outside the 32-bit range.
void write_overflow_message(Writer& out);

}  // namespace cox
