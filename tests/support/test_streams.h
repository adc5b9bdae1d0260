// The tests' in-memory streams: a sink that keeps what it is given, a source that can hand its
// data out in small pieces, so that buffer refills happen inside a run, and a file read at
// offsets that counts what the listing reads.
#pragma once

#include <algorithm>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "vask/vask.hpp"

namespace vask::teststreams {

class CollectingSink : public ByteSink {
public:
    bool write(const std::uint8_t* data, std::size_t length) override {
        bytes.insert(bytes.end(), data, data + length);
        return true;
    }
    std::vector<std::uint8_t> bytes;
};

class PieceSource : public ByteSource {
public:
    explicit PieceSource(std::vector<std::uint8_t> data, std::size_t pieceSize = std::numeric_limits<std::size_t>::max())
        : bytes(std::move(data)), pieceSize_(pieceSize) {}
    long read(std::uint8_t* data, std::size_t capacity) override {
        std::size_t length = std::min({capacity, bytes.size() - next, pieceSize_});
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(next), length, data);
        next += length;
        return static_cast<long>(length);
    }
    std::vector<std::uint8_t> bytes;
    std::size_t next = 0;

private:
    std::size_t pieceSize_;
};

// A compressed file as the listing reads it: at offsets, each byte counted.
struct MemoryFile final : RandomAccessSource {
    explicit MemoryFile(const std::vector<std::uint8_t>& contents) : bytes(contents) {}
    long readAt(std::uint64_t offset, std::uint8_t* data, std::size_t capacity) override {
        if (offset >= bytes.size()) return 0;
        std::size_t length = std::min<std::size_t>(capacity, bytes.size() - offset);
        std::memcpy(data, bytes.data() + offset, length);
        read += length;
        return static_cast<long>(length);
    }
    std::uint64_t size() override { return bytes.size(); }
    const std::vector<std::uint8_t>& bytes;
    std::uint64_t read = 0;
};

// A sink that gives back what it was given, as a regular file does; `reads` counts the calls.
class ReadableSink final : public ReadBackSink {
public:
    bool write(const std::uint8_t* data, std::size_t length) override {
        bytes.insert(bytes.end(), data, data + length);
        return true;
    }
    long readBack(std::uint64_t offset, std::uint8_t* data, std::size_t capacity) override {
        ++reads;
        if (offset >= bytes.size()) return 0;
        const std::size_t length = std::min<std::size_t>(capacity, bytes.size() - offset);
        std::memcpy(data, bytes.data() + offset, length);
        return static_cast<long>(length);
    }
    std::vector<std::uint8_t> bytes;
    std::size_t reads = 0;
};

}  // namespace vask::teststreams
