// The layout writer: a layout written in the output notation
//   "text"  nX  Tn  /  $  Iw  Iw.m  Fw.d  Ew.d  1P  0P  Aw  k(...)  (...)  ()
// is parsed once into a Layout and then applied to lists of values, one call per
// write statement. Lines end in CR LF.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "text/fixedtext.h"

namespace cox {

class Writer;

struct Val {
    enum Kind : uint8_t { INT, REAL, TEXT } k;
    int32_t i = 0;
    double r = 0.0;
    std::string_view t;
    Val(int32_t v) : k(INT), i(v) {}
    Val(double v) : k(REAL), r(v) {}
    Val(std::string_view v) : k(TEXT), t(v) {}
    Val(const char* v) : k(TEXT), t(v) {}
    template <int N>
    Val(const Text<N>& v) : k(TEXT), t(v.sv()) {}
};

// Receives the composed lines of one write.
class LineSink {
public:
    virtual ~LineSink() = default;
    // One line; newline false only for a line left open by '$'.
    virtual void line(std::string_view text, bool newline) = 0;
};

class Layout {
public:
    explicit Layout(std::string_view notation);

    void apply(LineSink& out, const Val* vals, std::size_t n) const;
    void write(Writer& out, std::initializer_list<Val> vals) const;
    void write(Writer& out, const Val* vals, std::size_t n) const;
    // Compose into a text of `width` characters (blank beyond what the layout reaches).
    std::string compose(std::initializer_list<Val> vals, std::size_t width) const;

    enum Op : uint8_t { LIT, SKIP, TAB, SLASH, DOLLAR, SCALE, I, F, E, A, OPEN, CLOSE };
    struct Node {
        Op op = LIT;
        int w = 0, d = 0, m = -1;  // width, decimals, minimum digits
        int rep = 1;               // OPEN: repeat count; CLOSE: index of its OPEN
        std::string lit;
    };

private:
    std::vector<Node> nodes_;
    int revert_ = 0;  // where the layout starts again when values remain
    bool takes_values_ = false;
};

// Field formatting of single values (exposed for tests and callers that need a field).
std::string fmt_int(int32_t v, int w, int m);
std::string fmt_fixed(double v, int w, int d);
std::string fmt_exp(double v, int w, int d, int scale);

}  // namespace cox
