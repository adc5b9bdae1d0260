// The one buffered writer and the one buffered reader of the engine. They serve both sides of a
// run (the coder's compressed bytes and the uncompressed data) for files and memory alike: put
// and get are inline and touch only the buffer; the sink or source is called once per 64 KiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vask/vask.h"

namespace vask {

class ByteWriter {
public:
    static constexpr std::size_t capacity = std::size_t{1} << 16;

    ByteWriter() : buffer_(std::make_unique<std::uint8_t[]>(capacity)) {}
    explicit ByteWriter(ByteSink& sink) : ByteWriter() { attach(&sink); }

    void attach(ByteSink* sink) {
        sink_ = sink;
        used_ = 0;
        drained_ = 0;
        failed_ = false;
    }

    inline void put(std::uint8_t value) {
        buffer_[used_++] = value;
        if (used_ == capacity) drain();
    }

    // Hands the buffered bytes to the sink. False once any write has failed; later bytes are
    // counted but no longer written.
    bool drain() {
        if (used_ != 0 && sink_ != nullptr && !failed_ && !sink_->write(buffer_.get(), used_)) failed_ = true;
        drained_ += used_;
        used_ = 0;
        return !failed_;
    }

    std::uint64_t position() const { return drained_ + used_; }
    bool failed() const { return failed_; }

private:
    ByteSink* sink_ = nullptr;
    std::size_t used_ = 0;
    std::uint64_t drained_ = 0;
    bool failed_ = false;
    std::unique_ptr<std::uint8_t[]> buffer_;
};

class ByteReader {
public:
    static constexpr std::size_t capacity = std::size_t{1} << 16;
    static constexpr std::uint64_t unlimited = UINT64_MAX;

    ByteReader() : buffer_(std::make_unique<std::uint8_t[]>(capacity)) {}
    // A reader that gives at most `limit` bytes and never asks the source for more.
    explicit ByteReader(ByteSource& source, std::uint64_t limit = unlimited) : ByteReader() {
        attach(&source, limit);
    }

    void attach(ByteSource* source, std::uint64_t limit = unlimited) {
        source_ = source;
        limit_ = limit;
        next_ = end_ = buffer_.get();
        consumedBefore_ = 0;
        overrun_ = 0;
        failed_ = false;
        atEnd_ = false;
    }

    // The next byte, or -1 once the data (or the limit) is exhausted or unreadable.
    inline int get() {
        if (next_ == end_ && !refill()) {
            ++overrun_;
            return -1;
        }
        return *next_++;
    }

    // The count of bytes given is kept per buffer, not per byte: get stays two loads and a test.
    std::uint64_t position() const { return consumedBefore_ + static_cast<std::uint64_t>(next_ - buffer_.get()); }
    // Number of bytes asked for past the end of the data.
    std::uint64_t overrun() const { return overrun_; }
    // After a -1: true if the data ended before the limit (or could not be read).
    bool incomplete() const { return position() != limit_; }
    bool failed() const { return failed_; }

private:
    bool refill() {
        const std::uint64_t consumed = position();
        if (atEnd_ || source_ == nullptr || consumed == limit_) return false;
        std::uint64_t wanted = limit_ - consumed;
        long got = source_->read(buffer_.get(), wanted < capacity ? static_cast<std::size_t>(wanted) : capacity);
        if (got <= 0) {
            if (got < 0) failed_ = true;
            atEnd_ = true;
            return false;
        }
        consumedBefore_ = consumed;
        next_ = buffer_.get();
        end_ = next_ + got;
        return true;
    }

    ByteSource* source_ = nullptr;
    std::uint64_t limit_ = unlimited;
    const std::uint8_t* next_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    std::uint64_t consumedBefore_ = 0;  // bytes given from the buffers before this one
    std::uint64_t overrun_ = 0;
    bool failed_ = false;
    bool atEnd_ = false;
    std::unique_ptr<std::uint8_t[]> buffer_;
};

}  // namespace vask
