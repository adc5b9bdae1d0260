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

    std::uint32_t operandWindow;
    std::uint32_t leadWindow;
    std::uint32_t position;
    std::uint32_t nextTestPosition;
    std::uint8_t heldMask;
};

}  // namespace vask
