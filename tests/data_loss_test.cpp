// Runs that could lose or corrupt data: a default output file that is an
// input or another output, standard descriptors closed at the start, a stop
// signal in the middle of a run, a results name taken during the run, a
// screen that cannot be written. Each is checked on the whole program: the
// bytes of the inputs, the exit status and the message.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support.h"

using coxtest::TempDir;
namespace fs = std::filesystem;

namespace {

const fs::path kBasic = coxtest::source_path("tests/e2e/basic");
const std::string kStop = " Program Stopped.\r\n";

// How the child's standard descriptors are set before the program starts.
enum class Std { Pipes, Closed, FullScreen };

struct Child {
    pid_t pid = -1;
    int out = -1, err = -1;  // pipes from the child's stdout and stderr (-1: none)
    std::string screen, errors;
};

// The program started in dir with signals at their defaults.
Child start(const TempDir& dir, const std::vector<std::string>& args, Std how = Std::Pipes) {
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (how != Std::Closed && (::pipe(out) != 0 || ::pipe(err) != 0)) return {};
    std::vector<std::string> all{COXSURVEY_BIN, "--threads=2"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv = coxtest::exec_args(all);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.path.c_str()) != 0) ::_exit(126);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (how == Std::Closed) {
            for (int fd = 0; fd <= 2; ++fd) ::close(fd);
        } else {
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
            if (how == Std::FullScreen) ::dup2(::open("/dev/full", O_WRONLY), 1);
            else ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::close(out[0]), ::close(err[0]);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Child c;
    c.pid = pid;
    if (how != Std::Closed) {
        ::close(out[1]), ::close(err[1]);
        c.out = out[0];
        c.err = err[0];
    }
    return c;
}

// Read the screen until `text` has come (or the screen ends).
void await_screen(Child& c, const std::string& text) {
    char buf[4096];
    while (c.screen.find(text) == std::string::npos) {
        const ssize_t k = ::read(c.out, buf, sizeof buf);
        if (k <= 0) return;
        c.screen.append(buf, std::size_t(k));
    }
}

// Both outputs read to their end, then the child's end: its exit status, or
// -1 when it was ended by a signal.
int finish(Child& c) {
    coxtest::drain(c.out, c.err, c.screen, c.errors);
    int st = 0;
    ::waitpid(c.pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The basic case's parameter file with some names replaced ("" for a blank name).
std::string params(std::initializer_list<std::pair<const char*, const char*>> names) {
    std::string p = coxtest::read_file(kBasic / "run.par");
    for (const auto& [from, to] : names) p.replace(p.find(from), std::string(from).size(), std::string("'") + to + "'");
    return p;
}

const std::string kData = coxtest::read_file(kBasic / "basic.dat");

std::set<std::string> names_in(const TempDir& d) {
    std::set<std::string> s;
    for (const auto& e : fs::directory_iterator(d.path)) s.insert(e.path().filename().string());
    return s;
}

}  // namespace

// A default file (FOR020, FOR021: a blank name in the header) that is the
// parameter file, the data file or another output of the run is refused when
// the first record would go to it: the message names both files, the file is
// left as it was, exit 1. A terminal or /dev/null may stand for several files.
TEST(DataLoss, DefaultFileIsNeverAnInputOrAnotherOutput) {
    struct Case {
        const char* what;
        std::string par;
        const char* parfile;
        const char* print;     // the print file
        const char* kept;      // a file whose bytes must not change
        const char* link;      // FOR020 and FOR021 made links to this (nullptr: none)
        int status;
        const char* says;      // on standard error ("" : only the stop text and the warning)
    } cases[] = {
        {"data file named FOR020", params({{"'basic.dat'", "FOR020"}, {"'basic.est'", ""}}), "run.par", "basic.out",
         "FOR020", nullptr, 1,
         "error in model 2 (ONE TIME-DEPENDENT COVARIATE, SUBJECTS AS PSUS): the default file FOR020 is the data file "
         "'FOR020': refused, as the run never writes into a file it reads or writes already (name the estimates file "
         "in the header): see basic.out\r\n"},
        {"parameter file named FOR021", params({{"'basic.haz'", ""}}), "FOR021", "basic.out", "FOR021", nullptr, 1,
         "error in model 1 (NULL MODEL BY BLOCK, ONE RECORD WITH TWO EVENTS): the default file FOR021 is the "
         "parameter file 'FOR021': refused, as the run never writes into a file it reads or writes already (name the "
         "cumulative hazard file in the header): see basic.out\r\n"},
        {"print file named FOR020", params({{"'basic.out'", "FOR020"}, {"'basic.est'", ""}}), "run.par", "FOR020",
         nullptr, nullptr, 1, "the default file FOR020 is the print file 'FOR020': refused"},
        {"FOR020 and FOR021 links to one file", params({{"'basic.est'", ""}, {"'basic.haz'", ""}}), "run.par",
         "basic.out", nullptr, "both", 1, "the default file FOR020 is the cumulative hazard file 'FOR021': refused"},
        {"FOR020 and FOR021 links to /dev/null", params({{"'basic.est'", ""}, {"'basic.haz'", ""}}), "run.par",
         "basic.out", nullptr, "/dev/null", 0, ""},
    };
    for (const Case& c : cases) {
        TempDir d;
        coxtest::write_file(d / "basic.dat", kData);
        coxtest::write_file(d / "FOR020", kData);  // the data file of the first case; removed for the others
        if (c.kept == nullptr || std::string(c.kept) != "FOR020") fs::remove(d / "FOR020");
        coxtest::write_file(d / c.parfile, c.par);
        if (c.link != nullptr) {
            if (c.link[0] != '/') coxtest::write_file(d / c.link, "");
            fs::create_symlink(c.link, d / "FOR020");
            fs::create_symlink(c.link, d / "FOR021");
        }
        const std::string before = c.kept ? coxtest::read_file(d / c.kept) : "";
        Child ch = start(d, {c.parfile});
        EXPECT_EQ(finish(ch), c.status) << c.what << "\n" << ch.errors;
        if (c.kept != nullptr) {
            EXPECT_TRUE(coxtest::read_file(d / c.kept) == before) << c.what;
        }
        const std::string print = coxtest::read_file(d / c.print);
        if (c.status == 1) {
            EXPECT_NE(ch.errors.find(c.says), std::string::npos) << c.what << "\n" << ch.errors;
            const std::string m = coxtest::crlf("\n *** ERROR ***\n Unable to open file = ");
            EXPECT_NE(print.find(m), std::string::npos) << c.what;
            EXPECT_EQ(print.find("Time Start"), std::string::npos) << c.what;
        } else {
            EXPECT_EQ(ch.errors.find("error"), std::string::npos) << c.what << "\n" << ch.errors;
            EXPECT_NE(print.find("Time Start"), std::string::npos) << c.what;
        }
        EXPECT_EQ(ch.errors.substr(ch.errors.size() - kStop.size()), kStop) << c.what;
        if (c.link != nullptr && c.link[0] != '/') {
            // model 1's hazard records went in, model 2's estimates did not
            const std::string both = coxtest::read_file(d / c.link);
            EXPECT_FALSE(both.empty()) << c.what;
            EXPECT_EQ(coxtest::read_file(kBasic / "expected/basic.haz").rfind(both, 0), 0u) << c.what;
        }
    }
}

// With descriptors 0, 1 and 2 all closed the run's files are opened above
// them: the print file is that of a run with the descriptors open, without
// the lines of standard error in it.
TEST(DataLoss, ClosedStandardDescriptorsTakeNoFile) {
    std::string prints[2];
    for (int closed = 0; closed < 2; ++closed) {
        TempDir d;
        coxtest::write_file(d / "basic.dat", kData);
        coxtest::write_file(d / "run.par", params({}));
        Child c = start(d, {"run.par"}, closed ? Std::Closed : Std::Pipes);
        EXPECT_EQ(finish(c), 0) << closed;
        prints[closed] = coxtest::mask_clock(coxtest::read_file(d / "basic.out"));
        EXPECT_EQ(coxtest::read_file(d / "basic.dat"), kData) << closed;
        EXPECT_EQ(prints[closed].find("Program Stopped"), std::string::npos) << closed;
    }
    EXPECT_FALSE(prints[0].empty());
    EXPECT_TRUE(prints[0] == prints[1]);
}

// SIGINT, SIGTERM and SIGHUP to a run blocked on a data file that is a pipe
// kept open: at once, standard error names the incomplete files and the
// results files that are not written; those are not left behind under any
// name; the exit status is 128 + the signal.
TEST(DataLoss, StopSignalNamesTheIncompleteFilesAndRemovesTheResults) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        TempDir d;
        coxtest::write_file(d / "run.par", params({}));
        ASSERT_EQ(::mkfifo((d / "basic.dat").c_str(), 0600), 0);
        const int feed = ::open((d / "basic.dat").c_str(), O_RDWR | O_CLOEXEC);  // a writer that keeps the pipe open
        ASSERT_GE(feed, 0);
        ASSERT_EQ(::write(feed, kData.data(), 300), 300);
        Child c = start(d, {"--results=r.json", "--results=r.csv", "run.par"});
        await_screen(c, "running ...");
        ::kill(c.pid, sig);
        const int status = finish(c);
        ::close(feed);
        const char* name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
        EXPECT_EQ(status, 128 + sig) << name;
        EXPECT_EQ(c.errors, std::string("coxsurvey: error: stopped by ") + name +
                                ": incomplete: 'basic.out', 'basic.est', 'basic.haz'; not written: 'r.json', "
                                "'r.csv'\r\n" + kStop)
            << name;
        EXPECT_EQ(names_in(d), (std::set<std::string>{"run.par", "basic.dat", "basic.out", "basic.est", "basic.haz"}))
            << name;
        EXPECT_EQ(coxtest::read_file(d / "run.par"), params({})) << name;
    }
}

// The results files are written under a temporary name and linked to their
// own at the end: both forms in one run; a name taken during the run is left
// to its owner, the results kept under the temporary name, exit 1.
TEST(DataLoss, ResultsFilesAreLinkedIntoPlaceAtTheEnd) {
    for (bool taken : {false, true}) {
        TempDir d;
        coxtest::write_file(d / "run.par", params({}));
        ASSERT_EQ(::mkfifo((d / "basic.dat").c_str(), 0600), 0);
        const int feed = ::open((d / "basic.dat").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(feed, 0);
        ASSERT_EQ(::write(feed, kData.data(), 300), 300);
        Child c = start(d, {"--results=r.csv", "--results=r.json", "run.par"});
        await_screen(c, "running ...");
        std::set<std::string> during = names_in(d);
        EXPECT_FALSE(during.count("r.json") || during.count("r.csv")) << taken;
        if (taken) coxtest::write_file(d / "r.json", "someone else's\n");
        ASSERT_EQ(::write(feed, kData.data() + 300, kData.size() - 300), ssize_t(kData.size() - 300));
        ::close(feed);
        const int status = finish(c);
        EXPECT_EQ(coxtest::read_file(d / "r.csv").rfind("model,row,title,", 0), 0u) << taken;
        const std::string temp = "r.json." + std::to_string(c.pid) + ".tmp";
        if (!taken) {
            EXPECT_EQ(status, 0) << c.errors;
            EXPECT_EQ(coxtest::read_file(d / "r.json").rfind("{\r\n  \"program\": \"coxsurvey\"", 0), 0u);
            EXPECT_FALSE(coxtest::file_exists(d / temp));
            continue;
        }
        EXPECT_EQ(status, 1);
        EXPECT_NE(c.errors.find("coxsurvey: error: the results file 'r.json' cannot be given its name: File exists (a "
                                "file of that name appeared during the run): the results are in '" + temp + "'\r\n"),
                  std::string::npos)
            << c.errors;
        EXPECT_EQ(coxtest::read_file(d / "r.json"), "someone else's\n");
        EXPECT_EQ(coxtest::read_file(d / temp).rfind("{\r\n  \"program\": \"coxsurvey\"", 0), 0u);
        EXPECT_NE(coxtest::read_file(d / "basic.out").find("Time Stop"), std::string::npos);
    }
}

// A screen that cannot be written: the run goes on and writes its files, one
// line on standard error says so at the end, exit 1; --help likewise.
TEST(DataLoss, FailingScreenIsReportedOnceAtTheEnd) {
    TempDir d;
    coxtest::write_file(d / "basic.dat", kData);
    coxtest::write_file(d / "run.par", params({}));
    const std::string line = "coxsurvey: error: cannot write to standard output: No space left on device\r\n";
    Child c = start(d, {"run.par"}, Std::FullScreen);
    EXPECT_EQ(finish(c), 1);
    EXPECT_NE(coxtest::read_file(d / "basic.out").find("Time Stop"), std::string::npos);
    const std::size_t at = c.errors.find(line);
    ASSERT_NE(at, std::string::npos) << c.errors;
    EXPECT_EQ(c.errors.substr(at), line + kStop);
    EXPECT_EQ(c.errors.find("standard output"), c.errors.rfind("standard output"));
    Child h = start(d, {"--help"}, Std::FullScreen);
    EXPECT_EQ(finish(h), 1);
    EXPECT_EQ(h.errors, line);
}
