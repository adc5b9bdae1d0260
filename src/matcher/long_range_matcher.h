// The match pass before the model: repeats from anywhere earlier in the window are cut out of
// each block and replaced by (literal run, distance, length), so the block's model sees only
// what is new. The model forgets everything at its block's start and at every restart of its
// arena; this pass gives it the repeats it cannot see. What the model has seen (a copy inside
// its own block) it predicts better than a short match could code it, so such repeats must be
// far longer before they are cut: the minimum depends on where the copy lies.
//
// Anchors are content-defined: a rolling hash of the last bytes picks about one position in
// 2^anchorBits, so two copies of the same bytes pick the same anchors wherever they lie and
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

// The minimum lengths were measured on the benchmark's long-range inputs (programs, a
// documentation tar, a source tar, a shuffled tar of both), each against its neighbours.
struct MatcherSettings {
    // A repeat whose copy lies in its own block, where the model has seen it: the model
    // predicts it better than a short match codes it, and learns from the bytes it keeps (at
    // 128 the source tar came out 1.5 % larger than at 384, at 256 0.2 %).
    std::uint32_t seenMinLength = 384;
    // A repeat from before the block, which the model cannot see: within one block back (64
    // made the source tar 0.3 % larger) ...
    std::uint32_t minLength = 96;
    // ... and further back, where the related files of a collection lie (48 made the source
    // tar 0.4 % larger); in a block of x86 code shorter, as code repeats in short pieces that
    // the model predicts worst (56 made the programs 0.5 % larger).
    std::uint32_t farMinLength = 64;
    std::uint32_t farCodeMinLength = 40;
    int anchorBits = 4;   // one anchor per 2^anchorBits positions on average
    int tableBits = 22;   // table slots, 8 bytes each
};

// Whether a block looks like x86 code, as the call filter sees it: at least one byte in 256 is
// a call or jump opcode whose 32-bit displacement has a high byte of 0x00 or 0xFF (a near
// target). Such blocks gain from the shortest far matches; text and tables lose by them.
bool looksLikeX86Code(std::span<const std::uint8_t> block);

// The table size the window calls for: one slot per 256 bytes of window, from 2^16 to 2^22
// (32 MiB). Hashing touches every page of the table soon, so it is what even a small input
// costs; four times as many slots found 0.1 to 0.4 % more of the repeats of 128 MiB tars.
int matcherTableBits(std::uint64_t window);

class LongRangeMatcher {
public:
    explicit LongRangeMatcher(const MatcherSettings& settings);

    // Finds the matches of the block from `blockStart` to history.end(), the last block in
    // `history` (appended before the call): `matches` and `literals` receive its coding. Matches
    // stay inside the block and reach at most history.window() back, never before
    // history.start(); "far" is more than history.blockSize() back. Blocks must come in order,
    // each once, into a history that never spills (the scan holds two of its pointers at once).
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
