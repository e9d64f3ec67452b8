// Test helpers: temporary working directories, running the built program in
// one, and reading and writing files there.
#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace coxtest {

struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path operator/(std::string_view name) const { return path / std::string(name); }
};

struct ProgramRun {
    int status = -1;
    std::string out;  // the screen
    std::string err;  // the standard error stream
};

// Run the program in `dir` with the given arguments and console input.
ProgramRun run_program(const TempDir& dir, const std::vector<std::string>& args, std::string_view console = "");
// The same for another program of the build (e.g. the plotting program).
ProgramRun run_command(const std::string& bin, const TempDir& dir, const std::vector<std::string>& args,
                       std::string_view console = "");

// Both outputs of a child (pipes; -1 for none), read as they come so that
// neither pipe fills, each closed at its end.
void drain(int out, int err, std::string& o, std::string& e);

// The arguments for execv: pointers into `all`, then a null.
std::vector<char*> exec_args(std::vector<std::string>& all);

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, std::string_view content);
bool file_exists(const std::filesystem::path& p);

// Lines joined with CR LF: every "\n" of the text becomes "\r\n".
std::string crlf(std::string_view text);

// The clock values of the "Time Start:" and "Time Stop:" lines replaced by
// "hh:mm:ss mm/dd/yyyy", so outputs compare byte for byte.
std::string mask_clock(std::string text);

// The lines of a text, without their line ends (LF or CR LF).
std::vector<std::string> lines_of(const std::string& text);

// Path of a file in the source tree.
std::filesystem::path source_path(std::string_view rel);

// The blank-separated words of a text.
std::vector<std::string> words(const std::string& s);

// A reference file written by R (tests/reference/): lines of a key and, after
// its last blank, the value R computed; empty lines and # comments skipped.
std::map<std::string, double> r_reference(const std::filesystem::path& file);

}  // namespace coxtest
