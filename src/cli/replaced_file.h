// A destination file written under a temporary name in its own folder and given the
// destination's name only once the run has succeeded: an existing file of that name stays whole
// through every failure and interrupt, and is replaced only when asked (a symbolic link of that
// name then is replaced rather than written through); the temporary file is removed on every
// way out but a kill. Placing without replacing is one step of the file system, so two runs
// racing for one name give one file and one refusal, never a file lost.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "cli/file_streams.h"

namespace vask {

// The same file (device and inode), whatever the names.
bool sameFile(const struct stat& a, const struct stat& b);

// The ways to give a finished file a name that must not be taken, best first: each later one
// serves file systems that lack the one before it (the rename flag, then hard links).
enum class Placement { renameNoReplace, hardLink, reservedName };

// Moves the file `from` to the name `to` unless something (a dangling symbolic link too) has
// that name: false with errno EEXIST then, and `from` stays. Starts with `first` and falls back
// to the later ways where the file system refuses a way outright. False with errno set on
// other failures.
bool placeWithoutReplacing(const std::string& from, const std::string& to,
                           Placement first = Placement::renameNoReplace);

class ReplacedFile {
public:
    ReplacedFile() = default;
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;
    ~ReplacedFile() { discard(); }

    // Creates the temporary file next to `destination`; false with errno set on failure.
    bool create(const std::string& destination);
    int fd() const { return file_.get(); }

    // Gives the new file the owner, permission bits and times of `origin` (when not null;
    // otherwise `mode`), closes it and gives it the destination's name: over an existing file
    // when `replaceExisting`, otherwise only if the name is free (errno EEXIST if not). False
    // with errno set on failure, and the temporary file is gone.
    bool commit(const struct stat* origin, mode_t mode, bool replaceExisting);

    // Removes the temporary file, if there still is one.
    void discard();

    // The folder part of a path ("." when it has none).
    static std::string folderOf(const std::string& path);

private:
    std::string destination_;
    std::string temporary_;
    struct stat created_ {};
    Descriptor file_;
};

}  // namespace vask
