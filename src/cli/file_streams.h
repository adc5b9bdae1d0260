// File descriptors for the program: an owner that closes, whole reads and writes retried after
// interruptions and partial transfers, and the ByteSink and ByteSource the engine's buffered
// streams call once per 64 KiB.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vask/vask.h"

namespace vask {

// Whole reads and writes on a descriptor, retried after interruptions and partial transfers.
bool writeAll(int fd, const std::uint8_t* data, std::size_t length);
// Reads until length bytes arrived or the data ended; -1 on a read error.
long readFull(int fd, std::uint8_t* data, std::size_t length);

// A descriptor closed when its owner goes.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd) {
        close();
        fd_ = fd;
    }
    // False if the system reports a late write error on closing.
    bool close();

private:
    int fd_ = -1;
};

class FdSink final : public ByteSink {
public:
    explicit FdSink(int fd) : fd_(fd) {}
    bool write(const std::uint8_t* data, std::size_t length) override { return writeAll(fd_, data, length); }

private:
    int fd_;
};

class FdSource final : public ByteSource {
public:
    explicit FdSource(int fd) : fd_(fd) {}
    long read(std::uint8_t* data, std::size_t capacity) override { return readFull(fd_, data, capacity); }

private:
    int fd_;
};

}  // namespace vask
