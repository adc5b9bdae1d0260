// libFuzzer target: compress then decompress arbitrary bytes and demand the exact data back.
// The first three input bytes choose the settings (order 2..256, filter and cutoff flags,
// an arena of 1..4 MB so that memory-full events are frequent); the rest is the data. Bits 2
// and 3 of the second byte may stretch the data into near-repeats of 16, 64 or 256 KB, so
// that even short inputs fill the arena and reach the restart and the pruning passes.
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
    std::vector<std::uint8_t> input(data + 3, data + size);
    const int stretch = (data[1] >> 2) & 3;
    if (stretch != 0 && !input.empty()) {
        const std::size_t target = std::size_t{4096} << (2 * stretch);
        const std::size_t length = input.size();
        for (std::size_t copy = 1; input.size() < target; ++copy)
            for (std::size_t j = 0; j < length && input.size() < target; ++j)
                input.push_back(static_cast<std::uint8_t>(input[j] + ((j + copy) % 7 == 0 ? copy : 0)));
    }

    std::vector<std::uint8_t> packed;
    if (vask::compressBuffer(input, settings, packed) != vask::Status::ok) std::abort();
    if (packed.size() < vask::containerHeaderSize + 5) std::abort();
    std::vector<std::uint8_t> restored;
    if (vask::decompressBuffer(packed, restored) != vask::Status::ok) std::abort();
    if (restored != input) std::abort();
    return 0;
}
