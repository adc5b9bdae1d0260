// Descriptor and memory streams of the driver.
#include "driver/streams.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vask {

// Moves bytes between descriptors or memory and the buffers of the coding loops. writeAll and
// readFull repeat interrupted and partial calls, so refill and flush see only a full transfer, the
// end of the data or an error. Both buffered classes remember an error in failed_ and then leave
// the descriptor alone.
bool writeAll(int fd, const std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        ssize_t done = ::write(fd, data, length);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        data += done;
        length -= static_cast<std::size_t>(done);
    }
    return true;
}

long readFull(int fd, std::uint8_t* data, std::size_t length) {
    std::size_t got = 0;
    while (got < length) {
        ssize_t done = ::read(fd, data + got, length - got);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return -1;
        if (done == 0) break;
        got += static_cast<std::size_t>(done);
    }
    return static_cast<long>(got);
}

long MemorySource::read(std::uint8_t* data, std::size_t capacity) {
    std::size_t length = std::min(capacity, static_cast<std::size_t>(end_ - next_));
    if (length != 0) std::memcpy(data, next_, length);
    next_ += length;
    return static_cast<long>(length);
}

bool FileInput::refill() {
    if (failed_) return false;
    long got = readFull(fd_, buffer_.data(), capacity);
    if (got < 0) failed_ = true;
    if (got <= 0) return false;
    next_ = 0;
    end_ = static_cast<std::size_t>(got);
    return true;
}

bool FileOutput::flush() {
    if (used_ != 0 && !failed_ && !writeAll(fd_, buffer_.data(), used_)) failed_ = true;
    // Counted and emptied even when the write failed, so put still finds room in the buffer and
    // position() keeps advancing. The failure shows only in the result and in failed().
    flushed_ += used_;
    used_ = 0;
    return !failed_;
}

}  // namespace vask
