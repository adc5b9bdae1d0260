// The readers of a version 3 file as its tests drive them: the stream decoder, the block-level
// calls a cluster drives (the header, the frame probe, the literals decoded apart and the copy
// pass in order) and the listing; shared so that every test reads the files the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "binary_data_file.h"
#include "test_streams.h"
#include "vask/vask.hpp"

namespace vask::testing {

using Bytes = std::vector<std::uint8_t>;

inline Status streamRestore(const Bytes& packed, unsigned threads, Bytes& restored) {
    teststreams::PieceSource source(packed, 4099);
    teststreams::CollectingSink sink;
    ParallelSettings parallel;
    parallel.threads = threads;
    const Status status = decompressAny(source, sink, parallel);
    restored = std::move(sink.bytes);
    return status;
}

inline Bytes frameOf(const BinaryDataFile& file, const Bytes& packed, std::size_t number) {
    const std::size_t end =
        number + 1 < file.frameOffsets.size() ? file.frameOffsets[number + 1] : packed.size() - endMarkerSize;
    return Bytes(packed.begin() + static_cast<long>(file.frameOffsets[number]), packed.begin() + static_cast<long>(end));
}

// The block-level calls, as a cluster drives them: the header read back, each frame probed,
// its literals decoded apart and the block rebuilt in order.
inline Status blockLevelRestore(const BinaryDataFile& file, const Bytes& packed, Bytes& restored) {
    restored.clear();
    BlockFileInfo info;
    if (Status status = readBlockFileStart(packed, info); status != Status::ok) return status;
    LongRangeDecoder decoder(info);
    for (std::size_t number = 0; number < file.frameOffsets.size(); ++number) {
        const Bytes frame = frameOf(file, packed, number);
        FrameInfo probed;
        if (Status status = readFrameStart(info, frame, probed); status != Status::ok) return status;
        Bytes literals, block;
        if (Status status = decodeLongRangeLiterals(info, frame, literals); status != Status::ok) return status;
        if (Status status = decoder.restoreBlock(frame, literals, block); status != Status::ok) return status;
        if (probed.sourceLength != block.size()) return Status::damaged;
        restored.insert(restored.end(), block.begin(), block.end());
    }
    return Status::ok;
}

inline Status listingOf(const Bytes& packed, FileListing& listing) {
    teststreams::MemoryFile file(packed);
    return listCompressed(file, listing);
}

// A pinned file's fingerprint (FNV-1a, 64 bits).
inline std::uint64_t fingerprint(const Bytes& bytes) {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (std::uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001B3ull;
    return hash;
}

// The stream decoder on one and three threads and the block-level calls restore `data`, and the
// listing counts all of it.
inline void expectEveryReaderRestores(const BinaryDataFile& file, const Bytes& data) {
    for (unsigned threads : {1u, 3u}) {
        Bytes restored;
        ASSERT_EQ(streamRestore(file.bytes, threads, restored), Status::ok) << threads;
        EXPECT_TRUE(restored == data) << threads;
    }
    Bytes restored;
    ASSERT_EQ(blockLevelRestore(file, file.bytes, restored), Status::ok);
    EXPECT_TRUE(restored == data);
    FileListing listing;
    ASSERT_EQ(listingOf(file.bytes, listing), Status::ok);
    EXPECT_EQ(listing.sourceLength, data.size());
}

// One flipped byte a reader must refuse.
struct FrameDamage {
    const char* name;
    std::size_t frame;
    std::size_t offset;  // into the frame; from SIZE_MAX - 1000 up, counted back from its last byte
    std::uint8_t mask;
    bool listed;  // the listing, which reads no literals, sees it too
};

// Each damage alone fails the stream decoder on one and three threads and the block-level calls,
// and the listing where it should see it.
inline void expectEveryReaderRefuses(const BinaryDataFile& file, std::span<const FrameDamage> cases) {
    for (const FrameDamage& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes damaged = file.bytes;
        const std::size_t frameLength = frameOf(file, file.bytes, c.frame).size();
        const std::size_t offset = c.offset >= SIZE_MAX - 1000 ? frameLength - 1 - (SIZE_MAX - c.offset) : c.offset;
        damaged[file.frameOffsets[c.frame] + offset] ^= c.mask;
        Bytes restored;
        EXPECT_EQ(streamRestore(damaged, 1, restored), Status::damaged);
        EXPECT_EQ(streamRestore(damaged, 3, restored), Status::damaged);
        EXPECT_NE(blockLevelRestore(file, damaged, restored), Status::ok);
        FileListing listing;
        if (c.listed) {
            EXPECT_EQ(listingOf(damaged, listing), Status::damaged);
        }
    }
}

}  // namespace vask::testing
