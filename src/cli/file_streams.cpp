// Whole reads and writes on descriptors for the program's file streams.
#include "cli/file_streams.h"

#include <unistd.h>

#include <cerrno>

namespace vask {

bool writeAll(int fd, const std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        ssize_t done = ::write(fd, data, length);
        if (done < 0 && errno == EINTR) continue;
        // A write that returns 0 sets no errno, so a reason is supplied here; returning instead of
        // retrying also avoids an endless loop.
        if (done == 0) errno = EIO;
        if (done <= 0) return false;
        data += done;
        length -= static_cast<std::size_t>(done);
    }
    return true;
}

// A result shorter than `length` means the data ended: 100 bytes wanted and 60 available give 60.
// After an error the bytes already read are not reported.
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

bool Descriptor::close() {
    if (fd_ < 0) return true;
    int result = owned_ ? ::close(fd_) : 0;
    // Forgotten even when closing failed, so the destructor cannot close a number the system may
    // have given to another file. A borrowed descriptor is only forgotten.
    fd_ = -1;
    return result == 0;
}

bool FdSink::write(const std::uint8_t* data, std::size_t length) {
    if (writeAll(fd_, data, length)) return true;
    // Later failures must not overwrite the first reason.
    if (error_ == 0) error_ = errno;
    return false;
}

long FdSink::readBack(std::uint64_t offset, std::uint8_t* data, std::size_t capacity) {
    for (;;) {
        const ssize_t got = ::pread(fd_, data, capacity, static_cast<off_t>(offset));
        if (got >= 0) return static_cast<long>(got);
        if (errno == EINTR) continue;
        if (error_ == 0) error_ = errno;
        return -1;
    }
}

long FdSource::read(std::uint8_t* data, std::size_t capacity) {
    long got = readFull(fd_, data, capacity);
    if (got < 0 && error_ == 0) error_ = errno;
    return got;
}

}  // namespace vask
