// The one buffered writer and the one buffered reader of the engine. They serve both sides of a
// run (the coder's compressed bytes and the uncompressed data) for files and memory alike: put
// and get are inline and touch only the buffer; the sink or source is called once per 64 KiB.
// The reader also lets its caller look ahead and take bytes in bulk, so that what follows a
// coded body (a trailer, the next file of a concatenation) is read from the very buffer the
// decoder read ahead into: nothing it fetched is lost.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "vask/vask_types.hpp"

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

    // Up to `wanted` (at most capacity) next bytes without taking them: fewer only at the end of
    // the data or on a read error.
    std::span<const std::uint8_t> peek(std::size_t wanted) {
        wanted = std::min(wanted, capacity);
        if (static_cast<std::size_t>(end_ - next_) < wanted && !atEnd_ && source_ != nullptr) {
            // Move what is left to the front and fill the rest of the buffer behind it.
            const std::size_t kept = static_cast<std::size_t>(end_ - next_);
            consumedBefore_ = position();
            std::memmove(buffer_.get(), next_, kept);
            next_ = buffer_.get();
            end_ = next_ + kept;
            while (static_cast<std::size_t>(end_ - next_) < wanted && fillBehind()) {
            }
        }
        return {next_, std::min(wanted, static_cast<std::size_t>(end_ - next_))};
    }

    // Takes `length` bytes that peek has shown.
    void skip(std::size_t length) { next_ += length; }

    // Takes up to `length` bytes: fewer only at the end of the data; -1 on a read error before any.
    long read(std::uint8_t* data, std::size_t length) {
        std::size_t got = 0;
        while (got < length) {
            if (next_ == end_ && !refill()) break;
            const std::size_t part = std::min(length - got, static_cast<std::size_t>(end_ - next_));
            std::memcpy(data + got, next_, part);
            next_ += part;
            got += part;
        }
        if (got == 0 && failed_) return -1;
        return static_cast<long>(got);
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

    // Reads more into the free end of the buffer; false at the end of the data.
    bool fillBehind() {
        const std::uint64_t buffered = position() + static_cast<std::uint64_t>(end_ - next_);
        const std::size_t filled = static_cast<std::size_t>(end_ - buffer_.get());
        const std::size_t room = capacity - filled;
        if (atEnd_ || room == 0 || buffered == limit_) return false;
        const std::uint64_t wanted = std::min<std::uint64_t>(room, limit_ - buffered);
        long got = source_->read(buffer_.get() + filled, static_cast<std::size_t>(wanted));
        if (got <= 0) {
            if (got < 0) failed_ = true;
            atEnd_ = true;
            return false;
        }
        end_ += got;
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
