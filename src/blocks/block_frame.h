// One block of the multi-block format coded into its frame and restored from it: the code that
// the worker threads and the public block-level calls share, so that a frame made in another
// process or on another machine is the very frame a thread makes. A long-range block's work is
// split three ways, each piece here once: the match pass (in order, beside the window), the
// model's coding of the literals (anywhere) and the checksum over the block (where the block is).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "blocks/block_format.h"
#include "filter/stride_delta_filter.h"
#include "matcher/long_range_matcher.h"
#include "matcher/match_list.h"
#include "matcher/window_history.h"
#include "stream/model_coder.h"

namespace vask {

// Source bytes a block codes between two additions to the shared progress count.
inline constexpr std::uint64_t progressStepMask = 0xFFFF;

// Counts a block's source bytes into the run's shared total, once per 64 KiB.
struct CountingMonitor {
    std::atomic<std::uint64_t>& done;
    std::uint64_t counted = 0;
    template <class Stream>
    void begin(const ModelCoder&, const Stream&) {}
    void step(std::uint64_t i, std::uint64_t) {
        if (((i - 1) & progressStepMask) == 0) add(i - 1);
    }
    void finish(std::uint64_t length) { add(length); }

private:
    void add(std::uint64_t through) {
        done.fetch_add(through - counted, std::memory_order_relaxed);
        counted = through;
    }
};

// Appends `source` to `frame` as a complete single-stream file without trailer: the one place a
// block's bytes meet the model, for frames of either version. `done` and `stopped` as below.
Status appendCodedBody(std::span<const std::uint8_t> source, const ModelSettings& settings,
                       std::vector<std::uint8_t>& frame, Statistics& statistics, std::atomic<std::uint64_t>& done,
                       const std::function<bool()>& stopped);

// Codes block `number` into its complete frame: the single-stream file of the block when that
// is smaller than the block, the block itself otherwise, then the checksum. `done` is told the
// source bytes coded as the coding goes; `stopped`, asked once per buffer of the block, ends the
// coding early (Status::readError) once it says so.
Status encodeBlockFrame(std::span<const std::uint8_t> block, const ModelSettings& settings, std::uint64_t number,
                        std::vector<std::uint8_t>& frame, Statistics& statistics, std::atomic<std::uint64_t>& done,
                        const std::function<bool()>& stopped);

// The source length a frame of `file` declares from its kind, its payload length and the first
// bytes of its payload (containerHeaderSize of them for a coded frame), or 0 when no compressor
// writes such a frame: a coded block must be a valid single-stream file with the file's
// settings, strictly smaller than its source, and no block is empty or longer than the block
// size.
std::uint64_t declaredBlockLength(const BlockFileHeader& file, FrameKind kind, std::uint32_t payloadLength,
                                  const std::uint8_t* payloadStart);

// A long-range frame's payload opens with its match list's length field (its filter flag
// already cleared in version 3): false when the payload
// cannot hold the field and the list, or the list is longer than any block of `file` needs (at
// most 20 bytes per match and a match per byte).
bool readListField(const BlockFileHeader& file, std::uint32_t payloadLength, const std::uint8_t field[matchListLengthSize],
                   std::uint32_t& listLength, bool& modelled);

// A match list's bytes into its matches, with the coding of `version` (rep codes in version
// 3): false when malformed.
bool parseListOf(std::uint16_t version, std::span<const std::uint8_t> bytes, std::vector<LongMatch>& matches);

// A long-range block's list (the bytes after its length field) into its matches: false when
// malformed. A coded list is a single-stream file with listSettings(), shorter than the list,
// and is decoded here: it is small, and the block's length cannot be known without it.
bool readMatchList(const BlockFileHeader& file, std::span<const std::uint8_t> list, bool modelled,
                   std::vector<LongMatch>& matches);

// Where a frame's head comes from: the payload's bytes in order, from its start. The stream,
// the listing and the block-level calls each read frames their own way; the head is read and
// checked by one reader per version for all three (readIndependentHead, readLongRangeHead).
class FrameHeadSource {
public:
    virtual ~FrameHeadSource() = default;
    // Appends the payload's next `length` bytes to `out`: Status::damaged when the frame holds
    // fewer, Status::readError when they cannot be read.
    virtual Status append(std::vector<std::uint8_t>& out, std::size_t length) = 0;
};

// A long-range frame's head (version 2 or 3), read and checked before its literals' body: the
// list's length field, the list and, for a coded body, its single-stream header.
struct LongRangeHead {
    FrameKind kind = FrameKind::coded;
    std::uint32_t payloadLength = 0;
    bool filtered = false;              // version 3: the block went through the x86-64 filter
    LiteralTransform transform = LiteralTransform::none;  // version 3: how its literals were coded
    StrideCoding coding;                                  // a stride-coded block's
    std::vector<std::uint8_t> opening;  // the payload's bytes read: field(s), list, body header
    std::size_t bodyAt = 0;             // where the literals' body starts in the payload
    std::vector<LongMatch> matches;
    std::uint64_t blockLength = 0;
};

// A stride-coded block's table of regions: their count, then each one's gap from the end of the
// one before, its length and its stride, as varints. Reading is false unless the table is all
// of `in`, canonical, and its regions valid for `literalCount` bytes.
void appendStrideTable(std::span<const StrideRegion> regions, std::vector<std::uint8_t>& out);
bool readStrideTable(std::span<const std::uint8_t> in, std::uint64_t literalCount, std::vector<StrideRegion>& regions);

// Reads the head of a frame of `kind` with `payloadLength` from `source`: Status::damaged for
// anything a compressor does not write (as readListField, readMatchList and
// declaredLongRangeBlockLength refuse it; a filtered block's body is coded with the call
// filter off; a transformed block's length is its literal count and its matches, and its body
// is not empty), before any byte past what the check needs is read.
Status readLongRangeHead(const BlockFileHeader& file, FrameKind kind, std::uint32_t payloadLength,
                         FrameHeadSource& source, LongRangeHead& head);

// A version 1 frame's head, read and checked before the rest of its payload: a coded frame's
// single-stream header and the block length the frame declares. The one reader of it for the
// multi-block decoder, the block-level calls and the listing.
struct IndependentHead {
    std::vector<std::uint8_t> opening;  // a coded payload's header; empty for a stored frame
    std::uint64_t blockLength = 0;
};

// Reads the head of a version 1 frame of `kind` with `payloadLength` from `source`:
// Status::damaged for anything a compressor does not write (as declaredBlockLength refuses it),
// and a coded payload no block of the file could need is refused before its header is read.
Status readIndependentHead(const BlockFileHeader& file, FrameKind kind, std::uint32_t payloadLength,
                           FrameHeadSource& source, IndependentHead& head);

// The length of a version 2 block from its matches and its body (the payload after the list):
// `bodyLength` literals as they are for a stored frame, or for a coded one a single-stream file
// whose first containerHeaderSize bytes are `bodyStart`. 0 when no compressor writes such a
// frame: a coded body as declaredBlockLength refuses it, or a block empty or longer than the
// block size.
std::uint64_t declaredLongRangeBlockLength(const BlockFileHeader& file, FrameKind kind, std::uint32_t bodyLength,
                                           const std::uint8_t* bodyStart, std::span<const LongMatch> matches);

// Restores block `number` from the payload of a coded frame whose start declaredBlockLength
// accepted, onto `restored`, and checks it: the body must decode to its stated length using the
// payload to the last byte, and match `checksum`.
Status restoreCodedBlock(std::span<const std::uint8_t> payload, std::uint64_t number, std::uint64_t checksum,
                         ByteSink& restored, std::atomic<std::uint64_t>& done);

// The match pass's side of a long-range run: the window of earlier blocks and the table. Blocks
// come in order, each once, every one but the last a whole block.
class LongRangeStage {
public:
    LongRangeStage(std::uint64_t window, std::uint32_t blockSize);

    // Adds the block to the window and cuts its matches out: `list` receives its match list as
    // the frame holds it, `literals` the bytes no match covers.
    void prepare(const SharedBlock& whole, std::vector<std::uint8_t>& list, std::vector<std::uint8_t>& literals);

private:
    static MatcherSettings settingsFor(std::uint64_t window);

    WindowHistory history_;
    LongRangeMatcher matcher_;
    std::vector<LongMatch> matches_;
};

// Codes a long-range block of `blockLength` bytes into its frame but the checksum: the head,
// the match list's section (the list coded by the model when that is shorter), then the
// single-stream file of the literals when that is smaller than they are, the literals
// themselves otherwise. `done` is told the block's bytes as they are coded; `stopped` as for
// encodeBlockFrame.
Status encodeLongRangeFrame(std::span<const std::uint8_t> list, std::span<const std::uint8_t> literals,
                            std::uint64_t blockLength, const ModelSettings& settings, std::vector<std::uint8_t>& frame,
                            Statistics& statistics, std::atomic<std::uint64_t>& done,
                            const std::function<bool()>& stopped);

// Ends a long-range frame made by encodeLongRangeFrame with its checksum, over the block, the
// payload and the file header as the file holds it.
void appendLongRangeChecksum(std::span<const std::uint8_t> block, std::uint64_t number,
                             std::span<const std::uint8_t> fileHeader, std::vector<std::uint8_t>& frame);

// A whole long-range frame taken apart and checked against the file, as far as that is
// possible without the model: its parts point into the frame.
struct LongRangeFrame {
    FrameKind kind = FrameKind::coded;
    std::span<const std::uint8_t> payload;
    std::span<const std::uint8_t> body;  // the literals' part of the payload
    std::vector<LongMatch> matches;
    std::uint64_t blockLength = 0;
    std::uint64_t checksum = 0;
    bool filtered = false;   // version 3
    LiteralTransform transform = LiteralTransform::none;  // version 3
    StrideCoding coding;                                  // a stride-coded block's
};
// False for anything a compressor does not write (as readLongRangeHead refuses it), or a frame
// whose length is not its head's. Versions 2 and 3.
bool parseLongRangeFrame(const BlockFileHeader& file, std::span<const std::uint8_t> frame, LongRangeFrame& parsed);

// A long-range block's literals from its body: taken as they are when stored, decoded when
// coded (the body must then decode using it to its last byte). `done` and `stopped` as for
// restoring a coded block.
Status decodeLongRangeBody(FrameKind kind, std::span<const std::uint8_t> body, std::vector<std::uint8_t>& literals,
                           std::atomic<std::uint64_t>& done, const std::function<bool()>& stopped);

// The copy pass on one long-range block and its check: `rebuilt` receives the block from its
// matches, its literals and the history before it; Status::damaged unless it is exactly
// `blockLength` bytes and matches `checksum` over it, the payload and the file header.
Status rebuildLongRangeBlock(const WindowHistory& history, std::span<const LongMatch> matches,
                             std::span<const std::uint8_t> literals, std::uint64_t blockLength,
                             std::span<const std::uint8_t> payload, std::uint64_t number,
                             std::span<const std::uint8_t> fileHeader, std::uint64_t checksum,
                             std::vector<std::uint8_t>& rebuilt);

}  // namespace vask
