// Version 3 blocks whose literals go through the stride transform: a table of records between
// text is written so at every thread count, to pinned bytes, and every reader restores it; the
// body holds the differences the frame's table states; damage in the flag, the count, the
// table's length and its regions fails every reader.
#include <gtest/gtest.h>

#include <algorithm>

#include "binary_data_file.h"
#include "binary_data_reading.h"
#include "table_data.h"
#include "test_streams.h"

namespace vask::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// 65536 bytes. Every offset in these tests is a multiple or fraction of this size, so the input's
// layout and the block borders move together if it changes.
constexpr std::uint32_t blockSize = 1 << 16;
const ModelSettings smallModel{8, 8, true, false};

// Prose, then a table of 2.5 blocks, noise and prose again: the table's blocks are stride
// coded, the last one only in part and with the noise stored.
const Bytes& tableBetweenText() {
    // Built once and returned by reference. The tests take begin() from separate calls and pair
    // the iterators, which is valid only because each call returns the same object.
    static const Bytes data = [] {
        std::string prose;
        for (int line = 0; prose.size() < blockSize; ++line)
            prose += "line " + std::to_string(line * 37 % 1000) + " says what the table below holds\n";
        // The loop stops after a whole line and may overshoot. Cutting to exactly one block puts
        // the table's first byte at the start of block 1, which the later offsets rely on.
        prose.resize(blockSize);
        Bytes bytes(prose.begin(), prose.end());
        const Bytes table = kerningTable(5 * blockSize / 2);
        bytes.insert(bytes.end(), table.begin(), table.end());
        // The standard fixes the output of mt19937 for a given seed, and no distribution is used,
        // so the noise and the pinned fingerprint do not depend on the library.
        std::mt19937 random(11);
        for (std::uint32_t i = 0; i < blockSize / 4; ++i) bytes.push_back(static_cast<std::uint8_t>(random()));
        bytes.insert(bytes.end(), prose.begin(), prose.begin() + blockSize / 8);
        return bytes;
    }();
    return data;
}

// Shared by all the tests, so damage is applied to a copy of its bytes.
const BinaryDataFile& tableFile() {
    static const BinaryDataFile file = writeBinaryDataFile(tableBetweenText(), blockSize, smallModel, 4 * blockSize);
    return file;
}

// Reads the little-endian field right after the frame head. The offsets come from the file and the
// bytes from the packed argument. The field's high bits carry flags, so the value is not a plain
// length until they are masked off.
std::uint32_t fieldOf(const BinaryDataFile& file, const Bytes& packed, std::size_t number) {
    return static_cast<std::uint32_t>(
        loadLE(packed.data() + file.frameOffsets[number] + frameHeadSize, matchListLengthSize));
}

bool strideCoded(const BinaryDataFile& file, std::size_t number) {
    return (fieldOf(file, file.bytes, number) & strideCodedFlag) != 0;
}

TEST(StrideCodedBlocks, ATableIsWrittenStrideCodedAtEveryThreadCountPinned) {
    const BinaryDataFile& expected = tableFile();
    // 65536 + 163840 + 16384 + 8192 = 253952 bytes, or 3.875 blocks, hence four frames with the
    // last one short.
    ASSERT_EQ(expected.frameOffsets.size(), 4u);
    EXPECT_FALSE(strideCoded(expected, 0));
    EXPECT_TRUE(strideCoded(expected, 1));
    EXPECT_TRUE(strideCoded(expected, 2));
    EXPECT_TRUE(strideCoded(expected, 3));
    for (unsigned threads : {1u, 2u, 8u}) {
        teststreams::PieceSource source(tableBetweenText(), 5000);
        teststreams::CollectingSink sink;
        ParallelSettings parallel;
        // Block size and window must equal those given to tableFile, or the bytes could differ for
        // reasons other than the thread count.
        parallel.threads = threads;
        parallel.blockSize = blockSize;
        parallel.window = 4 * blockSize;
        parallel.formatVersion = 3;
        ASSERT_EQ(compressBlocks(source, smallModel, parallel, sink), Status::ok);
        EXPECT_TRUE(sink.bytes == expected.bytes) << threads << " threads";
    }
    // Each thread count was compared with these bytes above, so one pinned size and fingerprint
    // cover them all.
    EXPECT_EQ(expected.bytes.size(), 56211u);
    EXPECT_EQ(fingerprint(expected.bytes), 0xD371E78293129F4Bull) << std::hex << fingerprint(expected.bytes);
}

// What a block's body holds, by the rule written out afresh from the frame's own table.
TEST(StrideCodedBlocks, TheBodyHoldsTheDifferencesTheTableStates) {
    const BinaryDataFile& file = tableFile();
    const Bytes frame = frameOf(file, file.bytes, 1);
    BinaryFrame parsed;
    ASSERT_TRUE(parseBinaryFrame(file.header, frame, parsed));
    // With no matches the literals are the whole block, so the body can be compared with block 1
    // of the input byte for byte.
    ASSERT_TRUE(parsed.transform == LiteralTransform::strideDelta && parsed.parts.matches.empty());
    const std::uint8_t* fields = frame.data() + frameHeadSize + matchListLengthSize;
    ASSERT_EQ(loadLE(fields, literalCountSize), blockSize);
    const std::uint64_t tableLength = loadLE(fields + literalCountSize, strideTableLengthSize);
    const Bytes table(fields + literalCountSize + strideTableLengthSize,
                      fields + literalCountSize + strideTableLengthSize + tableLength);
    // The table by hand.
    std::size_t at = 0;
    // Seven bits per byte, lowest group first, with the top bit set on all but the last byte: 0x96
    // 0x01 gives 22 + (1 << 7) = 150. The checked at() throws if a number runs past the table.
    auto varint = [&] {
        std::uint64_t value = 0;
        for (int shift = 0;; shift += 7) {
            value |= std::uint64_t{table.at(at) & 0x7Fu} << shift;
            if ((table.at(at++) & 0x80) == 0) return value;
        }
    };
    const std::uint64_t count = varint();
    ASSERT_GE(count, 1u);
    Bytes expected(tableBetweenText().begin() + blockSize, tableBetweenText().begin() + 2 * blockSize);
    const Bytes original = expected;
    std::uint64_t free = 0;
    std::uint64_t covered = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        // Gaps count from the end of the previous region, so regions ascend and cannot overlap: a
        // gap of 5 after an end at 100 starts at 105. The three reads must stay in this order,
        // since each one advances the position.
        const std::uint64_t start = free + varint();
        const std::uint64_t length = varint();
        const std::uint64_t stride = varint();
        EXPECT_EQ(stride % 6, 0u);
        // Subtracts from the untouched copy, since expected already holds differences at earlier
        // positions. The result wraps modulo 256: 3 - 250 gives 9. A region must start at least
        // one stride into the block, or the index would wrap.
        for (std::uint64_t k = start; k < start + length; ++k)
            expected[k] = static_cast<std::uint8_t>(original[k] - original[k - stride]);
        free = start + length;
        covered += length;
    }
    // The regions must use up the table exactly, with no bytes left over.
    EXPECT_EQ(at, table.size());
    // At least 58982 of the 65536 bytes must lie in regions.
    EXPECT_GE(covered, blockSize * 9u / 10);
    Bytes body;
    std::atomic<std::uint64_t> done{0};
    ASSERT_EQ(decodeLongRangeBody(parsed.parts.kind, parsed.parts.body, body, done, [] { return false; }), Status::ok);
    EXPECT_TRUE(body == expected);
}

// The noise of the last block: its stored regions' bytes follow the table, as they were.
TEST(StrideCodedBlocks, RandomBytesAreStoredBesideTheBody) {
    const BinaryDataFile& file = tableFile();
    const Bytes frame = frameOf(file, file.bytes, 3);
    BinaryFrame parsed;
    ASSERT_TRUE(parseBinaryFrame(file.header, frame, parsed));
    ASSERT_TRUE(parsed.transform == LiteralTransform::strideDelta);
    const StrideCoding& coding = parsed.parts.coding;
    // At least 14336 of the 16384 noise bytes; the slack allows for region borders that miss the
    // noise's edges.
    ASSERT_GE(coding.stored.size(), blockSize / 4 - 2048);
    const std::uint8_t* fields = frame.data() + frameHeadSize + matchListLengthSize;
    const std::uint64_t tableLength = loadLE(fields + literalCountSize, strideTableLengthSize);
    const std::uint8_t* stored = fields + literalCountSize + strideTableLengthSize + tableLength;
    EXPECT_TRUE(Bytes(stored, stored + coding.stored.size()) == coding.stored);
    // Each stored region is a stretch of the noise.
    const Bytes& data = tableBetweenText();
    // The table ends half way into block 3, and the noise starts there.
    const auto noise = data.begin() + 3 * blockSize + blockSize / 2;
    std::size_t at = 0;
    // Stride 0 marks a stored region. The stored bytes of all such regions lie end to end, so the
    // position advances only for them.
    for (const StrideRegion& region : coding.regions) {
        if (region.stride != 0) continue;
        const auto from = coding.stored.begin() + static_cast<long>(at);
        // The search returns the end of the noise when it finds nothing.
        EXPECT_NE(std::search(noise, noise + blockSize / 4, from, from + region.length), noise + blockSize / 4);
        at += region.length;
    }
    // And a stored byte is checked as any other.
    Bytes damaged = file.bytes;
    // The pointer difference is the offset within the frame, and adding the frame's offset gives
    // the place in the file. Byte 100 is inside the stored bytes, as at least 14336 were required
    // above.
    damaged[file.frameOffsets[3] + static_cast<std::size_t>(stored - frame.data()) + 100] ^= 0x08;
    Bytes restored;
    EXPECT_EQ(streamRestore(damaged, 2, restored), Status::damaged);
    EXPECT_NE(blockLevelRestore(file, damaged, restored), Status::ok);
}

TEST(StrideCodedBlocks, EveryReaderRestoresAStrideCodedFile) {
    expectEveryReaderRestores(tableFile(), tableBetweenText());
}

TEST(StrideCodedBlocks, DamageInTheFlagTheCountOrTheTableFailsEveryReader) {
    const BinaryDataFile& file = tableFile();
    const std::size_t flagByte = frameHeadSize + 3;  // the length field's top byte
    const std::size_t count = frameHeadSize + matchListLengthSize;
    const std::size_t tableLength = count + literalCountSize;
    const std::size_t table = tableLength + strideTableLengthSize;
    // The count and the table length are little-endian, so a bit in their byte 3 is worth 16777216
    // or more, far beyond a block. The table's numbers vary in width, so its third byte may belong
    // to a gap, a length or a stride.
    const FrameDamage cases[] = {
        {"stride flag cleared", 1, flagByte, 0x10, true},
        {"line flag set beside it", 1, flagByte, 0x20, true},
        {"literal count one off", 2, count, 0x01, false},
        {"literal count past the block", 2, count + 3, 0x01, true},
        {"table length one more", 1, tableLength, 0x01, true},
        {"table length past the payload", 1, tableLength + 3, 0x01, true},
        {"region count", 1, table, 0x02, true},
        {"a region's gap, length or stride", 1, table + 2, 0x04, false},
        {"a byte of the differences", 1, SIZE_MAX - 300, 0x08, false},
        {"the checksum", 2, SIZE_MAX, 0x01, false},
    };
    expectEveryReaderRefuses(file, cases);
}

}  // namespace
}  // namespace vask::testing
