#include <cstdio>
#include <unistd.h>

#include "run/startup.h"

int main(int argc, char** argv) {
    try {
        return cox::startup(argc, argv, stdin);
    } catch (...) {  // before the run's own guard is set up, or after it
        const char text[] = "coxsurvey: unexpected failure\r\n Program Stopped.\r\n";
        // a failed write leaves nothing else to do
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text, sizeof text - 1);
        return 1;
    }
}
