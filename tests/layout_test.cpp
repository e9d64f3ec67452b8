/*
 * Formats numbers and texts by Fortran-style layout strings and compares the result character by
 * character. The helper parses a layout, feeds it a list of values and gathers the lines it emits
 * in a sink that adds CR LF wherever a line is ended. The cases go from single descriptors to the
 * rules of a whole layout: slashes and positions, running out of values, starting again when
 * values are left over, and the scale factor. The last test takes the other way out, a text
 * composed to a fixed width without a sink.
 */
#include <gtest/gtest.h>

#include "base/files.h"
#include "text/layout.h"

using namespace cox;

namespace {

// A line passed with `nl` false stays open, so a prompt ending in $ can be told from a finished
// line.
struct Capture : LineSink {
    std::string s;
    void line(std::string_view t, bool nl) override {
        s += t;
        if (nl) s += "\r\n";
    }
};

std::string apply(const char* layout, std::initializer_list<Val> v) {
    Capture c;
    Layout(layout).apply(c, v.begin(), v.size());
    return c.s;
}

}  // namespace

TEST(LayoutFields, NumbersByDescriptor) {
    // A value too wide for its field fills it with asterisks, but a leading zero is given up
    // first: 0.5 in F4.3 becomes ".500", while -0.5 needs five characters and gives "****". A
    // three-digit exponent drops the E: 1.5e-150 is 0.15 times 10 to the -149, printed
    // "0.15000000-149". Negative zero loses its sign, yet -1e-12 rounded to zero keeps it.
    struct Case {
        const char* layout;
        double value;
        const char* want;
    } cases[] = {
        {"E15.8", 1.5, " 0.15000000E+01"},
        {"E15.8", -1.5, "-0.15000000E+01"},
        {"E15.8", 0.0, " 0.00000000E+00"},
        {"E14.6", 1234.5, "  0.123450E+04"},
        {"1P E11.3", 0.000123456, "  1.235E-04"},
        {"1P E11.3", 1.0, "  1.000E+00"},
        {"1P E11.3", 0.0, "  0.000E+00"},
        {"1P E10.1", 0.000001, "   1.0E-06"},
        {"1P E16.3", 0.95, "       9.500E-01"},
        {"E15.8", 1.5e-150, " 0.15000000-149"},
        {"1P E11.3", 2.5e200, "  2.500+200"},
        {"E15.8", 1e300 * 1e10, "***************"},
        {"F10.4", 3.14159, "    3.1416"},
        {"F16.8", -0.0, "      0.00000000"},
        {"F16.8", -1e-12, "     -0.00000000"},
        {"F5.3", 0.5, "0.500"},
        {"F4.3", 0.5, ".500"},
        {"F4.3", -0.5, "****"},
        {"F5.3", -0.5, "-.500"},
        {"F6.1", 123456.0, "******"},
        {"F20.8", 2.0 / 3.0, "          0.66666667"},
        {"E15.5", -2.0 / 3.0, "   -0.66667E+00"},
    };
    for (const auto& c : cases) EXPECT_EQ(apply(c.layout, {c.value}), std::string(c.want) + "\r\n") << c.layout;
}

TEST(LayoutFields, Integers) {
    EXPECT_EQ(apply("I7", {123456789}), "*******\r\n");
    EXPECT_EQ(apply("I2.2", {5}), "05\r\n");
    EXPECT_EQ(apply("I4", {-12}), " -12\r\n");
    EXPECT_EQ(apply("I3", {-100}), "***\r\n");
    // The smallest 32-bit value is written as a subtraction because 2147483648 does not fit an
    // int. It takes 11 characters, leaving one blank in the field.
    EXPECT_EQ(apply("I12", {int32_t(-2147483647 - 1)}), " -2147483648\r\n");
}

TEST(LayoutRules, TextsPositionsAndLines) {
    // a leading slash gives an empty line; // between texts one empty line
    EXPECT_EQ(apply(R"~(/, 1X, "A", //, 1X, "B")~", {}), "\r\n A\r\n\r\n B\r\n");
    // The first slash ends the line of A, and each of the other two adds an empty line.
    EXPECT_EQ(apply(R"~("A", ///, "B")~", {}), "A\r\n\r\n\r\nB\r\n");
    EXPECT_EQ(apply("()", {}), "\r\n");
    EXPECT_EQ(apply(R"~(/, 1X, "Enter: ", $)~", {}), "\r\n Enter: ");
    // T6 is an absolute column: AB fills 1 and 2, blanks fill 3 to 5, and C stands in 6. 2X then
    // moves on from there, putting D in 9.
    EXPECT_EQ(apply(R"~("AB", T6, "C", 2X, "D")~", {}), "AB   C  D\r\n");
    // text fields are written in full, trailing blanks included
    EXPECT_EQ(apply("1X, A10", {"ab        "}), " ab        \r\n");
    EXPECT_EQ(apply("A3", {"abcdef"}), "abc\r\n");
}

TEST(LayoutRules, StopsAtFirstValueDescriptorWithoutValue) {
    // literal text and slashes before it are still written; positioning blanks are not
    EXPECT_EQ(apply(R"~(I3, " x", /, "y", I3, " z")~", {7}), "  7 x\r\ny\r\n");
    // The first 17 blanks are 10X plus the group's 7X. The third round's 7X is dropped, since no
    // value follows it.
    EXPECT_EQ(apply("/, 10X, 8(7X, A8)", {"AAAAAAAA", "BBBBBBBB"}),
              "\r\n" + std::string(17, ' ') + "AAAAAAAA" + std::string(7, ' ') + "BBBBBBBB\r\n");
    EXPECT_EQ(apply(R"~(4X, "N", I3)~", {}), "    N\r\n");
}

TEST(LayoutRules, RestartsAtLastTopLevelGroup) {
    EXPECT_EQ(apply("3(1X, I2)", {1, 2, 3, 4, 5}), "  1  2  3\r\n  4  5\r\n");
    // The restart goes to the outer group, so T18 applies again and a3 lines up under a1, while
    // the heading before the group is not repeated.
    std::string names = apply(R"~(4X, "COVARIATES:", (T18, 2(A2, 2X)))~", {"a1", "a2", "a3"});
    EXPECT_EQ(names, "    COVARIATES:  a1  a2\r\n                 a3\r\n");
    // no group: the layout starts again from its beginning
    EXPECT_EQ(apply("1X, I1, I1", {1, 2, 3}), " 12\r\n 3\r\n");
    // a repeat before a single descriptor is not a group for restarting
    EXPECT_EQ(apply(R"~("<", 2I2)~", {1, 2, 3}), "< 1 2\r\n< 3\r\n");
    EXPECT_EQ(apply("20(1X, E15.8)", {1.5}), "  0.15000000E+01\r\n");
}

TEST(LayoutRules, ScaleHoldsUntilZeroP) {
    // 1P puts one digit before the point and lowers the exponent by one, so 1.5 is 1.50E+00 under
    // it and 0.15E+01 after 0P.
    EXPECT_EQ(apply("1P, E10.2, 0P, E10.2", {1.5, 1.5}), "  1.50E+00  0.15E+01\r\n");
    EXPECT_EQ(apply("2(1X, 1P E16.6)", {1.0, 2.0}), "     1.000000E+00     2.000000E+00\r\n");
}

TEST(LayoutRules, NonFiniteAsAsterisks) {
    // Infinity comes from overflow, and infinity less itself gives NaN; both fill the field's
    // width.
    double inf = 1e308 * 10;
    EXPECT_EQ(apply("F8.2", {inf}), "********\r\n");
    EXPECT_EQ(apply("1P E9.2", {inf - inf}), "*********\r\n");
}

TEST(LayoutRules, ComposeHeadingText) {
    Layout h(R"~("TIME-DEPENDENT COX REGRESSION FOR SURVEY DATA,  ", "MODEL", I3, ":")~");
    std::string s = h.compose({2}, 132);
    ASSERT_EQ(s.size(), 132u);
    // The literal takes 48 characters, MODEL 5, the number 3 and the colon 1, which makes 57; the
    // rest up to 132 is blank.
    EXPECT_EQ(s.substr(0, 57), "TIME-DEPENDENT COX REGRESSION FOR SURVEY DATA,  MODEL  2:");
    EXPECT_EQ(s.find_first_not_of(' ', 57), std::string::npos);
    EXPECT_EQ(h.compose({1000}, 132).substr(48, 9), "MODEL***:");
}
