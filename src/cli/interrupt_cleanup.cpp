// The signal handler that removes an incomplete destination, and the state it reads.
#include "cli/interrupt_cleanup.h"

#include <unistd.h>

#include <csignal>
#include <cstring>

namespace vask {

namespace {

struct CleanupTarget {
    char path[4096];
    dev_t device;
    ino_t inode;
};
volatile std::sig_atomic_t cleanupArmed = 0;
CleanupTarget cleanupTarget;

constexpr int cleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void removeDestinationAndExit(int signal) {
    if (cleanupArmed) {
        struct stat current;
        if (::stat(cleanupTarget.path, &current) == 0 && current.st_dev == cleanupTarget.device &&
            current.st_ino == cleanupTarget.inode)
            ::unlink(cleanupTarget.path);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

void armInterruptCleanup(const std::string& path, const struct stat& file) {
    if (path.size() >= sizeof cleanupTarget.path) return;
    cleanupArmed = 0;
    std::memcpy(cleanupTarget.path, path.c_str(), path.size() + 1);
    cleanupTarget.device = file.st_dev;
    cleanupTarget.inode = file.st_ino;
    cleanupArmed = 1;
    struct sigaction action {};
    action.sa_handler = removeDestinationAndExit;
    sigemptyset(&action.sa_mask);
    for (int signal : cleanupSignals) {
        // A signal the caller had ignored (nohup, a background job of a script) stays ignored:
        // the run must not end by it.
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
}

void disarmInterruptCleanup() { cleanupArmed = 0; }

InterruptsHeld::InterruptsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : cleanupSignals) sigaddset(&held, signal);
    ::sigprocmask(SIG_BLOCK, &held, &previous_);
}

InterruptsHeld::~InterruptsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace vask
