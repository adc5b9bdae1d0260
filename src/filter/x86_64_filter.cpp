// The x86-64 block filter: one scan shared by the encoder, the decoder and the census, which
// differ only in what they do at a place.
#include "filter/x86_64_filter.h"

#include <cstddef>

namespace vask {

namespace {

// One-byte opcodes that take a ModRM byte whose memory form is an operand (ALU, moves, LEA,
// MOVSXD, tests, group 1/3/5, shifts, XCHG); prefixes and REX are stepped over by the scan.
constexpr bool takesModRm(std::uint8_t op) {
    if (op < 0x40) return (op & 0x07) < 4;  // the ALU rows: ADD OR ADC SBB AND SUB XOR CMP
    switch (op) {
        case 0x63: case 0x69: case 0x6B:
        case 0x80: case 0x81: case 0x83: case 0x84: case 0x85: case 0x86: case 0x87:
        case 0x88: case 0x89: case 0x8A: case 0x8B: case 0x8D:
        case 0xC0: case 0xC1: case 0xC6: case 0xC7: case 0xD0: case 0xD1: case 0xD3:
        case 0xF6: case 0xF7: case 0xFE: case 0xFF:
            return true;
        default:
            return false;
    }
}

// Two-byte opcodes (after 0F) with a ModRM byte: SSE moves and arithmetic, CMOVcc, MOVZX and
// MOVSX, IMUL, BT, prefetch and NOP forms. Jcc (0F 80..8F) and SETcc are not among them.
constexpr bool takesModRmAfter0F(std::uint8_t op) {
    return (op >= 0x10 && op <= 0x17) || (op >= 0x18 && op <= 0x1F) || (op >= 0x28 && op <= 0x2F) ||
           (op >= 0x40 && op <= 0x4F) || (op >= 0x50 && op <= 0x7F && op != 0x77) || op == 0xAF ||
           (op >= 0xB6 && op <= 0xBF && op != 0xB9 && op != 0xBA) || op == 0xA3 || op == 0xAB ||
           op == 0xC2 || op == 0xC6 || (op >= 0xD0 && op <= 0xFE);
}

constexpr std::uint32_t shortRange = std::uint32_t{1} << 24;

bool isShort(std::uint32_t value) { return value + shortRange < 2 * shortRange; }

std::uint32_t load(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void store(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    p[2] = static_cast<std::uint8_t>(value >> 16);
    p[3] = static_cast<std::uint8_t>(value >> 24);
}

// The 25 low bits, with bit 24 spread over the top byte: short values map onto short values.
std::uint32_t signExtend25(std::uint32_t value) {
    value &= 2 * shortRange - 1;
    return (value & shortRange) ? value | 0xFE000000u : value;
}

enum class Place { none, call, rip };

// Whether byte k ends an opcode pattern, given that bytes before `free` may lie in a
// displacement and are not to be read.
Place placeAt(const std::uint8_t* data, std::size_t k, std::size_t free) {
    const std::uint8_t b = data[k];
    if ((b & 0xFE) == 0xE8) return Place::call;
    if ((b & 0xC7) != 0x05 || k < free + 1) return Place::none;
    const std::uint8_t op = data[k - 1];
    if (k >= free + 2 && data[k - 2] == 0x0F) return takesModRmAfter0F(op) ? Place::rip : Place::none;
    return takesModRm(op) ? Place::rip : Place::none;
}

// Calls `visit(place, displacement pointer, position after it)` at every place in order.
template <class Visit>
void scan(std::uint8_t* data, std::size_t size, Visit&& visit) {
    std::size_t free = 0;
    for (std::size_t k = 0; k + 4 < size;) {
        const Place place = placeAt(data, k, free);
        if (place == Place::none) {
            ++k;
            continue;
        }
        visit(place, data + k + 1, static_cast<std::uint32_t>(k + 5));
        free = k + 5;
        k = free;
    }
}

}  // namespace

void encodeX86_64(std::span<std::uint8_t> block) {
    scan(block.data(), block.size(), [](Place, std::uint8_t* field, std::uint32_t after) {
        const std::uint32_t displacement = load(field);
        if (isShort(displacement)) store(field, signExtend25(displacement + after));
    });
}

void decodeX86_64(std::span<std::uint8_t> block) {
    scan(block.data(), block.size(), [](Place, std::uint8_t* field, std::uint32_t after) {
        const std::uint32_t target = load(field);
        if (isShort(target)) store(field, signExtend25(target - after));
    });
}

X86_64Census countX86_64(std::span<const std::uint8_t> block) {
    X86_64Census census;
    // The scan only reads through the pointer here.
    scan(const_cast<std::uint8_t*>(block.data()), block.size(),
         [&](Place place, std::uint8_t* field, std::uint32_t) {
             ++census.places;
             if (!isShort(load(field))) return;
             if (place == Place::call) ++census.calls;
             else ++census.ripOperands;
         });
    return census;
}

bool fitsX86_64(std::span<const std::uint8_t> block) {
    const X86_64Census census = countX86_64(block);
    const std::uint64_t useful = std::uint64_t{census.calls} + census.ripOperands;
    return useful * 128 >= block.size() && useful * 4 >= std::uint64_t{census.places} * 3;
}

}  // namespace vask
