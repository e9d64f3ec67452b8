// The estimates file: header record, coefficients and robust covariance rows,
// 20 values to a record; the default file FOR020.
#include <gtest/gtest.h>

#include <filesystem>

#include "report/estout.h"
#include "tests/report_support.h"

using namespace cox;
using coxtest::crlf;
using coxtest::ReportRun;

namespace {

// E15.8 of i + j / 100 for 1 <= i <= 21, 1 <= j <= 99, composed by hand.
std::string e158(int i, int j) {
    // A one-digit j gets a leading zero: i = 3, j = 7 is 3.07 and gives " 0.30700000E+01", while i
    // = 21, j = 5 gives " 0.21050000E+02". The zeros appended keep eight digits after the point in
    // both branches.
    std::string jj = std::to_string(j);
    if (jj.size() < 2) jj = "0" + jj;
    if (i < 10) return " 0." + std::to_string(i) + jj + "00000E+01";
    return " 0." + std::to_string(i) + jj + "0000E+02";
}

// Sets what the header record prints and switches writing on with IOUTE = 1. BETA and RCOVB are
// left to each test, and a test that needs another IOUTE must set it after this call.
void model(ReportRun& rr, int32_t imodel, int32_t p, int32_t dfrob) {
    rr.run->IMODEL = imodel;
    rr.run->m.NBETA = p;
    rr.run->m.IOUTE = 1;
    rr.run->d.DFROB = dfrob;
}

// Splits at CR LF pairs only, so a lone LF stays inside its line and lengthens it. The final check
// fails if the last record lacks its line end.
std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> v;
    std::size_t b = 0;
    for (std::size_t e; (e = s.find("\r\n", b)) != std::string::npos; b = e + 2) v.push_back(s.substr(b, e - b));
    EXPECT_EQ(b, s.size()) << "text after the last line end";
    return v;
}

}  // namespace

TEST(Estout, OneCoefficient) {
    ReportRun rr;
    model(rr, 3, 1, 10);
    rr.ws.BETA(1) = 0.5;
    rr.ws.RCOVB(1, 1) = 0.0625;
    EXPECT_EQ(ESTOUT(*rr.run), ST_OK);
    EXPECT_EQ(rr.est(), crlf("        3        1       10\n"
                             "  0.50000000E+00\n"
                             "  0.62500000E-01\n"));
    EXPECT_EQ(rr.print(), "");
}

TEST(Estout, RowsOfTheRobustCovarianceTwentyToARecord) {
    ReportRun rr(21);
    model(rr, 2, 21, 40);
    for (int i = 1; i <= 21; ++i) {
        // A minus sign fills the first of the 15 columns, so the blank between values has to come
        // from the record layout itself.
        rr.ws.BETA(i) = -(i + 0.5);  // -0.15000000E+01, -0.25000000E+01, ...
        // Element (1,2) is 1.02 and (2,1) is 2.01, so output by columns instead of rows would not
        // match.
        for (int j = 1; j <= 21; ++j) rr.ws.RCOVB(i, j) = i + j / 100.0;  // not symmetric: rows show
    }
    EXPECT_EQ(ESTOUT(*rr.run), ST_OK);
    std::string want = "        2       21       40\n";
    // Writes -(i + 0.5) with eight digits: i = 1 gives -0.15000000E+01, i = 12 gives
    // -0.12500000E+02.
    auto beta = [](int i) {
        std::string d = std::to_string(i) + "5";
        return i < 10 ? "-0." + d + "000000E+01" : "-0." + d + "00000E+02";
    };
    for (int i = 1; i <= 21; ++i) want += ' ' + beta(i) + (i == 20 || i == 21 ? "\n" : "");
    // Each row starts a new record: with 21 values it takes one record of 20 and one holding only
    // the last value.
    for (int i = 1; i <= 21; ++i)
        for (int j = 1; j <= 21; ++j) want += ' ' + e158(i, j) + (j == 20 || j == 21 ? "\n" : "");
    EXPECT_EQ(rr.est(), crlf(want));
}

TEST(Estout, RecordCountsAndLengths) {
    // 1 + (1 + p) r records, r = p / 20 rounded up; full records of 320 characters
    struct Case {
        // For p = 21, r is 2, so 1 + 22 * 2 = 45 records, and the last holds one value of 16
        // characters. For p = 20, r is 1, giving 22 records that end in a full one.
        int32_t p;
        std::size_t records, last;
    } cases[] = {{1, 3, 16}, {2, 4, 32}, {20, 22, 320}, {21, 45, 16}};
    for (const auto& c : cases) {
        ReportRun rr(21);
        model(rr, 1, c.p, 5);
        for (int i = 1; i <= c.p; ++i) rr.ws.BETA(i) = 1.0;
        ASSERT_EQ(ESTOUT(*rr.run), ST_OK);
        auto v = lines(rr.est());
        ASSERT_EQ(v.size(), c.records) << c.p;
        // Three header numbers, each 9 columns wide.
        EXPECT_EQ(v[0].size(), 27u);
        EXPECT_EQ(v.back().size(), c.last) << c.p;
        if (c.p >= 20) { EXPECT_EQ(v[1].size(), 320u); }
    }
}

// Of the IOUTE values tried with two covariates, none is 1 and nothing may be written; the last
// case has IOUTE = 1 but no coefficients. All of them still return ST_OK.
TEST(Estout, WritesOnlyWhenAskedAndWithCovariates) {
    struct Case {
        int32_t ioute, p;
    } cases[] = {{0, 2}, {2, 2}, {-1, 2}, {1, 0}};
    for (const auto& c : cases) {
        ReportRun rr;
        model(rr, 1, c.p, 5);
        rr.run->m.IOUTE = c.ioute;
        EXPECT_EQ(ESTOUT(*rr.run), ST_OK);
        EXPECT_EQ(rr.est(), "") << c.ioute << " " << c.p;
    }
}

TEST(Estout, ModelsFollowOneAnotherAndZerosAfterADesignError) {
    ReportRun rr;
    model(rr, 1, 2, 3);
    rr.ws.BETA(1) = 0.25;
    rr.ws.BETA(2) = -2.0;
    EXPECT_EQ(ESTOUT(*rr.run), ST_OK);  // RCOVB all zero, as a design error leaves it
    // BETA(2) still holds -2.0 from the first model; with p = 1 it must not appear in the second
    // block.
    model(rr, 2, 1, 7);
    rr.ws.BETA(1) = 1e-3;
    rr.ws.RCOVB(1, 1) = 123456.0;
    EXPECT_EQ(ESTOUT(*rr.run), ST_OK);
    EXPECT_EQ(rr.est(), crlf("        1        2        3\n"
                             "  0.25000000E+00 -0.20000000E+01\n"
                             "  0.00000000E+00  0.00000000E+00\n"
                             "  0.00000000E+00  0.00000000E+00\n"
                             "        2        1        7\n"
                             "  0.10000000E-02\n"
                             "  0.12345600E+06\n"));
}

TEST(Estout, DefaultFileIsCreatedOnTheFirstRecordAndAppendedTo) {
    ReportRun rr(4, 16, /*open_est=*/false);
    coxtest::InDir here(rr.dir.path);
    model(rr, 1, 1, 2);
    // With output switched off, the default file must not even be created.
    rr.run->m.IOUTE = 0;
    EXPECT_EQ(ESTOUT(*rr.run), ST_OK);
    EXPECT_FALSE(std::filesystem::exists(rr.dir / "FOR020"));

    // Existing content has to survive, which shows that the default file is opened for appending
    // and not truncated.
    coxtest::write_file(rr.dir / "FOR020", "old content\r\n");
    rr.run->m.IOUTE = 1;
    rr.ws.BETA(1) = 2.0;
    rr.ws.RCOVB(1, 1) = 0.5;
    EXPECT_EQ(ESTOUT(*rr.run), ST_OK);
    // BETA and RCOVB are unchanged, so the second block differs from the first only in its model
    // number.
    model(rr, 2, 1, 2);
    EXPECT_EQ(ESTOUT(*rr.run), ST_OK);
    // The stream is still open here, so buffered records must reach the disk before the file is
    // read back.
    rr.run->files.est.flush();
    EXPECT_EQ(coxtest::read_file(rr.dir / "FOR020"), crlf("old content\n"
                                                          "        1        1        2\n"
                                                          "  0.20000000E+01\n"
                                                          "  0.50000000E+00\n"
                                                          "        2        1        2\n"
                                                          "  0.20000000E+01\n"
                                                          "  0.50000000E+00\n"));
}

TEST(Estout, DefaultFileThatCannotBeOpenedStopsTheRun) {
    ReportRun rr(4, 16, /*open_est=*/false);
    coxtest::InDir here(rr.dir.path);
    // A directory holding the default name makes opening it as a file fail; the error text then
    // goes to the print output.
    std::filesystem::create_directory(rr.dir / "FOR020");
    model(rr, 1, 1, 2);
    EXPECT_EQ(ESTOUT(*rr.run), ST_STOP);
    EXPECT_EQ(rr.print(), crlf("\n *** ERROR ***\n Unable to open file = FOR020\n"));
}
