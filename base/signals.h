// What a stop signal (SIGINT, SIGTERM, SIGHUP) does to a run. Its handler says
// on standard error which files of the run are incomplete, removes the files
// that are written under a temporary name until the run ends (they never
// appear under their own name), writes the stop text and ends the process with
// 128 + the signal.
//
// The handler does all of this itself, with calls that are safe in a handler
// (write, unlink, _exit), over a table of fixed slots that the writers of
// files.h keep up to date as they open and close. Nothing is polled: no loop of
// the run pays for a check, and a run blocked on a read (a pipe kept open
// without data) stops as promptly as one that computes. Writes stay ordinary
// buffered writes; what was still in a buffer is lost with the process, which
// is why the files are named as incomplete.
#pragma once
#include <csignal>

namespace cox {

// A file for the handler: `temp` empty, it is named as incomplete; otherwise
// the file `temp` is removed and `name` said not to be written. Returns the
// slot to release, -1 when the table is full (a test holding many files; a run
// holds at most five).
int track_file(const char* name, const char* temp);
void untrack_file(int slot);

// The handlers of one run, from construction to destruction, which restores
// what was there before (for callers that run the program in their own
// process). A signal that was ignored already (nohup, a job in the background)
// stays ignored. SIGPIPE is ignored meanwhile, so that a write to a closed pipe
// fails and is reported instead of ending the run without a word.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    // From hold() to release() a stop signal waits: the files are being
    // finished, and a signal that came meanwhile ends the process once they
    // are (with nothing to name as incomplete).
    void hold();
    void release();

private:
    struct sigaction old_[4];
    sigset_t old_mask_;
    bool held_ = false;
};

}  // namespace cox
