// The two records the context model keeps in the arena, their flag bits, the escape estimator
// and the model's fixed lookup tables. Record sizes are part of the file format: the arena fills
// at a moment fixed by the 12-byte context and the 6-byte entry, and the output depends on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "memory/unit_allocator.h"
#include "model/model_constants.h"

namespace vask {

// Records hold only bytes (the wider fields are ByteFields), so they need no packing and any
// access to them is a byte access, whatever else the same arena bytes are read as.
struct SymbolEntry {
    std::uint8_t symbol;
    std::uint8_t freq;
    ByteField<ArenaRef> successor;  // null, a text position (below unitsBase) or a context
};

struct ContextNode {
    std::uint8_t lastIndex;  // symbols minus one; 0 is a binary context
    std::uint8_t flags;
    ByteField<std::uint16_t> totalFreq;  // bytes 2..7 hold the single entry of a binary context instead
    ByteField<ArenaRef> entries;
    ByteField<ArenaRef> suffix;

    SymbolEntry* inlineEntry() { return reinterpret_cast<SymbolEntry*>(reinterpret_cast<std::uint8_t*>(this) + 2); }
};
static_assert(sizeof(SymbolEntry) == 6 && alignof(SymbolEntry) == 1, "entries are 6 bytes");
static_assert(offsetof(SymbolEntry, freq) == 1 && offsetof(SymbolEntry, successor) == 2);
static_assert(sizeof(ContextNode) == unitSize && alignof(ContextNode) == 1, "a context fills exactly one unit");
static_assert(offsetof(ContextNode, totalFreq) == 2 && offsetof(ContextNode, entries) == 4 &&
              offsetof(ContextNode, suffix) == 8);

constexpr std::uint8_t flagRescaled = 0x04;
constexpr std::uint8_t flagHighSymbols = 0x08;
constexpr std::uint8_t flagHighLast = 0x10;

struct EscapeEstimator {
    std::uint16_t sum;
    std::uint8_t shift;
    std::uint8_t count;
};

// Gives value, or 0 when a equals b, by a conditional move. For the exclusion test of the masked
// scans: which entries are excluded follows no pattern a branch predictor could learn, and the
// compilers turn a plain select there into a branch (seen in the generated code).
inline std::uint32_t zeroIfEqual(std::uint32_t a, std::uint32_t b, std::uint32_t value) {
#if defined(__x86_64__)
    asm("cmpl %[b], %[a]\n\tcmovel %[zero], %[value]"
        : [value] "+r"(value)
        : [a] "r"(a), [b] "r"(b), [zero] "r"(0u)
        : "cc");
    return value;
#else
    return a == b ? 0 : value;
#endif
}

inline void swapEntries(SymbolEntry* a, SymbolEntry* b) {
    SymbolEntry t = *a;
    *a = *b;
    *b = t;
}

struct ModelTables {
    std::uint8_t countBucket[260];
    std::uint8_t binaryBucket[256];
    std::uint8_t rowDivisor[25];
    constexpr ModelTables() : countBucket(), binaryBucket(), rowDivisor() {
        int i = 0;
        for (; i < 5; ++i) countBucket[i] = static_cast<std::uint8_t>(i);
        for (int v = 5; i < 260; ++v)
            for (int r = 0; r < v - 4 && i < 260; ++r) countBucket[i++] = static_cast<std::uint8_t>(v);
        for (int j = 0; j < 256; ++j) binaryBucket[j] = j == 0 ? 0 : j <= 2 ? 2 : j <= 28 ? 4 : 6;
        for (int j = 0; j < 260; ++j)
            if (countBucket[j] < 25) rowDivisor[countBucket[j]] = static_cast<std::uint8_t>(j + 2);
    }
};
inline constexpr ModelTables modelTables{};
inline constexpr const std::uint8_t* countBucket = modelTables.countBucket;
inline constexpr const std::uint8_t* binaryBucket = modelTables.binaryBucket;
inline constexpr const std::uint8_t* rowDivisor = modelTables.rowDivisor;

inline constexpr std::int8_t binaryProbSeed[12] = {16, -10, 1, 51, 14, 89, 23, 35, 64, 26, -42, 43};

// Escape share a binary context gets when it receives its second symbol.
inline constexpr std::uint8_t binaryWidenEscape[16] = {51, 43, 18, 12, 11, 9, 8, 7, 6, 5, 4, 3, 3, 2, 2, 2};

constexpr int binaryRows = 25;
constexpr int binaryColumns = 64;
constexpr int estimatorRows = 23;
constexpr int estimatorColumns = 32;

}  // namespace vask
