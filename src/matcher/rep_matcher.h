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
//
// A block is matched in segments of a size the settings fix, each with its rep distances afresh
// and its matches cut at its end: the chains are read-only while a block is matched, so the segments
// may run on any number of threads and give the same matches. The size never follows the
// thread count, so neither do the bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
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
    // Segments matched apart: 512 KiB made the programs 0.02 % larger, 1 MiB 0.009 %, 2 MiB
    // 0.001 % but left half of eight threads idle on 8 MiB blocks.
    std::uint64_t segmentBytes = std::uint64_t{1} << 20;

    // The settings for blocks of `blockSize`: an eighth of the block a segment, from 64 KiB to
    // 1 MiB, so that smaller blocks are shared out as well.
    static RepMatcherSettings forBlocks(std::uint32_t blockSize);
};

// The matches and literals of one segment, as matchBlock gives a block's.
struct RepSegment {
    std::vector<LongMatch> matches;
    std::vector<std::uint8_t> literals;
};

class RepMatcher {
public:
    explicit RepMatcher(const RepMatcherSettings& settings);
    // The bytes of its tables, for a caller's memory plan.
    static std::uint64_t tableBytes(const RepMatcherSettings& settings);

    // As LongRangeMatcher::matchBlock: the matches and literals of the block from `blockStart`
    // to history.end(), the last block of a history that never spills, which then enters the
    // chains. The same as its segments matched, joined and the block inserted, on one thread.
    void matchBlock(const WindowHistory& history, std::uint64_t blockStart, std::vector<LongMatch>& matches,
                    std::vector<std::uint8_t>& literals);

    // The segments of a block of `blockLength` bytes.
    std::size_t segmentCount(std::uint64_t blockLength) const;
    // Matches segment `index` of the block from `blockStart` (the last of `history`, not yet
    // inserted). Reads the tables alone: segments of one block may be matched at once.
    void matchSegment(const WindowHistory& history, std::uint64_t blockStart, std::size_t index,
                      RepSegment& segment) const;
    // The block's matches and literals from its segments in order, each segment's buffers let go.
    static void joinSegments(std::span<RepSegment> segments, std::vector<LongMatch>& matches,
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

    struct Piece {
        std::uint64_t start = 0;
        std::uint64_t size = 0;
        const std::uint8_t* data = nullptr;
    };
    // history.at without its division for the few blocks a segment's matches keep coming back
    // to: one per scan, so that segments share nothing they write.
    class Sources {
    public:
        explicit Sources(const WindowHistory& history) : history_(history) {}
        const WindowHistory& history() const { return history_; }
        const std::uint8_t* at(std::uint64_t from, std::size_t& run) {
            for (const Piece& piece : pieces_)
                if (from - piece.start < piece.size) {
                    run = static_cast<std::size_t>(piece.size - (from - piece.start));
                    return piece.data + (from - piece.start);
                }
            return atSlowly(from, run);
        }

    private:
        const std::uint8_t* atSlowly(std::uint64_t from, std::size_t& run);
        const WindowHistory& history_;
        std::array<Piece, 4> pieces_{};
        std::size_t nextPiece_ = 0;
    };

    // The cheap test before consider(), run several times a position: false when the copy at
    // `distance` cannot pay (out of reach, or its first eight bytes differ).
    static bool mayMatch(Sources& sources, const std::uint8_t* here, std::uint64_t position, std::uint64_t distance,
                         std::uint64_t blockStart, std::uint64_t segmentEnd) {
        const WindowHistory& history = sources.history();
        if (distance == 0 || distance > position - history.start() || distance > history.window() ||
            segmentEnd - position <= 8)
            return false;
        const std::uint64_t from = position - distance;
        std::uint64_t source, ours;
        if (from >= blockStart) {
            std::memcpy(&source, here - distance, sizeof source);
        } else {
            std::size_t run;
            const std::uint8_t* at = sources.at(from, run);
            if (run < 8) return true;
            std::memcpy(&source, at, sizeof source);
        }
        std::memcpy(&ours, here, sizeof ours);
        return source == ours;
    }
    void consider(Sources& sources, const std::uint8_t* here, std::uint64_t position, std::uint64_t distance,
                  int slot, std::uint64_t blockStart, std::uint64_t segmentEnd, Candidate& best) const;
    static std::uint32_t commonLength(Sources& sources, std::uint64_t from, const std::uint8_t* here,
                                      std::uint64_t limit);
    // The hash of the 8 bytes from `bytes`: its top bits pick the slot.
    static std::uint64_t hashOf(const std::uint8_t* bytes);
    std::size_t slotOf(std::uint64_t hash) const { return static_cast<std::size_t>(hash >> (64 - settings_.hashBits)); }
    // The hash bits below the slot's, in an entry's top 24 bits.
    std::uint64_t checkOf(std::uint64_t hash) const { return (hash << settings_.hashBits) & ~((std::uint64_t{1} << 40) - 1); }
    void insert(std::uint64_t hash, std::uint64_t position);
    std::size_t chainSlot(std::uint64_t position) const {
        return static_cast<std::size_t>(position / static_cast<std::uint64_t>(settings_.insertStep)) & (chainSlots_ - 1);
    }

    RepMatcherSettings settings_;
    // Entries as the .cpp packs them: 0 for none.
    struct FreeDeleter {
        void operator()(std::uint64_t* table) const { std::free(table); }
    };
    using Table = std::unique_ptr<std::uint64_t[], FreeDeleter>;
    // Zeroed pages from the system, so that a run that never enters a block (a file of one
    // block) never touches them: 40 MiB at the default settings.
    static Table zeroedTable(std::size_t slots);
    std::size_t chainSlots_;
    Table head_;   // the latest entry per slot
    Table chain_;  // per ring slot: the entry before it in its slot
};

}  // namespace vask
