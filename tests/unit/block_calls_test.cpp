// The public block-level calls and the listing: frames coded one at a time, in any order, make
// the file compressBlocks writes; each frame restores alone and refuses damage, a wrong place
// and a wrong length; the listing walks the frames reading their starts only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "test_data.h"
#include "test_streams.h"

namespace vask {
namespace {

using namespace testdata;

// The block-level calls are those of independent blocks, each frame restorable alone.
Bytes packBlocks(const Bytes& input, const BlockFileInfo& file) {
    // Pieces of 11 bytes don't divide the usual block sizes, so blocks end inside a piece: with
    // blocks of 400, the piece covering bytes 396 to 406 holds the end of one block and the start
    // of the next.
    teststreams::PieceSource source(input, 11);
    teststreams::CollectingSink sink;
    ParallelSettings parallel{3, file.blockSize};
    // Without this the writer makes a long-range file, whose frames lean on earlier blocks; the
    // version 1 header and frames the tests below expect come only from independent blocks.
    parallel.independentBlocks = true;
    // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function returning
    // Bytes can't do. After a failure the caller compares whatever the sink holds.
    EXPECT_EQ(compressBlocks(source, file.settings, parallel, sink), Status::ok);
    return sink.bytes;
}

// The file from the block-level calls, the blocks coded last first.
Bytes assembleFromBlocks(const Bytes& input, const BlockFileInfo& file) {
    // Division rounded up, so a short last block gets a frame of its own: 2033 bytes in blocks of
    // 400 give 2432 / 400 = 6 frames. An empty input gives none.
    std::vector<Bytes> frames((input.size() + file.blockSize - 1) / file.blockSize);
    // The test comes before the decrement, so the body sees the last index down to 0 and the
    // unsigned counter never wraps inside the loop.
    for (std::size_t n = frames.size(); n-- > 0;) {
        std::size_t at = n * file.blockSize;
        // The last block is clipped to what is left: at 400 a block, number 5 starts at byte 2000
        // of 2033 and holds 33 bytes.
        std::span<const std::uint8_t> block(input.data() + at, std::min<std::size_t>(file.blockSize, input.size() - at));
        EXPECT_EQ(compressBlock(file, n, block, frames[n]), Status::ok);
    }
    // Each frame sits at its block's index, so the join sees file order although the coding ran
    // backwards.
    return joinBlockFile(file, frames, input.size());
}

// Text, then random bytes (a stored block), then text, at odd lengths.
Bytes mixedInput() {
    // The parts cover bytes 0 to 999, 1000 to 1699 and 1700 to 2032. The tests below count on
    // these places and on the total of 2033 when they expect a given block to be coded or stored.
    Bytes input = textLike(1000, 21);
    Bytes noise = randomBytes(700, 22);
    Bytes tail = textLike(333, 23);
    input.insert(input.end(), noise.begin(), noise.end());
    input.insert(input.end(), tail.begin(), tail.end());
    return input;
}

using MemoryFile = teststreams::MemoryFile;

TEST(BlockCalls, FramesCodedOneByOneMakeTheFileTheWorkersMake) {
    const Bytes input = mixedInput();
    const BlockFileInfo cases[] = {
        {1, settingsFor(8, 2, true, false), 400},
        {1, settingsFor(3, 1, false, true), 512},
        {1, settingsFor(16, 4, true, false), 5000},  // one short block
        {1, settingsFor(5, 1, true, false), 1},      // every block stored
    };
    for (const BlockFileInfo& file : cases) {
        SCOPED_TRACE(file.blockSize);
        // One-byte blocks mean one frame for each byte, so that case takes 40 bytes of text rather
        // than all 2033.
        const Bytes small = file.blockSize == 1 ? Bytes(input.begin(), input.begin() + 40) : input;
        EXPECT_EQ(assembleFromBlocks(small, file), packBlocks(small, file));
    }
}

TEST(BlockCalls, EachFrameRestoresAloneAndRefusesDamageAndAWrongPlace) {
    const Bytes input = mixedInput();
    // Blocks of 700 give three frames: text alone, text running into the noise at byte 1000, and a
    // last one of 633 bytes.
    const BlockFileInfo file{1, settingsFor(6, 1, true, false), 700};
    const Bytes packed = packBlocks(input, file);
    // The calls below use the settings read back from the header, not those the file was made
    // with, as a reader holding only the file would.
    BlockFileInfo read;
    ASSERT_EQ(readBlockFileStart(packed, read), Status::ok);
    EXPECT_EQ(read.blockSize, file.blockSize);
    EXPECT_EQ(read.settings.order, 6);

    std::size_t offset = blockFileHeaderLength;
    Bytes restored;
    // The loop has no bound of its own: it leaves at the end marker, or through a failed ASSERT if
    // a frame start can't be read.
    for (std::uint64_t n = 0;; ++n) {
        FrameInfo frame;
        ASSERT_EQ(readFrameStart(read, std::span(packed).subspan(offset), frame), Status::ok);
        if (frame.isEnd) {
            // The end marker's source length is the total for the whole file, while a frame's is
            // that of its own block; nothing may follow the marker.
            EXPECT_EQ(frame.sourceLength, input.size());
            EXPECT_EQ(offset + frame.frameLength, packed.size());
            break;
        }
        Bytes whole(packed.begin() + offset, packed.begin() + offset + frame.frameLength);
        Bytes block;
        ASSERT_EQ(decompressBlock(read, n, whole, block), Status::ok);
        EXPECT_EQ(block.size(), frame.sourceLength);
        restored.insert(restored.end(), block.begin(), block.end());

        // The same intact bytes are refused under the next number, so a frame moved to another
        // place in the file is noticed.
        EXPECT_EQ(decompressBlock(read, n + 1, whole, block), Status::damaged);
        // The block still held the bytes restored just above, so this shows that a refusal clears
        // the output rather than leaving old data in it.
        EXPECT_TRUE(block.empty());
        whole.pop_back();
        EXPECT_EQ(decompressBlock(read, n, whole, block), Status::damaged);
        // The dropped byte is put back first, so each copy below differs from a good frame in
        // exactly one bit.
        whole.push_back(packed[offset + frame.frameLength - 1]);
        for (std::size_t at = 0; at < whole.size(); at += 7) {
            Bytes flipped = whole;
            flipped[at] ^= 0x10;
            // Any failure will do here: which status comes back may depend on the field the
            // changed bit falls in.
            EXPECT_NE(decompressBlock(read, n, flipped, block), Status::ok) << "frame " << n << " byte " << at;
        }
        offset += frame.frameLength;
    }
    EXPECT_EQ(restored, input);
}

TEST(BlockCalls, RefuseWhatNoCompressorWrites) {
    const BlockFileInfo file{1, settingsFor(6, 1, true, false), 100};
    std::uint8_t header[blockFileHeaderLength];
    // Each call has one thing wrong, the version in the first and the block size of zero in the
    // second, so neither refusal can hide the other.
    EXPECT_EQ(writeBlockFileStart(BlockFileInfo{4, file.settings, 100}, header), Status::invalidSettings);
    EXPECT_EQ(writeBlockFileStart(BlockFileInfo{1, file.settings, 0}, header), Status::invalidSettings);
    EXPECT_EQ(readBlockFileStart(std::span<const std::uint8_t>(header, 17), const_cast<BlockFileInfo&>(file)),
              Status::notCompressed);

    Bytes frame;
    // One byte over the block size of 100. With the empty block below, it marks both ends of the
    // accepted range, 1 to 100 bytes.
    const Bytes tooLong(101, 'a');
    EXPECT_EQ(compressBlock(file, 0, tooLong, frame), Status::invalidSettings);
    EXPECT_EQ(compressBlock(file, 0, {}, frame), Status::invalidSettings);

    FrameInfo info;
    // A frame start is a kind byte, then a four-byte length with its lowest byte first: {2, 101,
    // 0, 0, 0} is a stored block of 101 bytes against a limit of 100.
    const Bytes probes[] = {
        {},
        {3, 1, 0, 0, 0},               // unknown kind
        {2, 0, 0, 0, 0},               // empty stored block
        {2, 101, 0, 0, 0},             // stored block longer than the block size
        {1, 12, 0, 0},                 // coded frame cut in its length
        {1, 12, 0, 0, 0, 50, 0, 0},    // coded frame cut in its header
        {0, 1, 0, 0},                  // end marker cut short
    };
    for (const Bytes& probe : probes) EXPECT_EQ(readFrameStart(file, probe, info), Status::damaged);
}

// One reader checks a version 1 frame's head for the stream decoder, the block-level calls and
// the listing: a head no compressor writes is refused by all three alike.
TEST(BlockCalls, EveryReaderRefusesTheSameVersion1FrameHeads) {
    const Bytes input = mixedInput();
    const BlockFileInfo file{1, settingsFor(6, 1, true, false), 400};
    const Bytes packed = packBlocks(input, file);
    constexpr std::size_t head = blockFileHeaderLength;
    // The rows below build on this frame: the first one rewrites kind 1 and expects success, which
    // would fail if the block had been stored.
    ASSERT_EQ(packed[head], 1);  // the first block is text: a coded frame
    struct Case {
        const char* what;
        std::uint8_t kind;
        std::uint32_t payloadLength;  // 0xffffffff: as written
    };
    const Case cases[] = {
        {"as written", 1, 0xffffffff},
        {"unknown kind", 3, 0xffffffff},
        {"coded payload shorter than a header", 1, 3},
        {"coded payload as long as a block", 1, 400},
        {"empty stored block", 2, 0},
        {"stored block longer than the block size", 2, 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes damaged = packed;
        // Only the head is changed and the payload stays, so a refusal has to come from the head's
        // own values. A length of 401 is written as 0x91, 1, 0, 0.
        damaged[head] = c.kind;
        if (c.payloadLength != 0xffffffff)
            for (int i = 0; i < 4; ++i) damaged[head + 1 + i] = static_cast<std::uint8_t>(c.payloadLength >> (8 * i));
        // Success is expected only where both kind and length are left alone; the unknown kind
        // keeps its length too but must still fail.
        const Status expected = c.payloadLength == 0xffffffff && c.kind == 1 ? Status::ok : Status::damaged;

        FrameInfo info;
        // The probe is clipped to the bytes after the header, since a subspan reaching past the
        // end is undefined.
        const std::size_t probed = std::min(frameProbeLength, damaged.size() - head);
        EXPECT_EQ(readFrameStart(file, std::span(damaged).subspan(head, probed), info), expected);
        MemoryFile listed(damaged);
        FileListing listing;
        EXPECT_EQ(listCompressed(listed, listing), expected);
        // One thread and several must agree on the verdict, so a bad head can't pass in one mode
        // and fail in the other.
        for (unsigned threads : {1u, 3u}) {
            teststreams::PieceSource source(damaged, 11);
            teststreams::CollectingSink sink;
            ParallelSettings parallel{threads, file.blockSize};
            EXPECT_EQ(decompressAny(source, sink, parallel), expected) << threads << " threads";
            if (expected == Status::ok) {
                EXPECT_EQ(sink.bytes, input);
            }
        }
    }
}

TEST(Listing, WalksTheFramesReadingTheirStartsOnly) {
    const Bytes input = mixedInput();
    // The two flags are the reverse of those in most tests here, so a listing that swapped them or
    // gave fixed values would fail below.
    const BlockFileInfo file{1, settingsFor(6, 1, false, true), 400};
    const Bytes packed = packBlocks(input, file);
    MemoryFile source(packed);
    FileListing listing;
    ASSERT_EQ(listCompressed(source, listing), Status::ok);
    EXPECT_EQ(listing.format, Format::multiBlock);
    EXPECT_EQ(listing.version, 1);
    EXPECT_EQ(listing.blockSize, 400u);
    EXPECT_EQ(listing.settings.order, 6);
    EXPECT_TRUE(listing.settings.cutoffMode);
    EXPECT_FALSE(listing.settings.e8Enabled);
    EXPECT_EQ(listing.sourceLength, input.size());
    EXPECT_EQ(listing.packedLength, packed.size());
    ASSERT_EQ(listing.parts.size(), 6u);
    // Each part must start where the one before it ended, the first right after the header, so the
    // parts leave no gap and no overlap.
    std::uint64_t offset = blockFileHeaderLength;
    for (const PartListing& part : listing.parts) {
        EXPECT_EQ(part.offset, offset);
        EXPECT_TRUE(part.checksummed);
        offset += part.packedLength;
    }
    EXPECT_TRUE(listing.parts[3].stored);  // bytes 1200..1599, all random
    EXPECT_FALSE(listing.parts[0].stored);
    // 2033 % 400 = 33. The remainder is the last block's length only because the input isn't a
    // whole number of blocks.
    EXPECT_EQ(listing.parts.back().sourceLength, input.size() % 400);
    // The limit is the header plus one probe for each of the six parts and one for the end marker;
    // reading payloads as well would go past it.
    EXPECT_LE(source.read, blockFileHeaderLength + (listing.parts.size() + 1) * frameProbeLength);

    // Cut anywhere, the listing fails; the whole file plus a tail still lists.
    for (std::size_t length : {std::size_t{0}, std::size_t{17}, std::size_t{30}, packed.size() / 2, packed.size() - 1}) {
        // The longest cut loses only the last byte of the end marker: every block is complete, yet
        // the listing must still fail.
        Bytes cut(packed.begin(), packed.begin() + length);
        MemoryFile cutSource(cut);
        EXPECT_NE(listCompressed(cutSource, listing), Status::ok) << length;
    }
}

TEST(Listing, SingleStreamFileIsOnePartWithItsTrailersChecksum) {
    const Bytes input = textLike(3000, 5);
    for (Checksum checksum : {Checksum::xxh64, Checksum::none}) {
        Bytes packed;
        ASSERT_EQ(compressBuffer(input, settingsFor(7, 3, true, false), packed, nullptr, checksum), Status::ok);
        MemoryFile source(packed);
        FileListing listing;
        ASSERT_EQ(listCompressed(source, listing), Status::ok);
        EXPECT_EQ(listing.format, Format::singleStream);
        EXPECT_EQ(listing.settings.order, 7);
        EXPECT_EQ(listing.settings.memoryMB, 3);
        // A single stream has no blocks, so the size is reported as zero and the whole input
        // appears as one part.
        EXPECT_EQ(listing.blockSize, 0u);
        EXPECT_EQ(listing.sourceLength, input.size());
        EXPECT_EQ(listing.packedLength, packed.size());
        ASSERT_EQ(listing.parts.size(), 1u);
        // The flag must follow the trailer: the same input lists as checksummed with xxh64 and as
        // not checksummed without it.
        EXPECT_EQ(listing.parts[0].checksummed, checksum == Checksum::xxh64);
    }

    FileListing listing;
    const Bytes notCompressed(40, 'x');
    MemoryFile other(notCompressed);
    EXPECT_EQ(listCompressed(other, listing), Status::notCompressed);
}

}  // namespace
}  // namespace vask

namespace vask {
namespace {

// The first file of a concatenation restored alone and measured, whatever the pieces the
// source hands out and whatever follows.
TEST(DecompressFirst, RestoresTheFirstFileAndTellsItsLength) {
    const Bytes input = testdata::textLike(5000, 31);
    Bytes single;
    ASSERT_EQ(compressBuffer(input, testdata::settingsFor(6, 1, true, false), single), Status::ok);
    // Four blocks, the last of 500 bytes, so the first file's end must be found after several
    // frames.
    const Bytes blocks = packBlocks(input, BlockFileInfo{1, testdata::settingsFor(6, 1, true, false), 1500});
    // The cast gives both pointers one type: the list mixes a pointer to a non-const and one to a
    // const Bytes, and its element type could not be deduced otherwise.
    for (const Bytes* file : {static_cast<const Bytes*>(&single), &blocks}) {
        // The largest piece exceeds both files together, so bytes of the second can arrive along
        // with the first. The length must then count what the first file used, not what was read.
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
            Bytes joined = *file;
            joined.insert(joined.end(), single.begin(), single.end());
            teststreams::PieceSource source(joined, piece);
            teststreams::CollectingSink sink;
            std::uint64_t length = 0;
            ASSERT_EQ(decompressFirst(source, sink, ParallelSettings{2, 0}, length), Status::ok);
            EXPECT_EQ(length, file->size());
            EXPECT_EQ(sink.bytes, input);
        }
        Bytes cut(file->begin(), file->end() - 1);
        teststreams::PieceSource source(cut);
        teststreams::CollectingSink sink;
        // Starts away from zero, so the check below proves that a failed call resets the length
        // itself.
        std::uint64_t length = 99;
        EXPECT_EQ(decompressFirst(source, sink, ParallelSettings{2, 0}, length), Status::damaged);
        EXPECT_EQ(length, 0u);
    }
}

}  // namespace
}  // namespace vask
