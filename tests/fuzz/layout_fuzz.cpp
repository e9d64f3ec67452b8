// The layout engine with hostile values: huge, tiny, not a number, infinite,
// negative zero, every integer, long texts. The input is a stream: a byte that
// picks a layout, then the raw bytes of its values (8 per real, 4 per integer,
// a length byte and the characters per text); the field formatters are also
// called directly with widths and decimals from the input.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "base/files.h"
#include "text/layout.h"

using namespace cox;

namespace {

struct Stream {
    const uint8_t* p;
    std::size_t n;
    bool empty() const { return n == 0; }
    uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    template <class T>
    T raw() {
        T v{};
        unsigned char* d = reinterpret_cast<unsigned char*>(&v);
        for (std::size_t i = 0; i < sizeof v; ++i) d[i] = byte();
        return v;
    }
};

// The layouts and the kinds of the values they take: i integer, r real,
// t text; a final * repeats the last kind for as many values as a byte says.
struct Form {
    const char* layout;
    const char* kinds;
};
const Form kForms[] = {
    {"I10", "i"},
    {"I2.2", "i"},
    {"1X, I7, I4, I12", "iii"},
    {"F10.4", "r"},
    {"F20.8", "r"},
    {"F8.0", "r"},
    {"E15.8", "r"},
    {"1P, E11.3", "r"},
    {"1P E10.1", "r"},
    {"1P, E10.3, 0P, F8.2", "rr"},
    {"A8", "t"},
    {"A132", "t"},
    {"A", "t"},
    {"20(1X, E15.8)", "r*"},
    {"T18, 10(A8, 2X)", "t*"},
    {"(T18, 10(A8, 2X))", "t*"},
    {"1X, I5, 4X, A8, 1X, F10.4", "itr"},
    {"/, 4X, \"EPSLON = \", 1P E10.1, //, 4X, \"MAXITR = \", I10", "ri"},
    {"4X, A8, 2X, 2(F12.6, F11.6, F9.3, 1P, E11.3, 0P)", "trrrrrrrr"},
    {"\"1\", A132, //, 1X, A132", "tt"},
    {"1X, 6(1P, E12.4)", "r*"},
    {"I3, \":\", $", "i"},
};

void values(Stream& s, const char* kinds, std::vector<Val>& out, std::vector<std::string>& texts) {
    texts.reserve(256);
    for (const char* k = kinds; *k; ++k) {
        const char kind = *k;
        const int count = k[1] == '*' ? s.byte() % 48 : 1;
        for (int i = 0; i < count; ++i) {
            if (kind == 'i') out.emplace_back(s.raw<int32_t>());
            else if (kind == 'r') out.emplace_back(s.raw<double>());
            else if (texts.size() < texts.capacity()) {
                const std::size_t len = std::size_t(s.byte()) * 3 % 300;
                std::string t;
                for (std::size_t c = 0; c < len; ++c) t.push_back(char(s.byte()));
                texts.push_back(std::move(t));
                out.emplace_back(std::string_view(texts.back()));
            }
        }
        if (k[1] == '*') ++k;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static std::vector<Layout> layouts = [] {
        std::vector<Layout> v;
        for (const Form& f : kForms) v.emplace_back(f.layout);
        return v;
    }();
    static Writer sink;
    if (!sink.is_open()) sink.open_append("/dev/null");
    Stream s{data, size};
    for (int round = 0; round < 16 && !s.empty(); ++round) {
        const uint8_t pick = s.byte();
        if (pick >= 240) {  // the formatters themselves
            const double v = s.raw<double>();
            const int w = 1 + s.byte() % 60;
            const int d = s.byte() % w;
            (void)fmt_fixed(v, w, d);
            (void)fmt_exp(v, w, d, pick & 1);
            (void)fmt_int(s.raw<int32_t>(), w, d);
            continue;
        }
        const std::size_t k = pick % std::size(kForms);
        std::vector<Val> vals;
        std::vector<std::string> texts;
        values(s, kForms[k].kinds, vals, texts);
        layouts[k].write(sink, vals.data(), vals.size());
        (void)layouts[k].compose({}, 132);
        if (!vals.empty()) (void)layouts[k].compose({vals[0]}, 132);
    }
    sink.flush();
    return 0;
}
