/*
 * Starts the coxsurvey program in a fresh temporary directory per run and compares its screen
 * text, standard error, exit status and files with exact expected texts. The constants and small
 * builders at the top hold the pieces of the screen, and a test joins them in the order the
 * program prints them, so where an expected screen ends shows how far the start got. Those pieces
 * use bare newlines and pass through crlf before a comparison, while standard error is compared
 * with its CR LF written out. Clock readings differ between runs, so output with time stamps goes
 * through mask_clock first.
 */
#include <gtest/gtest.h>

#include "tests/support.h"

using namespace coxtest;

namespace {

// Gives a field of exactly n characters: resize fills a short text with blanks and also cuts a
// long one, so a 64-character name shows as its first 55.
std::string pad(std::string_view s, std::size_t n) {
    std::string t(s);
    t.resize(n, ' ');
    return t;
}

const std::string kTitle = "\n " + pad("Cox Regression for Survey Data:", 78) + "\n";
const std::string kPrompt = "\n Enter Parameter File: ";
const std::string kStamps = "\n Time Start: hh:mm:ss mm/dd/yyyy\n Time Stop:  hh:mm:ss mm/dd/yyyy\n";
// Carries its own CR LF because it is compared with standard error directly, without crlf.
const std::string kStop = " Program Stopped.\r\n";

// Expected once the print file has been created; a start that fails at the data file or at the
// print file itself shows no such line.
std::string print_to(std::string_view name) { return "\n Print to File: " + pad(name, 55) + "\n"; }

// Both arguments come already laid out: the limits in columns of 7, 7, 4 and 4, the byte count
// right-aligned in 12.
std::string limits(const char* line, const char* bytes) {
    return std::string("\n ") + line + "\n Allocating dynamic arrays (" + bytes +
           " bytes) ...\n Dynamic arrays allocated.\n\n running ...\n";
}

std::string message_a(std::string_view name) {
    return "\n *** ERROR ***\n Unable to open file = " + pad(name, 55) + "\n";
}
// The refusal to create an output file is the plain open error with one line more, so a change to
// message_a alters both expectations.
std::string message_b(std::string_view name) {
    return message_a(name) + " (program will not overwrite an existing file)\n";
}
// One screen text serves the various format errors; which line and field was wrong is told on
// standard error alone.
const std::string kFormat =
    "\n *** ERROR ***\n Parameter file does not have the proper format\n"
    " (see description of parameter file in documentation)\n";

// Shared by several tests and tied to kLimitsLine and to the byte count 267756: a change to the
// limits here must be carried into both.
const char* kHeader = "'d.dat'\n'p.out'\n''\n' '\n1000 500 20 10\n";
const char* kLimitsLine = "maxdat =   1000, maxevt =    500, maxvar =  20, maxbet =  10";

}  // namespace

// Text after a value, an empty line between names and limits spread over two lines are accepted,
// and so is a second argument. With limits 1000 500 20 10 the workspace is 316 + 52000 + 20 x (500
// + 2000) + 160 + 880 + 4400 + 160000 = 267756 bytes.
TEST(StartUp, HeaderWithoutModels) {
    TempDir d;
    write_file(d / "run.par", std::string("'d.dat'   data\n\n'p.out'   print\n''\n' ' \n1000 500\n 20 10 ! limits\n"));
    write_file(d / "d.dat", "");
    ProgramRun r = run_program(d, {"run.par", "ignored"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kStop);
    EXPECT_EQ(mask_clock(r.out), crlf(kTitle + print_to("p.out") + limits(kLimitsLine, "      267756") + kStamps));
    // The limits and the allocation lines belong to the screen; with no model to run, the print
    // file holds just the two time stamps.
    EXPECT_EQ(mask_clock(read_file(d / "p.out")), crlf(kStamps));
    EXPECT_FALSE(file_exists(d / "FOR020"));
}

TEST(StartUp, PromptAnswers) {
    TempDir d;
    // an empty answer: the default name, which does not exist
    ProgramRun r = run_program(d, {}, "\n");
    EXPECT_EQ(r.status, 1);
    // The default name keeps its parentheses and is reported like a typed one, padded on the
    // screen and bare on standard error.
    EXPECT_EQ(r.err, "coxsurvey: error: unable to open the parameter file '(parameter file)'\r\n" + kStop);
    EXPECT_EQ(r.out, crlf(kTitle + kPrompt + message_a("(parameter file)")));
    // no input at all is an empty answer too
    r = run_program(d, {}, "");
    EXPECT_EQ(r.out, crlf(kTitle + kPrompt + message_a("(parameter file)")));
    // the typed name is used as it stands, without quotes
    write_file(d / "my run.par", kHeader);
    write_file(d / "d.dat", "");
    // The answer ends in CR LF and has a blank inside: the line end must be dropped and the blank
    // kept for the file to be found.
    r = run_program(d, {}, "my run.par\r\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(mask_clock(r.out), crlf(kTitle + kPrompt + print_to("p.out") + limits(kLimitsLine, "      267756") + kStamps));
}

TEST(StartUp, FileErrors) {
    // 64 characters, 9 more than the 55 the screen shows, so the cut name on the screen and the
    // full one on standard error can be told apart.
    const std::string long_name = std::string(60, 'n') + ".out";
    const std::string exists = "' (it exists already, or the directory cannot be written)";
    // Each case is one header that must stop the start. The screen expected tells how far it came:
    // an error at the data file name follows the title directly, while one from the estimates file
    // name onwards comes after the print file line, because the print file is created before the
    // next name is read.
    struct Case {
        const char* name;
        std::string header;
        // Puts a print file in place beforehand, whose old content must survive the refusal.
        bool print_exists;
        std::string want_screen;
        std::string want_err;  // the line on standard error, after "coxsurvey: "
    } cases[] = {
        {"missing data file", "'nodata.dat'\n'p.out'\n''\n''\n1 1 1 1\n", false, kTitle + message_a("nodata.dat"),
         "error: unable to open the data file 'nodata.dat'"},
        {"existing print file", kHeader, true, kTitle + message_b("p.out"),
         "error: unable to create the print file 'p.out" + exists},
        {"same output name twice", "'d.dat'\n'p.out'\n'p.out'\n''\n1 1 1 1\n", false,
         kTitle + print_to("p.out") + message_b("p.out"), "error: unable to create the estimates file 'p.out" + exists},
        {"hazard name of an existing file", "'d.dat'\n'p.out'\n'e.out'\n'd.dat'\n1 1 1 1\n", false,
         kTitle + print_to("p.out") + message_b("d.dat"),
         "error: unable to create the cumulative hazard file 'd.dat" + exists},
        {"unquoted name", "d.dat\n", false, kTitle + kFormat,
         "error in the parameter file header: line 1, field the data file name: \"d.dat\" is not a quoted text (a "
         "name without its apostrophes?)"},
        {"empty line is no blank name", "'d.dat'\n'p.out'\n\n\n", false, kTitle + print_to("p.out") + kFormat,
         "error in the parameter file header: line 4, field the estimates file name: the file ends before it is read"},
        {"limits incomplete", "'d.dat'\n'p.out'\n''\n''\n1 2 3\n", false, kTitle + print_to("p.out") + kFormat,
         "error in the parameter file header: line 5, field maxbet: the file ends before it is read"},
        {"limit not an integer", "'d.dat'\n'p.out'\n''\n''\n1 2 3 4.0\n", false, kTitle + print_to("p.out") + kFormat,
         "error in the parameter file header: line 5, field maxbet: \"4.0\" is not an integer (a real number?)"},
        {"limit out of range", "'d.dat'\n'p.out'\n''\n''\n1 2\n3 4444444444\n", false,
         kTitle + print_to("p.out") +
             "\n\n *** ERROR READING INPUT ***\n INTEGER VALUE OUTSIDE THE RANGE -2147483648 TO 2147483647\n",
         "error in the parameter file header: line 6, field maxbet: \"4444444444\" is outside the integer range "
         "-2147483648 to 2147483647"},
        {"long print name", "'d.dat'\n'" + long_name + "'\n'" + long_name + "'\n''\n1 1 1 1\n", false,
         kTitle + print_to(long_name.substr(0, 55)) + message_b(long_name.substr(0, 55)),
         "error: unable to create the estimates file '" + long_name + exists},
    };
    for (const auto& c : cases) {
        TempDir d;
        write_file(d / "run.par", c.header);
        write_file(d / "d.dat", "data stays");
        if (c.print_exists) write_file(d / "p.out", "old content");
        ProgramRun r = run_program(d, {"run.par"});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, "coxsurvey: " + c.want_err + "\r\n" + kStop) << c.name;
        // No mask_clock here: a start that fails prints no time stamps, and one appearing would
        // break the match.
        EXPECT_EQ(r.out, crlf(c.want_screen)) << c.name;
        // Matters most in the hazard case, where the data file itself is named as an output and
        // must not be overwritten.
        EXPECT_EQ(read_file(d / "d.dat"), "data stays") << c.name;
        if (c.print_exists) { EXPECT_EQ(read_file(d / "p.out"), "old content") << c.name; }
    }
    {
        TempDir d;  // the full name, beyond 55 characters, is the one created
        // The name is cut for display only: the file is made under its 64 characters.
        write_file(d / "run.par", "'d.dat'\n'" + long_name + "'\n''\n''\n1 1 1 1\n");
        write_file(d / "d.dat", "");
        ProgramRun r = run_program(d, {"run.par"});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(file_exists(d / long_name));
    }
}

// The echo and the byte count have fixed widths and wrap like 32-bit integers. A limit too wide
// for its column becomes stars, as 12345678 does in 7 columns. Limits -5 -1 -1 -1 give 316 - 260 -
// 220 - 8 - 88 + 44 + 80 = -136.
TEST(StartUp, RunLimitsEchoAndWorkspaceSize) {
    struct Case {
        const char* limits;
        const char* line;
        const char* bytes;  // 316 + 52 md + 20 (me + 2 md) + 8 mv + 88 mb + 44 mb^2 + 16 mb md, modulo 2^32
        // Not to be read off the byte count: in the last case the two limits of 2^31 - 1 each act
        // as -1 modulo 2^32, giving 316 - 52 - 40 + 8 - 88 + 44 + 16 = 204, though the real size
        // cannot be allocated.
        bool allocated;
    } cases[] = {
        {"12345678 0 12345 1", "maxdat =*******, maxevt =      0, maxvar =****, maxbet =   1", "  1333432432", true},
        {"0 0 0 0", "maxdat =      0, maxevt =      0, maxvar =   0, maxbet =   0", "         316", true},
        {"-5 -1 -1 -1", "maxdat =     -5, maxevt =     -1, maxvar =  -1, maxbet =  -1", "        -136", true},
        // far beyond the address space
        {"2147483647 0 1 2147483647", "maxdat =*******, maxevt =      0, maxvar =   1, maxbet =****",
         "         204", false},
    };
    for (const auto& c : cases) {
        TempDir d;
        write_file(d / "run.par", std::string("'d.dat'\n'p.out'\n''\n''\n") + c.limits + "\n");
        write_file(d / "d.dat", "");
        ProgramRun r = run_program(d, {"run.par"});
        // Common to both outcomes, since the size is printed before the allocation is tried.
        std::string head = kTitle + print_to("p.out") + "\n " + c.line + "\n Allocating dynamic arrays (" + c.bytes +
                           " bytes) ...\n";
        if (c.allocated) {
            EXPECT_EQ(r.status, 0) << c.limits;
            EXPECT_EQ(mask_clock(r.out), crlf(head + " Dynamic arrays allocated.\n\n running ...\n" + kStamps)) << c.limits;
        } else {
            EXPECT_EQ(r.status, 1) << c.limits;
            EXPECT_EQ(r.out, crlf(head + "\n *** ERROR ***\n Not enough memory to allocate dynamic arrays!\n")) << c.limits;
        }
    }
}

TEST(StartUp, HelpAndVersionOpenNothing) {
    TempDir d;
    ProgramRun r = run_program(d, {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "coxsurvey 1.0.0\r\n");
    r = run_program(d, {"--help"});
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 can match at the very start only, so this tests a prefix; the rest of
    // the help may change freely.
    EXPECT_EQ(r.out.rfind("Usage: coxsurvey [OPTION]... [--] [PARAMETER-FILE]\r\n", 0), 0u);
    for (const char* option : {"--method=exact", "--method=fast", "--method=auto", "--ties=breslow", "--ties=efron",
                               "--threads=N", "--timings",
                               "--results=FILE.json", "--results=FILE.csv", "--quiet", "--strict", "-h, --help", "--version",
                               "--  "})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    // -h is --help, wherever it stands among the options
    EXPECT_EQ(run_program(d, {"-h"}).out, r.out);
    // No run.par exists here, so the help must win before the parameter file is looked for.
    EXPECT_EQ(run_program(d, {"--quiet", "-h", "run.par"}).out, r.out);
    EXPECT_TRUE(std::filesystem::is_empty(d.path));
}

// Options are refused before anything is opened: a message naming the option on
// standard error, the stop text, exit 1.
TEST(StartUp, BadOptionsRefused) {
    struct Case {
        const char* arg;
        const char* says;
    } cases[] = {
        {"--bogus", "unknown option '--bogus'"},
        {"-x", "unknown option '-x'"},
        {"--quiet=yes", "unknown option '--quiet=yes'"},
        {"--strict=1", "unknown option '--strict=1'"},
        {"--results=out.txt", "must end in .json or .csv in '--results=out.txt'"},
        {"--results=", "must end in .json or .csv in '--results='"},
        {"--method=quick", "unknown method in '--method=quick'"},
        {"--method=", "unknown method in '--method='"},
        {"--threads=0", "'--threads=0'"},
        {"--threads=2x", "'--threads=2x'"},
        {"--threads=", "'--threads='"},
        // a check across options, made when the parameter file follows too
        {"--curves=c.csv", "--curves needs --predict in '--curves=c.csv'"},
    };
    for (const Case& c : cases) {
        TempDir d;
        ProgramRun r = run_program(d, {c.arg, "run.par"});
        EXPECT_EQ(r.status, 1) << c.arg;
        // Not even the title is printed, which places the check of the options ahead of the normal
        // start.
        EXPECT_EQ(r.out, "") << c.arg;
        EXPECT_EQ(r.err.rfind("coxsurvey: ", 0), 0u) << c.arg;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.arg << ": " << r.err;
        // 19 is the length of the stop text with its leading blank and CR LF.
        EXPECT_EQ(r.err.substr(r.err.size() - 19), " Program Stopped.\r\n") << c.arg;
        EXPECT_TRUE(std::filesystem::is_empty(d.path)) << c.arg;
    }
}

// --results once for each form: a second .json (in any case) or .csv is
// refused before anything is opened (one of each in one run: the DataLoss
// tests of the results files).
TEST(StartUp, ResultsOnceForEachForm) {
    const char* twice[][2] = {{"--results=a.json", "--results=b.JSON"}, {"--results=a.csv", "--results=a.csv"}};
    for (const auto& args : twice) {
        TempDir d;
        ProgramRun r = run_program(d, {args[0], args[1], "run.par"});
        EXPECT_EQ(r.status, 1) << args[1];
        // The message names the second of the two arguments, the one that was refused.
        EXPECT_EQ(r.err, std::string("coxsurvey: a second results file of one form (one .json and one .csv at most) in '") +
                             args[1] + "' (coxsurvey --help lists the options)\r\n" + kStop);
        EXPECT_TRUE(std::filesystem::is_empty(d.path)) << args[1];
    }
}

// --timings adds lines to standard error only: each stage of each model, the
// method and threads of the model, and the total; the screen and the files are
// those of a run without it. "--" ends the options before a name.
TEST(StartUp, TimingsGoToStandardErrorOnly) {
    const std::string par = std::string(kHeader) +
                            "'T'\n0 0 0\n0 0\n0 0 0\n0 5 1.0E-8\n1 2 3\n0 0 0 0\n0 0\n0\n";
    const std::string dat = "0 1 1\n0 2 0\n0 3 1\n";
    std::string plain_out, plain_print;
    // The plain run must come first: it records the screen and print file that the timed run is
    // compared with.
    for (bool timings : {false, true}) {
        TempDir d;
        // The leading dash would make this name an unknown option if "--" did not stand before it.
        write_file(d / "-run.par", par);
        write_file(d / "d.dat", dat);
        std::vector<std::string> args = {"--method=fast", "--threads=3"};
        if (timings) args.push_back("--timings");
        args.push_back("--");
        args.push_back("-run.par");
        ProgramRun r = run_program(d, args);
        ASSERT_EQ(r.status, 0) << r.err;
        if (!timings) {
            EXPECT_EQ(r.err, kStop);
            plain_out = mask_clock(r.out);
            plain_print = mask_clock(read_file(d / "p.out"));
            continue;
        }
        EXPECT_EQ(mask_clock(r.out), plain_out);
        EXPECT_EQ(mask_clock(read_file(d / "p.out")), plain_print);
        std::vector<std::string> lines;
        std::size_t at = 0;
        // Splits at CR LF and drops a last piece without one, so a line ended by a bare newline
        // would join the next and upset the count below.
        for (std::size_t nl; (nl = r.err.find("\r\n", at)) != std::string::npos; at = nl + 2)
            lines.push_back(r.err.substr(at, nl - at));
        // 11 = load, the method line, seven further stages, the total and the stop text. Being an
        // ASSERT, it also guards the indexing that follows.
        ASSERT_EQ(lines.size(), 11u) << r.err;
        const char* stages[] = {"load", "sort", "fit", "residuals", "robust", "report", "estimates", "hazard"};
        std::size_t i = 0;
        EXPECT_EQ(lines[i++].rfind("coxsurvey: time model 1 load ", 0), 0u);
        EXPECT_EQ(lines[i++], "coxsurvey: model 1: method fast, 3 threads");
        // Starts at 1 because load was checked above: the method line stands between it and sort.
        // Both counters advance together, leaving i at 9, the total.
        for (std::size_t s = 1; s < 8; ++s, ++i)
            EXPECT_EQ(lines[i].rfind(std::string("coxsurvey: time model 1 ") + stages[s] + " ", 0), 0u) << lines[i];
        EXPECT_EQ(lines[i++].rfind("coxsurvey: time total ", 0), 0u);
        EXPECT_EQ(lines[i++], " Program Stopped.");
        // The bound leaves out the stop text, and the search for " time " passes over the method
        // line, which has no seconds at its end.
        for (std::size_t k = 0; k + 1 < lines.size(); ++k)
            if (lines[k].find(" time ") != std::string::npos) { EXPECT_EQ(lines[k].substr(lines[k].size() - 2), " s"); }
    }
}
