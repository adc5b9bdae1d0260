// The 10-byte container header: little-endian fields at fixed offsets, and the check that
// decides whether a decompressor may trust them.
#include "engine/container.h"

namespace vask {

// Converts model settings to a header record and the record to and from its ten bytes. Neither
// makeHeader nor readHeader checks anything: settings need settingsAreValid first, because the
// casts to 16 bits would turn an order of 65538 into 2, and a header that was read needs
// headerIsValid before its fields are relied on.
ContainerHeader makeHeader(const ModelSettings& settings, std::uint32_t sourceLength) {
    ContainerHeader header;
    header.sourceLength = sourceLength;
    header.order = static_cast<std::uint16_t>(settings.order);
    header.memoryMB = static_cast<std::uint16_t>(settings.memoryMB);
    header.e8Enabled = settings.e8Enabled ? 1 : 0;
    header.cutoffMode = settings.cutoffMode ? 1 : 0;
    return header;
}

void writeHeader(const ContainerHeader& header, std::uint8_t out[containerHeaderSize]) {
    // Shifting byte by byte makes the layout independent of the host's byte order and of struct
    // padding: 0x00012345 is stored as 45 23 01 00.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(header.sourceLength >> (8 * i));
    out[4] = static_cast<std::uint8_t>(header.order);
    out[5] = static_cast<std::uint8_t>(header.order >> 8);
    out[6] = static_cast<std::uint8_t>(header.memoryMB);
    out[7] = static_cast<std::uint8_t>(header.memoryMB >> 8);
    out[8] = header.e8Enabled;
    out[9] = header.cutoffMode;
}

ContainerHeader readHeader(const std::uint8_t in[containerHeaderSize]) {
    ContainerHeader header;
    header.sourceLength = 0;
    // Widened before the shift, so a top byte of 0x80 or more cannot reach the sign bit of an int.
    for (int i = 0; i < 4; ++i) header.sourceLength |= std::uint32_t{in[i]} << (8 * i);
    header.order = static_cast<std::uint16_t>(in[4] | in[5] << 8);
    header.memoryMB = static_cast<std::uint16_t>(in[6] | in[7] << 8);
    // The flags stay raw bytes so that headerIsValid can refuse values above 1.
    header.e8Enabled = in[8];
    header.cutoffMode = in[9];
    return header;
}

// Any sourceLength passes, zero included.
bool headerIsValid(const ContainerHeader& header) {
    return header.order >= minOrder && header.order <= maxOrder && header.memoryMB >= minMemoryMB &&
           header.memoryMB <= maxMemoryMB && header.e8Enabled <= 1 && header.cutoffMode <= 1;
}

bool settingsAreValid(const ModelSettings& settings) {
    return settings.order >= minOrder && settings.order <= maxOrder && settings.memoryMB >= minMemoryMB &&
           settings.memoryMB <= maxMemoryMB;
}

}  // namespace vask
