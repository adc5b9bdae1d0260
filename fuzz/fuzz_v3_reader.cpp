// libFuzzer target: arbitrary frames after a version 3 header, through the version 3 frame
// reader, the body decoder (with the line-prefix inverse) and the copy pass with the filter's
// inverse, as a reader would take them in order: lists with rep codes, filter and line flags,
// literal counts, distances, literals and checksums as a damaged file may hold them. Bytes 0 and 1 choose the block size (64 to 4144) and the window
// (0 to 255 blocks). No input may crash or trip a sanitizer; a block that restores has exactly
// the length its frame declares.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "blocks/block_frame_v3.h"
#include "stream/little_endian.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vask;
    if (size < 2) return 0;
    const std::uint32_t blockSize = 64 + 16 * std::uint32_t{data[0]};
    const BlockFileHeader file{blockSize, ModelSettings{4, 1, true, false}, binaryDataVersion,
                               std::uint64_t{data[1]} * blockSize};
    std::uint8_t headerBytes[blockFileHeaderSize + windowFieldSize];
    const std::span<const std::uint8_t> header(headerBytes, writeBlockFileHeader(file, headerBytes));
    WindowHistory history(file.window, blockSize);
    std::atomic<std::uint64_t> done{0};
    std::span<const std::uint8_t> rest(data + 2, size - 2);
    for (std::uint64_t number = 0; rest.size() >= frameHeadSize; ++number) {
        const std::uint64_t frameLength = frameHeadSize + loadLE(rest.data() + 1, 4) + checksumSize;
        if (frameLength > rest.size()) break;
        const std::span<const std::uint8_t> frame = rest.first(static_cast<std::size_t>(frameLength));
        rest = rest.subspan(static_cast<std::size_t>(frameLength));
        BinaryFrame parsed;
        if (!parseBinaryFrame(file, frame, parsed)) break;
        std::vector<std::uint8_t> literals, windowBytes, restored;
        if (decodeBinaryLiterals(parsed.parts.kind, parsed.parts.body, parsed.transform, parsed.parts.coding,
                                 literalCountOf(parsed.parts.blockLength, parsed.parts.matches), literals, done,
                                 [] { return false; }) != Status::ok)
            break;
        if (rebuildBinaryBlock(history, parsed, literals, number, header, windowBytes, restored) != Status::ok) break;
        if (restored.size() != parsed.parts.blockLength || windowBytes.size() != restored.size()) std::abort();
        // Only the last block may be short: nothing a reader takes follows it.
        if (restored.size() < blockSize) break;
        history.append(std::make_shared<const std::vector<std::uint8_t>>(std::move(windowBytes)));
    }
    return 0;
}
