// Test helpers: the sample data and counted compression, settings in one call, and the
// round-trip check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "counted_compression.h"
#include "sample_data.h"
#include "vask/vask.hpp"

namespace vask::testdata {

using namespace vask::samples;
inline ModelSettings settingsFor(int order, int memoryMB, bool e8Enabled, bool cutoffMode) {
    ModelSettings s;
    s.order = order;
    s.memoryMB = memoryMB;
    s.e8Enabled = e8Enabled;
    s.cutoffMode = cutoffMode;
    return s;
}

// True when the whole compressed file decompresses to exactly `input`.
inline bool restoresExactly(const Bytes& file, const Bytes& input) {
    Bytes restored;
    return decompressBuffer(file, restored) == Status::ok && restored == input;
}

// A multi-block file put together from its frames, in order, as a caller of the block-level
// calls writes it.
inline Bytes joinBlockFile(const BlockFileInfo& file, const std::vector<Bytes>& frames, std::uint64_t totalLength) {
    Bytes out(blockFileHeaderLengthOf(file.version));
    if (writeBlockFileStart(file, out.data()) != Status::ok) return {};
    for (const Bytes& frame : frames) out.insert(out.end(), frame.begin(), frame.end());
    std::uint8_t end[blockFileEndLength];
    writeBlockFileEnd(totalLength, end);
    out.insert(out.end(), end, end + sizeof end);
    return out;
}

}  // namespace vask::testdata
