// A block filter for x86-64 code, beyond the call filter: the 32-bit displacements of calls and
// jumps (E8, E9) and of RIP-relative operands (ModRM mod 00, r/m 101) are rewritten, in place,
// into targets relative to the block's start, stored little-endian as they stood. Calls to one
// function and loads of one constant then give one byte string wherever they sit, which the
// model and the match pass both find.
//
// Which places are rewritten depends only on bytes that no rewrite touches: a place is an
// opcode pattern ending at byte k, whose four displacement bytes k+1..k+4 are skipped after
// it, and the pattern's bytes lie after the previous place's displacement. Decoding therefore
// finds the very places encoding found, in one pass either way. A displacement is rewritten
// only when it is short (its top byte 0x00 or 0xFF), into another short value, so a place
// that is not really an instruction costs at most four bytes of noise and never breaks the
// inverse. Jcc (0F 8x) targets stay relative: made absolute they measured larger.
#pragma once

#include <cstdint>
#include <span>

namespace vask {

// What the filter would do on a block, for deciding whether to use it.
struct X86_64Census {
    std::uint32_t calls = 0;        // E8/E9 places with a short displacement
    std::uint32_t ripOperands = 0;  // RIP-relative places with a short displacement
    std::uint32_t places = 0;       // every place, short or not
};

// Rewrites the block's displacements into targets; the inverse restores them. Both in place.
void encodeX86_64(std::span<std::uint8_t> block);
void decodeX86_64(std::span<std::uint8_t> block);

X86_64Census countX86_64(std::span<const std::uint8_t> block);

// Whether the filter should run on this block: its places are mostly short, as code's are, and
// dense enough (one short call or RIP operand per 128 bytes) to pay for the noise elsewhere.
bool fitsX86_64(std::span<const std::uint8_t> block);

}  // namespace vask
