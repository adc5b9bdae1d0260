// A match pass for a list with rep codes (matcher/rep_match_list.h): repeats from before the
// block, which the block's model cannot see, cut out from nine bytes when they continue at one
// of the last four distances, and from about thirty when the distance is new. Programs
// and other collections hold near-copies far back: a new distance, then many pieces at that
// same distance between small differences. A repeat inside the block, which the model has
// seen, is cut only when it is as long as the anchor pass asks (the model predicts it better).
//
// A repeat is taken when the bits it saves (a flat estimate per byte) exceed an estimate of its
// own code by a margin: measured against the model's exact per-byte costs, the flat estimate
// did as well and needs no model pass. Every choice is integer arithmetic on the bytes seen,
// so the matches depend on the data and the settings only.
//
// New distances come from hash chains over 8-byte prefixes of every `insertStep`-th position
// of the blocks before: the latest position per hash at any distance in the window, and chains
// through a ring that reaches `chainSpan` bytes back. A block enters the chains once it is
// matched, so that its own entries do not hide older ones. The rep distances are tried at every
// position.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "matcher/match_list.h"
#include "matcher/rep_match_list.h"
#include "matcher/window_history.h"

namespace vask {

// Measured on 64 MiB of x86-64 programs through the x86-64 filter (docs/benchmarks.md); the
// costs were checked on another 32 MiB of libraries, where they did as well.
struct RepMatcherSettings {
    // 32 and 64, the first choice, made the programs 0.4 % larger.
    int byteBits16 = 26;           // the flat cost of a byte, in 1/16 bit
    int marginBits16 = 32;         // the least gain a match must bring, in 1/16 bit
    std::uint32_t seenMinLength = 384;  // a repeat whose copy lies in its own block
    int depth = 2;                 // chain steps per position (4 made the programs 0.1 % larger)
    int insertStep = 16;           // one position in insertStep enters the chains
    int hashBits = 22;             // slots of the latest position per hash, 8 bytes each
    std::uint64_t chainSpan = std::uint64_t{16} << 20;  // bytes back the chains reach
};

class RepMatcher {
public:
    explicit RepMatcher(const RepMatcherSettings& settings);
    // The bytes of its tables, for a caller's memory plan.
    static std::uint64_t tableBytes(const RepMatcherSettings& settings);

    // As LongRangeMatcher::matchBlock: the matches and literals of the block from `blockStart`
    // to history.end(), the last block of a history that never spills, which then enters the
    // chains. The rep distances start afresh in every block, as the list codes them.
    void matchBlock(const WindowHistory& history, std::uint64_t blockStart, std::vector<LongMatch>& matches,
                    std::vector<std::uint8_t>& literals);

    // Enters the block (the last of `history`, from `blockStart`) into the chains without
    // matching it: for a block that another pass matches, whose bytes later blocks may copy.
    void insertBlock(const WindowHistory& history, std::uint64_t blockStart);

private:
    struct Candidate {
        std::uint64_t distance = 0;
        std::uint32_t length = 0;
        int slot = -1;
        int gain = 0;
    };

    // The cheap test before consider(), run several times a position: false when the copy at
    // `distance` cannot pay (out of reach, or its first eight bytes differ).
    bool mayMatch(const WindowHistory& history, const std::uint8_t* here, std::uint64_t position,
                  std::uint64_t distance, std::uint64_t blockStart, std::uint64_t blockEnd) const {
        if (distance == 0 || distance > position - history.start() || distance > history.window() ||
            blockEnd - position <= 8)
            return false;
        const std::uint64_t from = position - distance;
        std::uint64_t source, ours;
        if (from >= blockStart) {
            std::memcpy(&source, here - distance, sizeof source);
        } else {
            std::size_t run;
            const std::uint8_t* at = sourceAt(history, from, run);
            if (run < 8) return true;
            std::memcpy(&source, at, sizeof source);
        }
        std::memcpy(&ours, here, sizeof ours);
        return source == ours;
    }
    void consider(const WindowHistory& history, const std::uint8_t* here, std::uint64_t position,
                  std::uint64_t distance, int slot, std::uint64_t blockStart, std::uint64_t blockEnd,
                  Candidate& best) const;
    std::uint32_t commonLength(const WindowHistory& history, std::uint64_t from, const std::uint8_t* here,
                               std::uint64_t limit) const;
    // history.at without its division for the few blocks a block's matches keep coming back to.
    const std::uint8_t* sourceAt(const WindowHistory& history, std::uint64_t from, std::size_t& run) const {
        for (const Piece& piece : pieces_)
            if (from - piece.start < piece.size) {
                run = static_cast<std::size_t>(piece.size - (from - piece.start));
                return piece.data + (from - piece.start);
            }
        return sourceAtSlowly(history, from, run);
    }
    const std::uint8_t* sourceAtSlowly(const WindowHistory& history, std::uint64_t from, std::size_t& run) const;
    // The hash of the 8 bytes from `bytes`: its top bits pick the slot.
    static std::uint64_t hashOf(const std::uint8_t* bytes);
    std::size_t slotOf(std::uint64_t hash) const { return static_cast<std::size_t>(hash >> (64 - settings_.hashBits)); }
    // The hash bits below the slot's, in an entry's top 24 bits.
    std::uint64_t checkOf(std::uint64_t hash) const { return (hash << settings_.hashBits) & ~((std::uint64_t{1} << 40) - 1); }
    void insert(std::uint64_t hash, std::uint64_t position);
    std::size_t chainSlot(std::uint64_t position) const {
        return static_cast<std::size_t>(position / static_cast<std::uint64_t>(settings_.insertStep)) & (chain_.size() - 1);
    }

    struct Piece {
        std::uint64_t start = 0;
        std::uint64_t size = 0;
        const std::uint8_t* data = nullptr;
    };

    RepMatcherSettings settings_;
    mutable std::array<Piece, 4> pieces_{};
    mutable std::size_t nextPiece_ = 0;
    // Entries as the .cpp packs them: 0 for none.
    std::vector<std::uint64_t> head_;   // the latest entry per slot
    std::vector<std::uint64_t> chain_;  // per ring slot: the entry before it in its slot
};

}  // namespace vask
