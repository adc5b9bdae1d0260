// The temporary destination file and its rename over the real name.
#include "cli/replaced_file.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cli/interrupt_cleanup.h"

namespace vask {

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

namespace {

// ".name.XXXXXX" beside the destination, so that a file left by a kill shows what it was for;
// a short fixed stem where the name is too long to take six more characters.
std::string temporaryPattern(const std::string& destination) {
    std::string folder = ReplacedFile::folderOf(destination);
    std::size_t slash = destination.rfind('/');
    std::string name = slash == std::string::npos ? destination : destination.substr(slash + 1);
    if (name.size() > 200) name = "vask";
    return folder + "/." + name + ".XXXXXX";
}

}  // namespace

std::string ReplacedFile::folderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool ReplacedFile::create(const std::string& destination) {
    discard();
    destination_ = destination;
    std::string pattern = temporaryPattern(destination);
    // Interrupts wait until the new file is known to the cleanup, so none can slip between
    // its creation and the arming.
    InterruptsHeld held;
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return false;
    file_.reset(fd);
    temporary_ = pattern;
    if (::fstat(fd, &created_) != 0) {
        int error = errno;
        discard();
        errno = error;
        return false;
    }
    armInterruptCleanup(temporary_, created_);
    return true;
}

bool ReplacedFile::commit(const struct stat* origin, mode_t mode) {
    // Metadata is carried over as far as the file system allows it, as other compressors do;
    // a file system that keeps no modes or times is no reason to lose the data.
    if (origin != nullptr) {
        // The owner first (it takes effect only for the superuser; the group also for its
        // members), since a change of owner may clear mode bits.
        if (::fchown(file_.get(), origin->st_uid, origin->st_gid) != 0) {
            // not the superuser, or a file system without owners: the data still counts
        }
        (void)::fchmod(file_.get(), origin->st_mode & 0777);
        const struct timespec times[2] = {origin->st_atim, origin->st_mtim};
        (void)::futimens(file_.get(), times);
    } else {
        (void)::fchmod(file_.get(), mode & 0777);
    }
    if (!file_.close()) {
        int error = errno;
        discard();
        errno = error;
        return false;
    }
    InterruptsHeld held;
    if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
        int error = errno;
        discard();
        errno = error;
        return false;
    }
    disarmInterruptCleanup();
    temporary_.clear();
    return true;
}

void ReplacedFile::discard() {
    file_.close();
    if (temporary_.empty()) return;
    InterruptsHeld held;
    disarmInterruptCleanup();
    struct stat current;
    if (::lstat(temporary_.c_str(), &current) == 0 && sameFile(current, created_)) ::unlink(temporary_.c_str());
    temporary_.clear();
}

}  // namespace vask
