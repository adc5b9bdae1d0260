// The multi-block format's fixed-layout pieces and the format probe.
#include "engine/block_format.h"

#include <cstring>

#include "engine/container.h"

namespace vask {

// Fields sit back to back: the magic at 0, the zero at 4, the version at 6, the block size at 8,
// order and memory at 12 and 14, and one flag byte each at 16 and 17. Nothing is range-checked
// here; readBlockFileHeader does that.
void writeBlockFileHeader(const BlockFileHeader& header, std::uint8_t out[blockFileHeaderSize]) {
    std::memcpy(out, blockFileMagic, sizeof blockFileMagic);
    storeLE(out + 4, 0, 2);
    storeLE(out + 6, blockFormatVersion, 2);
    storeLE(out + 8, header.blockSize, 4);
    storeLE(out + 12, static_cast<std::uint64_t>(header.settings.order), 2);
    storeLE(out + 14, static_cast<std::uint64_t>(header.settings.memoryMB), 2);
    out[16] = header.settings.e8Enabled ? 1 : 0;
    out[17] = header.settings.cutoffMode ? 1 : 0;
}

bool readBlockFileHeader(const std::uint8_t in[blockFileHeaderSize], BlockFileHeader& header) {
    if (std::memcmp(in, blockFileMagic, sizeof blockFileMagic) != 0 || loadLE(in + 4, 2) != 0 ||
        loadLE(in + 6, 2) != blockFormatVersion)
        return false;
    // The fields are filled in before their ranges are checked, so after a false return `header`
    // may hold refused values.
    header.blockSize = static_cast<std::uint32_t>(loadLE(in + 8, 4));
    header.settings.order = static_cast<int>(loadLE(in + 12, 2));
    header.settings.memoryMB = static_cast<int>(loadLE(in + 14, 2));
    header.settings.e8Enabled = in[16] != 0;
    header.settings.cutoffMode = in[17] != 0;
    // The raw flag bytes are tested again because `!= 0` has already turned a 2 into true.
    return header.blockSize >= minBlockSize && header.blockSize <= maxBlockSize &&
           settingsAreValid(header.settings) && in[16] <= 1 && in[17] <= 1;
}

void writeFrameHead(FrameKind kind, std::uint32_t length, std::uint8_t out[frameHeadSize]) {
    out[0] = static_cast<std::uint8_t>(kind);
    storeLE(out + 1, length, 4);
}

void writeEndMarker(std::uint64_t totalSourceBytes, std::uint8_t out[endMarkerSize]) {
    out[0] = static_cast<std::uint8_t>(FrameKind::end);
    storeLE(out + 1, totalSourceBytes, 8);
}

// The order is part of the format: restoreCodedBlock feeds restored bytes first and the payload
// last to reach the same value.
std::uint64_t blockChecksum(std::span<const std::uint8_t> source, std::span<const std::uint8_t> payload,
                            std::uint64_t blockNumber) {
    BlockChecksum sum(blockNumber);
    sum.add(source);
    sum.add(payload);
    return sum.value();
}

Format identifyFormat(std::span<const std::uint8_t> firstBytes) {
    // The version is not looked at, so a file of another version is still multiBlock here and is
    // refused by readBlockFileHeader.
    if (firstBytes.size() >= 8 && std::memcmp(firstBytes.data(), blockFileMagic, sizeof blockFileMagic) == 0 &&
        firstBytes[4] == 0 && firstBytes[5] == 0)
        return Format::multiBlock;
    if (firstBytes.size() >= containerHeaderSize && headerIsValid(readHeader(firstBytes.data())))
        return Format::singleStream;
    return Format::notCompressed;
}

}  // namespace vask
