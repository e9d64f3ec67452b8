// Matrix listings: bands of 8 columns, label lines, covariance and correlation
// forms.
#include <gtest/gtest.h>

#include <vector>

#include "report/matlst.h"
#include "tests/report_support.h"

using namespace cox;
using coxtest::crlf;
using coxtest::listing;

namespace {

// A matrix of order up to 16 with its labels, listed to a print file.
struct Listing {
    coxtest::ReportRun rr{16};
    std::vector<Name8> rowlab = std::vector<Name8>(16), collab = std::vector<Name8>(16);
    std::vector<std::string> rows, cols;
    // All 16 labels are set, those past the matrix to blank, so none is left from an earlier call.
    // `rows` and `cols` keep the same names for building the expected listing.
    void labels(int nr, int nc, bool blank_first = false) {
        rows.clear();
        cols.clear();
        for (int i = 1; i <= nr; ++i) rows.push_back("ROW" + std::to_string(i));
        for (int j = 1; j <= nc; ++j) cols.push_back(j == 1 && blank_first ? "" : "COL" + std::to_string(j));
        for (int i = 0; i < 16; ++i) {
            rowlab[std::size_t(i)].set(i < nr ? rows[std::size_t(i)] : "");
            collab[std::size_t(i)].set(i < nc ? cols[std::size_t(i)] : "");
        }
    }
    // Mode 0 lists the matrix as stored, mode 1 as correlations. What comes back is the text of
    // the print file, empty if nothing was written.
    std::string list(int nr, int nc, int mode) {
        MATLST(rr.run->files.print, rr.ws.COVB, nr, nc, Vec<Name8>{rowlab.data(), std::ptrdiff_t(rowlab.size())},
               Vec<Name8>{collab.data(), std::ptrdiff_t(collab.size())}, mode);
        return rr.print();
    }
};

// A(i, j) = i + j / 100 for rows 1..9: printed as i.jj000E+00.
std::string cell(int i, int j) {
    // The column is padded to two digits so that it reads as hundredths: cell(2, 9) is
    // "2.09000E+00" and cell(2, 16) is "2.16000E+00".
    std::string jj = std::to_string(j);
    if (jj.size() < 2) jj = "0" + jj;
    return std::to_string(i) + "." + jj + "000E+00";
}

}  // namespace

TEST(Matlst, BandsOfEightColumns) {
    // The column counts sit on the edges of a band: 8 just fills one, 9 leaves a single column for
    // the second, and 16 fills two.
    struct Case {
        int nr, nc;
    } cases[] = {{3, 1}, {3, 8}, {2, 9}, {4, 16}, {2, 3}, {5, 2}};
    for (const auto& c : cases) {
        Listing l;
        l.labels(c.nr, c.nc);
        for (int i = 1; i <= c.nr; ++i)
            for (int j = 1; j <= c.nc; ++j) l.rr.ws.COVB(i, j) = i + j / 100.0;
        // The expected text is built from the labels and cell() alone, not from the matrix, so a
        // value listed in the wrong row or column shows up.
        EXPECT_EQ(l.list(c.nr, c.nc, 0), crlf(listing(l.rows, l.cols, cell))) << c.nr << " x " << c.nc;
    }
}

TEST(Matlst, BandLayoutByColumn) {
    // 9 columns: a full band and a band of one; every band repeats the rows
    Listing l;
    l.labels(2, 9);
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 9; ++j) l.rr.ws.COVB(i, j) = -0.5 * j;
    std::string out = l.list(2, 9, 0);
    const std::string label1 = "                 COL1           COL2";
    // The listing opens with an empty line, and the first label starts in column 18.
    EXPECT_EQ(out.substr(0, 2 + label1.size()), "\r\n" + label1);
    const std::string row1 = " ROW1        -5.00000E-01   -1.00000E+00";
    EXPECT_NE(out.find("\r\n\r\n" + row1), std::string::npos);
    // the row lines end in column 130 in a full band
    const std::size_t r = out.find(" ROW2 ");
    // The first value ends in column 25 and each further one 15 columns on: 25 + 7 * 15 = 130. The
    // search finds ROW2 in the first band, the full one.
    EXPECT_EQ(out.find("\r\n", r) - r, 130u);
    // The label keeps its padding to eight characters, and -0.5 * 9 gives -4.5 in both rows.
    EXPECT_NE(out.find("\r\n                 COL9    \r\n\r\n ROW1        -4.50000E+00\r\n ROW2        -4.50000E+00\r\n"),
              std::string::npos);
}

TEST(Matlst, BlankFirstLabelOmitsTheLabelLines) {
    Listing l;
    l.labels(2, 9, true);
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 9; ++j) l.rr.ws.COVB(i, j) = i + j / 100.0;
    const std::string want = listing(l.rows, l.cols, cell);
    // The expected text is checked first: the row must come straight after the empty line.
    // Otherwise a helper that still wrote labels would make the comparison below mean something
    // else.
    EXPECT_EQ(want.substr(0, 7), "\n ROW1 ");
    EXPECT_EQ(l.list(2, 9, 0), crlf(want));
}

TEST(Matlst, CorrelationForm) {
    Listing l;
    l.labels(3, 3);
    // Each element is divided by the square roots of its row's and its column's diagonal elements,
    // here 2, 3 and 1.
    const double a[3][3] = {{4, 2, -1}, {2, 9, 0.6}, {-1, 0.6, 1}};
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) l.rr.ws.COVB(i, j) = a[i - 1][j - 1];
    // r12 = 2 / 6, r13 = -1 / 2, r23 = 0.6 / 3
    const char* want[3][3] = {{"1.00000E+00", "3.33333E-01", "-5.00000E-01"},
                              {"3.33333E-01", "1.00000E+00", "2.00000E-01"},
                              {"-5.00000E-01", "2.00000E-01", "1.00000E+00"}};
    EXPECT_EQ(l.list(3, 3, 1), crlf(listing(l.rows, l.cols, [&](int i, int j) { return want[i - 1][j - 1]; })));
    EXPECT_EQ(l.rr.ws.COVB(2, 2), 9.0);  // the matrix is left as it was
}

TEST(Matlst, CorrelationIsAllOrNothing) {
    // `d3` replaces the third diagonal element. In the case that is not square it stays 1, so that
    // the shape alone must stop the listing.
    struct Case {
        const char* what;
        int nr, nc;
        double d3;
    } cases[] = {{"zero diagonal", 3, 3, 0.0}, {"negative diagonal", 3, 3, -1.0}, {"not square", 3, 2, 1.0}};
    for (const auto& c : cases) {
        Listing l;
        l.labels(c.nr, c.nc);
        for (int i = 1; i <= 3; ++i)
            for (int j = 1; j <= 3; ++j) l.rr.ws.COVB(i, j) = i == j ? 1.0 : 0.1;
        l.rr.ws.COVB(3, 3) = c.d3;
        // The first two diagonal elements are good and just the third is bad, yet not even a label
        // line may appear: the whole diagonal has to be checked before the first write.
        EXPECT_EQ(l.list(c.nr, c.nc, 1), "") << c.what;
    }
}
