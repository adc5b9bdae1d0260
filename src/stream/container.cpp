// The 10-byte container header: little-endian fields at fixed offsets, and the check that
// decides whether a decompressor may trust them.
#include "stream/container.h"

#include "stream/little_endian.h"

namespace vask {

// The casts keep only the low 16 bits, so order and memory must be in range before this call: an
// order of 65552 would be stored as 16.
ContainerHeader makeHeader(const ModelSettings& settings, std::uint32_t sourceLength) {
    ContainerHeader header;
    header.sourceLength = sourceLength;
    header.order = static_cast<std::uint16_t>(settings.order);
    header.memoryMB = static_cast<std::uint16_t>(settings.memoryMB);
    header.e8Enabled = settings.e8Enabled ? 1 : 0;
    header.cutoffMode = settings.cutoffMode ? 1 : 0;
    return header;
}

// Order must stay at offsets 4 and 5: trailerMarker has zeros there, which tells a following
// header from a trailer.
void writeHeader(const ContainerHeader& header, std::uint8_t out[containerHeaderSize]) {
    storeLE(out, header.sourceLength, 4);
    storeLE(out + 4, header.order, 2);
    storeLE(out + 6, header.memoryMB, 2);
    out[8] = header.e8Enabled;
    out[9] = header.cutoffMode;
}

// Checks nothing. The flags stay raw bytes so that headerIsValid can still refuse a 2.
ContainerHeader readHeader(const std::uint8_t in[containerHeaderSize]) {
    ContainerHeader header;
    header.sourceLength = static_cast<std::uint32_t>(loadLE(in, 4));
    header.order = static_cast<std::uint16_t>(loadLE(in + 4, 2));
    header.memoryMB = static_cast<std::uint16_t>(loadLE(in + 6, 2));
    header.e8Enabled = in[8];
    header.cutoffMode = in[9];
    return header;
}

// Any sourceLength passes, 0 included: the decoding loop then takes no step.
bool headerIsValid(const ContainerHeader& header) {
    return header.order >= minOrder && header.order <= maxOrder && header.memoryMB >= minMemoryMB &&
           header.memoryMB <= maxMemoryMB && header.e8Enabled <= 1 && header.cutoffMode <= 1;
}

}  // namespace vask
