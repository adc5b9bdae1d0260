// The framing of the multi-block format: the file header, the frame before and the checksum
// after each block, and the end marker. Every field is little-endian at a fixed offset, like
// the single-stream header, and the file header puts a zero where that header has its order so
// that a single-stream reader refuses the file instead of decoding noise.
//
// Version 1 blocks stand alone. Version 2 adds the long-range window to the header and opens
// each block's payload with its match list: a 32-bit length (its top bit set when the model
// coded the list), then the list; the rest is the block's literals, coded or stored as a
// version 1 block is. Version 3 has version 2's layout, with rep codes in the list, bit 30
// of the list's length set on a block that went through the x86-64 filter, and bit 29 set on
// a block whose literals went through the line-prefix transform: a 32-bit count of the
// literals before the transform then follows the field, ahead of the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "stream/little_endian.h"
#include "stream/xxh64.h"
#include "vask/vask_types.hpp"

namespace vask {

inline constexpr std::uint8_t blockFileMagic[4] = {'V', 'S', 'K', 'M'};
inline constexpr std::uint16_t independentBlocksVersion = 1;
inline constexpr std::uint16_t longRangeVersion = 2;
inline constexpr std::uint16_t binaryDataVersion = 3;
inline constexpr std::uint16_t newestBlockFileVersion = binaryDataVersion;
// The part every version has; versions 2 and 3 follow it with the 64-bit window.
inline constexpr std::size_t blockFileHeaderSize = 18;
inline constexpr std::size_t windowFieldSize = 8;
inline constexpr std::size_t matchListLengthSize = 4;
// Set in the match list's length field when the list is a single-stream file of its bytes,
// coded with listSettings().
inline constexpr std::uint32_t modelledListFlag = std::uint32_t{1} << 31;
// Version 3: set in the same field when the block went through the x86-64 filter.
inline constexpr std::uint32_t filteredBlockFlag = std::uint32_t{1} << 30;
// Version 3: set in the same field when the block's literals are line-prefix coded; the count
// of literals before the transform (literalCountSize bytes) then follows the field.
inline constexpr std::uint32_t lineCodedFlag = std::uint32_t{1} << 29;
// Version 3: set in the same field when the block's literals are stride coded (never with the
// line flag); the count of literals follows the field as for a line-coded block, then the
// length of the regions' table (strideTableLengthSize bytes) and the table.
inline constexpr std::uint32_t strideCodedFlag = std::uint32_t{1} << 28;
inline constexpr std::size_t literalCountSize = 4;
inline constexpr std::size_t strideTableLengthSize = 4;
// How a version 3 block's literals were transformed before the model coded them.
enum class LiteralTransform : std::uint8_t { none, linePrefix, strideDelta };
// Small and fixed: a list is tens of kilobytes, and the order hardly matters to it.
inline ModelSettings listSettings() { return ModelSettings{4, 8, false, false}; }

struct BlockFileHeader {
    std::uint32_t blockSize = defaultBlockSize;
    ModelSettings settings;
    std::uint16_t version = independentBlocksVersion;
    std::uint64_t window = 0;  // versions 2 and 3 only
};

// Versions 2 and 3: the window, the match list and the copy pass.
inline bool hasWindow(std::uint16_t version) { return version == longRangeVersion || version == binaryDataVersion; }

// blockFileHeaderSize bytes, and for versions 2 and 3 windowFieldSize more; returns the count.
std::size_t writeBlockFileHeader(const BlockFileHeader& header,
                                 std::uint8_t out[blockFileHeaderSize + windowFieldSize]);
// The fixed part: false unless the magic, the zero field, a known version and every setting
// are as a compressor writes them.
bool readBlockFileHeader(const std::uint8_t in[blockFileHeaderSize], BlockFileHeader& header);
// The status for a header readBlockFileHeader refused: Status::newerVersion when it is this
// format's with a version above the newest this reader knows, so that the user learns to
// update rather than that the file is broken; Status::notCompressed otherwise.
Status refusedHeaderStatus(const std::uint8_t in[blockFileHeaderSize]);
// The window field of versions 2 and 3: false when out of range.
bool readWindowField(const std::uint8_t in[windowFieldSize], BlockFileHeader& header);

// A frame opens with its kind and a 32-bit length; coded and stored blocks end with a checksum.
enum class FrameKind : std::uint8_t {
    end = 0,     // length field absent: the 64-bit total of source bytes follows
    coded = 1,   // length = bytes of the complete single-stream file that follows
    stored = 2,  // length = source bytes that follow as they are
};
inline constexpr std::size_t frameHeadSize = 5;
inline constexpr std::size_t checksumSize = 8;
inline constexpr std::size_t endMarkerSize = 9;

void writeFrameHead(FrameKind kind, std::uint32_t length, std::uint8_t out[frameHeadSize]);
void writeEndMarker(std::uint64_t totalSourceBytes, std::uint8_t out[endMarkerSize]);

// XXH64 of a block's source bytes followed by its coded payload (empty for a stored block),
// seeded with the block's number so that a block moved to another place in the file fails its
// check. The payload is included because the last bytes of a coded body carry slack the
// decoder does not depend on: a flip there must not pass unnoticed.
//
// Version 2 sums the rebuilt bytes, the whole payload and then the file header, so that a wrong
// window or a header field a block does not check fails every block.
std::uint64_t blockChecksum(std::span<const std::uint8_t> source, std::span<const std::uint8_t> payload,
                            std::uint64_t blockNumber, std::span<const std::uint8_t> fileHeader = {});

// The same checksum fed in pieces, for a block whose bytes are not all in memory at once: the
// restored bytes as they come, then the payload; seeded with the block's number.
using BlockChecksum = Xxh64;

}  // namespace vask
