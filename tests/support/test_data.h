// Test helpers: the sample data and counted compression, settings in one call, and the
// round-trip check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "counted_compression.h"
#include "sample_data.h"
#include "vask/vask.h"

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

}  // namespace vask::testdata
