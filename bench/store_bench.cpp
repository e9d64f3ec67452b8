// Store benchmark. Writes a data file shaped like the large survey files the
// program is given (17 numbers a line in fields of 12 columns, 4 decimals:
// about 205 bytes a line), or with `long` the same file with the ten measured
// columns written to 15 significant digits; then times
//   - the store's build (the file read and split into numbers) with 1 thread
//     and with each thread count asked for,
//   - one model's record reads from the store (17 numbers a record),
//   - read_reals over the file, the reader that rereads the file per model,
// and prints the store's bytes per line and the peak resident memory.
// Usage: coxsurvey_store_bench [lines [repeats [short|long [directory [threads ...]]]]]
// In a directory the file is written under a temporary name and removed at
// the end; a path that is not a directory names the file: written there and
// kept when it does not exist, read as it is when it does (its lines and
// records then counted from the store).
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "base/files.h"
#include "base/parallel.h"
#include "bench/bench_common.h"
#include "text/freeform.h"
#include "text/numstore.h"

using namespace cox;
using namespace coxbench;

namespace {

// v right-aligned in 12 columns: 4 decimals, or 15 significant digits.
void put(std::string& out, double v, bool integer, bool long_form) {
    char b[64];
    std::to_chars_result r;
    if (integer) r = std::to_chars(b, b + sizeof b, long(v));
    else if (long_form) r = std::to_chars(b, b + sizeof b, v, std::chars_format::general, 15);
    else r = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed, 4);
    const std::size_t n = std::size_t(r.ptr - b);
    out.append(n < 12 ? 12 - n : 1, ' ');
    out.append(b, n);
}

// Columns: stratum, PSU, subject, weight, start, stop, event, block,
// subpopulation, then eight covariates.
bool write_file(const std::string& path, int64_t lines, bool long_form) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    Rng g{20240611};
    std::string buf;
    long subject = 0, psu = 0, stratum = 1;
    int years = 0, year = 0;
    double weight = 0, age = 0;
    for (int64_t i = 0; i < lines; ++i) {
        if (year == years) {
            ++subject, year = 0, years = 1 + int(g.next() % 10);
            if (subject % 300 == 1) ++psu;
            if (psu % 5 == 0 && subject % 300 == 1) ++stratum;
            weight = 500.0 + 4500.0 * g.uniform();
            age = 40.0 + 40.0 * g.uniform();
        }
        const double row[17] = {double(stratum), double(psu), double(subject), weight, double(year),
                                year + 1 == years ? year + g.uniform() : year + 1.0, g.uniform() < 0.03 ? 1.0 : 0.0,
                                double(1 + g.next() % 2), g.uniform() < 0.95 ? 1.0 : 0.0, age + year,
                                18.0 + 22.0 * g.uniform(), 5.0 + 95.0 * g.uniform(), 100.0 + 60.0 * g.uniform(),
                                3.0 + 4.0 * g.uniform(), g.uniform() - 0.5, 10.0 * g.uniform(), 1000.0 * g.uniform()};
        for (int c = 0; c < 17; ++c) {
            const bool integer = c < 3 || c == 6 || c == 7 || c == 8;
            put(buf, row[c], integer, long_form && (c == 3 || c >= 9));
        }
        buf.push_back('\n');
        ++year;
        if (buf.size() > (1u << 20)) {
            if (std::fwrite(buf.data(), 1, buf.size(), f) != buf.size()) return false;
            buf.clear();
        }
    }
    const bool ok = std::fwrite(buf.data(), 1, buf.size(), f) == buf.size();
    return std::fclose(f) == 0 && ok;
}

// Resident memory now and at its peak, in MB (from /proc/self/status).
double status_mb(const char* key) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    double kb = 0;
    const std::size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, n) == 0) kb = std::atof(line + n + 1);
    std::fclose(f);
    return kb / 1024.0;
}

// The temporary file removed however main ends; an empty path: none.
struct RemoveOnExit {
    std::string path;
    ~RemoveOnExit() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove(path, ec);
    }
};

}  // namespace

int main(int argc, char** argv) {
    int64_t lines = argc > 1 ? std::atoll(argv[1]) : 610000;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
    const bool long_form = argc > 3 && std::string(argv[3]) == "long";
    const std::filesystem::path dir = argc > 4 ? argv[4] : std::filesystem::temp_directory_path();
    std::vector<int> threads;
    for (int a = 5; a < argc; ++a) threads.push_back(std::atoi(argv[a]));
    if (threads.empty()) threads = {1, thread_count(0)};
    const bool temporary = std::filesystem::is_directory(dir), given = std::filesystem::exists(dir) && !temporary;
    const std::string path =
        temporary ? (dir / ("coxsurvey-store-bench-" + std::to_string(::getpid()) + ".dat")).string() : dir.string();
    const RemoveOnExit cleanup{temporary ? path : std::string()};
    if (!given && !write_file(path, lines, long_form)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    const double mb = double(std::filesystem::file_size(path)) / 1e6;
    // printed before the build, as the build's timings depend on what the heap
    // holds before it (the output's buffer)
    if (given)
        std::printf("file: %s, %.1f MB\n", path.c_str(), mb);
    else
        std::printf("file: %.1f MB, %lld lines of 17 numbers (%s), %.0f bytes a line\n", mb, (long long)lines,
                    long_form ? "15 significant digits" : "12 columns, 4 decimals", mb * 1e6 / double(lines));

    Reader in;
    if (!in.open(path)) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    // one build first, for the memory a run's single build takes at its peak
    const double rss0 = status_mb("VmRSS:");
    NumberStore st;
    if (!st.build(in, 17, StoreBuild{.nthreads = threads.back()})) {
        std::fprintf(stderr, "build failed\n");
        return 1;
    }
    // the file written holds one record a line; a given file's lines and
    // records are counted from the store
    std::vector<double> drec(17, 0.0), t_cur, t_rr;
    int64_t records = lines;
    if (given) {
        lines = st.lines();
        records = 0;
        RecordCursor c(st);
        while (c.next(drec.data(), 17) == RD_OK) ++records;
        std::printf("file: %lld lines, %lld records of 17 numbers, %.0f bytes a line\n", (long long)lines,
                    (long long)records, mb * 1e6 / double(lines));
    }
    std::printf("store: %lld lines, %.1f MB, %.1f bytes a line; resident %.1f MB before the build, %.1f MB at its peak\n",
                (long long)st.lines(), double(st.bytes()) / 1e6, double(st.bytes()) / double(st.lines()), rss0,
                status_mb("VmHWM:"));
    for (int nt : threads) {
        std::vector<double> t;
        for (int r = 0; r < repeats; ++r) {
            st.clear();
            const auto t0 = std::chrono::steady_clock::now();
            if (!st.build(in, 17, StoreBuild{.nthreads = nt})) {
                std::fprintf(stderr, "build with %d threads failed\n", nt);
                return 1;
            }
            t.push_back(seconds_since(t0));
        }
        const double s = median(t);
        std::printf("store build, %2d threads : %7.3f s  %8.1f MB/s  (best %.3f s)\n", nt, s, mb / s,
                    *std::min_element(t.begin(), t.end()));
    }

    for (int r = 0; r < repeats; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        RecordCursor c(st);
        int64_t n = 0;
        while (c.next(drec.data(), 17) == RD_OK) ++n;
        t_cur.push_back(seconds_since(t0));
        if (n != records) {
            std::fprintf(stderr, "store gave %lld records, %lld expected\n", (long long)n, (long long)records);
            return 1;
        }
        if (!in.rewind()) return 1;
        t0 = std::chrono::steady_clock::now();
        n = 0;
        while (read_reals(in, drec.data(), 17) == RD_OK) ++n;
        t_rr.push_back(seconds_since(t0));
        if (n != records) {
            std::fprintf(stderr, "read_reals gave %lld records, %lld expected\n", (long long)n, (long long)records);
            return 1;
        }
    }
    std::printf("records from the store    : %7.3f s  %10.0f records/s\n", median(t_cur),
                double(records) / median(t_cur));
    std::printf("read_reals over the file  : %7.3f s  %8.1f MB/s\n", median(t_rr), mb / median(t_rr));
    std::printf("(medians of %d runs)\n", repeats);
    return 0;
}
