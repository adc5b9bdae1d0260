// The E8/E9 call-address filter: an eight-byte delay register whose opcode slot is tested as
// each value is shifted in; a hit rewrites the four displacement bytes behind it in place.
#include "filter/e8_filter.h"

namespace vask {

namespace {

// Absolute target (moved up by 2^24, 25 bits) spread over the operand bytes so that calls to
// one target give one byte string; the top byte stays 0x00 or 0xFF like a short displacement.
inline std::uint32_t convertDisplacement(std::uint32_t position, std::uint32_t displacement) {
    std::uint32_t y = (position + displacement + 0x01000000u) << 7;
    std::uint32_t w = (y >> 24) | (((y >> 16) & 0xFFu) << 8) | (((y >> 8) & 0xFFu) << 16) | ((y & 0xFFu) << 17);
    return w + 0xFF000000u;
}

inline std::uint32_t restoreDisplacement(std::uint32_t position, std::uint32_t converted) {
    std::uint32_t e = converted + 0x01000000u;
    std::uint32_t z = ((e >> 17) & 0xFFFFFF80u) | (((e >> 16) & 0xFFu) << 8) | (((e >> 8) & 0xFFu) << 16) | (e << 24);
    z >>= 7;
    return ((z - position) & 0x01FFFFFFu) + 0xFF000000u;
}

// Displacement in -2^24 .. 2^24-1: its top byte is 0x00 or 0xFF.
inline bool isShortDisplacement(std::uint32_t value) { return value + 0x01000000u < 0x02000000u; }

}  // namespace

void E8Filter::reset() {
    operandWindow = 0;
    leadWindow = 0;
    position = 0;
    nextTestPosition = 5;
    heldMask = 0xFF;
}

void E8Filter::convertOperand(int value) {
    nextTestPosition = position + 4;
    // The last instruction of the data stays as it is: the inverse never sees past it.
    if (isShortDisplacement(operandWindow) && value >= 0) operandWindow = convertDisplacement(position, operandWindow);
}

void E8Filter::restoreOperand() {
    nextTestPosition = position + 4;
    if (isShortDisplacement(operandWindow)) operandWindow = restoreDisplacement(position, operandWindow);
}

int E8Filter::drain() {
    if (heldMask == 0xFF) {
        reset();
        return -1;
    }
    // Fewer than eight values went in: shift the data down to byte 0, marking the padding
    // as empty so it is never returned.
    while (heldMask & 0x80u) {
        push(0);
        heldMask = static_cast<std::uint8_t>(heldMask + 1);
    }
    int result = static_cast<int>(leadWindow & 0xFFu);
    leadWindow = (leadWindow >> 8) | (operandWindow << 24);
    operandWindow >>= 8;
    ++position;
    heldMask = static_cast<std::uint8_t>(heldMask * 2 + 1);
    return result;
}

}  // namespace vask
