// The free-form reader on any text, with every item kind. The first byte
// picks what is done with the rest of the input, the text:
//   0: list reads of integers, reals and texts of 8, 80 and 132 characters,
//      the kinds and counts drawn from the second byte on;
//   1: record reads of n reals by read_reals, each checked against the same
//      read by ListRead, value for value and bit for bit;
//   2: the number store (small chunks, one or two threads) against read_reals.
#include <cstring>
#include <vector>

#include "tests/fuzz/harness.h"
#include "text/freeform.h"
#include "text/numstore.h"

using namespace cox;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

bool same(const std::vector<double>& a, const std::vector<double>& b) {
    return std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

void list_reads(Reader& in, uint8_t pattern) {
    for (int r = 0, s = RD_OK; r < 64 && s != RD_END && s != RD_IOERR; ++r) {
        ListRead rd(in);
        const int items = 1 + (pattern + r) % 8;
        for (int i = 0; i < items; ++i) {
            char text[132];
            int32_t iv = 0;
            double rv = 0.0;
            switch ((pattern >> (i % 4)) % 5) {
                case 0: s = rd.get_int(iv); break;
                case 1: s = rd.get_real(rv); break;
                case 2: s = rd.get_text(text, 8); break;
                case 3: s = rd.get_text(text, 80); break;
                default: s = rd.get_text(text, 132); break;
            }
            if (s != RD_OK) break;
        }
    }
}

void reals_against_list(Reader& a, Reader& b, int n) {
    std::vector<double> x(std::size_t(n), -7.0), y(std::size_t(n), -7.0);
    for (int r = 0; r < 10000; ++r) {
        const int s = read_reals(a, x.data(), n);
        int t = RD_OK;
        ListRead rd(b);
        for (int i = 0; i < n && t == RD_OK; ++i) t = rd.get_real(y[std::size_t(i)]);
        check(s == t);
        if (s != RD_OK) return;
        check(same(x, y));
    }
}

void store_against_reals(Reader& a, Reader& b, int maxvar, int n, uint8_t how) {
    NumberStore st;
    // chunks that cut the text inside lines (each chunk costs a reading
    // thread, so none of a few bytes: the unit tests have those), pieces of
    // a few bytes, and lines longer than the store keeps
    static constexpr std::size_t kChunk[] = {509, 4096, std::size_t(1) << 16};
    const StoreBuild build{1 + (how & 1), kChunk[(how >> 1) % 3], std::size_t(1 + (how >> 4) % 8),
                           how & 0x80 ? std::size_t(256) : std::size_t(1) << 20};
    if (!st.build(a, maxvar, build)) return;  // a line too long to be kept
    RecordCursor cur(st);
    std::vector<double> x(std::size_t(maxvar), -7.0), y(std::size_t(maxvar), -7.0);
    for (int r = 0; r < 10000; ++r) {
        const int s = cur.next(x.data(), n);
        const int t = read_reals(b, y.data(), n);
        check(s == t);
        if (s != RD_OK) return;
        check(same(x, y));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    coxfuzz::workdir();
    const std::string path = coxfuzz::at("fuzz.txt").string();
    coxfuzz::put(path, std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));
    Reader a, b;
    if (!a.open(path) || !b.open(path)) return 0;
    const int n = 1 + data[1] % 12;
    switch (data[0] % 3) {
        case 0: list_reads(a, data[1]); break;
        case 1: reals_against_list(a, b, n); break;
        default: store_against_reals(a, b, n + data[1] / 12 % 4, n, uint8_t(data[0] / 3 | (data[1] & 0x80))); break;
    }
    return 0;
}
