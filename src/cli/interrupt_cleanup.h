// An interrupted run (Ctrl-C, quit, hang-up, termination) must not leave a half-written
// destination. A signal handler can only reach process-wide state, so the one file to remove
// is kept here, armed while a run owns a destination it created, and nowhere else in the
// program.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <string>

namespace vask {

// From now on an interrupt removes `path` (if it is still the file `file` describes) and ends
// the process by the same signal.
void armInterruptCleanup(const std::string& path, const struct stat& file);
void disarmInterruptCleanup();

// Holds the cleanup signals back for its lifetime; they arrive when it ends.
class InterruptsHeld {
public:
    InterruptsHeld();
    ~InterruptsHeld();
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

private:
    sigset_t previous_;
};

}  // namespace vask
