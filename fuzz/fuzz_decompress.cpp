// libFuzzer target: arbitrary bytes as a compressed file through the real decoding path.
// Only two header fields are tamed so that every input runs in milliseconds: a memory size in
// 1..4000 becomes 1..4 MB, and a length above the cap is lowered to it. Whatever the input,
// decompression must end cleanly and, when it reports success, deliver exactly the header's
// number of bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vask/vask.h"

namespace {

constexpr std::uint32_t lengthCap = 100000;

std::uint32_t readLittleEndian(const std::uint8_t* p, int size) {
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i) value |= std::uint32_t{p[i]} << (8 * i);
    return value;
}

void writeLittleEndian(std::uint8_t* p, int size, std::uint32_t value) {
    for (int i = 0; i < size; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> file(data, data + size);
    if (file.size() >= vask::containerHeaderSize) {
        std::uint32_t length = readLittleEndian(&file[0], 4);
        if (length > lengthCap) writeLittleEndian(&file[0], 4, lengthCap);
        // Sizes outside 1..4000 stay as they are, so the header check still sees them; 1..4
        // map to themselves, so seeds made with those sizes decode unchanged.
        std::uint32_t memory = readLittleEndian(&file[6], 2);
        if (memory >= 1 && memory <= 4000) writeLittleEndian(&file[6], 2, 1 + (memory - 1) % 4);
    }
    std::vector<std::uint8_t> output;
    vask::Status status = vask::decompressBuffer(file, output);
    if (status == vask::Status::ok) {
        if (output.size() != readLittleEndian(&file[0], 4)) std::abort();
    } else if (!output.empty()) {
        std::abort();  // a failed run hands back nothing
    }
    return 0;
}
