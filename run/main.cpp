#include <malloc.h>
#include <unistd.h>

#include <cstdio>

#include "run/startup.h"

int main(int argc, char** argv) {
    // Large blocks (the file's chunks, the list's sort keys, a model's
    // buffers) are mapped for themselves and given back whole when freed.
    // Left to itself the allocator raises this bound to the largest block
    // freed so far, and a later model's blocks of that size then stay in its
    // heap after they are freed, beside the next model's records.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    try {
        return cox::startup(argc, argv, stdin);
    } catch (...) {  // before the run's own guard is set up, or after it
        const char text[] = "coxsurvey: unexpected failure\r\n Program Stopped.\r\n";
        // a failed write leaves nothing else to do
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text, sizeof text - 1);
        return 1;
    }
}
