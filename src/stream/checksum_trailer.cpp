// The checksum trailer's digest and its recognition.
#include "stream/checksum_trailer.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "stream/little_endian.h"

namespace vask {

void writeTrailer(std::uint64_t digest, std::uint8_t out[trailerSize]) {
    std::memcpy(out, trailerMarker, sizeof trailerMarker);
    storeLE(out + sizeof trailerMarker, digest, 8);
}

TrailerLook lookAtTrailer(std::span<const std::uint8_t> next) {
    // Fewer bytes than a marker are the format's own "bytes after the body", whatever they are:
    // judged by a prefix, a single byte after a file without checksum would be refused for 9
    // of its 256 values.
    if (next.size() < sizeof trailerMarker) return TrailerLook::foreign;
    int wrongBits = 0;
    for (std::size_t i = 0; i < sizeof trailerMarker; ++i)
        wrongBits += std::popcount(static_cast<unsigned>(next[i] ^ trailerMarker[i]));
    if (wrongBits == 0) return next.size() >= trailerSize ? TrailerLook::trailer : TrailerLook::damaged;
    // At most one wrong bit per byte: six random bytes are that close to the marker about once
    // in twenty million; a damaged trailer nearly always.
    if (wrongBits <= static_cast<int>(sizeof trailerMarker)) return TrailerLook::damaged;
    return TrailerLook::foreign;
}

bool holdsMarker(std::span<const std::uint8_t> bytes) {
    return std::search(bytes.begin(), bytes.end(), std::begin(trailerMarker), std::end(trailerMarker)) != bytes.end();
}

std::uint64_t trailerDigest(const std::uint8_t trailer[trailerSize]) {
    return loadLE(trailer + sizeof trailerMarker, 8);
}

}  // namespace vask
