// A sink that appends to a vector and a source that reads from a span: the memory ends of the
// whole-buffer functions.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "vask/vask.h"

namespace vask {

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
    explicit MemorySource(std::span<const std::uint8_t> data) : rest_(data) {}
    long read(std::uint8_t* data, std::size_t capacity) override {
        std::size_t length = std::min(capacity, rest_.size());
        if (length != 0) std::memcpy(data, rest_.data(), length);
        rest_ = rest_.subspan(length);
        return static_cast<long>(length);
    }

private:
    std::span<const std::uint8_t> rest_;
};

}  // namespace vask
