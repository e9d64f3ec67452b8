// The memory a run needs and the memory the process may have. The bytes the
// data take per record are set in memory.cpp and nowhere else; a run that
// cannot fit is refused before its data are read, and a file whose size is not
// known (a pipe) when the limit is reached while it is read, never by the
// system's out-of-memory killer.
#pragma once
#include <cstddef>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>

#include "state/context.h"

namespace cox {

// The run's side of the estimate: its models, limits, threads and options.
struct RunShape {
    int32_t models = 1;   // model blocks
    int32_t nbeta = 0;    // the largest NBETA of them
    int32_t columns = 0;  // the data-file columns any of them names
    int32_t maxdat = INT32_MAX, maxbet = 0, maxvar = 0;
    int threads = 1;
    bool checks = false;      // --ph-test or --predict
    bool residuals = false;   // --residuals
    bool replicates = false;  // a replicate variance
    bool results = false;     // --results
    double hold_at_most = 16.0 * 1024 * 1024;  // the store's bytes held for later models (Files::hold_at_most)
};

// The data file's side: its bytes (read so far, for a pipe), its records (a
// record begins a line: the non-blank lines) and the numbers a line keeps; the
// number store's bytes when they are known (a file read so far), else -1;
// whether it is a pipe, whose numbers are held for the models after the first.
struct DataShape {
    std::size_t text = 0;
    double records = 0, numbers = 0;
    double store = -1;
    bool pipe = false;
};

// The estimate in bytes: all that the run adds to what the process holds
// before the data are read, and the part of it in new mappings (the rest lies
// in the workspace, which start-up has reserved already).
struct MemoryNeed {
    double total = 0, mapped = 0;
};
MemoryNeed memory_need(const RunShape& run, const DataShape& data);

// What the process may add now, in bytes; -1 where there is no bound.
struct MemoryRoom {
    int64_t available = -1;  // the machine's MemAvailable
    int64_t cgroup = -1;     // memory.max less memory.current, its file cache counted free; the least of the process's cgroup and those above it
    int64_t address = -1;    // RLIMIT_AS less the address space mapped (VmSize)
    int64_t data = -1;       // RLIMIT_DATA less the data mapped (VmData)
};
// From the files of `proc` (/proc) and the cgroup v2 tree at `cgroups`, and
// the process's limits.
MemoryRoom memory_room(const std::string& proc = "/proc", const std::string& cgroups = "/sys/fs/cgroup");

// The memory the process may have for `need`: the least of the room's bounds,
// a limit on mappings given the workspace's part of the need as well (it is
// mapped already); -1 when there is no bound.
int64_t memory_allowed(const MemoryRoom& room, const MemoryNeed& need);

// The shape of a file of `file_bytes` from its first n bytes: its records in
// proportion to the non-blank lines of the sample (a last line the sample cuts
// is left out), the numbers of a line (at most maxvar) as the sample's
// average.
DataShape sample_shape(const char* text, std::size_t n, std::size_t file_bytes, int32_t maxvar);

// The check of the first load: the run's shape and room, read once before the
// data file is read, and, when the store's build was stopped, what it had read.
struct MemoryGuard {
    RunShape shape;
    MemoryRoom room;
    bool pipe = false;  // the data file is a pipe
    bool stopped = false;
    std::size_t text = 0;
    double need = 0;
    int64_t allowed = -1;
    // The store build's go_on: false once what has been read needs more than
    // the process may have.
    std::function<bool(std::size_t, int64_t, std::size_t)> store_guard();
};

// Before the data file is read: the estimate for a regular file from its size
// and its first bytes, against the room; false after the message when the run
// cannot fit. The guard is then ready for the store's build.
bool memory_check(Run& run, MemoryGuard& guard);

// The message of a build the guard stopped. Returns ST_STOP.
int memory_refused(Run& run, const MemoryGuard& guard);

}  // namespace cox
