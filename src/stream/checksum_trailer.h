// The checksum trailer after a single-stream body: a marker and the XXH64 of the header and the
// original bytes. The marker's fifth and sixth bytes are zero where a header holds its order,
// so a trailer is never taken for the header of a following file, nor that for a trailer. The
// digest is taken from whole buffers on their way between the coder's streams and the caller,
// never per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "stream/xxh64.h"
#include "vask/vask_types.hpp"

namespace vask {

inline constexpr std::uint8_t trailerMarker[6] = {'V', 'S', 'K', 'C', 0, 0};
inline constexpr std::size_t trailerSize = sizeof trailerMarker + 8;

// A source that adds what it hands out to a digest.
class DigestingSource final : public ByteSource {
public:
    DigestingSource(ByteSource& source, Xxh64& digest) : source_(source), digest_(digest) {}
    long read(std::uint8_t* data, std::size_t capacity) override {
        long got = source_.read(data, capacity);
        if (got > 0) digest_.add({data, static_cast<std::size_t>(got)});
        return got;
    }

private:
    ByteSource& source_;
    Xxh64& digest_;
};

// A sink that adds what passes through it to a digest.
class DigestingSink final : public ByteSink {
public:
    DigestingSink(ByteSink& sink, Xxh64& digest) : sink_(sink), digest_(digest) {}
    bool write(const std::uint8_t* data, std::size_t length) override {
        digest_.add({data, length});
        return sink_.write(data, length);
    }

private:
    ByteSink& sink_;
    Xxh64& digest_;
};

void writeTrailer(std::uint64_t digest, std::uint8_t out[trailerSize]);

enum class TrailerLook {
    trailer,   // the marker: the digest follows
    damaged,   // the marker with a few bits wrong, or whole but cut short before its digest
    foreign,   // anything else, fewer bytes than the marker included
};
// What the bytes after a body are, from up to trailerSize of them.
TrailerLook lookAtTrailer(std::span<const std::uint8_t> next);
// True if the whole marker occurs in `bytes`: a trailer out of its place (a byte inserted
// before it, or the body cut) shows a checksummed file, whatever comes before the marker.
bool holdsMarker(std::span<const std::uint8_t> bytes);
std::uint64_t trailerDigest(const std::uint8_t trailer[trailerSize]);

}  // namespace vask
