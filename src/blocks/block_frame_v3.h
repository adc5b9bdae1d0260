// The frames of a multi-block version 3 file, for binary data: version 2's frames (head, match
// list section, literals' body, checksum) with two changes. The match list codes distances
// with rep codes, and bit 30 of the list's length field says the block went through the
// x86-64 filter. A filtered block is matched by the rep-aware pass and its literals are coded
// with the stream's call filter off; every other block is matched by the anchor pass, as in
// version 2. The window holds the filtered bytes, since the copies come from them, and the
// checksum covers the block as restored after the filter's inverse, then the payload and the
// file header.
//
// Independently of the filter, the encoder may code a block's literals through the line-prefix
// transform when that makes them clearly shorter, as on a sorted list of words; bit 29 of the
// field says so and the literals' count before the transform follows the field. The window,
// the matches and the checksum see the literals as they were: the transform is undone right
// after the model decodes them, before the copy pass. Where the line transform does not pay,
// the encoder may instead take chosen regions of the literals as differences at a stride, as on
// tables of fixed-size records: bit 28 of the field says so, and the same count and then the
// regions' table follow it.
//
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "blocks/block_format.h"
#include "blocks/block_frame.h"
#include "filter/stride_delta_filter.h"
#include "matcher/long_range_matcher.h"
#include "matcher/match_list.h"
#include "matcher/rep_matcher.h"
#include "matcher/window_history.h"

namespace vask {

// The match pass's side of a version 3 run: the filter's choice, both passes and the window of
// filtered bytes. Blocks come in order, each once, every one but the last a whole block. A block's
// passes run on up to `threads` threads, the calling one among them (the rep pass by segments,
// the anchor pass beside it), with the same result on any number.
class BinaryDataStage {
public:
    BinaryDataStage(std::uint64_t window, std::uint32_t blockSize, unsigned threads = 1);
    // What it holds beside the window: both passes' tables, and while a block is prepared the
    // passes' matches and literals, before the segments' are joined.
    static std::uint64_t tableBytes(std::uint64_t window, std::uint32_t blockSize);

    // Adds the block (filtered when the filter fits it) to the window and cuts its matches
    // out: `list` receives its match list with rep codes, `literals` the bytes no match
    // covers. Returns whether the block was filtered.
    bool prepare(const SharedBlock& whole, std::vector<std::uint8_t>& list, std::vector<std::uint8_t>& literals);

private:
    // The block through the x86-64 filter when it fits the block, else null.
    SharedBlock filterIfFit(const SharedBlock& whole);
    // Both passes over the block from `start`, the last in the window.
    void match(std::uint64_t start, bool filtered, std::vector<std::uint8_t>& literals);

    WindowHistory history_;
    LongRangeMatcher anchors_;
    RepMatcher reps_;
    unsigned threads_;
    bool unentered_ = false;  // the last block matched has not entered the rep chains yet
    std::uint64_t unenteredStart_ = 0;
    std::vector<LongMatch> matches_;
    std::vector<RepSegment> segments_;
};

// Codes a version 3 block into its frame but the checksum, as encodeLongRangeFrame does, with
// the call filter off in `settings` for a filtered block and the flag set, and the literals
// line-prefix coded when linePrefixPays says so, else stride coded where planStrideRegions
// finds regions.
Status encodeBinaryFrame(std::span<const std::uint8_t> list, std::span<const std::uint8_t> literals,
                         std::uint64_t blockLength, bool filtered, const ModelSettings& settings,
                         std::vector<std::uint8_t>& frame, Statistics& statistics, std::atomic<std::uint64_t>& done,
                         const std::function<bool()>& stopped);

// A whole version 3 frame taken apart and checked against the file as far as that is possible
// without the model: parseLongRangeFrame on a version 3 file, which refuses a list that is not
// a canonical rep list, or a coded body whose settings are not the file's (with the call
// filter off when the block is filtered).
struct BinaryFrame {
    LongRangeFrame parts;
    bool filtered = false;
    LiteralTransform transform = LiteralTransform::none;
};
bool parseBinaryFrame(const BlockFileHeader& file, std::span<const std::uint8_t> frame, BinaryFrame& parsed);

// Whether the line-prefix transform pays on a block's literals: true, with `transformed`
// holding them transformed, when that and the literal count come to at most
// linePrefixKeptPercent of them. Only the encoder asks; the file says what it decided. Measured
// on blocks' literals: at 0.71 of them and below (word lists, sorted paths, logs) the transform
// gained 1 to 66 %; from 0.78 up (source, documentation, mixed archives) it came out between
// -1 % and +2 %. The first eighth of the literals is tried first, and must come to at most
// linePrefixProbePercent of its length: on literals the transform does not fit, that spares
// most of the scan (which costs about 1 % of the coding's time on source code).
inline constexpr std::uint64_t linePrefixKeptPercent = 75;
inline constexpr std::uint64_t linePrefixProbePercent = 85;
bool linePrefixPays(std::span<const std::uint8_t> literals, std::vector<std::uint8_t>& transformed);

// A block's literals from its body, as decodeLongRangeBody gives them, with the transform
// undone for a transformed block (a stride-coded one's by the `coding` its head states):
// Status::damaged unless they come out exactly `literalCount` bytes (the block's length less its
// matches). `done` counts the literals as they were.
Status decodeBinaryLiterals(FrameKind kind, std::span<const std::uint8_t> body, LiteralTransform transform,
                            const StrideCoding& coding,
                            std::uint64_t literalCount, std::vector<std::uint8_t>& literals,
                            std::atomic<std::uint64_t>& done, const std::function<bool()>& stopped);
// The literals a block of `blockLength` holds beside `matches` (0 when they cover more).
std::uint64_t literalCountOf(std::uint64_t blockLength, std::span<const LongMatch> matches);

// The copy pass on one version 3 block and its check: `windowBytes` receives the block as the
// window holds it (filtered or not), `restored` the block itself. Status::damaged unless it is
// exactly the frame's length and `restored`, the payload and the file header match the
// checksum. For a block that is not filtered the two are the same bytes.
Status rebuildBinaryBlock(const WindowHistory& history, const BinaryFrame& frame, std::span<const std::uint8_t> literals,
                          std::uint64_t number, std::span<const std::uint8_t> fileHeader,
                          std::vector<std::uint8_t>& windowBytes, std::vector<std::uint8_t>& restored);
// The same from the frame's pieces, for a reader that holds them apart.
Status rebuildBinaryBlock(const WindowHistory& history, std::span<const LongMatch> matches,
                          std::span<const std::uint8_t> literals, std::uint64_t blockLength, bool filtered,
                          std::span<const std::uint8_t> payload, std::uint64_t number,
                          std::span<const std::uint8_t> fileHeader, std::uint64_t checksum,
                          std::vector<std::uint8_t>& windowBytes, std::vector<std::uint8_t>& restored);

}  // namespace vask
