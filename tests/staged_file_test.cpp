// A file written under a temporary name and linked to its own at the end:
// it appears whole or not at all, and never in place of another file.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support.h"
#include "base/files.h"

using coxtest::TempDir;
namespace fs = std::filesystem;

namespace {

std::size_t entries(const TempDir& d) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(d.path)) ++n;
    return n;
}

}  // namespace

TEST(StagedFile, AppearsWholeOrNotAtAll) {
    const std::string text = "{\r\n  \"models\": []\r\n}\r\n";
    {  // committed: the name holds the text, the temporary name is gone
        TempDir d;
        const std::string name = (d / "r.json").string();
        cox::Writer w;
        ASSERT_TRUE(w.open_staged(name));
        EXPECT_EQ(w.temp_name(), name + "." + std::to_string(::getpid()) + ".tmp");
        w.write(text);
        w.flush();
        EXPECT_FALSE(coxtest::file_exists(name));  // not before the end
        EXPECT_EQ(w.commit(), 0);
        EXPECT_EQ(coxtest::read_file(name), text);
        EXPECT_EQ(entries(d), 1u);
    }
    {  // closed without a commit (a run that never ended): nothing is left
        TempDir d;
        cox::Writer w;
        ASSERT_TRUE(w.open_staged((d / "r.json").string()));
        w.write(text);
        w.close();
        EXPECT_EQ(entries(d), 0u);
    }
    {  // a name that exists is refused at the start, a link to nothing too
        TempDir d;
        coxtest::write_file(d / "r.json", "old");
        fs::create_symlink("nowhere", d / "l.json");
        cox::Writer w;
        EXPECT_FALSE(w.open_staged((d / "r.json").string()));
        EXPECT_FALSE(w.open_staged((d / "l.json").string()));
        EXPECT_EQ(coxtest::read_file(d / "r.json"), "old");
        EXPECT_EQ(entries(d), 2u);
    }
    {  // a name taken meanwhile stays its owner's; the text is kept aside
        TempDir d;
        const std::string name = (d / "r.json").string();
        cox::Writer w;
        ASSERT_TRUE(w.open_staged(name));
        w.write(text);
        coxtest::write_file(name, "theirs");
        EXPECT_EQ(w.commit(), EEXIST);
        EXPECT_EQ(coxtest::read_file(name), "theirs");
        EXPECT_EQ(coxtest::read_file(w.temp_name()), text);
    }
}

// A write that fails (here a file size limit, in a child process) leaves no
// file under either name.
TEST(StagedFile, FailedWriteLeavesNothing) {
    TempDir d;
    const std::string name = (d / "r.json").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit rl{1000, 1000};
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(2);
        cox::Writer w;
        if (!w.open_staged(name)) ::_exit(3);
        w.write(std::string(5000, 'x'));
        w.flush();
        const bool failed = w.failed() && w.error() == EFBIG;
        ::_exit(w.commit() == 0 && failed ? 0 : 4);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(entries(d), 0u);
}
