#include "base/signals.h"

#include <atomic>
#include <cstring>
#include <unistd.h>

namespace cox {

namespace {

constexpr int kSlots = 8;
constexpr std::size_t kPath = 4096;

// A slot is free (0), being filled (1) or read by the handler (2); the handler
// reads only slots in state 2, whose texts are not changed until released.
struct Slot {
    std::atomic<int> state{0};
    char name[kPath];
    char temp[kPath];
};
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the slots' states");
Slot slots[kSlots];

const int kCaught[3] = {SIGINT, SIGTERM, SIGHUP};

void put(const char* s) {
    std::size_t n = std::strlen(s);
    while (n > 0) {
        const ssize_t k = ::write(STDERR_FILENO, s, n);
        if (k <= 0) return;  // nothing more can be said
        s += k;
        n -= std::size_t(k);
    }
}

bool tracked(const Slot& s, bool removed) { return s.state.load() == 2 && (s.temp[0] != '\0') == removed; }

// The names of the tracked files of one kind (removed: kept under a temporary
// name), as " 'a', 'b'" after the label; nothing when there is none.
void list(const char* label, bool removed, const char*& sep) {
    bool any = false;
    for (const Slot& s : slots) {
        if (!tracked(s, removed)) continue;
        put(any ? ", '" : sep);
        if (!any) {
            put(label);
            put(" '");
        }
        put(s.name);
        put("'");
        any = true;
    }
    if (any) sep = "; ";
}

extern "C" void on_stop_signal(int sig) {
    for (Slot& s : slots)
        if (tracked(s, true)) ::unlink(s.temp);
    put("coxsurvey: error: stopped by ");
    put(sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP");
    const char* sep = ": ";
    list("incomplete:", false, sep);
    list("not written:", true, sep);
    put("\r\n Program Stopped.\r\n");
    ::_exit(128 + sig);
}

void copy(char* to, const char* from) {
    std::strncpy(to, from, kPath - 1);
    to[kPath - 1] = '\0';
}

}  // namespace

int track_file(const char* name, const char* temp) {
    for (int i = 0; i < kSlots; ++i) {
        int free = 0;
        if (!slots[i].state.compare_exchange_strong(free, 1)) continue;
        copy(slots[i].name, name);
        copy(slots[i].temp, temp);
        slots[i].state.store(2);
        return i;
    }
    return -1;
}

void untrack_file(int slot) {
    if (slot >= 0 && slot < kSlots) slots[slot].state.store(0);
}

StopSignals::StopSignals() {
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    for (int s : kCaught) sigaddset(&sa.sa_mask, s);  // one handler at a time
    for (int i = 0; i < 3; ++i) {
        sigaction(kCaught[i], nullptr, &old_[i]);
        // a signal ignored from the start stays so (nohup, a job in the background)
        if (old_[i].sa_handler != SIG_IGN) sigaction(kCaught[i], &sa, nullptr);
    }
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGPIPE, &ign, &old_[3]);
    sigemptyset(&old_mask_);
}

void StopSignals::hold() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kCaught) sigaddset(&set, s);
    held_ = pthread_sigmask(SIG_BLOCK, &set, &old_mask_) == 0;
}

void StopSignals::release() {
    if (held_) pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    held_ = false;
}

StopSignals::~StopSignals() {
    release();
    for (int i = 0; i < 3; ++i) sigaction(kCaught[i], &old_[i], nullptr);
    sigaction(SIGPIPE, &old_[3], nullptr);
}

}  // namespace cox
