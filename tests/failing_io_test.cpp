// Inputs that are no text files and outputs that cannot be written: the run
// ends with a message naming the file, exit status 1, in bounded memory.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "state/workspace.h"
#include "tests/support.h"

// The address sanitizer is on: g++ says so by __SANITIZE_ADDRESS__, clang by a feature.
#if defined(__SANITIZE_ADDRESS__)
#define COX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define COX_TEST_ASAN 1
#endif
#endif

using coxtest::TempDir;

namespace {

struct Child {
    int status = -1;
    std::string out, err;
    long maxrss_kb = 0;  // peak resident memory of the run, in kB
};

// The program run in `dir` in a child process; with fsize > 0 every file it
// writes is limited to fsize bytes and SIGXFSZ is ignored, so a write past the
// limit fails with EFBIG as it would on a full disk; with space > 0 its
// address space is limited to that many bytes, with data > 0 its data.
Child run_child(const TempDir& dir, const std::vector<std::string>& args, rlim_t fsize = 0, rlim_t space = 0,
                rlim_t data = 0) {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
    // the peak memory is measured by time(1): the rusage of a child forked
    // from this process would count this process's pages
    const std::string bin = "/usr/bin/time";
    const std::string rss = (dir / ".maxrss").string();
    std::vector<std::string> all{bin, "-o", rss, "-f", "%M", COXSURVEY_BIN, "--threads=2"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv = coxtest::exec_args(all);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.path.c_str()) != 0) ::_exit(126);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]), ::close(err[0]);
        if (fsize > 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit rl{fsize, fsize};
            if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(125);
        }
        if (space > 0) {
            const rlimit rl{space, space};
            if (::setrlimit(RLIMIT_AS, &rl) != 0) ::_exit(125);
        }
        if (data > 0) {
            const rlimit rl{data, data};
            if (::setrlimit(RLIMIT_DATA, &rl) != 0) ::_exit(125);
        }
        ::execv(bin.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]), ::close(err[1]);
    Child c;
    coxtest::drain(out[0], err[0], c.out, c.err);
    int st = 0;
    ::waitpid(pid, &st, 0);
    c.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    const std::string m = coxtest::read_file(rss);  // the figure is its last line
    const std::size_t at = m.find_last_of('\n', m.size() >= 2 ? m.size() - 2 : 0);
    c.maxrss_kb = std::atol(m.c_str() + (at == std::string::npos ? 0 : at + 1));
    std::filesystem::remove(rss);
    return c;
}

// The basic case's parameter file with another data file named.
std::string params_with_data(const std::string& data) {
    std::string p = coxtest::read_file(coxtest::source_path("tests/e2e/basic/run.par"));
    p.replace(p.find("'basic.dat'"), 11, "'" + data + "'");
    return p;
}

std::size_t count(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

const std::string kStop = " Program Stopped.\r\n";
const long kMemoryBoundKb = 300 * 1024;

}  // namespace

TEST(HostileInput, EndsWithTheFileNamedInBoundedMemory) {
    const std::string record1 = coxtest::crlf(
        "\n\n *** ERROR IN DATA FILE ***\n\n INPUT ERROR TRYING TO READ RECORD       1\n"
        " POSSIBLE PROBLEM: NON-NUMERIC DATA IN FILE.\n");
    const std::string format = coxtest::crlf(
        "\n *** ERROR ***\n Parameter file does not have the proper format\n"
        " (see description of parameter file in documentation)\n");
    struct Case {
        const char* what;
        std::string data;     // the data file the header names ("" : the basic one)
        std::string parfile;  // the parameter file given to the program
        std::string screen;   // found on the screen
        std::string print;    // found in the print file ("" : not looked at)
        std::string err;      // found on standard error
    } cases[] = {
        {"endless stream as data file", "/dev/zero", "run.par", "running ...", record1, ""},
        {"endless stream as parameter file", "", "/dev/zero", format, "", ""},
        {"50 MB of NUL bytes without a line end", "nul.dat", "run.par", "running ...", record1, ""},
        {"directory as data file", "dd", "run.par",
         coxtest::crlf("\n *** ERROR ***\n Unable to read file = dd\n Is a directory\n"),
         coxtest::crlf("\n *** ERROR ***\n Unable to read file = dd\n Is a directory\n"),
         "coxsurvey: error: cannot read the file 'dd': Is a directory\r\n"},
        {"directory as parameter file", "", "pd",
         coxtest::crlf("\n *** ERROR ***\n Unable to read file = pd\n Is a directory\n"), "",
         "coxsurvey: error: cannot read the file 'pd': Is a directory\r\n"},
    };
    for (const Case& c : cases) {
        TempDir d;
        coxtest::write_file(d / "basic.dat", coxtest::read_file(coxtest::source_path("tests/e2e/basic/basic.dat")));
        coxtest::write_file(d / "run.par", params_with_data(c.data.empty() ? "basic.dat" : c.data));
        coxtest::write_file(d / "nul.dat", std::string(50u << 20, '\0'));
        std::filesystem::create_directory(d / "dd");
        std::filesystem::create_directory(d / "pd");
        const Child r = run_child(d, {c.parfile});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.out.find(c.screen), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_EQ(r.out.find("Time Start"), std::string::npos) << c.what;
        if (!c.print.empty()) {
            const std::string print = coxtest::read_file(d / "basic.out");
            ASSERT_GE(print.size(), c.print.size()) << c.what;
            EXPECT_EQ(print.substr(print.size() - c.print.size()), c.print) << c.what;
        }
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << "\n" << r.err;
        EXPECT_LT(r.err.size(), 2048u) << c.what;  // an endless token is not shown whole
        ASSERT_GE(r.err.size(), kStop.size()) << c.what;
        EXPECT_EQ(r.err.substr(r.err.size() - kStop.size()), kStop) << c.what;
        EXPECT_GT(r.maxrss_kb, 0) << c.what;
        EXPECT_LT(r.maxrss_kb, kMemoryBoundKb) << c.what;
    }
}

// A 100 MB comment after a record's last value and a line of 20 million
// numbers beyond the columns a model reads: skipped, not stored; the outputs
// are those of the file without them.
TEST(HostileInput, LongLinesAreSkippedNotStored) {
    const std::string data = coxtest::read_file(coxtest::source_path("tests/e2e/basic/basic.dat"));
    std::string big;
    std::size_t line = 0;
    for (std::size_t at = 0; at < data.size();) {
        std::size_t nl = data.find('\n', at);
        if (nl == std::string::npos) nl = data.size();
        const bool cr = nl > at && data[nl - 1] == '\r';
        big.append(data, at, nl - at - (cr ? 1 : 0));
        if (line == 0) big += ' ' + std::string(100u << 20, 'x');
        if (line == 3) {
            big += ' ';
            for (int k = 0; k < 20000000; ++k) big += "7 ";
        }
        big += cr ? "\r\n" : "\n";
        at = nl + 1;
        ++line;
    }
    std::string outs[2][3];
    for (int pass = 0; pass < 2; ++pass) {
        TempDir d;
        coxtest::write_file(d / "basic.dat", pass == 0 ? data : big);
        coxtest::write_file(d / "run.par", params_with_data("basic.dat"));
        const Child r = run_child(d, {"run.par"});
        EXPECT_EQ(r.status, 0) << pass << r.out << r.err;
        if (pass == 1) {
            EXPECT_LT(r.maxrss_kb, kMemoryBoundKb);
        }
        outs[pass][0] = coxtest::mask_clock(coxtest::read_file(d / "basic.out"));
        outs[pass][1] = coxtest::read_file(d / "basic.est");
        outs[pass][2] = coxtest::read_file(d / "basic.haz");
    }
    for (int f = 0; f < 3; ++f) {
        EXPECT_FALSE(outs[0][f].empty()) << f;
        EXPECT_TRUE(outs[0][f] == outs[1][f]) << f;
    }
}

// The first failing write names its file and the system's reason, once, on
// the screen and standard error; the run stops with exit status 1.
TEST(WriteErrors, FirstFailingWriteIsNamedAndStopsTheRun) {
    struct Case {
        const char* what;
        rlim_t fsize;         // the file size limit of the run (0: none)
        const char* full;     // a default file made to fail: a link to /dev/full
        const char* file;     // the file named in the message
        const char* reason;
    } cases[] = {
        {"print file beyond a 2 kB file size limit", 2048, nullptr, "basic.out", "File too large"},
        {"estimates on a full device", 0, "FOR020", "FOR020", "No space left on device"},
        {"hazard records on a full device", 0, "FOR021", "FOR021", "No space left on device"},
    };
    for (const Case& c : cases) {
        TempDir d;
        coxtest::write_file(d / "basic.dat", coxtest::read_file(coxtest::source_path("tests/e2e/basic/basic.dat")));
        std::string par = params_with_data("basic.dat");
        if (c.full != nullptr) {  // the default files take the records
            par.replace(par.find("'basic.est'"), 11, "''");
            par.replace(par.find("'basic.haz'"), 11, "''");
            std::filesystem::create_symlink("/dev/full", d / c.full);
        }
        coxtest::write_file(d / "run.par", par);
        const Child r = run_child(d, {"run.par"}, c.fsize);
        EXPECT_EQ(r.status, 1) << c.what;
        const std::string screen =
            coxtest::crlf(std::string("\n *** ERROR ***\n Unable to write file = ") + c.file + "\n" + c.reason + "\n");
        const std::string screen_line = coxtest::crlf(std::string("\n *** ERROR ***\n Unable to write file = ") + c.file +
                                                      "\n " + c.reason + "\n");
        EXPECT_EQ(count(r.out, screen_line), 1u) << c.what << "\n" << r.out << screen;
        EXPECT_EQ(r.out.find("Time Start"), std::string::npos) << c.what;
        const std::string err_line = std::string("coxsurvey: error: cannot write the file '") + c.file + "': " + c.reason + "\r\n";
        EXPECT_EQ(count(r.err, err_line), 1u) << c.what << "\n" << r.err;
        EXPECT_EQ(count(r.err, "cannot write"), 1u) << c.what;
        ASSERT_GE(r.err.size(), kStop.size()) << c.what;
        EXPECT_EQ(r.err.substr(r.err.size() - kStop.size()), kStop) << c.what;
        if (c.fsize > 0) {
            EXPECT_EQ(std::filesystem::file_size(d / c.file), c.fsize) << c.what;
        }
        if (c.full != nullptr) {
            // the run stopped after the model that wrote the records: the
            // print file holds no time stamps and no later model
            const std::string print = coxtest::read_file(d / "basic.out");
            EXPECT_EQ(print.find("Time Start"), std::string::npos) << c.what;
        }
    }
}

// Storage or threads that cannot be had anywhere in the run end it with a
// message and exit status 1, never with an abort.
TEST(NoAbort, AddressSpaceLimitsEndTheRunWithAMessage) {
#if defined(COX_TEST_ASAN)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limits tried";
#else
    const char* messages[] = {"Not enough memory to allocate dynamic arrays!", "Not enough memory to continue the run",
                              "Unexpected failure: "};
    for (rlim_t mb : {16, 24, 32, 48, 64, 96, 128}) {
        TempDir d;
        for (const char* f : {"run.par", "survey.dat"})
            coxtest::write_file(d / f, coxtest::read_file(coxtest::source_path(std::string("tests/e2e/survey/") + f)));
        const Child r = run_child(d, {"run.par"}, 0, mb << 20);
        ASSERT_GE(r.err.size(), kStop.size()) << mb;
        EXPECT_EQ(r.err.substr(r.err.size() - kStop.size()), kStop) << mb;
        if (r.status == 0) continue;  // the run fitted in the space
        EXPECT_EQ(r.status, 1) << mb << " MB\n" << r.out << r.err;
        std::size_t found = 0;
        for (const char* m : messages) found += count(r.out, m);
        EXPECT_EQ(found, 1u) << mb << " MB\n" << r.out;
    }
#endif
}

namespace {

// A writer of `content` into the FIFO `path`, in a process of its own (its
// open waits for the program's); ended by end_feed whether or not the program
// read it all.
pid_t feed_fifo(const std::filesystem::path& path, const std::string& content) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::signal(SIGPIPE, SIG_DFL);
        const int fd = ::open(path.c_str(), O_WRONLY);
        for (std::size_t at = 0; fd >= 0 && at < content.size();) {
            const ssize_t k = ::write(fd, content.data() + at, content.size() - at);
            if (k <= 0) break;
            at += std::size_t(k);
        }
        ::_exit(0);
    }
    return pid;
}

void end_feed(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace

// A data file that cannot be rewound (a FIFO) is read once: its numbers held
// for every model give the outputs of the regular file; when they cannot be
// held (a line too long to keep, or memory that cannot be had), the model that
// would read it again stops the run with the file named, the memory it needed
// and the reason: never a model of 0 records and exit status 0, as a reread of
// the spent pipe gave. What the run wrote before the stop is what the regular
// run writes.
// "needed more than 123 bytes" as "needed more than N bytes"
static std::string mask_needed_bytes(std::string t) {
    const std::string key = "needed more than ";
    for (std::size_t at = t.find(key); at != std::string::npos; at = t.find(key, at + 1)) {
        std::size_t b = at + key.size(), e = b;
        while (e < t.size() && t[e] >= '0' && t[e] <= '9') ++e;
        if (e > b && t.compare(e, 6, " bytes") == 0) t.replace(b, e - b, "N");
    }
    return t;
}

TEST(PipeAsDataFile, ReadOnceOrStoppedNamingTheFileAndTheMemory) {
    const std::string data = coxtest::read_file(coxtest::source_path("tests/e2e/basic/basic.dat"));
    const std::string par = params_with_data("pipe");
    std::string long_line = data;
    long_line.insert(long_line.find('\n'), " " + std::string(20u << 20, 'x'));  // a comment after record 1
    const std::string files[] = {"basic.out", "basic.est", "basic.haz"};
    std::string regular[3];
    {
        TempDir d;
        coxtest::write_file(d / "basic.dat", data);
        coxtest::write_file(d / "run.par", params_with_data("basic.dat"));
        ASSERT_EQ(run_child(d, {"run.par"}).status, 0);
        for (int f = 0; f < 3; ++f) regular[f] = coxtest::mask_clock(coxtest::read_file(d / files[f]));
    }
    struct Case {
        const char* what;
        const std::string* data;
        rlim_t space;        // the run's address space (0: no limit)
        const char* reason;  // "" : the run ends normally
        bool first_model;    // the first model is reported before the stop
    } cases[] = {
        {"numbers held", &data, 0, "", true},
        // the store has read the pipe when it meets the line
        {"a line longer than the store keeps", &long_line, 0,
         "a pipe cannot be read twice, and its numbers are not held in memory: a line is longer than 16777216 "
         "bytes",
         false},
#if !defined(COX_TEST_ASAN)
        // 24 MB hold the run on a regular file, not the two 16 MB buffers
        // that read a pipe; nothing has been read from it then, so the first
        // model reads it record by record and the second cannot
        {"no memory for the store", &data, 24u << 20,
         "a pipe cannot be read twice, and holding its numbers needed more than N bytes of memory, which "
         "could not be had",
         true},
#endif
    };
    for (const Case& c : cases) {
        TempDir d;
        coxtest::write_file(d / "run.par", par);
        ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
        const pid_t feeder = feed_fifo(d / "pipe", *c.data);
        Child r = run_child(d, {"run.par"}, 0, c.space);
        end_feed(feeder);
        // the memory the store held when it failed depends on the allocator
        // under the limit; the message says a positive count
        for (std::string* t : {&r.out, &r.err}) *t = mask_needed_bytes(*t);
        EXPECT_EQ(coxtest::read_file(d / "run.par"), par) << c.what;
        std::string got[3];
        for (int f = 0; f < 3; ++f) got[f] = mask_needed_bytes(coxtest::mask_clock(coxtest::read_file(d / files[f])));
        if (*c.reason == '\0') {
            EXPECT_EQ(r.status, 0) << c.what << r.err;
            for (int f = 0; f < 3; ++f) EXPECT_TRUE(got[f] == regular[f]) << c.what << " " << files[f];
            continue;
        }
        EXPECT_EQ(r.status, 1) << c.what << r.err;
        const std::string message = coxtest::crlf(std::string("\n *** ERROR ***\n Unable to read file = pipe\n ") +
                                                  c.reason + "\n");
        EXPECT_NE(r.out.find(message), std::string::npos) << c.what << r.out;
        const std::string err_line = std::string("coxsurvey: error: cannot read the file 'pipe': ") + c.reason + "\r\n";
        ASSERT_GE(r.err.size(), err_line.size() + kStop.size()) << c.what;
        EXPECT_EQ(r.err.substr(r.err.size() - err_line.size() - kStop.size()), err_line + kStop) << c.what;
        EXPECT_EQ(count(r.err, "error"), 1u) << c.what;
        // the print file: the regular one up to the stop, then the message
        // after the echo of the model that stopped
        ASSERT_GE(got[0].size(), message.size()) << c.what;
        const std::string before = got[0].substr(0, got[0].size() - message.size());
        EXPECT_EQ(got[0].substr(before.size()), message) << c.what;
        EXPECT_EQ(regular[0].compare(0, before.size(), before), 0) << c.what;
        EXPECT_EQ(before.find("SUMMARY OF DATA FILE") != std::string::npos, c.first_model) << c.what;
        const std::size_t echo_at = before.rfind("PARAMETERS:"), summary_at = before.rfind("SUMMARY OF DATA FILE");
        EXPECT_NE(echo_at, std::string::npos) << c.what;
        EXPECT_TRUE(summary_at == std::string::npos || summary_at < echo_at) << c.what;
        for (int f = 1; f < 3; ++f) {
            EXPECT_EQ(regular[f].compare(0, got[f].size(), got[f]), 0) << c.what << " " << files[f];
            EXPECT_EQ(got[f].empty(), !c.first_model || f == 1) << c.what << " " << files[f];
        }
    }
}

#if !defined(COX_TEST_ASAN)
namespace {

// A parameter file of one model (subjects as PSUs, one covariate) on the
// data file `data`, with the limits given.
std::string memory_params(const std::string& data, const std::string& limits) {
    return "'" + data + "'\n'run.out'\n'run.est'\n'run.haz'\n" + limits +
           "\n'ONE COVARIATE'\n1 -9 0\n0 0\n0 1 1\n0 20 1.0E-8\n2 3 4\n1 0 0 0\n0 0\n5 'X'\n0\n";
}

// n records of 5 numbers: subject, time in, time out, event, covariate.
std::string memory_records(int n) {
    std::string t;
    for (int i = 1; i <= n; ++i)
        t += std::to_string(i) + " 0 " + std::to_string(1 + i % 97) + " " + (i % 3 == 0 ? "1" : "0") + " " +
             std::to_string(i % 7) + "\n";
    return t;
}

struct Refusal {
    bool found = false;
    double need = 0, allowed = 0, text = 0;
};

// The line on standard error of a refusal for want of memory, before the stop
// text: the memory needed, the bytes it was estimated from, what there is.
Refusal refusal_of(const std::string& err, const std::string& file, bool whole) {
    const std::regex line("coxsurvey: error: not enough memory to read the file '" + file + "': the run needs " +
                          (whole ? "about" : "more than") + " ([0-9]+) bytes of memory \\(estimated from the file's " +
                          (whole ? "" : "first ") +
                          "([0-9]+) bytes and the models\\) and the process may have ([0-9]+) bytes\r\n Program Stopped\\.\r\n$");
    std::smatch m;
    Refusal r;
    if (!std::regex_search(err, m, line)) return r;
    r.found = true;
    r.need = std::stod(m[1]), r.text = std::stod(m[2]), r.allowed = std::stod(m[3]);
    return r;
}

// What a refused run leaves: the message on the screen and at the end of the
// print file after the model's echo, no data summary, empty estimates and
// hazard files.
void expect_refused_outputs(const TempDir& d, const Child& r, const std::string& file, const char* what) {
    const std::string head = coxtest::crlf("\n *** ERROR ***\n Not enough memory to read file = " + file + "\n the run needs ");
    EXPECT_NE(r.out.find(head), std::string::npos) << what << r.out;
    const std::string print = coxtest::read_file(d / "run.out");
    EXPECT_NE(print.find(head), std::string::npos) << what;
    EXPECT_EQ(print.substr(print.size() - 8), " bytes\r\n") << what;
    EXPECT_NE(print.find("PARAMETERS:"), std::string::npos) << what;
    EXPECT_EQ(print.find("SUMMARY OF DATA FILE"), std::string::npos) << what;
    EXPECT_EQ(coxtest::read_file(d / "run.est"), "") << what;
    EXPECT_EQ(coxtest::read_file(d / "run.haz"), "") << what;
    EXPECT_EQ(count(r.err, "error"), 1u) << what << r.err;
}

}  // namespace
#endif

// A file that needs more memory than the process may have is refused before
// it is read: a file of 4 GiB whose first megabyte holds records and whose
// rest is a hole, under an address-space limit of 1 GiB, is refused at once
// with the memory it needs (from its size and its first lines) and what the
// process may have; the records of its first megabyte alone run under the
// same limit, as a pipe of them does under a data limit. A pipe that goes on
// is refused when what it has given needs more than the process may have
// (the list's keys to come weigh most), before its end and long before the
// store's real use reaches the limit.
TEST(MemoryLimit, ARunThatCannotFitIsRefusedBeforeItsDataAreRead) {
#if defined(COX_TEST_ASAN)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limits tried";
#else
    const std::string head = memory_records(80000);
    ASSERT_GT(head.size(), std::size_t(1) << 20);
    const std::string limits = "100000 50000 5 1";
    const rlim_t space = rlim_t(1) << 30;
    {
        TempDir d;
        coxtest::write_file(d / "big.dat", head);
        std::filesystem::resize_file(d / "big.dat", std::uintmax_t(4) << 30);
        coxtest::write_file(d / "run.par", memory_params("big.dat", limits));
        const Child r = run_child(d, {"run.par"}, 0, space);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const Refusal f = refusal_of(r.err, "big.dat", true);
        ASSERT_TRUE(f.found) << r.err;
        EXPECT_EQ(f.text, double(std::uintmax_t(4) << 30));
        EXPECT_GT(f.need, f.allowed);
        EXPECT_GT(f.need, 2e9);  // 230 million records of 5 numbers
        EXPECT_LT(f.allowed, double(space));
        expect_refused_outputs(d, r, "big.dat", "regular file");
        EXPECT_LT(r.maxrss_kb, 64 * 1024);  // its numbers were never read
    }
    {
        TempDir d;
        coxtest::write_file(d / "small.dat", head);
        coxtest::write_file(d / "run.par", memory_params("small.dat", limits));
        const Child r = run_child(d, {"run.par"}, 0, space);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(coxtest::read_file(d / "run.out").find("SUMMARY OF DATA FILE"), std::string::npos);
    }
    // a data limit of 170 MiB beyond the workspace, which start-up maps
    const std::string pipe_limits = "5000000 100000 5 1";
    cox::Limits lim{5000000, 100000, 5, 1, 100000 + 2 * 5000000};
    cox::Workspace ws;
    ASSERT_TRUE(cox::allocate_workspace(lim, ws));
    const rlim_t data = rlim_t(ws.bytes) + (rlim_t(170) << 20);
    cox::free_workspace(ws);
    std::string endless;
    while (endless.size() < (std::size_t(100) << 20)) endless += "1 0 1 0 0.5\n";
    for (const std::string* content : {&head, static_cast<const std::string*>(&endless)}) {
        const bool fits = content == &head;
        TempDir d;
        coxtest::write_file(d / "run.par", memory_params("pipe", pipe_limits));
        ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
        const pid_t feeder = feed_fifo(d / "pipe", *content);
        const Child r = run_child(d, {"run.par"}, 0, 0, data);
        end_feed(feeder);
        if (fits) {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const Refusal f = refusal_of(r.err, "pipe", false);
        ASSERT_TRUE(f.found) << r.err;
        EXPECT_GT(f.text, 0.0);
        EXPECT_LT(f.text, double(endless.size()));  // three chunks of 16 MiB, each cut at a line end
        EXPECT_GT(f.need, f.allowed);
        EXPECT_LT(f.allowed, double(data));
        expect_refused_outputs(d, r, "pipe", "pipe");
    }
#endif
}
