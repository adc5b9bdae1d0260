// Reading a source of unknown length to its end, in memory and then in an unlinked temporary file.
#include "cli/source_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "cli/interrupt_cleanup.h"
#include "vask/vask.hpp"

namespace vask {

namespace {

// A file that has no name from its first moment where the system allows it; elsewhere it loses
// its name at once, with interrupts held so that none can come between.
int openUnnamedFile(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    std::string pattern = folder + "/vask-spool-XXXXXX";
    InterruptsHeld held;
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(pattern.c_str());
    return fd;
}

}  // namespace

std::string SourceSpool::temporaryFolder() {
    const char* chosen = std::getenv("TMPDIR");
    return chosen != nullptr && *chosen != '\0' ? chosen : "/tmp";
}

SourceSpool::Result SourceSpool::fill(ByteSource& input) {
    constexpr std::size_t chunk = std::size_t{1} << 16;
    std::vector<std::uint8_t> buffer(chunk);
    for (;;) {
        long got = input.read(buffer.data(), chunk);
        if (got < 0) {
            error_ = errno;
            return Result::readError;
        }
        if (got == 0) return Result::ok;
        if (static_cast<std::uint64_t>(got) > maxLength_ - length_) return Result::tooLarge;
        if (!append(buffer.data(), static_cast<std::size_t>(got))) {
            error_ = errno;
            return Result::spoolError;
        }
    }
}

bool SourceSpool::append(const std::uint8_t* data, std::size_t length) {
    length_ += length;
    if (!file_.valid() && memory_.size() + length <= memoryLimit_) {
        memory_.insert(memory_.end(), data, data + length);
        return true;
    }
    if (!file_.valid() && !spillToFile()) return false;
    return writeAll(file_.get(), data, length);
}

bool SourceSpool::spillToFile() {
    file_.reset(openUnnamedFile(temporaryFolder()));
    if (!file_.valid() || !writeAll(file_.get(), memory_.data(), memory_.size())) return false;
    std::vector<std::uint8_t>().swap(memory_);
    return true;
}

ByteSource& SourceSpool::bytes() {
    if (file_.valid()) {
        ::lseek(file_.get(), 0, SEEK_SET);
        reader_ = std::make_unique<FdSource>(file_.get());
    } else {
        reader_ = std::make_unique<MemorySource>(memory_);
    }
    return *reader_;
}

}  // namespace vask
