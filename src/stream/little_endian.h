// Little-endian fields of any width up to 64 bits: the one way every header, frame and trailer
// of both formats stores its numbers.
#pragma once

#include <cstdint>

namespace vask {

inline void storeLE(std::uint8_t* out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint64_t loadLE(const std::uint8_t* in, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= std::uint64_t{in[i]} << (8 * i);
    return value;
}

}  // namespace vask
