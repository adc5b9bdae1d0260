// The streams the coding loops move bytes through: buffered readers and writers over file
// descriptors for the program, and over memory for the whole-buffer helpers. Every one of them
// touches the system at most once per 64 KiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vask/vask.h"

namespace vask {

// Whole reads and writes on a descriptor, retried after interruptions and partial transfers.
bool writeAll(int fd, const std::uint8_t* data, std::size_t length);
// Reads until length bytes arrived or the data ended; -1 on a read error.
long readFull(int fd, std::uint8_t* data, std::size_t length);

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

class VectorSink final : public ByteSink {
public:
    explicit VectorSink(std::vector<std::uint8_t>& out) : out_(out) {}
    bool write(const std::uint8_t* data, std::size_t length) override {
        out_.insert(out_.end(), data, data + length);
        return true;
    }

private:
    std::vector<std::uint8_t>& out_;
};

class MemorySource final : public ByteSource {
public:
    MemorySource(const std::uint8_t* data, std::size_t length) : next_(data), end_(data + length) {}
    long read(std::uint8_t* data, std::size_t capacity) override;

private:
    const std::uint8_t* next_;
    const std::uint8_t* end_;
};

// Uncompressed input of a compression run: exactly `limit` bytes, then -1 for ever. The loop
// asks `incomplete` only after a -1: true if the data ended early or could not be read.
class FileInput {
public:
    static constexpr std::size_t capacity = 1 << 16;

    FileInput(int fd, std::uint64_t limit) : fd_(fd), limit_(limit), buffer_(capacity) {}

    inline int get() {
        if (consumed_ == limit_) return -1;
        if (next_ == end_ && !refill()) return -1;
        ++consumed_;
        return buffer_[next_++];
    }
    bool incomplete() const { return consumed_ != limit_; }
    bool failed() const { return failed_; }
    std::uint64_t position() const { return consumed_; }

private:
    bool refill();

    int fd_;
    std::uint64_t limit_;
    std::uint64_t consumed_ = 0;
    std::size_t next_ = 0, end_ = 0;
    bool failed_ = false;
    std::vector<std::uint8_t> buffer_;
};

class MemoryInput {
public:
    MemoryInput(const std::uint8_t* data, std::size_t length) : data_(data), length_(length) {}
    inline int get() { return next_ < length_ ? data_[next_++] : -1; }
    bool incomplete() const { return next_ != length_; }
    bool failed() const { return false; }

private:
    const std::uint8_t* data_;
    std::size_t length_;
    std::size_t next_ = 0;
};

// Uncompressed output of a decompression run.
class FileOutput {
public:
    static constexpr std::size_t capacity = 1 << 16;

    explicit FileOutput(int fd) : fd_(fd), buffer_(capacity) {}

    inline void put(int value) {
        buffer_[used_++] = static_cast<std::uint8_t>(value);
        if (used_ == capacity) flush();
    }
    // False once any write has failed.
    bool flush();
    bool failed() const { return failed_; }
    std::uint64_t position() const { return flushed_ + used_; }

private:
    int fd_;
    std::size_t used_ = 0;
    std::uint64_t flushed_ = 0;
    bool failed_ = false;
    std::vector<std::uint8_t> buffer_;
};

class VectorOutput {
public:
    explicit VectorOutput(std::vector<std::uint8_t>& out) : out_(out) {}
    inline void put(int value) { out_.push_back(static_cast<std::uint8_t>(value)); }
    bool flush() { return true; }
    bool failed() const { return false; }

private:
    std::vector<std::uint8_t>& out_;
};

}  // namespace vask
