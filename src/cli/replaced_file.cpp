// The temporary destination file and how it takes the real name.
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

// The file system has no such operation at all (as opposed to refusing this one call).
bool notSupported(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP; }
// link(2) answers EPERM on file systems without hard links (FAT).
bool noHardLinks(int error) { return error == EPERM || notSupported(error); }

bool renameIfFree(const std::string& from, const std::string& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

// A second name that only a free name takes, then the temporary name goes.
bool linkIfFree(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    (void)::unlink(from.c_str());
    return true;
}

// Without either: an exclusive create claims the name for this run, and the finished file is
// renamed over the claim. Another run that does not replace sees the claim and refuses; only
// a forced run could slip in between, and it asked to replace whatever is there. Interrupts
// are held across both steps, so only a kill can leave the empty claim behind.
bool claimAndRename(const std::string& from, const std::string& to) {
    int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat claim;
    const bool known = ::fstat(fd, &claim) == 0;
    ::close(fd);
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    int error = errno;
    struct stat current;
    if (known && ::lstat(to.c_str(), &current) == 0 && sameFile(current, claim)) (void)::unlink(to.c_str());
    errno = error;
    return false;
}

}  // namespace

bool placeWithoutReplacing(const std::string& from, const std::string& to, Placement first) {
    if (first == Placement::renameNoReplace) {
        if (renameIfFree(from, to)) return true;
        if (!notSupported(errno)) return false;
    }
    if (first != Placement::reservedName) {
        if (linkIfFree(from, to)) return true;
        if (!noHardLinks(errno)) return false;
    }
    return claimAndRename(from, to);
}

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

bool ReplacedFile::commit(const struct stat* origin, mode_t mode, bool replaceExisting) {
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
    const bool placed = replaceExisting ? ::rename(temporary_.c_str(), destination_.c_str()) == 0
                                        : placeWithoutReplacing(temporary_, destination_);
    if (!placed) {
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
