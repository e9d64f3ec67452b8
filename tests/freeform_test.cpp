#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>
#include <unistd.h>

#include "tests/support.h"
#include "text/freeform.h"

using namespace cox;
using coxtest::TempDir;

namespace {

// A reader over the given file content.
struct Input {
    TempDir dir;
    Reader in;
    explicit Input(std::string_view text) {
        coxtest::write_file(dir / "in.txt", text);
        EXPECT_TRUE(in.open((dir / "in.txt").string()));
    }
};

}  // namespace

TEST(FreeFormNumbers, RealTokens) {
    struct Case {
        const char* tok;
        int status;
        double value;
    } cases[] = {
        {"1.5", RD_OK, 1.5},     {"-2", RD_OK, -2.0},        {"+.5", RD_OK, 0.5},      {"5.", RD_OK, 5.0},
        {"1E3", RD_OK, 1000.0},  {"1.5d-2", RD_OK, 0.015},   {"2D+1", RD_OK, 20.0},    {"1.5+3", RD_OK, 1500.0},
        {"1.5-3", RD_OK, 0.0015}, {"-0.25e1", RD_OK, -2.5},  {"1e-400", RD_OK, 0.0},   {"1e400", RD_ERROR, 0},
        {"abc", RD_ERROR, 0},    {"1.0\t2.0", RD_ERROR, 0},  {"1e", RD_ERROR, 0},      {".", RD_ERROR, 0},
        {"T", RD_ERROR, 0},      {"inf", RD_ERROR, 0},       {"nan", RD_ERROR, 0},     {"1.2.3", RD_ERROR, 0},
        {"(1)", RD_ERROR, 0},    {"0x10", RD_ERROR, 0},      {"--1", RD_ERROR, 0},     {"1e+", RD_ERROR, 0},
    };
    for (const auto& c : cases) {
        double v = -99.0;
        EXPECT_EQ(parse_real(c.tok, v), c.status) << c.tok;
        if (c.status == RD_OK) { EXPECT_EQ(v, c.value) << c.tok; }
    }
    double v;
    ASSERT_EQ(parse_real("0.1", v), RD_OK);
    EXPECT_EQ(v, 0.1);  // correctly rounded
}

TEST(FreeFormNumbers, IntegerTokens) {
    struct Case {
        const char* tok;
        int status;
        int32_t value;
    } cases[] = {
        {"12", RD_OK, 12},
        {"-7", RD_OK, -7},
        {"+3", RD_OK, 3},
        {"2147483647", RD_OK, 2147483647},
        {"-2147483648", RD_OK, -2147483647 - 1},
        {"2147483648", RD_OVERFLOW, 0},
        {"-2147483649", RD_OVERFLOW, 0},
        {"99999999999999999999", RD_OVERFLOW, 0},
        {"1.0", RD_ERROR, 0},
        {"1e2", RD_ERROR, 0},
        {"x", RD_ERROR, 0},
        {"-", RD_ERROR, 0},
    };
    for (const auto& c : cases) {
        int32_t v = -99;
        EXPECT_EQ(parse_int(c.tok, v), c.status) << c.tok;
        if (c.status == RD_OK) { EXPECT_EQ(v, c.value) << c.tok; }
    }
}

TEST(FreeFormLists, ValuesAcrossLinesNullsRepeatsAndSlash) {
    Input f(
        "1 2 3\n"
        "4 ignored\n"
        "\n"
        "   \n"
        "1,,3,4\n"
        "3*0 9\n"
        "2* 5 6\n"
        "7 / 8\n"
        ", 2\n"
        "1 ,2 , 3\r\n"
        "\t4 \t5\n");
    int32_t a[4] = {0, 0, 0, 0};
    {
        ListRead rd(f.in);
        for (auto& x : a) ASSERT_EQ(rd.get_int(x), RD_OK);
        EXPECT_EQ(a[0] + a[1] * 10 + a[2] * 100 + a[3] * 1000, 4321);
    }
    int32_t b[4] = {0, 77, 0, 0};
    {
        ListRead rd(f.in);
        for (auto& x : b) ASSERT_EQ(rd.get_int(x), RD_OK);
        EXPECT_EQ(b[0], 1);
        EXPECT_EQ(b[1], 77);  // null value keeps the old value
        EXPECT_EQ(b[2], 3);
        EXPECT_EQ(b[3], 4);
    }
    {
        int32_t c[4] = {5, 5, 5, 5};
        ListRead rd(f.in);
        for (auto& x : c) ASSERT_EQ(rd.get_int(x), RD_OK);
        EXPECT_EQ(c[0], 0);
        EXPECT_EQ(c[1], 0);
        EXPECT_EQ(c[2], 0);
        EXPECT_EQ(c[3], 9);
    }
    {
        int32_t c[4] = {1, 1, 1, 1};
        ListRead rd(f.in);
        for (auto& x : c) ASSERT_EQ(rd.get_int(x), RD_OK);
        EXPECT_EQ(c[0], 1);  // 2* gives two null values
        EXPECT_EQ(c[1], 1);
        EXPECT_EQ(c[2], 5);
        EXPECT_EQ(c[3], 6);
    }
    {
        int32_t c[3] = {0, 42, 43};
        ListRead rd(f.in);
        for (auto& x : c) ASSERT_EQ(rd.get_int(x), RD_OK);
        EXPECT_EQ(c[0], 7);
        EXPECT_EQ(c[1], 42);  // the slash ends the read; the rest keep their values
        EXPECT_EQ(c[2], 43);
    }
    {
        int32_t c[2] = {11, 0};
        ListRead rd(f.in);
        for (auto& x : c) ASSERT_EQ(rd.get_int(x), RD_OK);
        EXPECT_EQ(c[0], 11);  // a comma at the start of a read is a null value
        EXPECT_EQ(c[1], 2);
    }
    {
        double c[5];
        ASSERT_EQ(read_reals(f.in, c, 5), RD_OK);  // CR LF line end, tabs before values
        EXPECT_EQ(c[2], 3.0);
        EXPECT_EQ(c[4], 5.0);
    }
    {
        int32_t x;
        ListRead rd(f.in);
        EXPECT_EQ(rd.get_int(x), RD_END);
        EXPECT_FALSE(rd.found_any());
    }
}

TEST(FreeFormLists, EndInsideAListIsTheEndCondition) {
    Input f("1 2\n");
    double c[3];
    EXPECT_EQ(read_reals(f.in, c, 3), RD_END);
}

TEST(FreeFormLists, RepeatCountZeroAndWrongKinds) {
    struct Case {
        const char* text;
        int status;
    } cases[] = {
        {"0*5\n", RD_ERROR},
        {"'abc'\n", RD_ERROR},  // a text where a number is expected
        {"1.0 2\n", RD_ERROR},  // a decimal point in an integer
        {"F\n", RD_ERROR},
        {"1\t2\n", RD_ERROR},   // a tab directly after a number
        {"99999999999\n", RD_OVERFLOW},
    };
    for (const auto& c : cases) {
        Input f(c.text);
        int32_t a = 0, b = 0;
        ListRead rd(f.in);
        int s = rd.get_int(a);
        if (s == RD_OK) s = rd.get_int(b);
        EXPECT_EQ(s, c.status) << c.text;
    }
}

TEST(FreeFormTexts, QuotedTexts) {
    Input f(
        "'it''s' rest\n"
        "it's\n"
        "'a very long name' x\n"
        "'starts here\n"
        "and ends here' 5\n"
        "2*'ab'\n"
        "'abc'def\n"
        "'never closed\n");
    char t[8];
    {
        ListRead rd(f.in);
        ASSERT_EQ(rd.get_text(t, 8), RD_OK);
        EXPECT_EQ(std::string(t, 8), "it's    ");
    }
    {
        ListRead rd(f.in);
        EXPECT_EQ(rd.get_text(t, 8), RD_ERROR);  // no apostrophes
    }
    {
        ListRead rd(f.in);
        ASSERT_EQ(rd.get_text(t, 8), RD_OK);
        EXPECT_EQ(std::string(t, 8), "a very l");  // cut to the item's length
    }
    {
        char big[40];
        int32_t n = 0;
        ListRead rd(f.in);
        ASSERT_EQ(rd.get_text(big, 40), RD_OK);
        EXPECT_EQ(std::string(big, 28), "starts hereand ends here    ");
        ASSERT_EQ(rd.get_int(n), RD_OK);
        EXPECT_EQ(n, 5);
    }
    {
        char u[4], v[4];
        ListRead rd(f.in);
        ASSERT_EQ(rd.get_text(u, 4), RD_OK);
        ASSERT_EQ(rd.get_text(v, 4), RD_OK);
        EXPECT_EQ(std::string(v, 4), "ab  ");
    }
    {
        ListRead rd(f.in);
        EXPECT_EQ(rd.get_text(t, 8), RD_ERROR);  // text run on into a word
    }
    {
        ListRead rd(f.in);
        EXPECT_EQ(rd.get_text(t, 8), RD_ERROR);  // end of file inside the text
    }
}

TEST(FreeFormFiles, RewindAndLongLines) {
    std::string longline(3 << 20, ' ');
    longline += "42\n";
    Input f(longline + "7");
    for (int pass = 0; pass < 2; ++pass) {
        double x[2];
        ASSERT_EQ(read_reals(f.in, x, 2), RD_OK);
        EXPECT_EQ(x[0], 42.0);
        EXPECT_EQ(x[1], 7.0);  // last line without a line end
        ASSERT_TRUE(f.in.rewind());
    }
}

// A line longer than the reader's window comes in pieces cut after a blank or
// a comma: values, commas and quoted texts that straddle a cut read as on a
// short line, and the rest of a line past a read's last value is skipped.
TEST(FreeFormFiles, LinesLongerThanTheWindow) {
    const int n = 300000;  // about 2 MiB of numbers on one line
    std::string line;
    for (int k = 1; k <= n; ++k) line += std::to_string(k) + (k % 3 == 0 ? " , " : " ");
    std::string quoted = "'ab" + std::string(kLineWindow + 10, ' ') + "a''b c" + std::string(kLineWindow, 'x') + "'";
    const std::string comment(3 * kLineWindow + 5, 'z');
    Input f(line + "\n" + line + "\n" + quoted + " 9\n5 " + comment + "\n6,,7\n");
    std::vector<double> x(n, -1.0);
    ASSERT_EQ(read_reals(f.in, x.data(), n), RD_OK);
    bool all = true;
    for (int k = 1; k <= n; ++k) all = all && x[std::size_t(k - 1)] == double(k);
    EXPECT_TRUE(all);
    {
        ListRead rd(f.in);
        int32_t v = 0;
        bool same = true;
        for (int k = 1; k <= n && same; ++k) same = rd.get_int(v) == RD_OK && v == k;
        EXPECT_TRUE(same);
    }
    {
        ListRead rd(f.in);
        char t[8];
        double nine = 0.0;
        ASSERT_EQ(rd.get_text(t, 8), RD_OK);
        EXPECT_EQ(std::string(t, 8), "ab      ");  // the first 8 of the text
        EXPECT_EQ(rd.get_real(nine), RD_OK);
        EXPECT_EQ(nine, 9.0);
    }
    double y[3] = {0, -3, 0};
    ASSERT_EQ(read_reals(f.in, y, 1), RD_OK);  // 5; the long comment is skipped
    EXPECT_EQ(y[0], 5.0);
    ASSERT_EQ(read_reals(f.in, y, 3), RD_OK);
    EXPECT_EQ(y[0], 6.0);
    EXPECT_EQ(y[1], -3.0);  // a null value keeps what it held
    EXPECT_EQ(y[2], 7.0);
    EXPECT_EQ(read_reals(f.in, y, 1), RD_END);
}

// A token longer than kMaxToken is no number, whatever it holds; one token
// filling the whole window (an endless run of NUL bytes or digits) too.
TEST(FreeFormFiles, OverLongTokensAreUnreadable) {
    const std::string ok_int = std::string(kMaxToken - 1, '0') + "7";
    int32_t iv = 0;
    EXPECT_EQ(parse_int(ok_int, iv), RD_OK);
    EXPECT_EQ(iv, 7);
    EXPECT_EQ(parse_int("0" + ok_int, iv), RD_ERROR);
    double rv = -1.0;
    const std::string ok_real = "0." + std::string(kMaxToken - 3, '0') + "5";  // below the smallest double: 0
    EXPECT_EQ(parse_real(ok_real, rv), RD_OK);
    EXPECT_EQ(rv, 0.0);
    EXPECT_EQ(parse_real(ok_real + "0", rv), RD_ERROR);
    for (char fill : {'\0', '1'}) {
        Input f(std::string(3 * kLineWindow, fill));
        double x = 0.0;
        EXPECT_EQ(read_reals(f.in, &x, 1), RD_ERROR) << int(fill);
        ASSERT_TRUE(f.in.rewind());
        ListRead rd(f.in);
        EXPECT_EQ(rd.get_real(x), RD_ERROR) << int(fill);
    }
}

// A pipe is at its start until it is read from; after that its rewind fails
// (ESPIPE), and the reads that follow are failures, never the end of the file.
TEST(FreeFormFiles, AFailedRewindIsAnErrorNotTheEnd) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string text = "1 2\n3 4\n";
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), ssize_t(text.size()));
    ::close(fds[1]);
    Reader in;
    ASSERT_TRUE(in.open("/dev/fd/" + std::to_string(fds[0])));
    ::close(fds[0]);
    EXPECT_TRUE(in.rewind());  // nothing read yet
    double x[2];
    ASSERT_EQ(read_reals(in, x, 2), RD_OK);
    EXPECT_EQ(x[1], 2.0);
    EXPECT_FALSE(in.rewind());
    EXPECT_EQ(in.error(), ESPIPE);
    EXPECT_EQ(read_reals(in, x, 2), RD_IOERR);
    ListRead rd(in);
    int32_t v = 0;
    EXPECT_EQ(rd.get_int(v), RD_IOERR);
}

// A read that fails is an error of its own, never the end of the file.
TEST(FreeFormFiles, ReadErrorsAreNotTheEndOfTheFile) {
    TempDir d;
    std::filesystem::create_directory(d / "dir");
    Reader in;
    ASSERT_TRUE(in.open((d / "dir").string()));
    double x = 0.0;
    EXPECT_EQ(read_reals(in, &x, 1), RD_IOERR);
    EXPECT_EQ(in.error(), EISDIR);
    EXPECT_EQ(in.name(), (d / "dir").string());
    EXPECT_TRUE(in.rewind());
    ListRead rd(in);
    int32_t v = 0;
    EXPECT_EQ(rd.get_int(v), RD_IOERR);
    char t[8];
    EXPECT_TRUE(in.rewind());
    ListRead rt(in);
    EXPECT_EQ(rt.get_text(t, 8), RD_IOERR);
}
