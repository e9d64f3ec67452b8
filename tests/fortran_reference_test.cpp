// The layout writer and the free-form reader against GNU Fortran's formatted
// output and list-directed input on the same cases (tests/reference/fortran:
// the Fortran programs, their input and the outputs they wrote). Fortran writes
// LF line ends; the comparison drops the CR of ours.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "tests/support.h"
#include "text/freeform.h"
#include "text/layout.h"

using namespace cox;

namespace {

std::string stored(const char* name) { return coxtest::read_file(coxtest::source_path(std::string("tests/reference/fortran/") + name)); }

// Gathers the emitted text in one string, so a test can compare a whole run of layouts at once. A
// line sent with nl false stays open, and the next text joins it.
struct Lines : LineSink {
    std::string s;
    void line(std::string_view t, bool nl) override {
        s += t;
        if (nl) s += '\n';
    }
    void apply(const char* layout, const std::vector<Val>& v) { Layout(layout).apply(*this, v.data(), v.size()); }
};

// Each name is blank-padded to 8 characters, the width of the A8 fields it is printed in.
const char* kNames[12] = {"A1      ", "B2      ", "C3      ", "D4      ", "E5      ", "F6      ",
                          "G7      ", "H8      ", "I9      ", "J10     ", "K11     ", "L12     "};

}  // namespace

TEST(FortranReference, NumberFields) {
    const double v[16] = {1.5,  -1.5,       0.000123456, 1.0,  0.0,    123456.789, -0.0004, 0.5, 9.99999999,
                          0.99999995, 1e-5, 1e10,        0.95, 2.5e-7, 1.0e-150,   6.02e23};
    Lines out;
    // Values vary slowest: all eight fields of one value come before the next value, 128 records
    // in all. fields.out must hold them in that order.
    for (double x : v)
        for (const char* f : {"E15.8", "1P,E11.3", "F16.8", "E14.6", "1P,E16.6", "F10.4", "1P,E10.1", "1P,E15.5"})
            out.apply((std::string(R"("[",)") + f + R"(,"]")").c_str(), {x});
    EXPECT_EQ(out.s, stored("fields.out"));
}

TEST(FortranReference, LayoutRules) {
    Lines out;
    out.apply(R"(/,4X,"IX",4X,"XNAME",10X,"BETA",//,(1X,I5,4X,A8,1X,F10.4))", {8, kNames[0], 0.5, 9, kNames[1], -1.25});
    std::vector<Val> names(kNames, kNames + 12);
    // Ten names fill the first line. The layout then restarts at its last outer group, so K11 and
    // L12 go on a second line from column 18, without the heading.
    out.apply(R"(4X,"COVARIATES:",(T18,10(A8,2X)))", names);
    std::vector<Val> v;
    for (int i = 1; i <= 21; ++i) v.emplace_back(i * 1.25);
    out.apply("20(1X,E15.8)", v);
    // Three values for eight fields: output ends at the first A8 that has no value.
    out.apply("/,10X,8(7X,A8)", {kNames[0], kNames[1], kNames[2]});
    out.apply(
        R"(//,1X,"SUMMARY OF BLOCKS:",//,14X,"# SUBJECTS",5X," # EVENTS",/,4X,"BLOCK",5X," IN SUBPOP",5X,"IN SUBPOP",/)",
        {});
    out.apply("1X,I8,5X,I10,5X,I9", {1, 27, 17});
    out.apply("()", {});
    // With no inner group the whole layout restarts: 1, 2, 3 on one line, then 4, 5 on the next.
    out.apply(R"(I3,":",2I2)", {1, 2, 3, 4, 5});
    // 1P comes after F20.8, so 2.5 is printed unscaled while 0.31 becomes 3.100E-01.
    out.apply(R"(/,4X,"-2 * LOG",F20.8,5X,"D.F. =",I4,12X,"P-VALUE =",1P,E11.3)", {2.5, 2, 0.31});
    out.apply("1X,A8,1X,F16.8,2(1X,F16.8,17X),1X,1P,E16.3", {kNames[0], 1.0, 2.0, 3.0, 0.5});
    out.apply(R"(1X,"TEST",I3,":")", {100});
    out.apply(R"("A",3X)", {});
    // The "x" is still written, but output stops at the second I4, so "y" is not.
    out.apply(R"(I4,"x",I4,"y")", {5});
    EXPECT_EQ(out.s, stored("layouts.out"));
}

TEST(FortranReference, ListReads) {
    coxtest::TempDir d;
    coxtest::write_file(d / "in.txt", stored("reads.in"));
    Reader in;
    ASSERT_TRUE(in.open((d / "in.txt").string()));
    std::ostringstream got;
    char line[96];
    auto ints = [&](int n, int init) {
        // Prefilling shows which items a read left alone: null values, those after a slash, and
        // those past n all print as init.
        int32_t a[4] = {init, init, init, init};
        // A new ListRead starts on a fresh line, so these calls must follow the order of reads.in.
        ListRead rd(in);
        for (int i = 0; i < n; ++i) EXPECT_EQ(rd.get_int(a[i]), RD_OK);
        std::snprintf(line, sizeof line, "%4d%4d%4d%4d\n", a[0], a[1], a[2], a[3]);
        got << line;
    };
    auto int_text = [&](bool text_first) {
        int32_t a = text_first ? 0 : 9;
        char c[20];
        std::memset(c, ' ', sizeof c);
        c[0] = c[1] = 'z';
        ListRead rd(in);
        if (text_first) {
            EXPECT_EQ(rd.get_text(c, 20), RD_OK);
            EXPECT_EQ(rd.get_int(a), RD_OK);
        } else {
            EXPECT_EQ(rd.get_int(a), RD_OK);
            EXPECT_EQ(rd.get_text(c, 20), RD_OK);
        }
        // c has no terminating NUL; the precision of 20 keeps the print inside it.
        std::snprintf(line, sizeof line, "%4d[%.20s]\n", a, c);
        got << line;
    };
    ints(4, -1);
    ints(4, 77);
    ints(4, 5);
    ints(4, 1);
    ints(3, 42);
    ints(2, 11);
    int_text(false);
    int_text(false);
    int_text(true);
    ints(2, 3);
    ints(2, 3);
    ints(3, 8);
    ints(3, 8);
    ints(3, 8);
    EXPECT_EQ(got.str(), stored("reads.out"));
}
