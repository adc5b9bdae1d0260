// libFuzzer target: compress then decompress arbitrary bytes and demand the exact data back.
// The first three input bytes choose the settings (order 2..256, filter and cutoff flags,
// an arena of 1..4 MB so that memory-full events are frequent); the rest is the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vask/vask.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    vask::ModelSettings settings;
    settings.order = 2 + data[0] % 255;
    settings.e8Enabled = (data[1] & 1) != 0;
    settings.cutoffMode = (data[1] & 2) != 0;
    settings.memoryMB = 1 + data[2] % 4;
    const std::vector<std::uint8_t> input(data + 3, data + size);

    std::vector<std::uint8_t> packed;
    if (vask::compressBuffer(input, settings, packed) != vask::Status::ok) std::abort();
    if (packed.size() < vask::containerHeaderSize + 5) std::abort();
    std::vector<std::uint8_t> restored;
    if (vask::decompressBuffer(packed, restored) != vask::Status::ok) std::abort();
    if (restored != input) std::abort();
    return 0;
}
