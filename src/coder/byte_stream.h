// Buffered byte output and input for the coder: put and fetch are inline and touch only the
// buffer; the sink or source is called once per buffer, never per byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vask/vask.h"

namespace vask {

class ByteWriter {
public:
    static constexpr std::size_t capacity = 1 << 16;

    void attach(ByteSink* sink) { sink_ = sink; used_ = 0; flushed_ = 0; failed_ = false; }

    inline void put(std::uint8_t value) {
        buffer_[used_++] = value;
        if (used_ == capacity) drain();
    }

    // Hands the buffered bytes to the sink. False once any write has failed.
    bool drain() {
        if (used_ != 0 && sink_ != nullptr && !failed_ && !sink_->write(buffer_, used_)) failed_ = true;
        flushed_ += used_;
        used_ = 0;
        return !failed_;
    }

    std::uint64_t position() const { return flushed_ + used_; }
    bool failed() const { return failed_; }

private:
    ByteSink* sink_ = nullptr;
    std::size_t used_ = 0;
    std::uint64_t flushed_ = 0;
    bool failed_ = false;
    std::uint8_t buffer_[capacity];
};

class ByteReader {
public:
    static constexpr std::size_t capacity = 1 << 16;

    void attach(ByteSource* source) {
        source_ = source; next_ = end_ = buffer_; consumed_ = 0; overrun_ = 0; failed_ = false; atEnd_ = false;
    }

    // The next byte, or -1 once the data is exhausted or unreadable.
    inline int get() {
        if (next_ == end_ && !refill()) {
            ++overrun_;
            return -1;
        }
        ++consumed_;
        return *next_++;
    }

    std::uint64_t position() const { return consumed_; }
    // Number of bytes asked for past the end of the data.
    std::uint64_t overrun() const { return overrun_; }
    bool failed() const { return failed_; }

private:
    bool refill() {
        if (atEnd_ || source_ == nullptr) return false;
        long got = source_->read(buffer_, capacity);
        if (got <= 0) {
            if (got < 0) failed_ = true;
            atEnd_ = true;
            return false;
        }
        next_ = buffer_;
        end_ = buffer_ + got;
        return true;
    }

    ByteSource* source_ = nullptr;
    const std::uint8_t* next_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    std::uint64_t consumed_ = 0;
    std::uint64_t overrun_ = 0;
    bool failed_ = false;
    bool atEnd_ = false;
    std::uint8_t buffer_[capacity];
};

}  // namespace vask
