// The E8/E9 call-address filter: an eight-byte delay register whose opcode slot is tested as
// each value is shifted in; a hit rewrites the four displacement bytes behind it in place.
#include "filter/e8_filter.h"

namespace vask {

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
