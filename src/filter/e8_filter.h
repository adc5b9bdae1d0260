// Reversible x86 CALL/JMP address transform: relative 32-bit displacements after 0xE8/0xE9 are
// rewritten into absolute targets before modelling, and restored after decoding. It delays the
// data by eight bytes through a shift register.
#pragma once

#include <cstdint>

namespace vask {

class E8Filter {
public:
    E8Filter() { reset(); }

    void reset() {
        operandWindow = 0;
        leadWindow = 0;
        position = 0;
        nextTestPosition = 5;
        heldMask = 0xFF;
    }
    // Shift step without a conversion test: the byte leaving the register, or -1 while empty.
    int push(int value) {
        int result = (heldMask & 0x80u) ? -1 : static_cast<int>(leadWindow & 0xFFu);
        ++position;
        leadWindow = (leadWindow >> 8) | (operandWindow << 24);
        operandWindow = (operandWindow >> 8) | ((static_cast<std::uint32_t>(value) & 0xFFu) << 24);
        heldMask = static_cast<std::uint8_t>(heldMask << 1);
        return result;
    }
    // Compressing side: the next source byte, or -1 once the source is exhausted. Defined here,
    // as all the per-byte steps are, so that the loops keep the register in registers.
    int forward(int value) {
        if (opcodeDue()) {
            nextTestPosition = position + 4;
            // The last instruction of the data stays as it is: the inverse never sees past it.
            if (isShortDisplacement(operandWindow) && value >= 0) operandWindow = convertDisplacement(position, operandWindow);
        }
        return push(value);
    }
    // Decompressing side: the next decoded byte.
    int inverse(int value) {
        if (opcodeDue()) {
            nextTestPosition = position + 4;
            if (isShortDisplacement(operandWindow)) operandWindow = restoreDisplacement(position, operandWindow);
        }
        return push(value);
    }
    // After the last inverse: the held bytes one per call, then -1 (and the filter is reset).
    int drain();

    std::uint32_t operandWindow;  // register bytes 4..7, the newest value in bits 24..31
    std::uint32_t leadWindow;     // register bytes 0..3: byte 0 leaves next, byte 3 is the opcode slot
    std::uint32_t position;       // values shifted in since the reset
    std::uint32_t nextTestPosition;  // the opcode slot is examined from this position on
    std::uint8_t heldMask;        // bit 7 - p set while register byte p holds no data

private:
    // The opcode slot holds 0xE8 or 0xE9 and is not inside the previous displacement.
    bool opcodeDue() const {
        // nextTestPosition is at most five ahead of position (five only after a reset), so a
        // distance of 1..5 means "not yet". Read this way the test survives position wrapping
        // past 2^32 in the last bytes of a source of nearly 4 GiB, where a plain
        // position >= nextTestPosition would examine bytes inside a converted displacement.
        if (nextTestPosition - position - 1u < 5u) return false;
        return (leadWindow & 0xFE000000u) == 0xE8000000u;
    }
    // Absolute target (moved up by 2^24, 25 bits) spread over the operand bytes so that calls to
    // one target give one byte string; the top byte stays 0x00 or 0xFF like a short displacement.
    static std::uint32_t convertDisplacement(std::uint32_t at, std::uint32_t displacement) {
        std::uint32_t y = (at + displacement + 0x01000000u) << 7;
        std::uint32_t w = (y >> 24) | (((y >> 16) & 0xFFu) << 8) | (((y >> 8) & 0xFFu) << 16) | ((y & 0xFFu) << 17);
        return w + 0xFF000000u;
    }

    static std::uint32_t restoreDisplacement(std::uint32_t at, std::uint32_t converted) {
        std::uint32_t e = converted + 0x01000000u;
        std::uint32_t z = ((e >> 17) & 0xFFFFFF80u) | (((e >> 16) & 0xFFu) << 8) | (((e >> 8) & 0xFFu) << 16) | (e << 24);
        z >>= 7;
        return ((z - at) & 0x01FFFFFFu) + 0xFF000000u;
    }

    // Displacement in -2^24 .. 2^24-1: its top byte is 0x00 or 0xFF.
    static bool isShortDisplacement(std::uint32_t value) { return value + 0x01000000u < 0x02000000u; }
};

}  // namespace vask
