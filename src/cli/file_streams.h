// File descriptors for the program: an owner that closes, whole reads and writes retried after
// interruptions and partial transfers, and the ByteSink and ByteSource the engine's buffered
// streams call once per 64 KiB. Sink and source keep the system's reason for their first
// failure, since the engine reports only that one happened.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vask/vask.hpp"

namespace vask {

// Whole reads and writes on a descriptor, retried after interruptions and partial transfers.
// On failure errno tells why (EIO for a write the system accepted no byte of).
bool writeAll(int fd, const std::uint8_t* data, std::size_t length);
// Reads until length bytes arrived or the data ended; -1 on a read error.
long readFull(int fd, std::uint8_t* data, std::size_t length);

// A descriptor closed when its owner goes (unless it was only borrowed, as the standard streams are).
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
        owned_ = true;
    }
    void borrow(int fd) {
        close();
        fd_ = fd;
        owned_ = false;
    }
    // False if the system reports a late write error on closing.
    bool close();

private:
    int fd_ = -1;
    bool owned_ = true;
};

// A new regular file (`readable`) also gives back what was written to it, from its start, so
// that restoring long-range blocks need not copy the window to a temporary file.
class FdSink final : public ReadBackSink {
public:
    explicit FdSink(int fd, bool readable = false) : fd_(fd), readable_(readable) {}
    bool write(const std::uint8_t* data, std::size_t length) override;
    bool readable() const override { return readable_; }
    long readBack(std::uint64_t offset, std::uint8_t* data, std::size_t capacity) override;
    // errno of the first failed write or read back, 0 if none failed.
    int error() const { return error_; }

private:
    int fd_;
    bool readable_;
    int error_ = 0;
};

class FdSource final : public ByteSource {
public:
    explicit FdSource(int fd) : fd_(fd) {}
    long read(std::uint8_t* data, std::size_t capacity) override;
    // errno of the first failed read, 0 if none failed.
    int error() const { return error_; }

private:
    int fd_;
    int error_ = 0;
};

// Takes every byte and keeps none: the destination of a test run.
class DiscardingSink final : public ByteSink {
public:
    bool write(const std::uint8_t*, std::size_t) override { return true; }
};

// Passes a source's bytes on and counts them: what a source of known length really gave.
class CountingSource final : public ByteSource {
public:
    explicit CountingSource(ByteSource& next) : next_(next) {}
    long read(std::uint8_t* data, std::size_t capacity) override {
        long got = next_.read(data, capacity);
        if (got > 0) count_ += static_cast<std::uint64_t>(got);
        return got;
    }
    std::uint64_t count() const { return count_; }

private:
    ByteSource& next_;
    std::uint64_t count_ = 0;
};

}  // namespace vask
