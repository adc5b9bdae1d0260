// The 10-byte header of a compressed file: the original length and the model settings as
// little-endian fields at fixed offsets, and the check that decides whether a decompressor may
// trust them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vask/vask_types.hpp"

namespace vask {

struct ContainerHeader {
    std::uint32_t sourceLength = 0;
    std::uint16_t order = 16;
    std::uint16_t memoryMB = 256;
    std::uint8_t e8Enabled = 1;
    std::uint8_t cutoffMode = 0;
};
constexpr std::size_t containerHeaderSize = 10;

// The header a compressor writes for these settings and this source length.
ContainerHeader makeHeader(const ModelSettings& settings, std::uint32_t sourceLength);
void writeHeader(const ContainerHeader& header, std::uint8_t out[containerHeaderSize]);
ContainerHeader readHeader(const std::uint8_t in[containerHeaderSize]);
// A header the decompressor can trust: order and memory in their ranges, flags 0 or 1.
bool headerIsValid(const ContainerHeader& header);

}  // namespace vask
