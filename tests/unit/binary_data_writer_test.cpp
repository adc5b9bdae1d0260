// The version 3 writer: the engine's run writes what the frame code makes (the readers' tests
// use that code), the same bytes at every thread count and however the source arrives, pinned
// to an exact size and fingerprint; the block-level calls a cluster drives make the very same
// file, the literals filled from the block alone included; the match pass over blocks of several
// segments the same on any number of threads; the setting's range.
#include <gtest/gtest.h>

#include "binary_data_file.h"
#include "binary_data_reading.h"
#include "filter/x86_64_filter.h"
#include "matcher/copy_pass.h"
#include "matcher/rep_match_list.h"
#include "test_streams.h"

namespace vask::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t blockSize = 1 << 16;
const ModelSettings smallModel{8, 8, true, false};

ParallelSettings binaryData(unsigned threads) {
    ParallelSettings parallel;
    parallel.threads = threads;
    parallel.blockSize = blockSize;
    parallel.window = 4 * blockSize;
    parallel.formatVersion = 3;
    return parallel;
}

Status writeFile(const Bytes& data, const ParallelSettings& parallel, std::size_t piece, Bytes& packed) {
    teststreams::PieceSource source(data, piece);
    teststreams::CollectingSink sink;
    const Status status = compressBlocks(source, smallModel, parallel, sink);
    packed = std::move(sink.bytes);
    return status;
}

TEST(BinaryDataWriter, WritesTheFrameCodesBytesAtEveryThreadCountPinned) {
    const Bytes data = mixedBinaryBlocks(blockSize);
    const BinaryDataFile expected = writeBinaryDataFile(data, blockSize, smallModel, 4 * blockSize);
    for (unsigned threads : {1u, 2u, 8u})
        for (std::size_t piece : {std::size_t{1} << 30, std::size_t{1000}}) {
            SCOPED_TRACE(::testing::Message() << threads << " threads, pieces of " << piece);
            Bytes packed;
            ASSERT_EQ(writeFile(data, binaryData(threads), piece, packed), Status::ok);
            EXPECT_TRUE(packed == expected.bytes);
        }
    // The header says version 3 with its window; the code blocks carry the filter flag.
    const Bytes header(expected.bytes.begin(), expected.bytes.begin() + 26);
    EXPECT_EQ(header, (Bytes{'V', 'S', 'K', 'M', 0, 0, 3, 0, 0, 0, 1, 0, 8, 0, 8, 0, 1, 0, 0, 0, 4, 0, 0, 0, 0, 0}));
    for (std::size_t number = 0; number < expected.frameOffsets.size(); ++number)
        EXPECT_EQ((expected.bytes[expected.frameOffsets[number] + frameHeadSize + 3] & 0x40) != 0,
                  expected.filtered[number]);
    EXPECT_EQ(expected.filtered, (std::vector<bool>{false, true, true, false, false}));
    // The table's literals, and only they, are coded as differences a record apart.
    for (std::size_t number = 0; number < expected.frameOffsets.size(); ++number)
        EXPECT_EQ((expected.bytes[expected.frameOffsets[number] + frameHeadSize + 3] & 0x10) != 0, number == 3);
    EXPECT_EQ(expected.bytes.size(), 61575u);
    EXPECT_EQ(fingerprint(expected.bytes), 0x42EEBBD65DDE7B57ull) << std::hex << fingerprint(expected.bytes);
    Bytes restored;
    ASSERT_EQ(decompressBuffer(expected.bytes, restored), Status::ok);
    EXPECT_TRUE(restored == data);
}

// A cluster's client runs the match pass and finishes the frames; its workers fill the
// literals from the block they read and code them.
TEST(BinaryDataWriter, BlockLevelCallsMakeTheSameFile) {
    const Bytes data = mixedBinaryBlocks(blockSize);
    const BinaryDataFile expected = writeBinaryDataFile(data, blockSize, smallModel, 4 * blockSize);
    const BlockFileInfo file{3, smallModel, blockSize, 4 * blockSize};
    Bytes packed(maxBlockFileHeaderLength);
    ASSERT_EQ(writeBlockFileStart(file, packed.data()), Status::ok);
    LongRangeEncoder encoder(file);
    for (std::size_t at = 0; at < data.size(); at += blockSize) {
        const std::span<const std::uint8_t> block =
            std::span<const std::uint8_t>(data).subspan(at, std::min<std::size_t>(blockSize, data.size() - at));
        PreparedBlock prepared;
        ASSERT_EQ(encoder.prepareBlock(block, prepared), Status::ok);
        PreparedBlock sent;
        sent.number = prepared.number;
        sent.matchList = prepared.matchList;
        ASSERT_EQ(fillLiterals(block, sent), Status::ok);
        EXPECT_TRUE(sent.literals == prepared.literals) << "block " << prepared.number;
        Bytes frame;
        ASSERT_EQ(encodeLongRangeFrame(file, sent, frame), Status::ok);
        ASSERT_EQ(encoder.finishFrame(prepared.number, frame), Status::ok);
        packed.insert(packed.end(), frame.begin(), frame.end());
    }
    std::uint8_t end[blockFileEndLength];
    writeBlockFileEnd(data.size(), end);
    packed.insert(packed.end(), end, end + blockFileEndLength);
    EXPECT_TRUE(packed == expected.bytes);

    // A version 3 prepared list is refused for a version 2 file, and the other way round.
    PreparedBlock prepared;
    LongRangeEncoder again(file);
    ASSERT_EQ(again.prepareBlock(std::span<const std::uint8_t>(data).first(blockSize), prepared), Status::ok);
    Bytes frame;
    EXPECT_EQ(encodeLongRangeFrame(BlockFileInfo{2, smallModel, blockSize, 4 * blockSize}, prepared, frame),
              Status::invalidSettings);
    prepared.matchList[2] = 2;  // neither filtered nor not
    EXPECT_EQ(encodeLongRangeFrame(file, prepared, frame), Status::invalidSettings);
    EXPECT_EQ(fillLiterals(std::span<const std::uint8_t>(data).first(blockSize), prepared), Status::invalidSettings);
}

// Blocks of several segments: the stage's lists and literals are the same on 1, 2 and 8
// threads and through the block-level calls (which match on every core), and they rebuild the
// blocks. Text (the anchor pass beside the rep pass's table), code, and a near-copy of the code
// whose matches run across every segment's end.
TEST(BinaryDataWriter, MatchesAreTheSameOnAnyThreadsAndThroughTheBlockCalls) {
    constexpr std::uint32_t largeBlock = (5 << 20) / 2;
    const Bytes code = syntheticX86Code(largeBlock, 31);
    Bytes nearCopy = code;
    for (std::size_t i = 300; i < nearCopy.size(); i += 4000) nearCopy[i] ^= 0x11;
    std::string text;
    for (int line = 0; text.size() < largeBlock; ++line) text += "entry " + std::to_string(line % 5000) + "\n";
    text.resize(largeBlock);
    std::vector<Bytes> blocks{Bytes(text.begin(), text.end()), code, nearCopy};
    const std::uint64_t window = 4 * std::uint64_t{largeBlock};
    struct Prepared {
        Bytes list, literals;
        bool filtered = false;
        bool operator==(const Prepared&) const = default;
    };
    auto prepareAll = [&](unsigned threads) {
        BinaryDataStage stage(window, largeBlock, threads);
        std::vector<Prepared> prepared(blocks.size());
        for (std::size_t i = 0; i < blocks.size(); ++i)
            prepared[i].filtered = stage.prepare(std::make_shared<const Bytes>(blocks[i]), prepared[i].list,
                                                 prepared[i].literals);
        return prepared;
    };
    const std::vector<Prepared> oneThread = prepareAll(1);
    for (unsigned threads : {2u, 8u}) EXPECT_TRUE(prepareAll(threads) == oneThread) << threads;
    EXPECT_TRUE(!oneThread[0].filtered && oneThread[1].filtered && oneThread[2].filtered);

    LongRangeEncoder encoder(BlockFileInfo{3, smallModel, largeBlock, window});
    WindowHistory restoring(window, largeBlock);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "block " << i);
        PreparedBlock prepared;
        ASSERT_EQ(encoder.prepareBlock(blocks[i], prepared), Status::ok);
        // The block calls' list opens with the mark and the filter byte.
        ASSERT_GT(prepared.matchList.size(), 3u);
        EXPECT_EQ(prepared.matchList[2], oneThread[i].filtered ? 1 : 0);
        EXPECT_TRUE(Bytes(prepared.matchList.begin() + 3, prepared.matchList.end()) == oneThread[i].list);
        EXPECT_TRUE(prepared.literals == oneThread[i].literals);

        std::vector<LongMatch> matches;
        ASSERT_TRUE(parseRepMatchList(oneThread[i].list, matches));
        if (i == 2) {
            // Nearly all of the near-copy comes from the code block, pieces between changed bytes.
            EXPECT_GT(matches.size(), largeBlock / 4000);
            EXPECT_LT(oneThread[i].literals.size(), largeBlock / 100);
        }
        Bytes windowBytes, restored;
        ASSERT_TRUE(rebuildBlock(restoring, matches, oneThread[i].literals, largeBlock, windowBytes));
        restored = windowBytes;
        if (oneThread[i].filtered) decodeX86_64(restored);
        EXPECT_TRUE(restored == blocks[i]);
        restoring.append(std::make_shared<const Bytes>(std::move(windowBytes)));
    }
}

TEST(BinaryDataWriter, TheVersionSettingTakesTwoOrThree) {
    const Bytes data(1000, 'a');
    Bytes packed;
    for (int version : {0, 1, 4}) {
        ParallelSettings parallel = binaryData(1);
        parallel.formatVersion = version;
        EXPECT_EQ(writeFile(data, parallel, 1 << 20, packed), Status::invalidSettings) << version;
    }
    ParallelSettings parallel = binaryData(1);
    parallel.formatVersion = 2;
    ASSERT_EQ(writeFile(data, parallel, 1 << 20, packed), Status::ok);
    EXPECT_EQ(packed[6], 2);
    // Independent blocks are version 1 whatever the long-range version says.
    parallel.independentBlocks = true;
    parallel.formatVersion = 3;
    ASSERT_EQ(writeFile(data, parallel, 1 << 20, packed), Status::ok);
    EXPECT_EQ(packed[6], 1);
}

}  // namespace
}  // namespace vask::testing
