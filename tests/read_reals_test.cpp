// The record reader of the data file against the general list reader: both
// must take the same values, stop at the same places and fail alike.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/files.h"
#include "tests/support.h"
#include "text/freeform.h"

using namespace cox;
using coxtest::TempDir;

namespace {

// Successive reads of n reals until the first status other than RD_OK; every
// read's status and the buffer after it.
struct Trace {
    // One entry per read, in step with values; only the last entry can differ from RD_OK.
    std::vector<int> status;
    std::vector<std::vector<double>> values;
};

Trace by_list_read(Reader& in, int n) {
    Trace t;
    // The buffer is carried from read to read and starts at a recognisable number, so an element
    // that a null value or an early stop leaves alone shows its old content.
    std::vector<double> buf(std::size_t(n), -1.25);
    for (;;) {
        // A new ListRead for each turn makes one turn the counterpart of one read_reals call.
        ListRead rd(in);
        int s = RD_OK;
        for (int k = 0; k < n && s == RD_OK; ++k) s = rd.get_real(buf[std::size_t(k)]);
        t.status.push_back(s);
        t.values.push_back(buf);
        if (s != RD_OK) return t;
    }
}

Trace by_read_reals(Reader& in, int n) {
    Trace t;
    // Has to start with the same number as in by_list_read, or untouched elements would differ.
    std::vector<double> buf(std::size_t(n), -1.25);
    for (;;) {
        int s = read_reals(in, buf.data(), n);
        t.status.push_back(s);
        t.values.push_back(buf);
        if (s != RD_OK) return t;
    }
}

// Bitwise equality, so that -0.0 and 0.0 differ.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    // The sizes are compared first so that memcmp stays inside both vectors.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

void expect_same(const TempDir& dir, const std::string& text, int n) {
    coxtest::write_file(dir / "f.dat", text);
    // Two readers on the same file, so that neither moves the other's position.
    Reader a, b;
    ASSERT_TRUE(a.open((dir / "f.dat").string()));
    ASSERT_TRUE(b.open((dir / "f.dat").string()));
    const Trace ta = by_list_read(a, n), tb = by_read_reals(b, n);
    // Equal status lists also mean equally many reads, which makes the index i below valid for
    // both traces. A failed ASSERT leaves only this function, not the test that called it.
    ASSERT_EQ(ta.status, tb.status) << "n=" << n << " text=[" << text << "]";
    for (std::size_t i = 0; i < ta.values.size(); ++i) {
        if (ta.status[i] == RD_ERROR) continue;  // the run stops; the buffer is not used
        ASSERT_TRUE(same_bits(ta.values[i], tb.values[i])) << "read " << i << " n=" << n << " text=[" << text << "]";
    }
}

}  // namespace

TEST(RecordReader, AgreesWithListReadOnEveryRule) {
    TempDir dir;
    // No expected values are given: the list reader is the yardstick, and a text only has to be
    // treated alike by both.
    const char* cases[] = {
        "1 2 3\n4 5 6\n",
        "1,2,3\n4 , 5 ,6\n",
        "1,,3\n,2,\n,,,\n",
        "1 2\n3\n\n   \n4 5 6 7 8\n",
        "\t1 2 3\n",
        "1\t2 3\n",
        "1 2 3\t\n",
        "1 \t,2,3\n",
        "1 2 /\n4 5 6\n/\n",
        "1 2/3\n",
        "3*7\n2*,1\n2* 1\n3*\n0*1\n",
        "2*1.5 9\n4*2\n",
        "2**3\n",
        "3*'a'\n",
        "'x' 1 2\n",
        "1'2 3 4\n",
        "1.5D2 -2d-1 3E+2 4e1 +5-1 6+2\n",
        ".5 7. -0 +0 00012.500\n",
        "1.2.3 4 5\n",
        "e5 1 2\n",
        ". 1 2\n",
        "+ 1 2\n",
        "1e999 2 3\n",
        "1e-999 2 3\n",
        "123456789012345 0.000000000000001 1234567890123456\n",
        "0.1 0.2 0.3 12345.678901234\n",
        "1 2 3\r\n4 5 6\r\n",
        "1 2",
        "1 2 3\n4",
        "",
        "\n\n",
        "99999999999999*1 2 3\n",
        "T F 1\n",
        "(1) 2 3\n",
    };
    // Different widths cut the same text at different places, so a line can hold fewer, as many or
    // more values than a read asks for.
    for (const char* c : cases)
        for (int n = 1; n <= 4; ++n) expect_same(dir, c, n);
}

TEST(RecordReader, AgreesWithListReadOnRandomText) {
    TempDir dir;
    // The newline is listed three times to be drawn three times as often as another piece.
    const char* pieces[] = {"1",    "-2.5", "3e2",   "1D1",  "+4-1",  ".5",   "7.",     ",",    " ",   "  ",
                            "\t",   "/",    "2*",    "3*1.5", "0*1",  "'x'",  "abc",    "\n",   "\n",  "\n",
                            "1\t2", "-0",   "1e999", "1e-99", "0.125", "12345678901234567", "2*,", "\r\n", "9",
                            "40.0", "-17",  "6.02e23"};
    // The fixed seed repeats the same texts on each run with the same standard library.
    std::mt19937 g(12345);
    std::uniform_int_distribution<int> pick(0, int(std::size(pieces)) - 1), len(0, 40), width(1, 6);
    for (int trial = 0; trial < 3000; ++trial) {
        std::string text;
        for (int k = len(g); k > 0; --k) {
            text += pieces[pick(g)];
            // Where no blank is added, pieces run together: "9" followed by "2*" makes the repeat
            // count 92.
            if (g() % 3 == 0) text += ' ';
        }
        expect_same(dir, text, width(g));
        // Stops at the first text that differs instead of reporting thousands.
        if (HasFatalFailure()) return;
    }
}

TEST(RecordReader, PlainDecimalsConvertExactly) {
    // the short decimals of the fast path give the correctly rounded double
    TempDir dir;
    std::string text;
    std::mt19937_64 g(7);
    for (int i = 0; i < 100000; ++i) {
        // Between 1 and 19 digits, so both short numbers and ones longer than a double can hold
        // exactly occur.
        const int digits = 1 + int(g() % 19);
        std::string num;
        for (int k = 0; k < digits; ++k) num += char('0' + g() % 10);
        // The point may fall before the first digit or after the last, as in ".123" and "123.".
        num.insert(g() % (num.size() + 1), 1, '.');
        if (g() % 2) num.insert(0, 1, '-');
        text += num + "\n";
    }
    expect_same(dir, text, 1);
    // 100000 is no multiple of 3, so the last read meets the end of the file after one value.
    expect_same(dir, text, 3);
}
