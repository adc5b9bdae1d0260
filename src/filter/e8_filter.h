// Reversible x86 CALL/JMP address transform: relative 32-bit displacements after 0xE8/0xE9 are
// rewritten into absolute targets before modelling, and restored after decoding. It delays the
// data by eight bytes through a shift register.
#pragma once

#include <cstdint>

namespace vask {

class E8Filter {
public:
    E8Filter() { reset(); }

    void reset();
    // Shift step without a conversion test: the byte leaving the register, or -1 while empty.
    int push(int value);
    // Compressing side: the next source byte, or -1 once the source is exhausted.
    int forward(int value);
    // Decompressing side: the next decoded byte.
    int inverse(int value);
    // After the last inverse: the held bytes one per call, then -1 (and the filter is reset).
    int drain();

    std::uint32_t operandWindow;  // register bytes 4..7, the newest value in bits 24..31
    std::uint32_t leadWindow;     // register bytes 0..3: byte 0 leaves next, byte 3 is the opcode slot
    std::uint32_t position;       // values shifted in since the reset
    std::uint32_t nextTestPosition;  // the opcode slot is examined from this position on
    std::uint8_t heldMask;        // bit 7 - p set while register byte p holds no data

private:
    // The opcode slot holds 0xE8 or 0xE9 and is not inside the previous displacement.
    bool opcodeDue() const;
};

}  // namespace vask
