// Version 3 files for the readers' tests, made with the engine's own frame code (the match
// stage, the frame coder and the checksum), so that the readers can be tested on every kind of
// block whatever the writer chooses: text, x86-64 code that the block filter takes, a near-copy
// of that code, a table and noise.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "blocks/block_frame_v3.h"

namespace vask::testing {

struct BinaryDataFile {
    BlockFileHeader header;
    std::vector<std::uint8_t> bytes;       // the whole file
    std::vector<std::size_t> frameOffsets;  // into bytes, one per block
    std::vector<bool> filtered;
};

// Code-like bytes: calls and RIP-relative loads to a few targets among filler opcodes.
inline std::vector<std::uint8_t> syntheticX86Code(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> code;
    while (code.size() < size) {
        const std::uint32_t target = 0x1000u * (random() % 8);
        const auto displacement = static_cast<std::uint32_t>(target - code.size() - 5);
        if (random() % 2)
            code.push_back(0xE8);
        else
            code.insert(code.end(), {0x48, 0x8B, 0x05});
        for (int i = 0; i < 4; ++i) code.push_back(static_cast<std::uint8_t>(displacement >> (8 * i)));
        for (std::uint32_t n = random() % 24; n > 0; --n) code.push_back(static_cast<std::uint8_t>(0x50 + random() % 16));
    }
    code.resize(size);
    return code;
}

// Five blocks of `blockSize` but the last: text, code, a near-copy of the code, a table of
// 8-byte records and noise cut short.
inline std::vector<std::uint8_t> mixedBinaryBlocks(std::uint32_t blockSize) {
    const std::vector<std::uint8_t> code = syntheticX86Code(blockSize, 21);
    std::vector<std::uint8_t> nearCopy = code;
    for (std::size_t i = 100; i < nearCopy.size(); i += 777) nearCopy[i] = 0x55;
    std::string text;
    for (int line = 0; text.size() < blockSize; ++line) text += "line " + std::to_string(line % 300) + " of the manual\n";
    text.resize(blockSize);
    std::vector<std::uint8_t> data(text.begin(), text.end());
    data.insert(data.end(), code.begin(), code.end());
    data.insert(data.end(), nearCopy.begin(), nearCopy.end());
    for (std::uint32_t record = 0; record < blockSize / 8; ++record)
        for (int i = 0; i < 8; ++i) data.push_back(static_cast<std::uint8_t>((0x400000ull + record * 24) >> (8 * i)));
    std::mt19937 random(22);
    for (std::uint32_t i = 0; i < blockSize / 2 + 77; ++i) data.push_back(static_cast<std::uint8_t>(random()));
    return data;
}

inline BinaryDataFile writeBinaryDataFile(const std::vector<std::uint8_t>& data, std::uint32_t blockSize,
                                          const ModelSettings& settings, std::uint64_t window) {
    BinaryDataFile file;
    file.header = BlockFileHeader{blockSize, settings, binaryDataVersion, window};
    std::uint8_t headerBytes[blockFileHeaderSize + windowFieldSize];
    const std::size_t headerLength = writeBlockFileHeader(file.header, headerBytes);
    file.bytes.assign(headerBytes, headerBytes + headerLength);
    BinaryDataStage stage(window, blockSize);
    std::atomic<std::uint64_t> done{0};
    for (std::size_t at = 0, number = 0; at < data.size(); at += blockSize, ++number) {
        const auto block = std::make_shared<const std::vector<std::uint8_t>>(
            data.begin() + static_cast<long>(at),
            data.begin() + static_cast<long>(std::min<std::size_t>(at + blockSize, data.size())));
        std::vector<std::uint8_t> list, literals, frame;
        const bool filtered = stage.prepare(block, list, literals);
        Statistics statistics;
        if (encodeBinaryFrame(list, literals, block->size(), filtered, settings, frame, statistics, done,
                              [] { return false; }) != Status::ok)
            return BinaryDataFile();
        appendLongRangeChecksum(*block, number, std::span<const std::uint8_t>(headerBytes, headerLength), frame);
        file.frameOffsets.push_back(file.bytes.size());
        file.bytes.insert(file.bytes.end(), frame.begin(), frame.end());
        file.filtered.push_back(filtered);
    }
    std::uint8_t end[endMarkerSize];
    writeEndMarker(data.size(), end);
    file.bytes.insert(file.bytes.end(), end, end + endMarkerSize);
    return file;
}

}  // namespace vask::testing
