// What the fuzz targets share: a private working directory in which the
// program's files are written and removed again around each input, the
// fixtures of the end-to-end tests copied there, and a run of the program's
// start-up as from the command line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <unistd.h>

#include "run/startup.h"

namespace coxfuzz {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void put(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(text.data(), std::streamsize(text.size()));
}

// The end-to-end cases whose files the targets use.
inline constexpr const char* kCases[] = {"basic", "survey", "dataerr", "parmerr", "trouble"};

// The working directory, made on first use, with the cases' data files in
// it; removed when the process ends. The program runs in it (run_program);
// the fuzzing engine keeps its own current directory.
inline const fs::path& workdir() {
    static const fs::path dir = [] {
        std::string t = (fs::temp_directory_path() / "coxsurvey-fuzz-XXXXXX").string();
        if (mkdtemp(t.data()) == nullptr) std::abort();
        for (const char* c : kCases) {
            const std::string name = std::string(c) + ".dat";
            put(fs::path(t) / name, slurp(fs::path(COXSURVEY_SRC) / "tests/e2e" / c / name));
        }
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(workdir(), ec);
        });
        return fs::path(t);
    }();
    return dir;
}

// Everything in the working directory except the cases' data files goes.
inline void clean() {
    static const std::set<std::string> keep = [] {
        std::set<std::string> k;
        for (const char* c : kCases) k.insert(std::string(c) + ".dat");
        return k;
    }();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(workdir(), ec))
        if (!keep.count(e.path().filename().string())) fs::remove_all(e.path(), ec);
}

// A file of the working directory.
inline fs::path at(std::string_view name) { return workdir() / std::string(name); }

// The program on parameter file `par` in the working directory, one thread,
// no console.
inline int run_program(const char* par) {
    static const fs::path home = fs::current_path();
    if (chdir(workdir().c_str()) != 0) std::abort();
    char a0[] = "coxsurvey", a1[] = "--threads=1";
    std::string p = par;
    char* argv[] = {a0, a1, p.data(), nullptr};
    const int status = cox::startup(3, argv, nullptr);
    if (chdir(home.c_str()) != 0) std::abort();
    return status;
}

// A file name in a header could reach outside the working directory: an
// absolute name (a quote, perhaps a line end, then a slash) or "..". Inputs
// that could name one are not run.
inline bool names_stay_inside(const uint8_t* data, std::size_t size) {
    const std::string_view s(reinterpret_cast<const char*>(data), size);
    if (s.find("..") != std::string_view::npos) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\'') continue;
        std::size_t j = i + 1;
        while (j < s.size() && (s[j] == '\r' || s[j] == '\n')) ++j;
        if (j < s.size() && s[j] == '/') return false;
    }
    return true;
}

}  // namespace coxfuzz
