/*
 * Runs a program the way a user would, through the shell in a throwaway directory, and hands its
 * outcome back as strings a test can compare. Console input, screen and error stream pass through
 * three dot files in that directory, written and read with the same file helpers the tests use.
 * The text helpers below then bring outputs, expected texts and reference tables to a comparable
 * form.
 */
#include "tests/support.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace coxtest {

TempDir::TempDir() {
    // mkdtemp overwrites the six X's in place, so it needs a writable buffer, and path is taken
    // from it only afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "coxsurvey-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path = tmpl;
}

TempDir::~TempDir() {
    // With an error code remove_all reports failure without throwing a filesystem error out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

namespace {
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and a new one opened: a'b becomes 'a'\''b'.
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}
}  // namespace

ProgramRun run_program(const TempDir& dir, const std::vector<std::string>& args, std::string_view console) {
    return run_command(COXSURVEY_BIN, dir, args, console);
}

ProgramRun run_command(const std::string& bin, const TempDir& dir, const std::vector<std::string>& args,
                       std::string_view console) {
    write_file(dir / ".console", console);
    // The cd comes first, so the redirections and any relative path in bin or args resolve inside
    // dir.
    std::string cmd = "cd " + quote(dir.path.string()) + " && " + quote(bin);
    for (const auto& a : args) cmd += ' ' + quote(a);
    cmd += " < .console > .screen 2> .stderr";
    int rc = std::system(cmd.c_str());
    ProgramRun r;
    // A normal exit gives the shell's exit code, 0 to 255, so -1 cannot be mistaken for one.
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = read_file(dir / ".screen");
    r.err = read_file(dir / ".stderr");
    // Removed so that the directory holds just the test's and the program's own files afterwards.
    std::filesystem::remove(dir / ".console");
    std::filesystem::remove(dir / ".screen");
    std::filesystem::remove(dir / ".stderr");
    return r;
}

void drain(int out, int err, std::string& o, std::string& e) {
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string* to[2] = {&o, &e};
    int open = (out >= 0) + (err >= 0);
    char buf[4096];
    while (open > 0 && ::poll(fds, 2, -1) > 0) {
        for (int i = 0; i < 2; ++i) {
            // poll ignores negative descriptors, which covers both an absent pipe and one already
            // closed. A hang-up also sets revents, and the read then returns what is left or 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t k = ::read(fds[i].fd, buf, sizeof buf);
            if (k > 0) {
                to[i]->append(buf, std::size_t(k));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

std::vector<char*> exec_args(std::vector<std::string>& all) {
    // The pointers stay valid only while the strings in all are neither changed nor moved.
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::filesystem::path& p, std::string_view content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), std::streamsize(content.size()));
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string s; std::getline(in, s);) {
        if (!s.empty() && s.back() == '\r') s.pop_back();
        out.push_back(s);
    }
    return out;
}

bool file_exists(const std::filesystem::path& p) { return std::filesystem::exists(p); }

std::string crlf(std::string_view text) {
    std::string s;
    s.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') s += '\r';
        s += c;
    }
    return s;
}

std::string mask_clock(std::string text) {
    // Both are 19 characters long, so a replacement shifts nothing after it.
    const std::string_view shape = "00:00:00 00/00/0000", mask = "hh:mm:ss mm/dd/yyyy";  // 0: a digit
    for (std::string_view label : {"Time Start: ", "Time Stop:  "})
        for (std::size_t at = text.find(label); at != std::string::npos; at = text.find(label, at + 1)) {
            const std::size_t t = at + label.size();
            // The length test comes first and guards the indexing below; a label without a full
            // stamp stays as it is.
            bool stamp = text.size() >= t + shape.size();
            for (std::size_t k = 0; stamp && k < shape.size(); ++k)
                stamp = shape[k] == '0' ? std::isdigit(static_cast<unsigned char>(text[t + k])) != 0 : text[t + k] == shape[k];
            if (stamp) text.replace(t, mask.size(), mask);
        }
    return text;
}

std::filesystem::path source_path(std::string_view rel) { return std::filesystem::path(COXSURVEY_SRC) / std::string(rel); }

std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> w;
    std::istringstream in(s);
    for (std::string t; in >> t;) w.push_back(t);
    return w;
}

std::map<std::string, double> r_reference(const std::filesystem::path& file) {
    std::map<std::string, double> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        // Keys may hold blanks themselves: "1 P BETA 2 0.5" gives key "1 P BETA 2" and value 0.5.
        const std::size_t sp = line.find_last_of(' ');
        out[line.substr(0, sp)] = std::stod(line.substr(sp + 1));
    }
    return out;
}

}  // namespace coxtest
