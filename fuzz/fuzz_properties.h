// What each fuzz target demands of one input, shared by the libFuzzer targets and by the unit
// tests that replay the saved regression inputs. Each check returns false on a broken promise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "blocks/block_format.h"
#include "cli/command_line.h"
#include "stream/container.h"
#include "stream/little_endian.h"
#include "vask/vask.hpp"

namespace vask::fuzzing {


// Arbitrary bytes in the multi-block format, through two workers. The block size and the
// memory size are tamed as for a single stream. On success at least the end marker's total
// (more when further files follow it).
inline bool blockDecompressionHolds(std::vector<std::uint8_t>& file) {
    constexpr std::uint32_t blockSizeCap = 100000;
    if (file.size() >= blockFileHeaderSize) {
        if (loadLE(&file[8], 4) > blockSizeCap) storeLE(&file[8], blockSizeCap, 4);
        std::uint64_t memory = loadLE(&file[14], 2);
        if (memory >= 1 && memory <= 4000) storeLE(&file[14], 1 + (memory - 1) % 4, 2);
    }
    std::vector<std::uint8_t> output;
    MemorySource source(file);
    VectorSink sink(output);
    Status status = decompressAny(source, sink, ParallelSettings{2, 0});
    if (status != Status::ok) return true;
    // The first end marker's total is the first file's length.
    for (std::size_t end = blockFileHeaderSize; end + endMarkerSize <= file.size(); ++end)
        if (file[end] == 0 && loadLE(&file[end + 1], 8) <= output.size()) return true;
    return false;
}

// Arbitrary bytes as a compressed file. Only two header fields are tamed so that every input
// runs in milliseconds: a memory size in 1..4000 becomes 1..4 MB, and a length above the cap
// is lowered to it. On success at least the header's number of bytes (more when further files
// follow the first), on failure none.
inline bool decompressionHolds(const std::uint8_t* data, std::size_t size) {
    constexpr std::uint32_t lengthCap = 100000;
    std::vector<std::uint8_t> file(data, data + size);
    if (identifyFormat(file) == Format::multiBlock) return blockDecompressionHolds(file);
    if (file.size() >= containerHeaderSize) {
        std::uint64_t length = loadLE(&file[0], 4);
        if (length > lengthCap) storeLE(&file[0], lengthCap, 4);
        // Sizes outside 1..4000 stay as they are, so the header check still sees them; 1..4
        // map to themselves, so seeds made with those sizes decode unchanged.
        std::uint64_t memory = loadLE(&file[6], 2);
        if (memory >= 1 && memory <= 4000) storeLE(&file[6], 1 + (memory - 1) % 4, 2);
    }
    std::vector<std::uint8_t> output;
    Status status = decompressBuffer(file, output);
    if (status == Status::ok) return output.size() >= loadLE(&file[0], 4);
    return output.empty();
}

// Compress then decompress; the data must come back exactly. The first three bytes choose the
// settings (order 2..256, filter and cutoff flags, an arena of 1..4 MB so that memory-full
// events are frequent); the rest is the data. Bits 2 and 3 of the second byte may stretch the
// data into near-repeats of 16, 64 or 256 KB, so that even short inputs fill the arena and
// reach the restart and the pruning passes.
inline bool roundTripHolds(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return true;
    ModelSettings settings;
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
    if (compressBuffer(input, settings, packed) != Status::ok) return false;
    if (packed.size() < containerHeaderSize + 5) return false;
    std::vector<std::uint8_t> restored;
    return decompressBuffer(packed, restored) == Status::ok && restored == input;
}

// The long-range format's reader: the first two bytes choose the block size (64 to 4144) and
// the window (0 to 255 blocks), the rest follows a version 2 header with order 4 and a 1 MB
// arena as its frames. On success exactly the end marker's total, as for any multi-block file.
inline constexpr std::size_t longRangeReaderSettingsSize = 2;
inline std::vector<std::uint8_t> longRangeReaderFile(const std::uint8_t* data, std::size_t size) {
    if (size < longRangeReaderSettingsSize) return {};
    BlockFileHeader header;
    header.version = longRangeVersion;
    header.blockSize = 64 + 16 * std::uint32_t{data[0]};
    header.settings.order = 4;
    header.settings.memoryMB = 1;
    header.window = std::uint64_t{data[1]} * header.blockSize;
    std::vector<std::uint8_t> file(blockFileHeaderSize + windowFieldSize);
    file.resize(writeBlockFileHeader(header, file.data()));
    file.insert(file.end(), data + longRangeReaderSettingsSize, data + size);
    return file;
}

inline bool longRangeReaderHolds(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> file = longRangeReaderFile(data, size);
    return file.empty() || blockDecompressionHolds(file);
}

// Compress into long-range blocks and back. The first three bytes choose the block size (64 to
// 4144), the window (0 to 255 blocks) and how the data is stretched: copies of pieces from
// earlier in it, at distances and lengths the data's own bytes pick, so that matches reach
// across blocks, overlap themselves and meet the window's edge. The bytes must not depend on
// the thread count, and must come back exactly.
inline bool longRangeRoundTripHolds(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return true;
    ParallelSettings parallel{1, 64 + 16 * std::uint32_t{data[0]}};
    parallel.window = std::uint64_t{data[1]} * parallel.blockSize;
    ModelSettings settings;
    settings.order = 4;
    settings.memoryMB = 1;
    std::vector<std::uint8_t> input(data + 3, data + size);
    const std::size_t copies = input.empty() ? 0 : data[2] % 16;
    for (std::size_t c = 0, original = input.size(); c < copies; ++c) {
        const std::size_t distance = 1 + (input[c % original] * 257u + c * 4099u) % input.size();
        const std::size_t length = 1 + (input[(c + 1) % original] * 31u) % 3000;
        for (std::size_t i = 0; i < length; ++i) input.push_back(input[input.size() - distance]);
    }
    std::vector<std::uint8_t> packed[2];
    for (unsigned threads : {1u, 3u}) {
        parallel.threads = threads;
        MemorySource source(input);
        VectorSink sink(packed[threads / 3]);
        if (compressBlocks(source, settings, parallel, sink) != Status::ok) return false;
    }
    if (packed[0] != packed[1]) return false;
    std::vector<std::uint8_t> restored;
    MemorySource source(packed[0]);
    VectorSink sink(restored);
    return decompressAny(source, sink, ParallelSettings{2, 0}) == Status::ok && restored == input;
}

// The command-line parser on an argument list (the input split at NUL bytes). A line accepted
// for a run carries settings in range and exit code 0; an error never exits with 0. An empty
// source name is legal here (opening it fails later, as for any missing file).
inline bool commandLineHolds(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments{"vask"};
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (size != 0) arguments.push_back(current);
    std::vector<const char*> argv;
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    argv.push_back(nullptr);

    CommandLine line = parseCommandLine(static_cast<int>(arguments.size()), argv.data());
    if (line.action == CommandLine::Action::run) {
        const ModelSettings& s = line.settings;
        if (s.order < 2 || s.order > 256 || s.memoryMB < 1 || s.memoryMB > 4000) return false;
        if (line.exitCode != 0) return false;
        if (line.destination.empty()) (void)makeDestinationName(line.source, line.decodeMode, line.keepName);
    } else if (line.action == CommandLine::Action::error && line.exitCode == 0) {
        return false;
    }
    return true;
}

}  // namespace vask::fuzzing
