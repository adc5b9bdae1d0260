// The multi-block format's fixed-layout pieces and the format probe.
#include "blocks/block_format.h"

#include <cstring>

#include "blocks/library_calls.h"
#include "stream/container.h"

namespace vask {

// Turns the multi-block header, frame heads and end marker into bytes, checks headers on the way
// back, hashes a block, and tells the two compressed formats apart by their first bytes. A reader
// takes the header in two steps: readBlockFileHeader judges the fixed 18 bytes, and
// readWindowField applies to the next 8 only when hasWindow accepts the version found. If the
// first step refuses, refusedHeaderStatus picks the error to report. Nothing here keeps state, and
// callers must supply buffers of the sizes in the signatures.
std::size_t writeBlockFileHeader(const BlockFileHeader& header,
                                 std::uint8_t out[blockFileHeaderSize + windowFieldSize]) {
    std::memcpy(out, blockFileMagic, sizeof blockFileMagic);
    storeLE(out + 4, 0, 2);
    storeLE(out + 6, header.version, 2);
    storeLE(out + 8, header.blockSize, 4);
    storeLE(out + 12, static_cast<std::uint64_t>(header.settings.order), 2);
    storeLE(out + 14, static_cast<std::uint64_t>(header.settings.memoryMB), 2);
    out[16] = header.settings.e8Enabled ? 1 : 0;
    out[17] = header.settings.cutoffMode ? 1 : 0;
    if (!hasWindow(header.version)) return blockFileHeaderSize;
    storeLE(out + blockFileHeaderSize, header.window, windowFieldSize);
    return blockFileHeaderSize + windowFieldSize;
}

bool readBlockFileHeader(const std::uint8_t in[blockFileHeaderSize], BlockFileHeader& header) {
    // Set before any check, so a refused header still leaves its version in the struct.
    header.version = static_cast<std::uint16_t>(loadLE(in + 6, 2));
    if (std::memcmp(in, blockFileMagic, sizeof blockFileMagic) != 0 || loadLE(in + 4, 2) != 0 ||
        (header.version != independentBlocksVersion && !hasWindow(header.version)))
        return false;
    header.blockSize = static_cast<std::uint32_t>(loadLE(in + 8, 4));
    header.settings.order = static_cast<int>(loadLE(in + 12, 2));
    header.settings.memoryMB = static_cast<int>(loadLE(in + 14, 2));
    header.settings.e8Enabled = in[16] != 0;
    header.settings.cutoffMode = in[17] != 0;
    // The raw flag bytes are tested because the booleans above would turn a 2 into a plain true.
    return header.blockSize >= minBlockSize && header.blockSize <= maxBlockSize &&
           settingsAreValid(header.settings) && in[16] <= 1 && in[17] <= 1;
}

Status refusedHeaderStatus(const std::uint8_t in[blockFileHeaderSize]) {
    const bool ours = std::memcmp(in, blockFileMagic, sizeof blockFileMagic) == 0 && loadLE(in + 4, 2) == 0;
    // With 3 as the newest, version 4 gives newerVersion, while a version 2 header refused for its
    // block size gives notCompressed.
    return ours && loadLE(in + 6, 2) > newestBlockFileVersion ? Status::newerVersion : Status::notCompressed;
}

bool readWindowField(const std::uint8_t in[windowFieldSize], BlockFileHeader& header) {
    header.window = loadLE(in, windowFieldSize);
    return header.window <= maxWindow;
}

void writeFrameHead(FrameKind kind, std::uint32_t length, std::uint8_t out[frameHeadSize]) {
    out[0] = static_cast<std::uint8_t>(kind);
    storeLE(out + 1, length, 4);
}

void writeEndMarker(std::uint64_t totalSourceBytes, std::uint8_t out[endMarkerSize]) {
    // Eight bytes follow this kind, not four, so a reader must look at the kind before it reads a
    // length.
    out[0] = static_cast<std::uint8_t>(FrameKind::end);
    storeLE(out + 1, totalSourceBytes, 8);
}

std::uint64_t blockChecksum(std::span<const std::uint8_t> source, std::span<const std::uint8_t> payload,
                            std::uint64_t blockNumber, std::span<const std::uint8_t> fileHeader) {
    BlockChecksum sum(blockNumber);
    sum.add(source);
    sum.add(payload);
    sum.add(fileHeader);
    return sum.value();
}

Format identifyFormat(std::span<const std::uint8_t> firstBytes) {
    // The version is not judged here, so a file of a newer version still counts as multiBlock.
    if (firstBytes.size() >= 8 && std::memcmp(firstBytes.data(), blockFileMagic, sizeof blockFileMagic) == 0 &&
        firstBytes[4] == 0 && firstBytes[5] == 0)
        return Format::multiBlock;
    if (firstBytes.size() >= containerHeaderSize && headerIsValid(readHeader(firstBytes.data())))
        return Format::singleStream;
    return Format::notCompressed;
}

}  // namespace vask
