// The public block-level calls: the multi-block format's header, frames and end marker one at a
// time, over the same framing, frame coding, match pass and copy pass the worker threads and
// the calling thread of compressBlocks and decompressBlocks use.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <new>
#include <thread>

#include "blocks/block_format.h"
#include "blocks/block_frame.h"
#include "blocks/block_frame_v3.h"
#include "blocks/concatenation.h"
#include "blocks/library_calls.h"
#include "filter/x86_64_filter.h"
#include "stream/container.h"

namespace vask {

namespace {

// Every other call in this file that takes a BlockFileInfo passes through this test before it uses
// the header, so headerOf may narrow the version without looking at it again. The window is tested
// only for a version that has one; with independentBlocksVersion a window left in the struct is
// ignored.
bool fileIsValid(const BlockFileInfo& file) {
    return (file.version == independentBlocksVersion || hasWindow(file.version)) &&
           settingsAreValid(file.settings) && file.blockSize >= minBlockSize && file.blockSize <= maxBlockSize &&
           (file.version == independentBlocksVersion || file.window <= maxWindow);
}

// The two kinds split the valid files between them. An independent block can be coded or restored
// from its own bytes and number; a long-range block also needs the window of blocks before it, so
// each public call refuses the kind it cannot serve.
bool isIndependent(const BlockFileInfo& file) { return fileIsValid(file) && file.version == independentBlocksVersion; }
bool isLongRange(const BlockFileInfo& file) { return fileIsValid(file) && hasWindow(file.version); }

// Takes a file that fileIsValid has accepted. The window is forced to 0 for a version without one,
// so a stray value in the caller's struct does not reach the framing code.
BlockFileHeader headerOf(const BlockFileInfo& file) {
    return BlockFileHeader{file.blockSize, file.settings, static_cast<std::uint16_t>(file.version),
                           hasWindow(file.version) ? file.window : 0};
}

// The header's bytes, as a version 2 or 3 checksum covers them.
struct HeaderBytes {
    // Initializing length is what fills bytes: writeBlockFileHeader writes the array and returns
    // how much of it is used. The array must stay without an initializer of its own placed after
    // length, or the header would be overwritten.
    explicit HeaderBytes(const BlockFileInfo& file) : length(writeBlockFileHeader(headerOf(file), bytes)) {}
    std::span<const std::uint8_t> span() const { return {bytes, length}; }
    std::uint8_t bytes[maxBlockFileHeaderLength];
    std::size_t length;
};

// The stop test handed to the coders. These calls offer the caller no way to cancel, so a block
// runs to its end or to a failure.
bool neverStopped() { return false; }

// Runs a call that fills `out`, leaving `out` empty unless it succeeds; memory that cannot be
// had is a status, never an exception through the public interface.
template <class Call>
Status emptyUnlessOk(std::vector<std::uint8_t>& out, Call call) {
    // Cleared before the call as well as after a failure, because several callers append to `out`
    // and count on starting from an empty vector. clear keeps the capacity, so a caller that
    // reuses one vector saves allocations.
    out.clear();
    Status status;
    try {
        status = call();
    } catch (const std::bad_alloc&) {
        status = Status::notEnoughMemory;
    }
    if (status != Status::ok) out.clear();
    return status;
}

}  // namespace

// Writes nothing when the file is refused. `out` needs blockFileHeaderLength bytes, or
// maxBlockFileHeaderLength for a version with a window, whose field follows the common header.
Status writeBlockFileStart(const BlockFileInfo& file, std::uint8_t* out) {
    // Ties the public size constants to the framing's own, so a change to one of them alone stops
    // the build instead of overrunning a caller's buffer.
    static_assert(blockFileHeaderLength == blockFileHeaderSize &&
                  maxBlockFileHeaderLength == blockFileHeaderSize + windowFieldSize);
    if (!fileIsValid(file)) return Status::invalidSettings;
    writeBlockFileHeader(headerOf(file), out);
    return Status::ok;
}

// `file` is assigned only once the whole header has been read, so a refusal leaves the caller's
// struct as it was.
Status readBlockFileStart(std::span<const std::uint8_t> firstBytes, BlockFileInfo& file) {
    BlockFileHeader header;
    if (firstBytes.size() < blockFileHeaderSize) return Status::notCompressed;
    // The bytes are long enough but are not a header this reader takes; refusedHeaderStatus picks
    // the status from the same bytes.
    if (!readBlockFileHeader(firstBytes.data(), header)) return refusedHeaderStatus(firstBytes.data());
    // The version decides how long the header is, so the window field can be looked for only after
    // the common part. A caller that does not know the version yet should pass
    // maxBlockFileHeaderLength bytes: a windowed file with only the common part at hand is refused
    // as notCompressed.
    if (hasWindow(header.version) &&
        (firstBytes.size() < maxBlockFileHeaderLength || !readWindowField(firstBytes.data() + blockFileHeaderSize, header)))
        return Status::notCompressed;
    file = BlockFileInfo{header.version, header.settings, header.blockSize, header.window};
    return Status::ok;
}

void writeBlockFileEnd(std::uint64_t totalSourceLength, std::uint8_t out[blockFileEndLength]) {
    static_assert(blockFileEndLength == endMarkerSize);
    writeEndMarker(totalSourceLength, out);
}

// Codes one block without reference to another; blockNumber is given to the frame coder and
// decompressBlock must be given the same one. A block may be shorter than file.blockSize but not
// empty or longer.
Status compressBlock(const BlockFileInfo& file, std::uint64_t blockNumber, std::span<const std::uint8_t> block,
                     std::vector<std::uint8_t>& frame, Statistics* statistics) {
    if (statistics != nullptr) *statistics = Statistics();
    return emptyUnlessOk(frame, [&] {
        if (!isIndependent(file) || block.empty() || block.size() > file.blockSize) return Status::invalidSettings;
        std::atomic<std::uint64_t> done{0};
        // Counted apart and copied out after the coder returns, so a refused block or a failed
        // allocation leaves the caller's statistics at their zeroed start.
        Statistics counted;
        Status status = encodeBlockFrame(block, file.settings, blockNumber, frame, counted, done, neverStopped);
        if (statistics != nullptr) *statistics = counted;
        return status;
    });
}

namespace {

// The bytes of a frame's payload that the caller probed, for the frame-head reader.
class ProbedHeadSource final : public FrameHeadSource {
public:
    explicit ProbedHeadSource(std::span<const std::uint8_t> probed) : rest_(probed) {}
    // Hands over the next `length` bytes, or takes nothing and reports damage when the probe holds
    // fewer. A probe too short for the head is thus refused like a broken frame.
    Status append(std::vector<std::uint8_t>& out, std::size_t length) override {
        if (rest_.size() < length) return Status::damaged;
        out.insert(out.end(), rest_.begin(), rest_.begin() + static_cast<std::ptrdiff_t>(length));
        rest_ = rest_.subspan(length);
        return Status::ok;
    }

private:
    std::span<const std::uint8_t> rest_;
};

// Finds the frame's extent from its head alone. The block length comes from parsing the match
// list, so it is known only when firstBytes holds the whole frame; with less, the call still
// succeeds and the block length is 0, meaning not known yet.
Status readLongRangeFrameStart(const BlockFileInfo& file, std::span<const std::uint8_t> firstBytes, FrameInfo& frame) {
    const auto kind = static_cast<FrameKind>(firstBytes[0]);
    const std::uint64_t frameLength = frameHeadSize + loadLE(firstBytes.data() + 1, 4) + checksumSize;
    if (kind != FrameKind::coded && kind != FrameKind::stored) return Status::damaged;
    std::uint64_t blockLength = 0;
    if (firstBytes.size() >= frameLength) {
        LongRangeFrame parsed;
        // firstBytes may run on into the next frame, so the parser gets exactly this frame's
        // bytes.
        if (!parseLongRangeFrame(headerOf(file), firstBytes.first(frameLength), parsed)) return Status::damaged;
        blockLength = parsed.blockLength;
    }
    frame = FrameInfo{false, kind == FrameKind::stored, frameLength, blockLength};
    return Status::ok;
}

}  // namespace

// Tells what the next frame is and how many bytes to gather for it. For the end marker the length
// given is the total source length of the file; for a block it is that block's own.
Status readFrameStart(const BlockFileInfo& file, std::span<const std::uint8_t> firstBytes, FrameInfo& frame) {
    static_assert(frameProbeLength == frameHeadSize + containerHeaderSize);
    if (!fileIsValid(file) || firstBytes.empty()) return Status::damaged;
    const auto kind = static_cast<FrameKind>(firstBytes[0]);
    // The end marker has a layout of its own, with an 8-byte length where other frames have a
    // 4-byte one, so it must be told apart before the payload length is read.
    if (kind == FrameKind::end) {
        if (firstBytes.size() < endMarkerSize) return Status::damaged;
        frame = FrameInfo{true, false, endMarkerSize, loadLE(firstBytes.data() + 1, 8)};
        return Status::ok;
    }
    if (firstBytes.size() < frameHeadSize) return Status::damaged;
    const auto payloadLength = static_cast<std::uint32_t>(loadLE(firstBytes.data() + 1, 4));
    if (hasWindow(file.version)) return readLongRangeFrameStart(file, firstBytes, frame);
    ProbedHeadSource source(firstBytes.subspan(frameHeadSize));
    IndependentHead head;
    if (Status status = readIndependentHead(headerOf(file), kind, payloadLength, source, head); status != Status::ok)
        return status;
    // The sum is made in 64 bits, since a payload length near the top of its 32-bit field would
    // wrap once the head and checksum were added. A payload of 100 bytes gives frameHeadSize + 100
    // + checksumSize.
    frame = FrameInfo{false, kind == FrameKind::stored, frameHeadSize + std::uint64_t{payloadLength} + checksumSize,
                      head.blockLength};
    return Status::ok;
}

// `frame` must be exactly one frame, from its kind byte to the end of its checksum; trailing bytes
// are refused as damage.
Status decompressBlock(const BlockFileInfo& file, std::uint64_t blockNumber, std::span<const std::uint8_t> frame,
                       std::vector<std::uint8_t>& block) {
    return emptyUnlessOk(block, [&] {
        if (!isIndependent(file)) return Status::invalidSettings;
        FrameInfo info;
        if (Status status = readFrameStart(file, frame, info); status != Status::ok) return status;
        // This exact match is also what keeps the subtraction below from going under zero, since
        // frameLength includes both the head and the checksum.
        if (info.isEnd || frame.size() != info.frameLength) return Status::damaged;
        const std::span<const std::uint8_t> payload =
            frame.subspan(frameHeadSize, frame.size() - frameHeadSize - checksumSize);
        const std::uint64_t checksum = loadLE(frame.data() + frame.size() - checksumSize, checksumSize);
        Status status = Status::ok;
        // A stored payload is the block itself, so its checksum is compared here. For a coded one,
        // restoreCodedBlock gets the expected checksum along with the payload.
        if (info.stored) {
            block.assign(payload.begin(), payload.end());
            if (blockChecksum(block, {}, blockNumber) != checksum) status = Status::damaged;
        } else {
            std::atomic<std::uint64_t> done{0};
            block.reserve(info.sourceLength);
            VectorSink sink(block);
            status = restoreCodedBlock(payload, blockNumber, checksum, sink, done);
        }
        // The frame's head states the block's length, and a block that comes out with another
        // length is damaged even if the decoding itself reported success.
        return status == Status::ok && block.size() != info.sourceLength ? Status::damaged : status;
    });
}

// ---- Long-range blocks ----

namespace {

// The opening of a version 3 prepared list, before its filter byte: an overlong zero count, which
// no version 2 list has, so that fillLiterals tells the two apart without the file.
constexpr std::uint8_t binaryListMark[2] = {0x80, 0x00};
// The mark plus the filter byte, which is 0 or 1.
constexpr std::size_t binaryListOpening = sizeof binaryListMark + 1;

// A prepared list taken apart: whether the block is filtered, and the list as its frame holds it.
struct PreparedList {
    bool binary = false;
    bool filtered = false;
    std::span<const std::uint8_t> list;
};

// A list without the mark is taken whole as version 2, even when it is empty or one byte long.
// Bytes 80 00 01 followed by a list give binary and filtered, with `list` starting at the fourth
// byte; 80 00 alone, or 80 00 02, is refused.
bool splitPreparedList(std::span<const std::uint8_t> bytes, PreparedList& split) {
    split = PreparedList();
    split.list = bytes;
    if (bytes.size() < sizeof binaryListMark || bytes[0] != binaryListMark[0] || bytes[1] != binaryListMark[1])
        return true;
    if (bytes.size() < binaryListOpening || bytes[2] > 1) return false;
    split.binary = true;
    split.filtered = bytes[2] == 1;
    split.list = bytes.subspan(binaryListOpening);
    return true;
}

}  // namespace

// What the encoder carries from block to block. One of the two stages is made, by the file's
// version, and prepareBlock chooses its path by which one is there. hardware_concurrency may
// return 0 when the count is unknown, hence the floor of 1.
struct LongRangeEncoder::State {
    explicit State(const BlockFileInfo& file) : header(file) {
        if (file.version == binaryDataVersion)
            binaryStage = std::make_unique<BinaryDataStage>(file.window, file.blockSize,
                                                            std::max(std::thread::hardware_concurrency(), 1u));
        else
            stage = std::make_unique<LongRangeStage>(file.window, file.blockSize);
    }
    std::unique_ptr<LongRangeStage> stage;         // version 2
    std::unique_ptr<BinaryDataStage> binaryStage;  // version 3
    const HeaderBytes header;
    // Blocks prepared but not yet finished, by number. finishFrame needs the source bytes for the
    // checksum, so each block stays in memory until its frame is finished; finishing may happen in
    // any order.
    std::map<std::uint64_t, SharedBlock> unfinished;
    std::uint64_t nextNumber = 0;
    bool lastSeen = false;  // a short block ends the file
};

LongRangeEncoder::LongRangeEncoder(const BlockFileInfo& file) : file_(file) {}
// Defined here, where State is a complete type and its destructor can be called.
LongRangeEncoder::~LongRangeEncoder() = default;

// Blocks must come in file order, since each is matched against those before it and takes the next
// number. The result goes to encodeLongRangeFrame, and the frame made from it to finishFrame under
// the same number.
Status LongRangeEncoder::prepareBlock(std::span<const std::uint8_t> block, PreparedBlock& prepared) {
    if (!isLongRange(file_) || block.empty() || block.size() > file_.blockSize || (state_ && state_->lastSeen))
        return Status::invalidSettings;
    try {
        // The table is had on first use, so that a refusal is a status and not an exception.
        if (!state_) state_ = std::make_unique<State>(file_);
        // A copy, shared with the stage and `unfinished`, so the caller may reuse its buffer as
        // soon as the call returns.
        auto whole = std::make_shared<const std::vector<std::uint8_t>>(block.begin(), block.end());
        prepared.number = state_->nextNumber;
        prepared.length = static_cast<std::uint32_t>(block.size());
        if (state_->binaryStage) {
            std::vector<std::uint8_t> list;
            const bool filtered = state_->binaryStage->prepare(whole, list, prepared.literals);
            // The frame itself has no such opening; it is put before the list so that
            // encodeLongRangeFrame and fillLiterals learn from the prepared block alone whether it
            // was filtered.
            prepared.matchList.assign(binaryListMark, binaryListMark + sizeof binaryListMark);
            prepared.matchList.push_back(filtered ? 1 : 0);
            prepared.matchList.insert(prepared.matchList.end(), list.begin(), list.end());
        } else {
            state_->stage->prepare(whole, prepared.matchList, prepared.literals);
        }
        state_->unfinished.emplace(prepared.number, std::move(whole));
        ++state_->nextNumber;
        // A source of 2.5 block sizes gives two full blocks and a half one, after which further
        // blocks are refused. A source that is an exact multiple ends with a full block, and
        // lastSeen stays false.
        state_->lastSeen = block.size() < file_.blockSize;
        return Status::ok;
    } catch (const std::bad_alloc&) {
        return Status::notEnoughMemory;
    }
}

// Completes a frame from encodeLongRangeFrame with the checksum, which covers the source block,
// its number and the file header and so needs the encoder's state.
Status LongRangeEncoder::finishFrame(std::uint64_t blockNumber, std::vector<std::uint8_t>& frame) {
    if (!state_) return Status::invalidSettings;
    const auto found = state_->unfinished.find(blockNumber);
    if (found == state_->unfinished.end()) return Status::invalidSettings;
    // The length field must count exactly the bytes after the head, with no checksum there yet:
    // for a payload of 100 bytes the frame must be frameHeadSize + 100 long. A refused frame
    // leaves its block in `unfinished`, so the call can be made again with the right one.
    if (frame.size() < frameHeadSize + matchListLengthSize ||
        (frame[0] != static_cast<std::uint8_t>(FrameKind::coded) && frame[0] != static_cast<std::uint8_t>(FrameKind::stored)) ||
        loadLE(frame.data() + 1, 4) != frame.size() - frameHeadSize)
        return Status::damaged;
    try {
        appendLongRangeChecksum(*found->second, blockNumber, state_->header.span(), frame);
    } catch (const std::bad_alloc&) {
        return Status::notEnoughMemory;
    }
    // Releases the block, so a second call with this number is refused.
    state_->unfinished.erase(found);
    return Status::ok;
}

namespace {

// A prepared block as prepareBlock makes one for the file's version: its list parses, and its
// matches and literals make up its length.
bool preparedIsWhole(const BlockFileInfo& file, const PreparedBlock& prepared, PreparedList& split) {
    std::vector<LongMatch> matches;
    if (prepared.length == 0 || prepared.length > file.blockSize || !splitPreparedList(prepared.matchList, split) ||
        split.binary != (file.version == binaryDataVersion) ||
        !parseListOf(static_cast<std::uint16_t>(file.version), split.list, matches))
        return false;
    // Summed in 64 bits so that large match lengths cannot wrap round to the right total. With 70
    // literals and one match of 30, the length must be 100.
    std::uint64_t covered = prepared.literals.size();
    for (const LongMatch& match : matches) covered += match.length;
    return covered == prepared.length;
}

}  // namespace

// Uses nothing of a LongRangeEncoder: the prepared block carries all the coding needs. The
// prepared block comes from the caller and may have been altered, so it is checked against the
// file first.
Status encodeLongRangeFrame(const BlockFileInfo& file, const PreparedBlock& prepared, std::vector<std::uint8_t>& frame,
                            Statistics* statistics) {
    if (statistics != nullptr) *statistics = Statistics();
    return emptyUnlessOk(frame, [&] {
        PreparedList split;
        if (!isLongRange(file) || !preparedIsWhole(file, prepared, split)) return Status::invalidSettings;
        std::atomic<std::uint64_t> done{0};
        Statistics counted;
        // preparedIsWhole has already matched split.binary to the file's version, so the mark can
        // choose the coder.
        Status status = split.binary ? encodeBinaryFrame(split.list, prepared.literals, prepared.length, split.filtered,
                                                         file.settings, frame, counted, done, neverStopped)
                                     : encodeLongRangeFrame(split.list, prepared.literals, prepared.length,
                                                            file.settings, frame, counted, done, neverStopped);
        if (statistics != nullptr) *statistics = counted;
        return status;
    });
}

// Rebuilds the literals and length of a prepared block from its match list and the source block,
// so the list can be kept or sent without them. On failure the literals are left empty.
Status fillLiterals(std::span<const std::uint8_t> block, PreparedBlock& prepared) {
    return emptyUnlessOk(prepared.literals, [&] {
        std::vector<LongMatch> matches;
        PreparedList split;
        if (block.empty() || block.size() > UINT32_MAX || !splitPreparedList(prepared.matchList, split) ||
            !parseListOf(split.binary ? binaryDataVersion : longRangeVersion, split.list, matches))
            return Status::invalidSettings;
        // A filtered block's literals are its filtered bytes, as the match pass saw them.
        std::vector<std::uint8_t> filtered;
        if (split.filtered) {
            // Filtered in a copy, as the caller's bytes are read-only; `block` then points into
            // the copy, which has to outlive the loop below.
            filtered.assign(block.begin(), block.end());
            encodeX86_64(filtered);
            block = filtered;
        }
        std::size_t at = 0;
        for (const LongMatch& match : matches) {
            // Compared by subtraction, in this order, so that neither test can wrap. With a block
            // of 100 and a match of 10 literals and length 30, bytes 0 to 9 are copied and `at`
            // becomes 40; with no further match, the last 60 bytes are literals too.
            if (match.literals > block.size() - at || match.length > block.size() - at - match.literals)
                return Status::invalidSettings;
            prepared.literals.insert(prepared.literals.end(), block.begin() + at, block.begin() + at + match.literals);
            at += std::size_t{match.literals} + match.length;
        }
        prepared.literals.insert(prepared.literals.end(), block.begin() + at, block.end());
        prepared.length = static_cast<std::uint32_t>(block.size());
        return Status::ok;
    });
}

// The part of decoding that needs no earlier block, so frames may be taken in any order here. The
// checksum is left to restoreBlock, which has the rebuilt block to hold against it.
Status decodeLongRangeLiterals(const BlockFileInfo& file, std::span<const std::uint8_t> frame,
                               std::vector<std::uint8_t>& literals) {
    return emptyUnlessOk(literals, [&] {
        if (!isLongRange(file)) return Status::invalidSettings;
        LongRangeFrame parsed;
        if (!parseLongRangeFrame(headerOf(file), frame, parsed)) return Status::damaged;
        std::atomic<std::uint64_t> done{0};
        // The literal count is worked out from the block length and the matches, both taken from
        // the parsed frame.
        return decodeBinaryLiterals(parsed.kind, parsed.body, parsed.transform, parsed.coding,
                                    literalCountOf(parsed.blockLength, parsed.matches), literals, done, neverStopped);
    });
}

namespace {

// A failure of the window's temporary file, with errno set to the system's reason; another
// failure as it is.
Status spillFailure(const WindowHistory& history, Status status) {
    if (history.spillError() == 0) return status;
    errno = history.spillError();
    return Status::temporaryFileError;
}

}  // namespace

struct LongRangeDecoder::State {
    // A memory limit of 0 selects defaultMemoryLimit for the history.
    State(const BlockFileInfo& file, std::uint64_t memoryLimit)
        : history(file.window, file.blockSize, windowInMemory(memoryLimit, file.window),
                  memoryLimit == 0 ? defaultMemoryLimit() : memoryLimit),
          header(file) {}
    WindowHistory history;
    const HeaderBytes header;
    // The number the next block is checked under. It is counted here and not given by the caller,
    // so frames must be restored in file order from the first.
    std::uint64_t nextNumber = 0;
    bool ended = false;  // after a short block or a failure
};

LongRangeDecoder::LongRangeDecoder(const BlockFileInfo& file, std::uint64_t memoryLimit)
    : file_(file), memoryLimit_(memoryLimit) {}
LongRangeDecoder::~LongRangeDecoder() = default;

// 0 until the first restoreBlock has made the state.
std::uint64_t LongRangeDecoder::bytesRestored() const { return state_ ? state_->history.end() : 0; }

// `literals` are those decodeLongRangeLiterals gave for the same frame. The matches are resolved
// against the history of earlier blocks, and the rebuilt block then joins that history for the
// next one.
Status LongRangeDecoder::restoreBlock(std::span<const std::uint8_t> frame, std::span<const std::uint8_t> literals,
                                      std::vector<std::uint8_t>& block) {
    return emptyUnlessOk(block, [&] {
        if (!isLongRange(file_)) return Status::invalidSettings;
        if (!state_) state_ = std::make_unique<State>(file_, memoryLimit_);
        State& state = *state_;
        if (state.ended) return Status::damaged;
        // Whatever happens below, a later block can no longer be trusted to follow this one.
        state.ended = true;
        LongRangeFrame parsed;
        if (!parseLongRangeFrame(headerOf(file_), frame, parsed)) return Status::damaged;
        // A filtered block's window bytes are the filtered ones; the caller gets it restored.
        auto rebuilt = std::make_shared<std::vector<std::uint8_t>>();
        const Status status =
            parsed.filtered ? rebuildBinaryBlock(state.history, parsed.matches, literals, parsed.blockLength, true,
                                                 parsed.payload, state.nextNumber, state.header.span(), parsed.checksum,
                                                 *rebuilt, block)
                            : rebuildLongRangeBlock(state.history, parsed.matches, literals, parsed.blockLength,
                                                    parsed.payload, state.nextNumber, state.header.span(),
                                                    parsed.checksum, *rebuilt);
        if (status != Status::ok) return spillFailure(state.history, status);
        // Has to come before the append below, which gives `rebuilt` away. For a filtered block,
        // rebuildBinaryBlock has filled `block` already.
        if (!parsed.filtered) block = *rebuilt;
        // Failing to keep the block in the window fails the call, though its bytes were rebuilt:
        // emptyUnlessOk empties `block`, and the decoder stays ended.
        switch (state.history.append(std::move(rebuilt))) {
            case WindowHistory::Appended::ok: break;
            case WindowHistory::Appended::overLimit: return Status::overMemoryLimit;
            case WindowHistory::Appended::spillFailed: return spillFailure(state.history, Status::temporaryFileError);
        }
        ++state.nextNumber;
        // Reached only on success, so this is where a full block lifts the mark set above; a short
        // block leaves it, as nothing may follow the last one.
        state.ended = parsed.blockLength < file_.blockSize;
        return Status::ok;
    });
}

}  // namespace vask
