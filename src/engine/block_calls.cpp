// The public block-level calls: the multi-block format's header, frames and end marker one at a
// time, over the same framing and frame coding the worker threads use.
#include <algorithm>
#include <atomic>
#include <new>

#include "engine/block_format.h"
#include "engine/block_frame.h"
#include "engine/container.h"
#include "engine/memory_streams.h"

namespace vask {

namespace {

// Both block size limits are inclusive. The encoding and decoding calls all run this check before
// they use `file`, decompressBlock through readFrameStart, because callers may fill in a
// BlockFileInfo by hand.
bool fileIsValid(const BlockFileInfo& file) {
    return file.version == independentBlocksVersion && settingsAreValid(file.settings) && file.blockSize >= minBlockSize &&
           file.blockSize <= maxBlockSize;
}

BlockFileHeader headerOf(const BlockFileInfo& file) { return BlockFileHeader{file.blockSize, file.settings}; }

}  // namespace

Status writeBlockFileStart(const BlockFileInfo& file, std::uint8_t out[blockFileHeaderLength]) {
    static_assert(blockFileHeaderLength == blockFileHeaderSize);
    if (!fileIsValid(file)) return Status::invalidSettings;
    writeBlockFileHeader(headerOf(file), out);
    return Status::ok;
}

// The size test comes first in the condition so that the header is only parsed once enough bytes
// are there. On failure `file` keeps its old contents.
Status readBlockFileStart(std::span<const std::uint8_t> firstBytes, BlockFileInfo& file) {
    BlockFileHeader header;
    // The long-range version's blocks need the copy pass over the window: not block by block yet.
    if (firstBytes.size() < blockFileHeaderSize || !readBlockFileHeader(firstBytes.data(), header) ||
        header.version != independentBlocksVersion)
        return Status::notCompressed;
    file = BlockFileInfo{independentBlocksVersion, header.settings, header.blockSize};
    return Status::ok;
}

void writeBlockFileEnd(std::uint64_t totalSourceLength, std::uint8_t out[blockFileEndLength]) {
    static_assert(blockFileEndLength == endMarkerSize);
    writeEndMarker(totalSourceLength, out);
}

// decompressBlock needs the same `blockNumber` again, since the number enters the checksum: a
// frame coded as block 3 is not accepted as block 4. An empty block is refused because a length of
// 0 means damage when frames are read. `frame` is empty after any failure.
Status compressBlock(const BlockFileInfo& file, std::uint64_t blockNumber, std::span<const std::uint8_t> block,
                     std::vector<std::uint8_t>& frame, Statistics* statistics) {
    frame.clear();
    if (statistics != nullptr) *statistics = Statistics();
    if (!fileIsValid(file) || block.empty() || block.size() > file.blockSize) return Status::invalidSettings;
    try {
        std::atomic<std::uint64_t> done{0};
        Statistics counted;
        // The byte counter is local and dropped afterwards, and the callback always answers false,
        // so a call from here is never stopped early.
        Status status = encodeBlockFrame(block, file.settings, blockNumber, frame, counted, done, [] { return false; });
        // The figures are handed over even when coding fails; after a bad_alloc the caller keeps
        // the reset ones from the top.
        if (statistics != nullptr) *statistics = counted;
        if (status != Status::ok) frame.clear();
        return status;
    } catch (const std::bad_alloc&) {
        frame.clear();
        return Status::notEnoughMemory;
    }
}

// Works from the start of a frame alone, so a caller can learn `frameLength` before fetching the
// rest; `frameProbeLength` bytes are enough for a coded frame. `frame` is set only on success.
Status readFrameStart(const BlockFileInfo& file, std::span<const std::uint8_t> firstBytes, FrameInfo& frame) {
    static_assert(frameProbeLength == frameHeadSize + containerHeaderSize);
    if (!fileIsValid(file) || firstBytes.empty()) return Status::damaged;
    const auto kind = static_cast<FrameKind>(firstBytes[0]);
    // For the end marker, `sourceLength` carries the total of the whole file, read from the eight
    // bytes after the kind byte.
    if (kind == FrameKind::end) {
        if (firstBytes.size() < endMarkerSize) return Status::damaged;
        frame = FrameInfo{true, false, endMarkerSize, loadLE(firstBytes.data() + 1, 8)};
        return Status::ok;
    }
    if (firstBytes.size() < frameHeadSize) return Status::damaged;
    const auto payloadLength = static_cast<std::uint32_t>(loadLE(firstBytes.data() + 1, 4));
    // Taking the minimum avoids asking for bytes the payload does not have: with a `payloadLength`
    // of 5, only five bytes must follow the frame head.
    const std::size_t probed = std::min<std::size_t>(payloadLength, containerHeaderSize);
    if (kind == FrameKind::coded && firstBytes.size() < frameHeadSize + probed) return Status::damaged;
    const std::uint64_t blockLength =
        declaredBlockLength(headerOf(file), kind, payloadLength, firstBytes.data() + frameHeadSize);
    if (blockLength == 0) return Status::damaged;
    // Widened to 64 bits so that a payload length near 2^32 cannot wrap when the head and checksum
    // sizes are added.
    frame = FrameInfo{false, kind == FrameKind::stored, frameHeadSize + std::uint64_t{payloadLength} + checksumSize,
                      blockLength};
    return Status::ok;
}

Status decompressBlock(const BlockFileInfo& file, std::uint64_t blockNumber, std::span<const std::uint8_t> frame,
                       std::vector<std::uint8_t>& block) {
    block.clear();
    FrameInfo info;
    if (Status status = readFrameStart(file, frame, info); status != Status::ok) return status;
    // The exact length match also guarantees that the frame holds at least a head and a checksum,
    // so the subtractions below cannot underflow.
    if (info.isEnd || frame.size() != info.frameLength) return Status::damaged;
    const std::span<const std::uint8_t> payload = frame.subspan(frameHeadSize, frame.size() - frameHeadSize - checksumSize);
    const std::uint64_t checksum = loadLE(frame.data() + frame.size() - checksumSize, checksumSize);
    try {
        Status status = Status::ok;
        if (info.stored) {
            block.assign(payload.begin(), payload.end());
            if (blockChecksum(block, {}, blockNumber) != checksum) status = Status::damaged;
        } else {
            std::atomic<std::uint64_t> done{0};
            block.reserve(info.sourceLength);
            VectorSink sink(block);
            status = restoreCodedBlock(payload, blockNumber, checksum, sink, done);
        }
        // Catches a payload that restores to a different number of bytes than its frame start
        // declared.
        if (status == Status::ok && block.size() != info.sourceLength) status = Status::damaged;
        if (status != Status::ok) block.clear();
        return status;
    } catch (const std::bad_alloc&) {
        block.clear();
        return Status::notEnoughMemory;
    }
}

}  // namespace vask
