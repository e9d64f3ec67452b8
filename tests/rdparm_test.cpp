/*
 * Feeds RDPARM parameter files written to a temporary directory and compares the print file,
 * character for character, with text built here. A ParamRun opens both files on a fresh Run; each
 * call of next() reads one model block, and printed() returns all that has been echoed since the
 * print file was opened. Successive calls on one ParamRun therefore go on through the same file,
 * and the expected text has to grow with them. The expected text is written with plain newlines
 * and passed through crlf just before the comparison.
 */
#include <gtest/gtest.h>

#include <memory>

#include "input/rdparm.h"
#include "tests/support.h"
#include "text/layout.h"

using namespace cox;
using coxtest::crlf;
using coxtest::TempDir;

namespace {

// Cuts as well as fills: the result has exactly n characters, so pad("t", 132) is the t and 131
// blanks.
std::string pad(std::string_view s, std::size_t n) {
    std::string t(s);
    t.resize(n, ' ');
    return t;
}

// A Run whose parameter file holds just model blocks, and whose print file
// receives the echo.
struct ParamRun {
    TempDir dir;
    // Declared after dir and so destroyed before it: the Run is gone by the time the directory
    // that holds its open files is destroyed.
    std::unique_ptr<Run> run = std::make_unique<Run>();
    // The two limits that the error cases vary are parameters; the others are fixed at small
    // values. The checks are EXPECT, since the ASSERT macros return from the function and do not
    // compile in a constructor.
    ParamRun(std::string_view blocks, int32_t maxbet = 4, int32_t maxvar = 20) {
        coxtest::write_file(dir / "blocks.par", blocks);
        run->lim.maxdat = 10;
        run->lim.maxevt = 10;
        run->lim.maxvar = maxvar;
        run->lim.maxbet = maxbet;
        run->lim.MSIZE = 30;
        EXPECT_TRUE(allocate_workspace(run->lim, run->ws));
        EXPECT_TRUE(run->files.param.open((dir / "blocks.par").string()));
        EXPECT_TRUE(run->files.print.open_new((dir / "print.out").string()));
    }
    // The destructor body runs before the members are destroyed, so run is still valid here.
    ~ParamRun() { free_workspace(run->ws); }
    // Sets the model number and heading first, because the heading is part of the echo. The result
    // is RDPARM's status; iend tells a block that was read (0) from the end of the blocks (1),
    // both of which give ST_OK.
    int next(int32_t& iend, int32_t model = 1) {
        run->IMODEL = model;
        run->HEADING.set("HEADING OF MODEL " + std::to_string(model));
        return RDPARM(*run, iend);
    }
    std::string printed() {
        // Without the flush, text still held in the writer's buffer would be missing from the file
        // read here.
        run->files.print.flush();
        return coxtest::read_file(dir / "print.out");
    }
};

// The echo's head (part A) and part B for the given values, built line by line.
std::string echo(const std::string& title, const std::string& heading, const std::vector<int>& a, int itrprt,
                 int maxitr, const char* eps, const std::vector<int>& cols) {
    auto i10 = [](int v) { return fmt_int(v, 10, -1); };
    // The leading '1' is the Fortran carriage control for a new page. Title and heading fill 132
    // columns, so their trailing blanks are part of the comparison.
    std::string s = '1' + pad(title, 132) + "\n\n " + pad(heading, 132) + "\n\n\n PARAMETERS:\n\n";
    const char* la[] = {"NBETA  = ", "MISCOD = ", "INIT   = ", "ICOVB  = ", "ICORRB = ", "IPRNTH = ", "IOUTH  = ", "IOUTE  = "};
    // The vector a holds eight values in the order of the labels; the empty line before k = 3 sets
    // ICOVB and what follows apart from NBETA, MISCOD and INIT.
    for (int k = 0; k < 8; ++k) {
        if (k == 3) s += "\n";
        s += std::string("    ") + la[k] + i10(a[std::size_t(k)]) + "\n";
    }
    // EPSLON comes in as finished text, so the test fixes its printed form, as in "   1.0E-06" for
    // an input of 1.0E-6.
    s += "\n    ITRPRT = " + i10(itrprt) + "\n    MAXITR = " + i10(maxitr) + "\n    EPSLON = " + eps + "\n\n";
    const char* lc[] = {"ITIN   = ", "ITOUT  = ", "IEVENT = ", "ID     = ", "ISTRAT = ",
                        "IPSU   = ", "IWGT   = ", "IBLOCK = ", "ISUBP  = "};
    // cols holds the nine column numbers in the order of these labels, zeros included.
    for (int k = 0; k < 9; ++k) s += std::string("    ") + lc[k] + i10(cols[std::size_t(k)]) + "\n";
    return s;
}

const char* kFormat =
    "\n\n *** ERROR IN PARAMETER FILE ***\n"
    " PARAMETER FILE DOES NOT HAVE THE PROPER FORMAT\n"
    " (SEE DESCRIPTION OF PARAMETER FILE IN DOCUMENTATION)\n";

// Both limits are printed whichever was broken; only the last line depends on which.
std::string limit_message(int maxbet, int maxvar, int which) {
    return "\n\n *** ERROR IN PARAMETER FILE ***\n\n PROGRAM CURRENTLY HAS THE FOLLOWING LIMITS:\n\n"
           "    1.)  # COVARIATES IN MODEL (NBETA)  <= " +
           fmt_int(maxbet, 10, -1) + "\n    2.)  # VARIABLES IN DATA FILE       <= " + fmt_int(maxvar, 10, -1) +
           "\n\n LIMIT " + std::to_string(which) + " WAS VIOLATED.\n";
}

// Input chosen so that the echo differs from it: MISCOD 0 becomes -9999, INIT 5 and the flags 2
// and -1 become 1, the doubled quotes become single ones, and SEXFEMALE is cut to eight
// characters. Words after the last value of a line are ignored. The final lines ask for one test
// on two covariates, 1 and 2.
const char* kBlock =
    "'Model ''one'''   title\n"
    "2 0 5            NBETA MISCOD INIT\n"
    "2 -1\n"
    "0 0 1\n"
    "0 20 1.0E-6\n"
    "1 2 3\n"
    "4 5 6 7\n"
    "0,0\n"
    "8 'AGE' 0.5\n"
    "9 'SEXFEMALE' -1.25 extra words\n"
    "1\n"
    "2 1 2\n";

}  // namespace

TEST(ParameterBlock, EchoesNormalisedValuesAndCovariates) {
    ParamRun pr(std::string(kBlock) + "\n   \n");
    // Starts at a value RDPARM does not return here, so the check for 0 shows that it was set.
    int32_t iend = -1;
    ASSERT_EQ(pr.next(iend), ST_OK);
    EXPECT_EQ(iend, 0);
    std::string want = echo("Model 'one'", "HEADING OF MODEL 1", {2, -9999, 1, 1, 1, 0, 0, 1}, 0, 20, "   1.0E-06",
                            {1, 2, 3, 4, 5, 6, 7, 0, 0});
    // an empty line, the column header, an empty line, one line per covariate
    want += "\n    IX    XNAME          BETA\n\n";
    want += "     8    AGE          0.5000\n";
    want += "     9    SEXFEMAL    -1.2500\n";
    EXPECT_EQ(pr.printed(), crlf(want));
    const Model& m = pr.run->m;
    EXPECT_EQ(m.MISCOD, -9999);
    EXPECT_EQ(m.NTEST, 1);
    EXPECT_EQ(pr.run->ws.NCTEST(1), 2);
    EXPECT_EQ(pr.run->ws.ICTEST(1, 2), 2);
    // The highest column named in the block: 1 to 7 for the data items, 8 and 9 for the
    // covariates.
    EXPECT_EQ(m.NVAR, 9);
    // IPRNTH and IOUTH are both 0 here; the next test sets one of them in each block and expects
    // 1.
    EXPECT_EQ(m.IHAZ, 0);
    EXPECT_EQ(pr.run->ws.BETA(2), -1.25);
    // only blank lines remain: the end of the blocks
    ASSERT_EQ(pr.next(iend, 2), ST_OK);
    EXPECT_EQ(iend, 1);
}

TEST(ParameterBlock, NoCovariatesAndIgnoredStartingValues) {
    ParamRun pr(
        "'t'\n0 7 0\n0 0\n1 0 0\n1 5 0.001\n0 2 3\n0 0 0 0\n0 0\n0\n"
        "'u'\n1 -1 0\n0 0\n0 1 0\n0 5 0\n0 2 3\n0 0 0 0\n0 0\n4 'X' 9.5\n0\n");
    int32_t iend;
    ASSERT_EQ(pr.next(iend), ST_OK);
    // With no covariates the highest column is 3, that of IEVENT.
    EXPECT_EQ(pr.run->m.NVAR, 3);
    EXPECT_EQ(pr.run->m.IHAZ, 1);
    std::string first = echo("t", "HEADING OF MODEL 1", {0, 7, 0, 0, 0, 1, 0, 0}, 1, 5, "   1.0E-03",
                             {0, 2, 3, 0, 0, 0, 0, 0, 0});
    // NBETA = 0 leaves out the covariate header along with its lines.
    EXPECT_EQ(pr.printed(), crlf(first));
    ASSERT_EQ(pr.next(iend, 2), ST_OK);
    EXPECT_EQ(pr.run->ws.BETA(1), 0.0);  // INIT = 0: the value on the line is ignored
    EXPECT_EQ(pr.run->m.IHAZ, 1);
    std::string second = echo("u", "HEADING OF MODEL 2", {1, -1, 0, 0, 0, 0, 1, 0}, 0, 5, "   0.0E+00",
                              {0, 2, 3, 0, 0, 0, 0, 0, 0}) +
                         "\n    IX    XNAME          BETA\n\n     4    X            0.0000\n";
    // The print file still holds the first block's echo, so both texts are expected in turn.
    EXPECT_EQ(pr.printed(), crlf(first + second));
}

TEST(ParameterBlock, NullValuesBeforeAnyReadGiveBlanksAndZeros) {
    // a null value for the title and for the covariate name: both stay blank
    ParamRun pr(",\n1,,,\n0 0\n0 0 0\n0 5 0\n0 2 3\n0 0 0 0\n0 0\n4,,\n0\n");
    int32_t iend;
    ASSERT_EQ(pr.next(iend), ST_OK);
    // The nulls in "1,,," leave MISCOD and INIT at 0, and MISCOD is then echoed as -9999 like an
    // explicit 0.
    std::string want = echo("", "HEADING OF MODEL 1", {1, -9999, 0, 0, 0, 0, 0, 0}, 0, 5, "   0.0E+00",
                            {0, 2, 3, 0, 0, 0, 0, 0, 0}) +
                       "\n    IX    XNAME          BETA\n\n     4                 0.0000\n";
    EXPECT_EQ(pr.printed(), crlf(want));
}

TEST(ParameterBlock, ErrorsAfterTheEchoSoFar) {
    // A valid start of a block, up to the EPSLON line; the cases that use it differ in what
    // follows.
    const std::string head = "'t'\n1 0 0\n0 0\n0 0 0\n0 5 0\n";
    const std::string echo_ab = echo("t", "HEADING OF MODEL 1", {1, -9999, 0, 0, 0, 0, 0, 0}, 0, 5, "   0.0E+00",
                                     {0, 2, 3, 0, 0, 0, 0, 0, 0});
    const std::string cov = "\n    IX    XNAME          BETA\n\n     4    X            0.0000\n";
    // The expected text shows how far the echo gets. An error before the column numbers are
    // complete prints the message alone; a bad column number or limit 1 follows the echo of the
    // columns; a bad covariate line comes before the covariate header, since the table is printed
    // after those lines are read; a bad test and limit 2 come after the table. The limit 2 case
    // has to stay twelfth, because its text is filled in below by index 11.
    struct Case {
        const char* name;
        std::string blocks;
        int32_t maxbet, maxvar;
        std::string want;
    } cases[] = {
        {"unquoted title", "title\n", 4, 20, kFormat},
        {"end inside the block", "'t'\n1 0 0\n0 0\n", 4, 20, kFormat},
        {"decimal point in an integer", "'t'\n1.0 0 0\n", 4, 20, kFormat},
        {"integer out of range", "'t'\n1 0 0\n0 0\n0 0 0\n0 99999999999 0\n", 4, 20,
         "\n\n *** ERROR READING INPUT ***\n INTEGER VALUE OUTSIDE THE RANGE -2147483648 TO 2147483647\n"},
        {"stop time column 0", head + "0 0 3\n0 0 0 0\n0 0\n", 4, 20,
         echo("t", "HEADING OF MODEL 1", {1, -9999, 0, 0, 0, 0, 0, 0}, 0, 5, "   0.0E+00", {0, 0, 3, 0, 0, 0, 0, 0, 0}) +
             kFormat},
        {"limit 1", head + "0 2 3\n0 0 0 0\n0 0\n", 0, 20, echo_ab + limit_message(0, 20, 1)},
        {"unquoted covariate name", head + "0 2 3\n0 0 0 0\n0 0\n4 X\n", 4, 20, echo_ab + kFormat},
        {"covariate column 0", head + "0 2 3\n0 0 0 0\n0 0\n0 'X'\n", 4, 20, echo_ab + kFormat},
        {"too many tests", head + "0 2 3\n0 0 0 0\n0 0\n4 'X'\n5\n", 4, 20, echo_ab + cov + kFormat},
        {"test too long", head + "0 2 3\n0 0 0 0\n0 0\n4 'X'\n1\n5 1 1 1 1 1\n", 4, 20, echo_ab + cov + kFormat},
        {"test covariate outside the model", head + "0 2 3\n0 0 0 0\n0 0\n4 'X'\n1\n1 2\n", 4, 20,
         echo_ab + cov + kFormat},
        {"limit 2", head + "0 2 3\n0 0 0 25\n0 0\n4 'X'\n-1\n", 4, 20, echo_ab.substr(0, echo_ab.size()) , },
    };
    // limit 2 names the weight column 25 with maxvar 20
    cases[11].want = echo("t", "HEADING OF MODEL 1", {1, -9999, 0, 0, 0, 0, 0, 0}, 0, 5, "   0.0E+00",
                          {0, 2, 3, 0, 0, 0, 25, 0, 0}) +
                     cov + limit_message(4, 20, 2);
    // A new ParamRun for each case gives it its own limits and an empty print file, so no earlier
    // output mixes in.
    for (const auto& c : cases) {
        ParamRun pr(c.blocks, c.maxbet, c.maxvar);
        int32_t iend = 0;
        EXPECT_EQ(pr.next(iend), ST_STOP) << c.name;
        EXPECT_EQ(pr.printed(), crlf(c.want)) << c.name;
    }
}
