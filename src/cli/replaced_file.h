// A destination file written under a temporary name in its own folder and renamed over the
// destination only once the run has succeeded: an existing file of that name stays whole
// through every failure and interrupt, a symbolic link of that name is replaced rather than
// written through, and the temporary file is removed on every way out but a kill.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "cli/file_streams.h"

namespace vask {

// The same file (device and inode), whatever the names.
bool sameFile(const struct stat& a, const struct stat& b);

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
    // otherwise `mode`), closes it and renames it over the destination. False with errno set on failure,
    // and the temporary file is gone.
    bool commit(const struct stat* origin, mode_t mode);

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
