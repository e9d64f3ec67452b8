#include "input/memory.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string_view>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "input/rdparm.h"
#include "state/outfile.h"
#include "text/layout.h"
#include "text/numstore.h"

namespace cox {

namespace {

// The bytes the run takes: the peak resident memory (/usr/bin/time -v) of
// runs of commit 29dcd0a on the benchmark cohorts (bench/make_cohort.cpp:
// 61,599, 611,605, 6,126,813, 20,035,170 and 61,268,130 records of 17
// numbers, 6.1 records a subject, 1.9 % of them events), 5 and 10
// covariates, maxbet 10 and 20, 1 and 15 threads (the load's buffers per
// thread do not show: 1 and 15 threads peak alike but under a replicate
// variance), 1 and 3 models, a pipe and a regular file, and each option
// below, less the 4.2 MiB a run holds before it reads its data; rounded up, so
// that the estimate is 3 to 12 % above each peak from 611,605 records up
// (tests/memory_test.cpp holds the peaks), more below, where the fixed part
// weighs more. A file of other records a subject and events takes a little
// more or less per record.
constexpr double kMiB = 1024.0 * 1024.0;
// Held however small the file: the workspace's large pages, the threads.
constexpr double kBase = 6 * kMiB;
// The number store: 2 bytes a line and 2 to 10 a number; resident, 73 bytes a
// line of the cohort's 17 numbers (measured beside the workspace, a pipe read
// by three models). Beside the workspace only when it is held for a later
// model: a pipe's, or one of at most Files::hold_at_most bytes; a larger
// regular file's numbers are read again by each model and given back as
// they are taken, so that they count only while the store is built, with
// the two buffers the file is read in and four times a chunk's share.
constexpr double kStoreLine = 8, kStoreNumber = 4.2;
// The workspace, per record: its covariates in a column of maxbet + 2 values,
// its marks, its two entries of the event-time list and their keys while the
// list is ordered, its share of its subject's weight and score residuals and
// of the events' sums (measured: 178 bytes a record at maxbet 10, 96 more at
// maxbet 20; the same with 3 models, each giving its records back before the
// next reads).
constexpr double kRecord = 85, kRecordPerMaxbet = 10;
// Per record with the options (measured at 5 and 10 covariates): the model
// checks of --ph-test and --predict and a fixed part (0.6 times that beside
// --residuals, whose walk has the records' arrays already); the residuals
// file, and a fixed part; a replicate variance, whose fits keep per thread
// the weights of the records and subjects; the results file, whose peak
// comes after the workspace's. A replicate variance's fits and the residuals
// file do not peak at once: the larger of them counts.
constexpr double kChecks = 45, kChecksPerBeta = 8, kChecksFixed = 13 * kMiB, kChecksBesideResiduals = 0.6;
constexpr double kResidualsPerBeta = 35, kResidualsFixed = 80 * kMiB;
constexpr double kReplicates = 8, kReplicatesPerBeta = 19, kReplicatesPerThread = 34;
constexpr double kResults = 6 * kMiB;

// The first bytes of a regular file looked at for its shape.
constexpr std::size_t kSample = std::size_t(1) << 20;

// "Key:   123 kB" in the text of a /proc file: the bytes; -1 when it is not there.
int64_t kb_field(const std::string& text, std::string_view key) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        if (at > 0 && text[at - 1] != '\n') continue;
        if (text.compare(at + key.size(), 1, ":") != 0) continue;
        return std::strtoll(text.c_str() + at + key.size() + 1, nullptr, 10) * 1024;
    }
    return -1;
}

// "key 123" on a line of memory.stat: the number; 0 when it is not there.
int64_t stat_field(const std::string& text, std::string_view key) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        if ((at > 0 && text[at - 1] != '\n') || text.compare(at + key.size(), 1, " ") != 0) continue;
        return std::strtoll(text.c_str() + at + key.size() + 1, nullptr, 10);
    }
    return 0;
}

std::string slurp(const std::string& name) {
    std::string s;
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return s;
    char buf[4096];
    for (std::size_t k; (k = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, k);
    std::fclose(f);
    return s;
}

int64_t least(int64_t a, int64_t b) { return a < 0 ? b : b < 0 ? a : std::min(a, b); }

// A limit less what counts against it now; -1 with no limit.
int64_t under_limit(int resource, int64_t used) {
    rlimit rl{};
    if (::getrlimit(resource, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY || used < 0) return -1;
    const int64_t lim = rl.rlim_cur > rlim_t(INT64_MAX) ? INT64_MAX : int64_t(rl.rlim_cur);
    return std::max<int64_t>(lim - used, 0);
}

// The cgroup v2 bound: at the process's cgroup and each one above it,
// memory.max less memory.current, with the cgroup's file cache (which is given
// back under pressure: the data file just read lies in it) counted free.
int64_t cgroup_room(const std::string& proc, const std::string& cgroups) {
    const std::string lines = slurp(proc + "/self/cgroup");
    std::size_t at = lines.rfind("0::", 0) == 0 ? 0 : lines.find("\n0::");
    if (at == std::string::npos) return -1;
    at += lines[at] == '\n' ? 4 : 3;
    std::string path = lines.substr(at, lines.find('\n', at) - at);
    int64_t room = -1;
    for (;;) {
        const std::string dir = cgroups + (path == "/" ? "" : path);
        const std::string max = slurp(dir + "/memory.max");
        if (!max.empty() && max.compare(0, 3, "max") != 0) {
            const std::string stat = slurp(dir + "/memory.stat");
            const int64_t cur = std::strtoll(slurp(dir + "/memory.current").c_str(), nullptr, 10);
            const int64_t file = stat_field(stat, "active_file") + stat_field(stat, "inactive_file");
            room = least(room, std::max<int64_t>(std::strtoll(max.c_str(), nullptr, 10) - cur + file, 0));
        }
        if (path.empty() || path == "/") break;
        const std::size_t slash = path.rfind('/');
        path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
    return room;
}

// The run's models, limits, threads and options: every model block read ahead
// (the current one alone when they cannot be: a parameter file that is a pipe).
RunShape run_shape(const Run& run) {
    RunShape s;
    bool complete = false;
    std::vector<ModelBlock> blocks = read_models_ahead(run, complete);
    if (blocks.empty()) {
        ModelBlock b{run.m, {}};
        for (int32_t k = 1; k <= std::clamp(run.m.NBETA, 0, run.lim.maxbet); ++k) b.IX.push_back(run.ws.IX(k));
        blocks.push_back(b);
    }
    std::set<int32_t> cols;
    for (const ModelBlock& b : blocks) {
        const Model& m = b.m;
        s.nbeta = std::max(s.nbeta, m.NBETA);
        for (int32_t c : {m.ITIN, m.ITOUT, m.IEVENT, m.ID, m.ISTRAT, m.IPSU, m.IWGT, m.IBLOCK, m.ISUBP})
            if (c > 0) cols.insert(c);
        for (int32_t c : b.IX)
            if (c > 0) cols.insert(c);
    }
    if (run.opt.var.max_column() > 0) cols.insert(run.opt.var.max_column());
    s.models = int32_t(blocks.size());
    s.columns = int32_t(cols.size());
    s.maxdat = std::max(run.lim.maxdat, 0);
    s.maxbet = std::max(run.lim.maxbet, 0);
    s.maxvar = std::max(run.lim.maxvar, 1);
    s.threads = std::max(run.nthreads, 1);
    s.checks = run.opt.ph_test != 0 || !run.opt.predict.empty();
    s.residuals = !run.opt.residuals.empty();
    s.replicates = run.opt.var.replicates();
    s.results = !run.opt.results.empty();
    s.hold_at_most = double(run.files.hold_at_most);
    return s;
}

// The first bytes of the data file, when it is a regular file: read from a
// descriptor of its own, so that the run's reading is not moved.
std::string file_start(const Reader& in) {
    std::string s;
    if (in.size_hint() == 0) return s;
    const int fd = ::open(in.name().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return s;
    if (file_id(fd).same(in.id())) {
        s.resize(std::min(kSample, in.size_hint()));
        std::size_t got = 0;
        for (ssize_t k; got < s.size() && (k = ::pread(fd, s.data() + got, s.size() - got, off_t(got))) > 0;)
            got += std::size_t(k);
        s.resize(got);
    }
    ::close(fd);
    return s;
}

std::string count(double bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", std::ceil(bytes));
    return buf;
}

// The message, on the screen and the print file and on standard error.
int refuse(Run& run, const std::string& reason) {
    static const Layout m(R"~(/, 1X, "*** ERROR ***", /, 1X, "Not enough memory to read file = ", A, /, 1X, A)~");
    const std::string& name = run.files.data.name();
    m.write(run.files.screen, {std::string_view(name), std::string_view(reason)});
    run.files.screen.flush();
    if (run.files.print.is_open()) {
        m.write(run.files.print, {std::string_view(name), std::string_view(reason)});
        run.files.print.flush();
    }
    run.notes.error("error: not enough memory to read the file '" + name + "': " + reason);
    return ST_STOP;
}

std::string reason(double need, std::size_t text, int64_t allowed, bool whole) {
    return std::string("the run needs ") + (whole ? "about " : "more than ") + count(need) +
           " bytes of memory (estimated from the file's " + (whole ? "" : "first ") + std::to_string(text) +
           " bytes and the models) and the process may have " + std::to_string(allowed) + " bytes";
}

}  // namespace

MemoryNeed memory_need(const RunShape& run, const DataShape& data) {
    // the workspace holds at most maxdat records: a file of more stops at
    // that limit once its numbers are stored
    const double R = std::min(data.records, double(std::max(run.maxdat, 0))), nb = std::max(run.nbeta, 0);
    const double numbers = std::min(data.numbers, double(std::max(run.maxvar, 1)));
    // the store's resident bytes: those counted so far, or more by the
    // estimate from the records (its pages take more than its units)
    const double store = std::max(data.store, data.records * (kStoreLine + kStoreNumber * numbers));
    const bool held = (data.pipe && run.models > 1) || store <= run.hold_at_most;
    // the two buffers the file is read in, each of a chunk or of the whole
    // file, and the next chunk's share of the store four times: its block,
    // its pieces and the threads' room to split them in (up to twice the
    // pieces)
    const double chunk = double(StoreBuild{}.chunk), text = double(data.text) + 1;
    const double building = store + 2 * std::min(chunk, text) + 4 * store * std::min(1.0, chunk / text);
    const double workspace = R * (kRecord + kRecordPerMaxbet * std::max(run.maxbet, 0));
    double checks = 0, residuals = 0, replicates = 0;
    if (run.checks) checks = kChecksFixed + R * (kChecks + kChecksPerBeta * nb);
    if (run.residuals) {
        residuals = kResidualsFixed + R * kResidualsPerBeta * nb;
        checks *= kChecksBesideResiduals;
    }
    if (run.replicates) replicates = R * (kReplicates + kReplicatesPerBeta * nb + kReplicatesPerThread * run.threads);
    const double options = std::max(checks + residuals, replicates) + (run.results ? kResults : 0);
    // the buffers are given back when the store is built, before the
    // workspace and the options' arrays are filled
    MemoryNeed n;
    n.mapped = std::max(building, (held ? store : 0) + options);
    n.total = kBase + std::max(building, workspace + (held ? store : 0) + options);
    return n;
}

MemoryRoom memory_room(const std::string& proc, const std::string& cgroups) {
    MemoryRoom r;
    r.available = kb_field(slurp(proc + "/meminfo"), "MemAvailable");
    r.cgroup = cgroup_room(proc, cgroups);
    const std::string status = slurp(proc + "/self/status");
    r.address = under_limit(RLIMIT_AS, kb_field(status, "VmSize"));
    r.data = under_limit(RLIMIT_DATA, kb_field(status, "VmData"));
    return r;
}

int64_t memory_allowed(const MemoryRoom& room, const MemoryNeed& need) {
    // the workspace's part of the need is mapped already: a bound on mappings
    // holds the need when it holds the mapped part
    const double reserved = need.total - need.mapped;
    auto mapping = [&](int64_t r) { return r < 0 ? r : std::max<int64_t>(int64_t(double(r) + reserved), 0); };
    return least(least(room.available, room.cgroup), least(mapping(room.address), mapping(room.data)));
}

DataShape sample_shape(const char* text, std::size_t n, std::size_t file_bytes, int32_t maxvar) {
    DataShape d;
    d.text = file_bytes;
    // the whole lines of the sample (the whole sample when it is the file)
    std::size_t whole = n;
    if (n < file_bytes) {
        const void* nl = memrchr(text, '\n', n);
        whole = nl ? std::size_t(static_cast<const char*>(nl) - text) + 1 : 0;
    }
    double lines = 0, numbers = 0;
    int64_t on_line = 0;
    bool in_token = false;
    for (std::size_t i = 0; i <= whole; ++i) {
        const char c = i < whole ? text[i] : '\n';
        if (c == '\n') {
            if (on_line > 0 || in_token) {
                lines += 1;
                numbers += double(std::min<int64_t>(on_line + (in_token ? 1 : 0), std::max(maxvar, 1)));
            }
            on_line = 0, in_token = false;
        } else if (c == ' ' || c == '\t' || c == ',' || c == '\r') {
            if (in_token) ++on_line;
            in_token = false;
        } else {
            in_token = true;
        }
    }
    if (lines == 0) {  // one line longer than the sample, or nothing
        d.records = n > 0 ? double(file_bytes) / double(n) : 0;
        d.numbers = std::max(maxvar, 1);
        return d;
    }
    d.records = double(file_bytes) * lines / double(whole);
    d.numbers = numbers / lines;
    return d;
}

std::function<bool(std::size_t, int64_t, std::size_t)> MemoryGuard::store_guard() {
    return [this](std::size_t text_read, int64_t lines, std::size_t bytes) {
        DataShape d;
        d.text = text_read;
        d.records = double(lines);
        d.store = double(bytes);
        d.pipe = pipe;
        const MemoryNeed n = memory_need(shape, d);
        const int64_t k = memory_allowed(room, n);
        if (k < 0 || n.total <= double(k)) return true;
        stopped = true;
        text = text_read;
        need = n.total;
        allowed = k;
        return false;
    };
}

bool memory_check(Run& run, MemoryGuard& guard) {
    guard = MemoryGuard{};
    guard.shape = run_shape(run);
    guard.room = memory_room();
    const Reader& in = run.files.data;
    guard.pipe = in.size_hint() == 0;
    if (guard.pipe) return true;  // a pipe: looked at while it is read
    const std::string start = file_start(in);
    const MemoryNeed n = memory_need(guard.shape, sample_shape(start.data(), start.size(), in.size_hint(),
                                                               run.lim.maxvar));
    const int64_t k = memory_allowed(guard.room, n);
    if (k < 0 || n.total <= double(k)) return true;
    refuse(run, reason(n.total, in.size_hint(), k, true));
    return false;
}

int memory_refused(Run& run, const MemoryGuard& guard) {
    return refuse(run, reason(guard.need, guard.text, guard.allowed, false));
}

}  // namespace cox
