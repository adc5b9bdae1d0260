// The long-range format's pieces and the whole: the match list's one coding of each list, the
// copy pass refusing every reference it cannot serve, the match pass against the window's
// edge, and round trips of the multi-block calls over inputs made to provoke each case (no
// matches, all matches, matches overlapping themselves, across and at block edges, at many
// distances, at the window's edge), the same bytes for every thread count and for a pipe and
// a whole buffer, the listing of each, refusing damaged frames, and the block-level calls,
// which make and restore the same files piece by piece.
#include <gtest/gtest.h>

#include <memory>

#include "vask/vask.hpp"
#include "matcher/copy_pass.h"
#include "matcher/long_range_matcher.h"
#include "test_data.h"
#include "test_streams.h"

namespace vask {
namespace {

using namespace testdata;
using teststreams::CollectingSink;
using teststreams::MemoryFile;
using teststreams::PieceSource;

SharedBlock shared(Bytes bytes) { return std::make_shared<const Bytes>(std::move(bytes)); }

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t length) {
    return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + length));
}

TEST(MatchList, EachListHasOneCodingAndMalformedOnesAreRefused) {
    const std::vector<LongMatch> matches = {
        {0, 1, 1}, {127, 128, 128}, {UINT32_MAX, UINT32_MAX, UINT64_MAX}, {300, 5000, std::uint64_t{1} << 40}};
    Bytes coded;
    appendMatchList(matches, coded);
    std::vector<LongMatch> parsed;
    ASSERT_TRUE(parseMatchList(coded, parsed));
    EXPECT_EQ(parsed, matches);
    ASSERT_TRUE(parseMatchList(Bytes{0x00}, parsed));
    EXPECT_TRUE(parsed.empty());

    const Bytes malformed[] = {
        {},                                          // no count
        {0x01, 0x00, 0x01},                          // cut before the length
        {0x01, 0x80},                                // cut inside a varint
        {0x01, 0x00, 0x00, 0x01},                    // distance 0
        {0x01, 0x00, 0x01, 0x00},                    // length 0
        {0x01, 0x80, 0x00, 0x01, 0x01},              // a literal count longer than its shortest form
        {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F, 0x01, 0x01},        // a literal count of 2^33 - 1
        {0x01, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},  // a length of six bytes
        {0x01, 0x00, 0x01, 0x01, 0x00},              // a byte after the list
        {0x02, 0x00, 0x01, 0x01},                    // more matches than bytes for them
    };
    for (const Bytes& bytes : malformed) EXPECT_FALSE(parseMatchList(bytes, parsed)) << bytes.size();
}

TEST(CopyPass, RebuildsOverlappingAndCrossBlockCopiesAndRefusesWhatItCannotServe) {
    WindowHistory history(1000, 100);
    const Bytes first = randomBytes(100, 1), second = randomBytes(100, 2);
    history.append(shared(first));
    history.append(shared(second));
    const Bytes literals = {'a', 'b', 'c'};
    // "ab", then 7 bytes from 2 back (overlapping: ababababa), then 50 bytes starting 30 bytes
    // before the block end of `first` and running on into `second`, then "c".
    const std::vector<LongMatch> matches = {{2, 7, 2}, {0, 50, 9 + 130}, {1, 1, 1}};
    Bytes out;
    ASSERT_TRUE(rebuildBlock(history, matches, literals, 1000, out));
    Bytes expected = {'a', 'b', 'a', 'b', 'a', 'b', 'a', 'b', 'a'};
    const Bytes earlier = slice(first, 70, 30), later = slice(second, 0, 20);
    expected.insert(expected.end(), earlier.begin(), earlier.end());
    expected.insert(expected.end(), later.begin(), later.end());
    expected.push_back('c');
    expected.push_back('c');
    EXPECT_EQ(out, expected);

    const struct {
        const char* what;
        std::vector<LongMatch> matches;
        std::uint64_t maxLength;
    } refused[] = {
        {"before the held bytes", {{0, 10, 201}}, 1000},
        {"more literals than there are", {{4, 10, 1}}, 1000},
        {"longer than a block", {{0, 990, 1}}, 500},
        {"from the byte being written", {{0, 10, 0}}, 1000},
    };
    for (const auto& c : refused) EXPECT_FALSE(rebuildBlock(history, c.matches, literals, c.maxLength, out)) << c.what;

    // The window bounds the distance even where the bytes are still held.
    WindowHistory narrow(150, 100);
    narrow.append(shared(first));
    narrow.append(shared(second));
    EXPECT_TRUE(rebuildBlock(narrow, {{{0, 10, 150}}}, {}, 1000, out));
    EXPECT_EQ(out, slice(first, 50, 10));
    EXPECT_FALSE(rebuildBlock(narrow, {{{0, 10, 151}}}, {}, 1000, out));
}

// Past its memory limit the history spills its oldest blocks to a file and reads them back:
// every byte still in the window comes back, and a copy pass over it rebuilds what one over
// memory does, matches across spilled blocks included.
TEST(WindowHistory, SpilledBlocksReadBackAndServeTheCopyPass) {
    const Bytes data = randomBytes(1050, 12);
    WindowHistory held(600, 100), spilling(600, 100, 250);
    for (std::size_t at = 0; at < data.size(); at += 100) {
        const Bytes block = slice(data, at, std::min<std::size_t>(100, data.size() - at));
        ASSERT_EQ(held.append(shared(block)), WindowHistory::Appended::ok);
        ASSERT_EQ(spilling.append(shared(block)), WindowHistory::Appended::ok);
        EXPECT_LE(spilling.bytesInMemory(), 350u);
    }
    ASSERT_EQ(spilling.start(), held.start());
    ASSERT_LT(spilling.bytesInMemory(), spilling.heldBytes());
    for (std::uint64_t position = spilling.start(); position < spilling.end(); ++position) {
        std::size_t contiguous;
        const std::uint8_t* byte = spilling.at(position, contiguous);
        ASSERT_NE(byte, nullptr);
        ASSERT_EQ(*byte, data[position]) << position;
    }
    // Copies from the oldest block held, across spilled block edges, and overlapping.
    const std::vector<LongMatch> matches = {{0, 250, 590}, {1, 120, 330}, {0, 20, 3}};
    const Bytes literals = {7, 8};
    Bytes fromMemory, fromFile;
    ASSERT_TRUE(rebuildBlock(held, matches, literals, 1000, fromMemory));
    ASSERT_TRUE(rebuildBlock(spilling, matches, literals, 1000, fromFile));
    EXPECT_EQ(fromFile, fromMemory);
}

// Settings with every minimum alike and a small table.
MatcherSettings sameMinimum(std::uint32_t length) {
    MatcherSettings settings;
    settings.seenMinLength = settings.minLength = settings.farMinLength = settings.farCodeMinLength = length;
    settings.tableBits = 16;
    return settings;
}

// Matches the blocks of `input` in order, checking each list's bounds, and rebuilds them from
// the lists alone with a second history, as the decoder would.
void matchAndRebuild(const Bytes& input, std::uint32_t blockSize, std::uint64_t window, std::uint64_t& matched) {
    WindowHistory compressing(window, blockSize), restoring(window, blockSize);
    LongRangeMatcher matcher(sameMinimum(128));
    matched = 0;
    std::vector<LongMatch> matches;
    Bytes literals;
    for (std::size_t at = 0; at < input.size(); at += blockSize) {
        const Bytes block = slice(input, at, std::min<std::size_t>(blockSize, input.size() - at));
        compressing.append(shared(block));
        matcher.matchBlock(compressing, at, matches, literals);
        std::uint64_t position = at;
        for (const LongMatch& match : matches) {
            position += match.literals;
            EXPECT_GE(match.length, 128u);
            EXPECT_LE(match.distance, window);
            position += match.length;
            matched += match.length;
        }
        EXPECT_LE(position, at + block.size());
        Bytes rebuilt;
        ASSERT_TRUE(rebuildBlock(restoring, matches, literals, blockSize, rebuilt));
        ASSERT_EQ(rebuilt, block) << "block at " << at;
        restoring.append(shared(rebuilt));
    }
}

TEST(LongRangeMatcher, FindsRepeatsWithinTheWindowOnly) {
    const Bytes unit = randomBytes(3000, 3);
    // The unit, 5000 bytes of other noise, the unit again: a repeat 8000 bytes back.
    Bytes input = unit;
    const Bytes gap = randomBytes(5000, 4);
    input.insert(input.end(), gap.begin(), gap.end());
    input.insert(input.end(), unit.begin(), unit.end());
    std::uint64_t matched;
    matchAndRebuild(input, 1000, 16000, matched);
    EXPECT_GE(matched, 2500u);
    matchAndRebuild(input, 1000, 7999, matched);
    EXPECT_EQ(matched, 0u);
    matchAndRebuild(input, 1000, 0, matched);
    EXPECT_EQ(matched, 0u);
}

// A repeat between two differing bytes is one match, exactly as long as the repeat, whatever
// the alignment of its ends and whether its copy straddles a block edge: the extension compares
// 8 bytes at a time both ways.
TEST(LongRangeMatcher, ExtendsAMatchToTheRepeatsExactEnds) {
    const std::uint32_t blockSize = 2048;
    const Bytes earlier = randomBytes(3000, 16);
    for (const std::size_t from : {1000u, 1900u}) {
        for (std::size_t length = 300; length < 316; ++length) {
            Bytes input = earlier;
            const Bytes filler = randomBytes(2000, length);
            input.insert(input.end(), filler.begin(), filler.end());
            input.push_back(static_cast<std::uint8_t>(earlier[from - 1] ^ 0xFF));
            const std::size_t copy = input.size();
            input.insert(input.end(), earlier.begin() + static_cast<long>(from),
                         earlier.begin() + static_cast<long>(from + length));
            input.push_back(static_cast<std::uint8_t>(earlier[from + length] ^ 0xFF));
            const Bytes after = randomBytes(3 * blockSize - input.size(), length + 100);
            input.insert(input.end(), after.begin(), after.end());

            WindowHistory history(defaultWindow, blockSize);
            LongRangeMatcher matcher(sameMinimum(128));
            std::vector<LongMatch> matches;
            Bytes literals;
            for (std::size_t at = 0; at < input.size(); at += blockSize) {
                history.append(shared(slice(input, at, blockSize)));
                matcher.matchBlock(history, at, matches, literals);
                if (at + blockSize <= copy) continue;  // the copy's block
                const std::vector<LongMatch> expected = {{static_cast<std::uint32_t>(copy - at),
                                                          static_cast<std::uint32_t>(length), copy - from}};
                EXPECT_EQ(matches, expected) << from << " " << length;
                break;
            }
        }
    }
}

TEST(LongRangeMatcher, TellsX86CodeFromOtherData) {
    Bytes code = textLike(4096, 14);
    for (std::size_t at = 0; at + 5 <= code.size(); at += 200) {
        code[at] = 0xE8;
        code[at + 4] = at % 400 == 0 ? 0x00 : 0xFF;
    }
    EXPECT_TRUE(looksLikeX86Code(code));
    EXPECT_FALSE(looksLikeX86Code(textLike(4096, 14)));
    EXPECT_FALSE(looksLikeX86Code(randomBytes(4096, 15)));
    EXPECT_FALSE(looksLikeX86Code({}));
}

// Inputs for the whole format, with the block size and window each is cut with.
struct LongRangeCase {
    const char* name;
    Bytes (*make)();
    std::uint32_t blockSize;
    std::uint64_t window;
};

Bytes noRepeats() { return randomBytes(6000, 5); }
Bytes allRepeats() {  // one block of noise, then copies of it
    const Bytes unit = randomBytes(1000, 6);
    Bytes input;
    for (int i = 0; i < 6; ++i) input.insert(input.end(), unit.begin(), unit.end());
    return input;
}
Bytes selfOverlapping() {  // 300 bytes repeated: one match 300 back, far longer than 300
    const Bytes unit = randomBytes(300, 7);
    Bytes input;
    while (input.size() < 5000) input.insert(input.end(), unit.begin(), unit.end());
    return input;
}
Bytes manyDistances() {  // text, then pieces copied from 1 KiB to 60 KiB back, some across edges
    Bytes input = textLike(70000, 8);
    for (std::size_t distance = 1024; distance <= 61440; distance += 2560) {
        const std::size_t from = input.size() - distance;
        const Bytes piece = slice(input, from, 200 + distance % 700);
        input.insert(input.end(), piece.begin(), piece.end());
        const Bytes filler = randomBytes(37, distance);
        input.insert(input.end(), filler.begin(), filler.end());
    }
    return input;
}
Bytes repeatsAcrossEdges() {  // a 2500-byte repeat starting 100 bytes before a block edge
    Bytes input = randomBytes(2900, 9);
    const Bytes piece = slice(input, 0, 2500);
    input.insert(input.end(), piece.begin(), piece.end());
    return input;
}
Bytes repeatsAtTheWindowEdge() {  // copies 4000 bytes back, with a window of 4096
    Bytes input = randomBytes(4000, 10);
    for (int i = 0; i < 3; ++i) {
        const Bytes piece = slice(input, input.size() - 4000, 4000);
        input.insert(input.end(), piece.begin(), piece.end());
    }
    return input;
}
Bytes textWithMatches() { return generate(Kind::mixed, 40000, 11); }
Bytes farRepeatsInCode() {  // x86-looking blocks with 90-byte repeats from 5000 back: the far tier
    Bytes input = textLike(14000, 12);
    for (std::size_t at = 0; at + 5 <= input.size(); at += 200) {
        input[at] = 0xE8;
        input[at + 4] = at % 400 == 0 ? 0x00 : 0xFF;
    }
    for (std::size_t at = 6000; at + 90 <= input.size(); at += 700) {
        const Bytes piece = slice(input, at - 5000, 90);
        std::copy(piece.begin(), piece.end(), input.begin() + static_cast<long>(at));
    }
    return input;
}

const LongRangeCase longRangeCases[] = {
    {"noMatches", noRepeats, 1000, defaultWindow},
    {"allMatches", allRepeats, 1000, defaultWindow},
    {"matchesOverlappingThemselves", selfOverlapping, 4096, defaultWindow},
    {"manyDistances", manyDistances, 8192, defaultWindow},
    {"acrossBlockEdges", repeatsAcrossEdges, 1000, defaultWindow},
    {"windowEdge", repeatsAtTheWindowEdge, 1000, 4096},
    {"noWindow", allRepeats, 1000, 0},
    {"mixedData", textWithMatches, 7000, 20000},
    {"farTierInCode", farRepeatsInCode, 2000, defaultWindow},
};

class LongRangeRoundTrip : public ::testing::TestWithParam<LongRangeCase> {};

Bytes packLongRange(const Bytes& input, const LongRangeCase& c, unsigned threads, std::size_t piece) {
    ParallelSettings parallel{threads, c.blockSize};
    parallel.formatVersion = 2;  // the version these cases pin
    parallel.window = c.window;
    CollectingSink sink;
    PieceSource source(input, piece);
    EXPECT_EQ(compressBlocks(source, settingsFor(6, 1, true, false), parallel, sink), Status::ok);
    return sink.bytes;
}

TEST_P(LongRangeRoundTrip, RestoresAndIsTheSameForEveryThreadCountAndSource) {
    const LongRangeCase& c = GetParam();
    const Bytes input = c.make();
    const Bytes file = packLongRange(input, c, 1, SIZE_MAX);
    EXPECT_EQ(packLongRange(input, c, 2, 5), file);
    EXPECT_EQ(packLongRange(input, c, 8, 4093), file);
    for (unsigned threads : {1u, 3u}) {
        PieceSource source(file, 1000);
        CollectingSink sink;
        EXPECT_EQ(decompressAny(source, sink, ParallelSettings{threads, 0}), Status::ok);
        EXPECT_TRUE(sink.bytes == input) << threads << " threads";
    }
}

// The listing finds every block's length from its head and match list, reading a small part of
// the file: the literals are seeked over, never read.
TEST_P(LongRangeRoundTrip, ListsEveryBlockFromItsHeadAndMatchList) {
    const LongRangeCase& c = GetParam();
    const Bytes input = c.make();
    const Bytes file = packLongRange(input, c, 3, SIZE_MAX);
    MemoryFile source(file);
    FileListing listing;
    ASSERT_EQ(listCompressed(source, listing), Status::ok);
    EXPECT_EQ(listing.format, Format::multiBlock);
    EXPECT_EQ(listing.version, 2);
    EXPECT_EQ(listing.blockSize, c.blockSize);
    EXPECT_EQ(listing.window, c.window);
    EXPECT_EQ(listing.settings.order, 6);
    EXPECT_EQ(listing.sourceLength, input.size());
    EXPECT_EQ(listing.packedLength, file.size());
    ASSERT_EQ(listing.parts.size(), (input.size() + c.blockSize - 1) / c.blockSize);
    std::uint64_t offset = 26;  // the header and its window
    for (std::size_t n = 0; n < listing.parts.size(); ++n) {
        const PartListing& part = listing.parts[n];
        EXPECT_EQ(part.offset, offset) << n;
        EXPECT_EQ(part.sourceLength, std::min<std::uint64_t>(c.blockSize, input.size() - n * c.blockSize)) << n;
        EXPECT_TRUE(part.checksummed);
        offset += part.packedLength;
    }
    EXPECT_LT(source.read * 2, file.size());
}

// A damaged head, list length or end marker fails the listing; a cut file fails it anywhere.
TEST(LongRangeListing, RefusesDamagedFramesAndCutFiles) {
    const Bytes input = manyDistances();
    const Bytes file = packLongRange(input, longRangeCases[3], 1, SIZE_MAX);
    FileListing listing;
    MemoryFile whole(file);
    ASSERT_EQ(listCompressed(whole, listing), Status::ok);
    ASSERT_GE(listing.parts.size(), 3u);
    const std::size_t frame = listing.parts[2].offset;
    struct Damage {
        const char* what;
        std::size_t at;
        std::uint8_t value;
    };
    const Damage damages[] = {
        {"unknown kind", frame, 7},
        {"payload past the file's end", frame + 4, 0x7F},
        {"list longer than its payload", frame + 8, 0x7F},
        {"end marker's total", file.size() - 8, 0x55},
    };
    for (const Damage& damage : damages) {
        Bytes damaged = file;
        damaged[damage.at] = damage.value;
        MemoryFile source(damaged);
        EXPECT_EQ(listCompressed(source, listing), Status::damaged) << damage.what;
    }
    for (std::size_t length : {std::size_t{20}, std::size_t{30}, frame + 3, frame + 7, file.size() / 2, file.size() - 1}) {
        const Bytes cut(file.begin(), file.begin() + static_cast<long>(length));
        MemoryFile source(cut);
        EXPECT_NE(listCompressed(source, listing), Status::ok) << length;
    }
}

// The file the block-level calls assemble: the blocks prepared in order, their frames coded
// last first and each finished as it comes, as on a cluster.
Bytes assembleLongRange(const Bytes& input, const BlockFileInfo& file) {
    LongRangeEncoder encoder(file);
    std::vector<PreparedBlock> prepared;
    for (std::size_t at = 0; at < input.size(); at += file.blockSize) {
        PreparedBlock block;
        const std::size_t length = std::min<std::size_t>(file.blockSize, input.size() - at);
        const std::span<const std::uint8_t> bytes = std::span(input).subspan(at, length);
        EXPECT_EQ(encoder.prepareBlock(bytes, block), Status::ok);
        // A worker that reads the block itself cuts the same literals out of it.
        PreparedBlock sent{block.number, 0, block.matchList, {}};
        EXPECT_EQ(fillLiterals(bytes, sent), Status::ok);
        EXPECT_EQ(sent.literals, block.literals);
        EXPECT_EQ(sent.length, block.length);
        prepared.push_back(std::move(block));
    }
    std::vector<Bytes> frames(prepared.size());
    for (std::size_t n = prepared.size(); n-- > 0;) {
        EXPECT_EQ(encodeLongRangeFrame(file, prepared[n], frames[n]), Status::ok);
        EXPECT_EQ(encoder.finishFrame(prepared[n].number, frames[n]), Status::ok);
    }
    return joinBlockFile(file, frames, input.size());
}

// Restores a version 2 file through the block-level calls, frame by frame: the first failure.
Status restoreThroughCalls(const Bytes& packed, const BlockFileInfo& file, std::uint64_t memoryLimit, Bytes& restored) {
    LongRangeDecoder decoder(file, memoryLimit);
    restored.clear();
    for (std::size_t offset = blockFileHeaderLengthOf(2);;) {
        FrameInfo head;
        const std::span<const std::uint8_t> rest = std::span(packed).subspan(offset);
        if (Status status = readFrameStart(file, rest.first(std::min(rest.size(), frameProbeLength)), head);
            status != Status::ok)
            return status;
        if (head.isEnd) return head.sourceLength == decoder.bytesRestored() ? Status::ok : Status::damaged;
        if (head.sourceLength != 0 || head.frameLength > rest.size()) return Status::damaged;
        const std::span<const std::uint8_t> frame = rest.first(head.frameLength);
        FrameInfo whole;
        Bytes literals, block;
        if (Status status = readFrameStart(file, frame, whole); status != Status::ok) return status;
        if (Status status = decodeLongRangeLiterals(file, frame, literals); status != Status::ok) return status;
        if (Status status = decoder.restoreBlock(frame, literals, block); status != Status::ok) return status;
        if (block.size() != whole.sourceLength) return Status::damaged;
        restored.insert(restored.end(), block.begin(), block.end());
        offset += head.frameLength;
    }
}

TEST_P(LongRangeRoundTrip, TheBlockLevelCallsMakeTheSameFileAndRestoreIt) {
    const LongRangeCase& c = GetParam();
    const Bytes input = c.make();
    const Bytes file = packLongRange(input, c, 3, SIZE_MAX);
    EXPECT_EQ(assembleLongRange(input, BlockFileInfo{2, settingsFor(6, 1, true, false), c.blockSize, c.window}), file);

    BlockFileInfo read;
    ASSERT_EQ(readBlockFileStart(file, read), Status::ok);
    EXPECT_EQ(read.version, 2);
    EXPECT_EQ(read.window, c.window);
    // With a limit that just holds the window, a quarter of it stays in memory and the rest
    // spills; below that, the window does not fit.
    const std::uint64_t held = std::min<std::uint64_t>(input.size(), c.window + c.blockSize) + c.blockSize;
    for (std::uint64_t limit : {std::uint64_t{0}, held}) {
        Bytes restored;
        EXPECT_EQ(restoreThroughCalls(file, read, limit, restored), Status::ok);
        EXPECT_TRUE(restored == input) << limit;
    }
}

// Damage anywhere in a frame, a frame out of its place and a wrong window are all "damaged",
// and the decoder restores nothing after a failure.
TEST(LongRangeCalls, RefuseDamageAWrongPlaceAndAWrongWindow) {
    const LongRangeCase& c = longRangeCases[3];
    const Bytes input = c.make();
    const Bytes file = packLongRange(input, c, 2, SIZE_MAX);
    BlockFileInfo read;
    ASSERT_EQ(readBlockFileStart(file, read), Status::ok);
    MemoryFile source(file);
    FileListing listing;
    ASSERT_EQ(listCompressed(source, listing), Status::ok);
    const PartListing& third = listing.parts[2];
    Bytes restored;
    for (std::size_t at = third.offset; at < third.offset + third.packedLength; at += 5) {
        Bytes damaged = file;
        damaged[at] ^= 0x04;
        EXPECT_EQ(restoreThroughCalls(damaged, read, 0, restored), Status::damaged) << at - third.offset;
    }
    BlockFileInfo wrongWindow = read;
    wrongWindow.window -= 1;
    EXPECT_EQ(restoreThroughCalls(file, wrongWindow, 0, restored), Status::damaged);
    EXPECT_TRUE(restored.empty());

    LongRangeDecoder decoder(read);
    const auto frameOf = [&](std::size_t n) {
        return std::span(file).subspan(listing.parts[n].offset, listing.parts[n].packedLength);
    };
    Bytes literals, block;
    ASSERT_EQ(decodeLongRangeLiterals(read, frameOf(1), literals), Status::ok);
    EXPECT_EQ(decoder.restoreBlock(frameOf(1), literals, block), Status::damaged);  // block 1 first
    ASSERT_EQ(decodeLongRangeLiterals(read, frameOf(0), literals), Status::ok);
    EXPECT_EQ(decoder.restoreBlock(frameOf(0), literals, block), Status::damaged);
    EXPECT_TRUE(block.empty());
}

TEST(LongRangeCalls, RefuseWhatTheirOrderOrVersionDoesNotAllow) {
    const BlockFileInfo file{2, settingsFor(6, 1, true, false), 1000, 5000};
    std::uint8_t header[maxBlockFileHeaderLength];
    ASSERT_EQ(writeBlockFileStart(file, header), Status::ok);
    BlockFileInfo read;
    ASSERT_EQ(readBlockFileStart(header, read), Status::ok);
    EXPECT_EQ(read.window, 5000u);
    EXPECT_EQ(readBlockFileStart(std::span(header).first(25), read), Status::notCompressed);
    EXPECT_EQ(writeBlockFileStart(BlockFileInfo{2, file.settings, 1000, maxWindow + 1}, header), Status::invalidSettings);

    const Bytes input = allRepeats();
    Bytes frame;
    EXPECT_EQ(compressBlock(file, 0, std::span(input).first(1000), frame), Status::invalidSettings);
    EXPECT_EQ(decompressBlock(file, 0, input, frame), Status::invalidSettings);
    LongRangeEncoder v1(BlockFileInfo{1, file.settings, 1000});
    PreparedBlock prepared;
    EXPECT_EQ(v1.prepareBlock(std::span(input).first(1000), prepared), Status::invalidSettings);

    LongRangeEncoder encoder(file);
    ASSERT_EQ(encoder.prepareBlock(std::span(input).first(1000), prepared), Status::ok);
    PreparedBlock second;
    ASSERT_EQ(encoder.prepareBlock(std::span(input).subspan(1000, 400), second), Status::ok);
    ASSERT_FALSE(second.matchList.size() == 1);  // the short block repeats the first
    EXPECT_EQ(encoder.prepareBlock(std::span(input).subspan(1400, 1000), prepared), Status::invalidSettings);
    PreparedBlock tampered = second;
    tampered.length -= 1;
    EXPECT_EQ(encodeLongRangeFrame(file, tampered, frame), Status::invalidSettings);
    EXPECT_EQ(fillLiterals(std::span(input).first(300), tampered), Status::invalidSettings);  // list longer than the block
    EXPECT_TRUE(frame.empty());
    ASSERT_EQ(encodeLongRangeFrame(file, second, frame), Status::ok);
    Bytes twice = frame;
    EXPECT_EQ(encoder.finishFrame(1, frame), Status::ok);
    EXPECT_EQ(encoder.finishFrame(1, twice), Status::invalidSettings);
    EXPECT_EQ(encoder.finishFrame(7, twice), Status::invalidSettings);
}

INSTANTIATE_TEST_SUITE_P(Inputs, LongRangeRoundTrip, ::testing::ValuesIn(longRangeCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Into a sink that reads back, the older window comes back from the sink, at the offsets of
// the file's own bytes behind those of the file before it, and only the memory counts: a limit
// that a sink without read-back cannot restore within is enough.
TEST(LongRangeReadBack, TheWindowIsReadBackFromTheDestination) {
    Bytes input = randomBytes(std::size_t{3} << 20, 21);
    std::copy_n(input.begin(), 40000, input.end() - 40000);  // copies from 3 MiB back
    ParallelSettings parallel{2, 16384};
    PieceSource source(input);
    CollectingSink packed;
    ASSERT_EQ(compressBlocks(source, settingsFor(6, 1, true, false), parallel, packed), Status::ok);
    const Bytes before = textLike(5000, 4);
    Bytes file;
    ASSERT_EQ(compressBuffer(before, settingsFor(6, 1, true, false), file), Status::ok);
    file.insert(file.end(), packed.bytes.begin(), packed.bytes.end());
    Bytes expected = before;
    expected.insert(expected.end(), input.begin(), input.end());

    const std::uint64_t limit = (std::uint64_t{1} << 20) + (std::uint64_t{512} << 10);
    teststreams::ReadableSink readable;
    PieceSource again(file);
    ASSERT_EQ(decompressAny(again, readable, ParallelSettings{2, 0, limit}), Status::ok);
    EXPECT_TRUE(readable.bytes == expected);
    EXPECT_GT(readable.reads, 0u);

    CollectingSink plain;
    PieceSource onceMore(file);
    EXPECT_EQ(decompressAny(onceMore, plain, ParallelSettings{2, 0, limit}), Status::overMemoryLimit);
}

}  // namespace
}  // namespace vask
