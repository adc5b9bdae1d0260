// The engine's own C++ calls behind the C interface (src/api): the whole-file runs, the
// block-level calls and the listing. Only src/blocks and src/api include this header; callers
// reach these calls through vask/vask.h, or through vask/vask.hpp, whose header-only layer has
// the same names in an inline namespace of its own, so the two never meet in one program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "stream/stream_calls.h"
#include "vask/vask_types.hpp"

namespace vask {

// Restores a compressed file from `input` onto `output`: every file of a concatenation, in
// either format (a multi-block one on one worker), each checked against its checksum when it
// has one, with no memory limit (decompressAny takes one). Zero bytes after the last file are padding; other bytes after it are damage, or,
// after a file without checksum, ignored. On failure `output` may already have received part
// of the data.
Status decompressStream(ByteSource& input, ByteSink& output, Observer* observer = nullptr);

// Whole-buffer form of decompressStream; on failure `output` is left empty. (The single-stream
// compress calls are stream/stream_calls.h's.)
Status decompressBuffer(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output);

// Three quarters of the physical memory, or of the address space the process may use
// (ulimit -v) when that is lower: the limit a memoryLimit of 0 stands for.
std::uint64_t defaultMemoryLimit();

// For compression: each worker holds its arena and up to two blocks in and two frames out.
ThreadPlan planThreads(int memoryMB, std::uint32_t blockSize, unsigned requestedThreads,
                       std::uint64_t memoryLimit = 0);

Format identifyFormat(std::span<const std::uint8_t> firstBytes);

// Compresses `input`, read to its end (no length needed up front), into a multi-block file on
// `output`. `statistics` receives the counters summed over all blocks, stored ones included
// (saturating at UINT32_MAX). The source is read and the sink written on the calling thread;
// workers code the blocks. The sink receives whole frames, up to a block at a time.
Status compressBlocks(ByteSource& input, const ModelSettings& settings, const ParallelSettings& parallel,
                      ByteSink& output, Statistics* statistics = nullptr, Observer* observer = nullptr);

// Restores a multi-block file; `parallel.blockSize` is not used (the file's counts). A checksum
// mismatch, a bad frame, a damaged block or a file that ends before its end marker give
// Status::damaged. Files that follow it are restored as decompressAny does. The block next in
// file order goes to `output` as it is decoded, so only blocks finished ahead of it wait in
// memory; on failure `output` may already have received the blocks before the failing one and
// part of it. After a failure the workers stop at their next progress step and the call returns.
Status decompressBlocks(ByteSource& input, ByteSink& output, const ParallelSettings& parallel = {},
                        Observer* observer = nullptr);

// Restores a file of either format, told apart by its first bytes, as decompressStream does,
// with the workers of `parallel` for the multi-block files and `parallel.memoryLimit` for
// every file: a single-stream file whose arena is over it is refused before it is allocated.
Status decompressAny(ByteSource& input, ByteSink& output, const ParallelSettings& parallel = {},
                     Observer* observer = nullptr);

// Restores the first compressed file of `input` alone, of either format, for callers that take
// what follows it themselves (an incremental decompressor's unused data). `packedLength` gets
// the file's length in bytes, its checksum trailer included; the source may have been read past
// it, and the bytes read after packedLength belong to what follows, which is not examined.
// `parallel` is as for decompressAny, its memory limit included.
Status decompressFirst(ByteSource& input, ByteSink& output, const ParallelSettings& parallel,
                       std::uint64_t& packedLength);

// Writes blockFileHeaderLengthOf(file.version) bytes. Status::invalidSettings for settings, a
// block size, a window or a version outside their ranges.
Status writeBlockFileStart(const BlockFileInfo& file, std::uint8_t* out);
// Status::notCompressed unless `firstBytes` opens with a whole header a compressor writes (pass
// maxBlockFileHeaderLength bytes, or all the file when it is shorter). Version 1 reads window 0.
Status readBlockFileStart(std::span<const std::uint8_t> firstBytes, BlockFileInfo& file);
// The end marker, after the last frame: it holds the total of source bytes of all blocks.
void writeBlockFileEnd(std::uint64_t totalSourceLength, std::uint8_t out[blockFileEndLength]);

// Version 1: codes block number `blockNumber` (0 for the first) into its complete frame: its
// kind and length, the block coded (or stored when coding would not shrink it), the checksum.
// The block must be 1..file.blockSize bytes. On failure `frame` is left empty.
Status compressBlock(const BlockFileInfo& file, std::uint64_t blockNumber, std::span<const std::uint8_t> block,
                     std::vector<std::uint8_t>& frame, Statistics* statistics = nullptr);

// Reads a frame's start from `firstBytes` (frameProbeLength bytes, or fewer where the file
// ends). Status::damaged for anything a compressor does not write: an unknown kind, a coded
// block that is not a valid single-stream file with the file's settings, a block longer than
// the block size or empty, or too few bytes. Version 2: the block's length follows from the
// match list at the payload's start, so it is told (and the list checked) only when
// `firstBytes` holds the whole frame; from fewer bytes sourceLength is 0.
Status readFrameStart(const BlockFileInfo& file, std::span<const std::uint8_t> firstBytes, FrameInfo& frame);

// Version 1: restores block `blockNumber` from its whole frame (frameLength bytes from
// readFrameStart) and checks it against the frame's checksum: Status::damaged on a mismatch, a
// block moved from another place, or any flaw in the frame. On failure `block` is left empty.
Status decompressBlock(const BlockFileInfo& file, std::uint64_t blockNumber, std::span<const std::uint8_t> frame,
                       std::vector<std::uint8_t>& block);

// The caller's side of writing a version 2 or 3 file: the match pass over the window of the blocks
// before, and the frames' checksums. It holds the window (up to file.window bytes of blocks), the
// match pass's table (up to 32 MiB; version 3 also the rep pass's, 40 MiB, and the passes' work
// on a block, about four times its length) and each block prepared and not yet finished. A
// version 3 block's match pass runs on every core while prepareBlock works, its bytes the same
// on any number.
class LongRangeEncoder {
public:
    explicit LongRangeEncoder(const BlockFileInfo& file);
    ~LongRangeEncoder();
    LongRangeEncoder(const LongRangeEncoder&) = delete;
    LongRangeEncoder& operator=(const LongRangeEncoder&) = delete;

    // Runs the match pass on the next block (1..blockSize bytes, every one but the last exactly
    // blockSize) and keeps the block until its frame is finished. Status::invalidSettings for a
    // file that is not a valid version 2 or 3 one or a block out of turn.
    Status prepareBlock(std::span<const std::uint8_t> block, PreparedBlock& prepared);
    // Completes block `blockNumber`'s frame, as encodeLongRangeFrame made it, with the checksum
    // over the block, the payload and the file header; the block is then let go.
    // Status::invalidSettings for a block not prepared or already finished, Status::damaged for
    // a frame that is not encodeLongRangeFrame's.
    Status finishFrame(std::uint64_t blockNumber, std::vector<std::uint8_t>& frame);

private:
    struct State;
    BlockFileInfo file_;
    std::unique_ptr<State> state_;
};

// The model's work on a prepared version 2 or 3 block, wherever it runs: `frame` receives its frame
// but the checksum (the match list, the literals coded, or stored when coding would not shrink
// them). On failure `frame` is left empty.
Status encodeLongRangeFrame(const BlockFileInfo& file, const PreparedBlock& prepared, std::vector<std::uint8_t>& frame,
                            Statistics* statistics = nullptr);

// For a worker that reads the block itself and is sent its match list alone: fills `prepared`'s
// literals and length from the block and `prepared.matchList` (as prepareBlock gave it for this
// block), as prepareBlock filled them. Status::invalidSettings when the list does not fit the
// block.
Status fillLiterals(std::span<const std::uint8_t> block, PreparedBlock& prepared);

// Restoring a version 2 or 3 file, wherever it runs: the literals of a whole frame (frameLength
// bytes), decoded, or as stored. Status::damaged for a flaw the frame shows alone; the rest is
// the LongRangeDecoder's check. On failure `literals` is left empty.
Status decodeLongRangeLiterals(const BlockFileInfo& file, std::span<const std::uint8_t> frame,
                               std::vector<std::uint8_t>& literals);

// The caller's side of restoring a version 2 or 3 file: the copy pass over the window of restored
// blocks and every block's check. The window is held in memory up to a quarter of
// `memoryLimit` (as in ParallelSettings; 0 = defaultMemoryLimit()), the older part of it in an
// unlinked temporary file.
class LongRangeDecoder {
public:
    explicit LongRangeDecoder(const BlockFileInfo& file, std::uint64_t memoryLimit = 0);
    ~LongRangeDecoder();
    LongRangeDecoder(const LongRangeDecoder&) = delete;
    LongRangeDecoder& operator=(const LongRangeDecoder&) = delete;

    // Rebuilds the next block in file order from its whole frame and the literals
    // decodeLongRangeLiterals gave for it, checks it against the frame's checksum and keeps
    // what later blocks may copy. Status::damaged for a frame that fails, a block after a short
    // one, or any block after a failure; Status::overMemoryLimit when the window held, in memory
    // and in the temporary file together, would pass the memory limit;
    // Status::temporaryFileError when the temporary file fails. On failure `block` is left empty.
    Status restoreBlock(std::span<const std::uint8_t> frame, std::span<const std::uint8_t> literals,
                        std::vector<std::uint8_t>& block);
    // The bytes restored so far: the end marker must hold their total.
    std::uint64_t bytesRestored() const;

private:
    struct State;
    BlockFileInfo file_;
    std::uint64_t memoryLimit_;
    std::unique_ptr<State> state_;
};

// Lists a compressed file from its headers alone: a multi-block file frame by frame, seeking
// over the payloads, without decoding. A file that breaks the framing or ends early gives
// Status::damaged (a single-stream body is not decoded, so its damage goes unseen, and the
// file is taken to end where the input does: listConcatenation finds its end).
Status listCompressed(RandomAccessSource& file, FileListing& listing);

// Lists every compressed file of the input, one after the other, and what follows the last one,
// judged as restoring judges them. A multi-block file is read from its frame heads, seeking over
// the payloads; a single-stream file's end is known only to its decoder, so its body is decoded
// (into nothing, in the time restoring takes) and its trailer checked. An arena over
// `memoryLimit` (0: defaultMemoryLimit()) gives Status::overMemoryLimit. On failure (a file cut
// short or damaged gives Status::damaged) `listing` holds what could be read.
Status listConcatenation(RandomAccessSource& input, ConcatenationListing& listing, std::uint64_t memoryLimit = 0);

}  // namespace vask
