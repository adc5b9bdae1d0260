// Every reader of the multi-block format on version 3 files: the stream decoder at one and at
// several threads, the listing, and the block-level calls (the header, the frame probe, the
// literals and the copy pass) that a cluster drives; damage in the new fields (the filter flag,
// the rep list) caught by each, and a version newer than the readers know refused as such,
// not as damage. The files are made with the engine's frame code, block kinds of every sort;
// they are read through the public C++ layer, so the C interface's calls are tested too.
#include <gtest/gtest.h>

#include "binary_data_file.h"
#include "binary_data_reading.h"
#include "blocks/block_frame.h"
#include "stream/container.h"
#include "test_streams.h"

namespace vask::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t blockSize = 1 << 16;

const BinaryDataFile& mixedFile() {
    static const BinaryDataFile file =
        writeBinaryDataFile(mixedBinaryBlocks(blockSize), blockSize, ModelSettings{8, 8, true, false}, 4 * blockSize);
    return file;
}

TEST(BinaryDataReaders, EveryReaderRestoresEveryKindOfBlock) {
    const BinaryDataFile& file = mixedFile();
    const Bytes data = mixedBinaryBlocks(blockSize);
    ASSERT_EQ(file.filtered, (std::vector<bool>{false, true, true, false, false}));
    for (unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        Bytes restored;
        ASSERT_EQ(streamRestore(file.bytes, threads, restored), Status::ok);
        EXPECT_EQ(restored, data);
    }
    Bytes restored;
    ASSERT_EQ(blockLevelRestore(file, file.bytes, restored), Status::ok);
    EXPECT_EQ(restored, data);

    FileListing listing;
    ASSERT_EQ(listingOf(file.bytes, listing), Status::ok);
    EXPECT_EQ(listing.version, 3);
    EXPECT_EQ(listing.window, 4 * blockSize);
    EXPECT_EQ(listing.sourceLength, data.size());
    EXPECT_EQ(listing.packedLength, file.bytes.size());
    ASSERT_EQ(listing.parts.size(), file.frameOffsets.size());
    for (std::size_t number = 0; number < listing.parts.size(); ++number) {
        EXPECT_EQ(listing.parts[number].offset, file.frameOffsets[number]);
        EXPECT_EQ(listing.parts[number].sourceLength, std::min<std::size_t>(blockSize, data.size() - number * blockSize));
    }
}

// The new fields are read before the payload, so the stream and the listing both see them; the
// checksum over the restored bytes catches what a frame's own checks cannot.
TEST(BinaryDataReaders, DamageInTheNewFieldsFailsEveryReader) {
    const BinaryDataFile& file = mixedFile();
    const std::size_t listField = frameHeadSize + 3;  // the length field's top byte
    const FrameDamage cases[] = {
        {"filter flag set on a text block", 0, listField, 0x40, true},
        {"filter flag cleared on a code block", 1, listField, 0x40, true},
        {"filter flag cleared on the near-copy", 2, listField, 0x40, false},
        {"the list's modelled flag", 2, listField, 0x80, true},
        {"the list's length", 2, frameHeadSize, 0x01, true},
        {"a byte of the rep list", 2, frameHeadSize + matchListLengthSize + 9, 0x04, false},
        {"a byte of a filtered block's literals", 1, 80, 0x10, false},
        {"a filtered block's checksum", 1, SIZE_MAX, 0x01, false},
    };
    expectEveryReaderRefuses(file, cases);
}

// A filtered block whose literals were coded with the call filter on is no compressor's: both
// filters never run together.
TEST(BinaryDataReaders, RefuseAFilteredBlockCodedWithTheCallFilter) {
    const BinaryDataFile& file = mixedFile();
    Bytes damaged = file.bytes;
    const Bytes frame = frameOf(file, file.bytes, 1);
    const auto listLength = loadLE(frame.data() + frameHeadSize, matchListLengthSize) & ~(modelledListFlag | filteredBlockFlag);
    ASSERT_EQ(frame[0], static_cast<std::uint8_t>(FrameKind::coded));
    const std::size_t bodyHeader = file.frameOffsets[1] + frameHeadSize + matchListLengthSize + listLength;
    // The single-stream header's filter byte, as the header lays it out.
    Bytes body(damaged.begin() + static_cast<long>(bodyHeader), damaged.begin() + static_cast<long>(bodyHeader) + 32);
    ContainerHeader header = readHeader(body.data());
    ASSERT_EQ(header.e8Enabled, 0);
    header.e8Enabled = 1;
    writeHeader(header, damaged.data() + bodyHeader);
    Bytes restored;
    EXPECT_EQ(streamRestore(damaged, 1, restored), Status::damaged);
    FileListing listing;
    EXPECT_EQ(listingOf(damaged, listing), Status::damaged);
    EXPECT_EQ(blockLevelRestore(file, damaged, restored), Status::damaged);
}

// A later version is not damage: the user needs a newer program, and every reader says so.
TEST(BinaryDataReaders, AVersionAboveTheNewestIsRefusedAsNewer) {
    Bytes packed = mixedFile().bytes;
    storeLE(packed.data() + 6, newestBlockFileVersion + 1, 2);
    Bytes restored;
    EXPECT_EQ(streamRestore(packed, 2, restored), Status::newerVersion);
    EXPECT_TRUE(restored.empty());
    FileListing listing;
    EXPECT_EQ(listingOf(packed, listing), Status::newerVersion);
    EXPECT_EQ(listing.format, Format::multiBlock);
    BlockFileInfo info;
    EXPECT_EQ(readBlockFileStart(packed, info), Status::newerVersion);
    // Version 0, or the magic's zero field in use, stays not compressed.
    storeLE(packed.data() + 6, 0, 2);
    EXPECT_EQ(streamRestore(packed, 2, restored), Status::notCompressed);
    EXPECT_EQ(readBlockFileStart(packed, info), Status::notCompressed);
}

}  // namespace
}  // namespace vask::testing
