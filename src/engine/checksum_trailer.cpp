// The checksum trailer's digest and its recognition.
#include "engine/checksum_trailer.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/little_endian.h"

namespace vask {

void writeTrailer(std::uint64_t digest, std::uint8_t out[trailerSize]) {
    std::memcpy(out, trailerMarker, sizeof trailerMarker);
    storeLE(out + sizeof trailerMarker, digest, 8);
}

TrailerLook lookAtTrailer(std::span<const std::uint8_t> next) {
    const std::size_t compared = std::min(next.size(), sizeof trailerMarker);
    int wrongBits = 0;
    for (std::size_t i = 0; i < compared; ++i) wrongBits += std::popcount(static_cast<unsigned>(next[i] ^ trailerMarker[i]));
    if (compared == 0) return TrailerLook::foreign;
    if (wrongBits == 0 && next.size() >= trailerSize) return TrailerLook::trailer;
    // At most one wrong bit per byte compared: six random bytes are that close to the marker
    // about once in twenty million; a damaged or cut trailer nearly always.
    if (wrongBits <= static_cast<int>(compared)) return TrailerLook::damaged;
    return TrailerLook::foreign;
}

std::uint64_t trailerDigest(const std::uint8_t trailer[trailerSize]) {
    return loadLE(trailer + sizeof trailerMarker, 8);
}

}  // namespace vask
