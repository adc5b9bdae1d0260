// The match pass before the model: repeats of at least a minimum length from anywhere earlier
// in the window are cut out of each block and replaced by (literal run, distance, length), so
// the block's model sees only what is new. The model already predicts short repeats better
// than a match could code them, and it forgets everything at its block's start and at every
// restart of its arena; this pass gives it the long ones back.
//
// Anchors are content-defined: a rolling hash of the last bytes picks about one position in
// `anchorSpacing`, so two copies of the same bytes pick the same anchors wherever they lie and
// a repeat of the minimum length holds several. Only anchors are hashed into the table, which
// holds the latest position per hash; a hit is checked against the bytes and extended both
// ways. The table's size follows from the window alone and every choice from the bytes seen,
// so the matches depend on the data and the settings, never on how the input arrived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "matcher/match_list.h"
#include "matcher/window_history.h"

namespace vask {

struct MatcherSettings {
    std::uint32_t minLength = 128;  // shorter repeats are left to the model
    int anchorBits = 4;             // one anchor per 2^anchorBits positions on average
    int tableBits = 22;             // table slots, 8 bytes each
    // Repeats from further back than the block's model can see are worth cutting shorter.
    std::uint64_t farDistance = UINT64_MAX;
    std::uint32_t farMinLength = 128;
};

// Whether a block looks like x86 code, as the call filter sees it: at least one byte in 256 is
// a call or jump opcode whose 32-bit displacement has a high byte of 0x00 or 0xFF (a near
// target). Such blocks gain from the short far matches; text and tables lose a little by them.
bool looksLikeX86Code(std::span<const std::uint8_t> block);

// The table size the window calls for: one slot per 256 bytes of window, from 2^16 to 2^22
// (32 MiB). Hashing touches every page of the table soon, so it is what even a small input
// costs; four times as many slots found 0.1 to 0.4 % more of the repeats of 128 MiB tars.
int matcherTableBits(std::uint64_t window);

class LongRangeMatcher {
public:
    explicit LongRangeMatcher(const MatcherSettings& settings);
    // For the blocks after this call.
    void setFarMinLength(std::uint32_t length) { settings_.farMinLength = length; }

    // Finds the matches of the block from `blockStart` to history.end(), the last block in
    // `history` (appended before the call): `matches` and `literals` receive its coding. Matches
    // stay inside the block and reach at most history.window() back, never before
    // history.start(). Blocks must come in order, each once, into a history that never spills
    // (the scan holds two of its pointers at once).
    void matchBlock(const WindowHistory& history, std::uint64_t blockStart, std::vector<LongMatch>& matches,
                    std::vector<std::uint8_t>& literals);

private:
    std::uint64_t extendBackward(const WindowHistory& history, std::uint64_t from, const std::uint8_t* to,
                                 std::uint64_t limit) const;
    std::uint64_t extendForward(const WindowHistory& history, std::uint64_t from, std::uint64_t to,
                                std::uint64_t limit) const;

    struct FreeDeleter {
        void operator()(std::uint64_t* table) const { std::free(table); }
    };

    MatcherSettings settings_;
    // Low 40 bits: a position; high 24: a check of its hash. Zeroed pages from the system, so
    // a small input touches only the few it hashes into.
    std::unique_ptr<std::uint64_t[], FreeDeleter> table_;
};

}  // namespace vask
