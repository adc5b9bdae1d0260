// Version 3 blocks whose literals go through the line-prefix transform: a sorted word list is
// written so at every thread count, to pinned bytes, and every reader restores it; text that
// the transform does not fit keeps the flag clear; damage in the flag, in the literal count and
// in the transformed literals fails every reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "binary_data_file.h"
#include "binary_data_reading.h"
#include "test_streams.h"

namespace vask::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t blockSize = 1 << 16;
const ModelSettings smallModel{8, 8, true, false};

// A dictionary's shape: sorted stems, each with a few endings; 3.4 blocks.
Bytes sortedWordList() {
    std::mt19937 random(5);
    std::set<std::string> words;
    const char* endings[] = {"", "'s", "s", "ed", "ing", "ingly", "ness"};
    while (words.size() < 32000) {
        std::string stem(3 + random() % 7, 'a');
        for (char& c : stem) c = static_cast<char>('a' + random() % 26);
        for (const char* ending : endings)
            if (random() % 2) words.insert(stem + ending);
    }
    std::string text;
    for (const std::string& word : words) text += word + "\n";
    text.resize(3 * blockSize + 27000);  // the last line cut, without its newline
    return Bytes(text.begin(), text.end());
}

const Bytes& wordList() {
    static const Bytes list = sortedWordList();
    return list;
}

const BinaryDataFile& wordListFile() {
    static const BinaryDataFile file = writeBinaryDataFile(wordList(), blockSize, smallModel, 4 * blockSize);
    return file;
}

bool lineCoded(const BinaryDataFile& file, std::size_t number) {
    const std::size_t field = file.frameOffsets[number] + frameHeadSize;
    return (loadLE(file.bytes.data() + field, matchListLengthSize) & lineCodedFlag) != 0;
}

ParallelSettings binaryData(unsigned threads) {
    ParallelSettings parallel;
    parallel.threads = threads;
    parallel.blockSize = blockSize;
    parallel.window = 4 * blockSize;
    parallel.formatVersion = 3;
    return parallel;
}

TEST(LineCodedBlocks, ASortedWordListIsWrittenLineCodedAtEveryThreadCountPinned) {
    const BinaryDataFile& expected = wordListFile();
    ASSERT_EQ(expected.frameOffsets.size(), 4u);
    for (std::size_t number = 0; number < 4; ++number) EXPECT_TRUE(lineCoded(expected, number)) << number;
    for (unsigned threads : {1u, 2u, 8u}) {
        teststreams::PieceSource source(wordList(), 5000);
        teststreams::CollectingSink sink;
        ASSERT_EQ(compressBlocks(source, smallModel, binaryData(threads), sink), Status::ok);
        EXPECT_TRUE(sink.bytes == expected.bytes) << threads << " threads";
    }
    // The literal count after the field: a whole block's, the first block having no matches.
    EXPECT_EQ(loadLE(expected.bytes.data() + expected.frameOffsets[0] + frameHeadSize + matchListLengthSize,
                     literalCountSize),
              blockSize);
    EXPECT_EQ(expected.bytes.size(), 31133u);
    EXPECT_EQ(fingerprint(expected.bytes), 0xB89AFE022A2EE518ull) << std::hex << fingerprint(expected.bytes);
}

// A cluster's client and workers make the same file through the block-level calls: the
// workers' frame coder line-codes the literals it is sent, as they are.
TEST(LineCodedBlocks, BlockLevelCallsMakeTheSameFile) {
    const BinaryDataFile& expected = wordListFile();
    const BlockFileInfo file{3, smallModel, blockSize, 4 * blockSize};
    Bytes packed(maxBlockFileHeaderLength);
    ASSERT_EQ(writeBlockFileStart(file, packed.data()), Status::ok);
    LongRangeEncoder encoder(file);
    const Bytes& data = wordList();
    for (std::size_t at = 0; at < data.size(); at += blockSize) {
        const std::span<const std::uint8_t> block =
            std::span<const std::uint8_t>(data).subspan(at, std::min<std::size_t>(blockSize, data.size() - at));
        PreparedBlock prepared;
        ASSERT_EQ(encoder.prepareBlock(block, prepared), Status::ok);
        Bytes frame;
        ASSERT_EQ(encodeLongRangeFrame(file, prepared, frame), Status::ok);
        ASSERT_EQ(encoder.finishFrame(prepared.number, frame), Status::ok);
        packed.insert(packed.end(), frame.begin(), frame.end());
    }
    std::uint8_t end[blockFileEndLength];
    writeBlockFileEnd(data.size(), end);
    packed.insert(packed.end(), end, end + blockFileEndLength);
    EXPECT_TRUE(packed == expected.bytes);
}

// What the body of a block holds, by the rule written out afresh: each line as the length of
// the prefix it shares with the line before (the first with none before it), then the rest.
TEST(LineCodedBlocks, TheBodyHoldsEachLineAsItsSharedPrefixAndTheRest) {
    const BinaryDataFile& file = wordListFile();
    const Bytes frame = frameOf(file, file.bytes, 0);
    BinaryFrame parsed;
    ASSERT_TRUE(parseBinaryFrame(file.header, frame, parsed));
    ASSERT_TRUE(parsed.transform == LiteralTransform::linePrefix && parsed.parts.matches.empty());
    Bytes body;
    std::atomic<std::uint64_t> done{0};
    ASSERT_EQ(decodeLongRangeBody(parsed.parts.kind, parsed.parts.body, body, done, [] { return false; }), Status::ok);
    Bytes expected;
    const std::string block(wordList().begin(), wordList().begin() + blockSize);
    std::string before;
    for (std::size_t start = 0; start < block.size();) {
        const std::size_t newline = block.find('\n', start);
        const std::size_t end = newline == std::string::npos ? block.size() : newline + 1;
        const std::string line = block.substr(start, end - start);
        const std::string words = line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
        std::size_t shared = 0;
        while (shared < words.size() && shared < before.size() && shared < 255 && words[shared] == before[shared])
            ++shared;
        expected.push_back(static_cast<std::uint8_t>(shared));
        expected.insert(expected.end(), line.begin() + static_cast<long>(shared), line.end());
        before = words;
        start = end;
    }
    EXPECT_TRUE(body == expected);
    EXPECT_LT(body.size() * 4, std::size_t{blockSize} * 3);
}

TEST(LineCodedBlocks, EveryReaderRestoresALineCodedFile) {
    const BinaryDataFile& file = wordListFile();
    expectEveryReaderRestores(file, wordList());
    FileListing listing;
    ASSERT_EQ(listingOf(file.bytes, listing), Status::ok);
    ASSERT_EQ(listing.parts.size(), 4u);
    EXPECT_EQ(listing.parts[3].sourceLength, 27000u);
}

// A sorted table whose lines each hold a call: the x86-64 filter takes the block and the
// transform its literals, so the reader undoes the transform, then the copy pass, then the
// filter.
TEST(LineCodedBlocks, AFilteredBlockCanBeLineCodedToo) {
    std::string table;
    for (int row = 0; table.size() < 3 * blockSize; ++row) {
        table += "entry_" + std::to_string(100000 + row / 7) + "_" + std::to_string(row % 7);
        table += std::string("\xE8\x10\x00\x00\x00\n", 6);
    }
    const Bytes data(table.begin(), table.end());
    const BinaryDataFile file = writeBinaryDataFile(data, blockSize, smallModel, 4 * blockSize);
    ASSERT_TRUE(file.filtered[0]);
    ASSERT_TRUE(lineCoded(file, 0));
    for (unsigned threads : {1u, 3u}) {
        Bytes restored;
        ASSERT_EQ(streamRestore(file.bytes, threads, restored), Status::ok);
        EXPECT_TRUE(restored == data);
    }
    Bytes restored;
    ASSERT_EQ(blockLevelRestore(file, file.bytes, restored), Status::ok);
    EXPECT_TRUE(restored == data);
}

// Text, code, tables and noise: the transform would not make any of them clearly shorter.
TEST(LineCodedBlocks, TheFlagStaysClearWhereTheTransformDoesNotFit) {
    const BinaryDataFile file =
        writeBinaryDataFile(mixedBinaryBlocks(blockSize), blockSize, smallModel, 4 * blockSize);
    for (std::size_t number = 0; number < file.frameOffsets.size(); ++number) EXPECT_FALSE(lineCoded(file, number));
    std::string prose;
    for (int sentence = 0; prose.size() < blockSize; ++sentence)
        prose += "The " + std::to_string(sentence * 7919 % 1000) + "th reader turned the page and read on.\n";
    const BinaryDataFile text = writeBinaryDataFile(Bytes(prose.begin(), prose.end()), blockSize, smallModel, 0);
    EXPECT_FALSE(lineCoded(text, 0));
}

TEST(LineCodedBlocks, DamageInTheFlagTheCountOrTheLiteralsFailsEveryReader) {
    const BinaryDataFile& file = wordListFile();
    const std::size_t flagByte = frameHeadSize + 3;  // the length field's top byte
    const std::size_t count = frameHeadSize + matchListLengthSize;
    const FrameDamage cases[] = {
        {"line flag cleared", 0, flagByte, 0x20, true},
        {"line flag cleared on the short last block", 3, flagByte, 0x20, true},
        {"literal count one off", 3, count, 0x01, false},
        {"literal count zero", 1, count + 2, 0x01, true},
        {"literal count past the block", 1, count + 3, 0x01, true},
        {"a byte of the transformed literals", 1, SIZE_MAX - 300, 0x08, false},
        {"a byte of the last block's literals", 3, SIZE_MAX - 100, 0x40, false},
        {"the checksum", 0, SIZE_MAX, 0x01, false},
    };
    expectEveryReaderRefuses(file, cases);
}

// The flag on a block that was not line-coded makes its list's opening a literal count.
TEST(LineCodedBlocks, TheFlagSetOnAPlainBlockIsDamage) {
    const BinaryDataFile file =
        writeBinaryDataFile(mixedBinaryBlocks(blockSize), blockSize, smallModel, 4 * blockSize);
    for (std::size_t number : {0u, 1u, 4u}) {
        SCOPED_TRACE(number);
        Bytes damaged = file.bytes;
        damaged[file.frameOffsets[number] + frameHeadSize + 3] ^= 0x20;
        Bytes restored;
        EXPECT_EQ(streamRestore(damaged, 2, restored), Status::damaged);
        EXPECT_NE(blockLevelRestore(file, damaged, restored), Status::ok);
    }
}

}  // namespace
}  // namespace vask::testing
