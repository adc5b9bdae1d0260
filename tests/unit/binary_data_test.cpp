// Tests of the pieces for binary data: the x86-64 block filter (exact filtered bytes for each
// instruction form it touches or must leave alone, exact round trips over inputs built to
// provoke every branch of its scan, the census that decides whether a block is filtered), the
// match list with rep codes (pinned bytes, canonical coding, round trips, damage) and the
// rep-aware match pass (round trips through the copy pass over inputs made to provoke each
// case, and the limits every match keeps), and the version 3 frames that carry them (round
// trips of mixed blocks, and damage in each new field caught).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "blocks/block_frame_v3.h"
#include "blocks/parallel_tasks.h"
#include "filter/x86_64_filter.h"
#include "matcher/copy_pass.h"
#include "matcher/rep_match_list.h"
#include "matcher/rep_matcher.h"
#include "matcher/window_history.h"

namespace vask {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes encoded(Bytes block) {
    encodeX86_64(block);
    return block;
}

Bytes decoded(Bytes block) {
    decodeX86_64(block);
    return block;
}

struct PinnedCase {
    const char* name;
    Bytes source;
    Bytes filtered;
};

// Targets are relative to the block's start and to the end of the four displacement bytes.
const PinnedCase pinnedCases[] = {
    {"call forward", {0xE8, 0x10, 0x00, 0x00, 0x00, 0x90}, {0xE8, 0x15, 0x00, 0x00, 0x00, 0x90}},
    {"jmp backward after padding", {0x90, 0x90, 0x90, 0xE9, 0xE0, 0xFF, 0xFF, 0xFF, 0x90},
     {0x90, 0x90, 0x90, 0xE9, 0xE8, 0xFF, 0xFF, 0xFF, 0x90}},
    {"lea rdi, [rip+0x100]", {0x48, 0x8D, 0x3D, 0x00, 0x01, 0x00, 0x00, 0xC3},
     {0x48, 0x8D, 0x3D, 0x07, 0x01, 0x00, 0x00, 0xC3}},
    {"movzx eax, byte [rip+4]", {0x0F, 0xB6, 0x05, 0x04, 0x00, 0x00, 0x00, 0xC3},
     {0x0F, 0xB6, 0x05, 0x0B, 0x00, 0x00, 0x00, 0xC3}},
    {"call [rip-8]", {0xFF, 0x15, 0xF8, 0xFF, 0xFF, 0xFF, 0xC3}, {0xFF, 0x15, 0xFE, 0xFF, 0xFF, 0xFF, 0xC3}},
    {"mov dword [rip+0], imm32 keeps the immediate", {0xC7, 0x05, 0x00, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00},
     {0xC7, 0x05, 0x06, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00}},
    {"jcc stays relative", {0x0F, 0x84, 0x10, 0x00, 0x00, 0x00, 0x90}, {0x0F, 0x84, 0x10, 0x00, 0x00, 0x00, 0x90}},
    {"jne whose displacement starts with 05", {0x0F, 0x85, 0x05, 0x01, 0x00, 0x00, 0x90},
     {0x0F, 0x85, 0x05, 0x01, 0x00, 0x00, 0x90}},
    {"far displacement stays", {0xE8, 0x00, 0x00, 0x00, 0x01, 0x90}, {0xE8, 0x00, 0x00, 0x00, 0x01, 0x90}},
    {"target past 2^24 wraps into the top byte", {0xE8, 0xFF, 0xFF, 0xFF, 0x00, 0x90},
     {0xE8, 0x04, 0x00, 0x00, 0xFF, 0x90}},
    {"call in the last five bytes stays", {0x90, 0xE8, 0x01, 0x02, 0x03}, {0x90, 0xE8, 0x01, 0x02, 0x03}},
    {"call that just fits", {0x90, 0xE8, 0x01, 0x02, 0x00, 0x00}, {0x90, 0xE8, 0x07, 0x02, 0x00, 0x00}},
    // The E8 at 1 lies in the first call's displacement: no place of its own.
    {"places never overlap", {0xE8, 0xE8, 0x00, 0x00, 0x00, 0x00, 0x90}, {0xE8, 0xED, 0x00, 0x00, 0x00, 0x00, 0x90}},
    // 8B 05 whose opcode lies in the (far, unchanged) displacement before it is not a place.
    {"opcode inside a displacement", {0xE8, 0x00, 0x00, 0x00, 0x8B, 0x05, 0x01, 0x00, 0x00, 0x00, 0x90},
     {0xE8, 0x00, 0x00, 0x00, 0x8B, 0x05, 0x01, 0x00, 0x00, 0x00, 0x90}},
    {"SIB form is not RIP-relative", {0x8B, 0x04, 0x25, 0x10, 0x00, 0x00, 0x00, 0x90},
     {0x8B, 0x04, 0x25, 0x10, 0x00, 0x00, 0x00, 0x90}},
    {"movsd xmm0, [rip+0x20]", {0xF2, 0x0F, 0x10, 0x05, 0x20, 0x00, 0x00, 0x00, 0x90},
     {0xF2, 0x0F, 0x10, 0x05, 0x28, 0x00, 0x00, 0x00, 0x90}},
    {"empty", {}, {}},
};

TEST(X86_64Filter, FiltersEachFormToItsPinnedBytesAndBack) {
    for (const PinnedCase& c : pinnedCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encoded(c.source), c.filtered);
        EXPECT_EQ(decoded(c.filtered), c.source);
    }
}

// Code-like noise: the opcodes and ModRM bytes the scan looks for, packed densely, so that
// places abut, overlap candidates and hit the short/far boundary in every combination.
Bytes denseCode(std::size_t size, std::uint32_t seed) {
    static const std::uint8_t alphabet[] = {0xE8, 0xE9, 0x0F, 0x8B, 0x8D, 0x05, 0x15, 0x3D, 0x00,
                                            0xFF, 0x48, 0x84, 0xB6, 0x10, 0xFE, 0x01, 0xC7, 0x25};
    std::mt19937 random(seed);
    Bytes data(size);
    for (auto& b : data) b = alphabet[random() % sizeof alphabet];
    return data;
}

TEST(X86_64Filter, RestoresEveryInputExactly) {
    std::mt19937 random(27);
    std::vector<std::pair<std::string, Bytes>> inputs;
    for (std::size_t size = 0; size <= 12; ++size) inputs.emplace_back("dense " + std::to_string(size), denseCode(size, 1000 + size));
    inputs.emplace_back("dense 1 MiB", denseCode(1 << 20, 5));
    Bytes noise(1 << 16);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    inputs.emplace_back("no structure", noise);
    // Targets on both sides of every wrap of the 25-bit field.
    Bytes edges;
    for (std::uint32_t d : {0x00FFFFFFu, 0x00FFFFFAu, 0xFF000000u, 0xFF000005u, 0x01000000u, 0xFEFFFFFFu, 0u}) {
        for (std::uint8_t op : {std::uint8_t{0xE8}, std::uint8_t{0xE9}}) {
            edges.push_back(op);
            for (int i = 0; i < 4; ++i) edges.push_back(static_cast<std::uint8_t>(d >> (8 * i)));
        }
        for (std::uint8_t b : {0x48, 0x8B, 0x05}) edges.push_back(b);
        for (int i = 0; i < 4; ++i) edges.push_back(static_cast<std::uint8_t>(d >> (8 * i)));
    }
    inputs.emplace_back("field edges", edges);
    for (const auto& [name, input] : inputs) {
        SCOPED_TRACE(name);
        EXPECT_EQ(decoded(encoded(input)), input);
    }
}

TEST(X86_64Filter, CensusCountsShortPlacesOfEachKind) {
    const Bytes block = {0xE8, 0x10, 0x00, 0x00, 0x00,         // short call
                         0xE9, 0x00, 0x00, 0x00, 0x40,         // far jump: a place, not short
                         0x48, 0x8B, 0x05, 0x01, 0x00, 0x00, 0x00,  // short RIP load
                         0x90, 0x90};
    const X86_64Census census = countX86_64(block);
    EXPECT_EQ(census.calls, 1u);
    EXPECT_EQ(census.ripOperands, 1u);
    EXPECT_EQ(census.places, 3u);
}

TEST(X86_64Filter, FitsCodeButNotTextOrNoise) {
    // Calls every 32 bytes to a handful of targets, as in a function body.
    Bytes code(1 << 16, 0x90);
    for (std::size_t at = 0; at + 5 < code.size(); at += 32) {
        code[at] = 0xE8;
        const std::uint32_t displacement = 0x400u - static_cast<std::uint32_t>(at) + 0x40u * (at % 4);
        for (int i = 0; i < 4; ++i) code[at + 1 + i] = static_cast<std::uint8_t>(displacement >> (8 * i));
    }
    EXPECT_TRUE(fitsX86_64(code));
    const std::string text(1 << 16, 'e');
    EXPECT_FALSE(fitsX86_64(Bytes(text.begin(), text.end())));
    std::mt19937 random(3);
    Bytes noise(1 << 16);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    EXPECT_FALSE(fitsX86_64(noise));
}

// Slots start at 1, 2, 3, 4; a used slot moves to the front, a new distance pushes the last out.
TEST(RepMatchList, CodesDistancesThroughTheSlotsToPinnedBytes) {
    const std::vector<LongMatch> matches = {
        {2, 5, 1},    // slot 0 at the start
        {0, 4, 100},  // new: 103; slots 100 1 2 3
        {1, 6, 100},  // slot 0
        {0, 4, 2},    // slot 2; slots 2 100 1 3
        {0, 9, 4},    // 4 dropped out with the new distance: 7
        {3, 7, 1},    // slots 4 2 100 1: slot 3
    };
    Bytes list;
    appendRepMatchList(matches, list);
    EXPECT_EQ(list, (Bytes{6, 2, 0, 1, 0, 0, 3, 0, 103, 0, 2, 7, 3, 5, 4, 6, 4, 9, 7}));
    std::vector<LongMatch> parsed;
    ASSERT_TRUE(parseRepMatchList(list, parsed));
    EXPECT_EQ(parsed, matches);
}

TEST(RepMatchList, RefusesWhatNoWriterMakes) {
    const struct {
        const char* name;
        Bytes list;
    } cases[] = {
        {"empty", {}},
        {"distance 1 coded as new while a slot holds it", {1, 0, 4, 5}},
        {"new distance equal to the one just used", {2, 0, 0, 103, 103, 4, 4}},
        {"zero length", {1, 0, 9, 0}},
        {"cut short", {2, 0, 0, 9, 10, 4}},
        {"a byte too many", {1, 0, 9, 4, 0}},
        {"count beyond the bytes", {5, 0, 9, 4}},
        {"varint longer than its shortest form", {1, 0x80, 0x00, 9, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<LongMatch> parsed;
        EXPECT_FALSE(parseRepMatchList(c.list, parsed));
    }
    std::vector<LongMatch> parsed;
    EXPECT_TRUE(parseRepMatchList(Bytes{0}, parsed));
    EXPECT_TRUE(parsed.empty());
}

TEST(RepMatchList, RoundTripsListsThatReuseDistances) {
    std::mt19937 random(2027);
    // A small pool of distances makes every slot and every reordering occur; the far ones
    // need the widest varints.
    const std::uint64_t pool[] = {1, 2, 3, 4, 5, 8, 16, 24, 4096, 1u << 20, std::uint64_t{1} << 40, UINT64_MAX - 3};
    for (int round = 0; round < 50; ++round) {
        std::vector<LongMatch> matches(random() % 200);
        for (LongMatch& m : matches)
            m = {static_cast<std::uint32_t>(random() % 3 == 0 ? random() : random() % 8),
                 static_cast<std::uint32_t>(1 + random() % 300), pool[random() % std::size(pool)]};
        Bytes list;
        appendRepMatchList(matches, list);
        std::vector<LongMatch> parsed;
        ASSERT_TRUE(parseRepMatchList(list, parsed));
        ASSERT_EQ(parsed, matches);
    }
}

Bytes randomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes data(size);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    return data;
}

constexpr std::uint32_t testBlockSize = 4096;

// Small tables and a short ring, so that the ring wraps and slots are shared.
RepMatcherSettings smallMatcher(int insertStep) {
    RepMatcherSettings settings;
    settings.hashBits = 12;
    settings.chainSpan = 8192;
    settings.insertStep = insertStep;
    settings.depth = 4;
    return settings;
}

struct MatchedStream {
    std::vector<std::vector<LongMatch>> matches;  // per block
};

// Matches `data` block by block, rebuilds every block through the copy pass from a history of
// its own, and checks each match against the limits the pass promises. With `threads`, each
// block's segments (of `segmentBytes`) are matched on that many threads and joined, as the
// version 3 stage does; without, matchBlock matches them in order.
MatchedStream matchAndRebuild(const Bytes& data, std::uint64_t window, int insertStep,
                              std::uint64_t segmentBytes = std::uint64_t{1} << 20, unsigned threads = 0) {
    RepMatcherSettings settings = smallMatcher(insertStep);
    settings.segmentBytes = segmentBytes;
    RepMatcher matcher(settings);
    WindowHistory compressing(window, testBlockSize), restoring(window, testBlockSize);
    MatchedStream stream;
    for (std::size_t at = 0; at < data.size(); at += testBlockSize) {
        const std::size_t length = std::min<std::size_t>(testBlockSize, data.size() - at);
        const auto block = std::make_shared<Bytes>(data.begin() + static_cast<long>(at),
                                                   data.begin() + static_cast<long>(at + length));
        const std::uint64_t start = compressing.end();
        compressing.append(block);
        std::vector<LongMatch> matches;
        Bytes literals;
        if (threads == 0) {
            matcher.matchBlock(compressing, start, matches, literals);
        } else {
            std::vector<RepSegment> segments(matcher.segmentCount(length));
            // The last segment first, so that the order of work differs from the block's.
            runTasks(threads, segments.size(), [&](std::size_t task) {
                const std::size_t index = segments.size() - 1 - task;
                matcher.matchSegment(compressing, start, index, segments[index]);
            });
            RepMatcher::joinSegments(segments, matches, literals);
            matcher.insertBlock(compressing, start);
        }
        std::uint64_t position = start;
        for (const LongMatch& m : matches) {
            position += m.literals;
            EXPECT_EQ((position - start) / segmentBytes, (position + m.length - 1 - start) / segmentBytes)
                << "a match across a segment's end at " << position;
            EXPECT_GE(m.length, 9u) << "at " << position;
            EXPECT_LE(m.distance, window) << "at " << position;
            EXPECT_LE(m.distance, position - compressing.start()) << "at " << position;
            if (position - m.distance >= start) {
                EXPECT_GE(m.length, 384u) << "a short copy from its own block at " << position;
            }
            position += m.length;
        }
        Bytes rebuilt;
        EXPECT_TRUE(rebuildBlock(restoring, matches, literals, testBlockSize, rebuilt));
        EXPECT_EQ(rebuilt, *block) << "block at " << at;
        restoring.append(std::make_shared<Bytes>(rebuilt));
        stream.matches.push_back(matches);
    }
    return stream;
}

// The inputs, each made to provoke one case; `expectMatches` where the pass must cut.
struct MatcherCase {
    std::string name;
    Bytes data;
    bool expectMatches;
};

std::vector<MatcherCase> matcherCases() {
    std::vector<MatcherCase> cases;
    const Bytes base = randomBytes(testBlockSize, 1);
    {  // pieces of the block before at every distance from one block back to two
        Bytes data = base, next;
        std::mt19937 random(2);
        for (std::uint32_t piece = 0; next.size() < testBlockSize; ++piece) {
            const std::size_t length = 9 + piece % 40, from = random() % (testBlockSize - length);
            next.insert(next.end(), base.begin() + static_cast<long>(from), base.begin() + static_cast<long>(from + length));
            next.push_back(static_cast<std::uint8_t>(random()));
        }
        next.resize(testBlockSize);
        data.insert(data.end(), next.begin(), next.end());
        cases.push_back({"short repeats at many distances", data, true});
    }
    {  // a near-copy: the same distance again and again between changed bytes
        Bytes data = base, copy = base;
        for (std::size_t i = 17; i < copy.size(); i += 23) copy[i] ^= 0x5A;
        data.insert(data.end(), copy.begin(), copy.end());
        cases.push_back({"repeated distances", data, true});
    }
    {  // two near-copies interleaved: the older slots come back
        Bytes data = base, second = randomBytes(testBlockSize, 3), mixed;
        data.insert(data.end(), second.begin(), second.end());
        for (std::size_t i = 0; i < testBlockSize; i += 32) {
            const Bytes& from = (i / 32) % 2 ? second : base;
            mixed.insert(mixed.end(), from.begin() + static_cast<long>(i), from.begin() + static_cast<long>(i + 31));
            mixed.push_back(0);
        }
        data.insert(data.end(), mixed.begin(), mixed.end());
        cases.push_back({"alternating distances", data, true});
    }
    {  // runs in the block itself: copies that overlap their source
        Bytes data(3 * testBlockSize, 0);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i % 3 == 0 ? 7 : i / 1000);
        cases.push_back({"overlapping copies", data, true});
    }
    {  // a repeat of bytes that straddle a block edge, and one that ends at the last byte
        Bytes data = randomBytes(2 * testBlockSize, 4);
        const Bytes straddle(data.begin() + testBlockSize - 40, data.begin() + testBlockSize + 40);
        Bytes third = randomBytes(testBlockSize - straddle.size(), 5);
        third.insert(third.end(), straddle.begin(), straddle.end());
        data.insert(data.end(), third.begin(), third.end());
        cases.push_back({"at block edges", data, true});
    }
    {  // a copy of the first block three blocks on: beyond a two-block window
        Bytes data = base;
        for (std::uint32_t seed : {6u, 7u}) {
            const Bytes filler = randomBytes(testBlockSize, seed);
            data.insert(data.end(), filler.begin(), filler.end());
        }
        data.insert(data.end(), base.begin(), base.end());
        cases.push_back({"beyond the window's edge", data, false});
    }
    {  // fixed-stride records: a counter, a pointer-like field, a tag
        Bytes data;
        for (std::uint32_t record = 0; data.size() < 3 * testBlockSize; ++record)
            for (std::uint64_t field : {std::uint64_t{record} * 24, std::uint64_t{0x400000} + record * 8, std::uint64_t{0x0000000800000007}})
                for (int i = 0; i < 8; ++i) data.push_back(static_cast<std::uint8_t>(field >> (8 * i)));
        cases.push_back({"structured table", data, false});
    }
    cases.push_back({"no repeats", randomBytes(3 * testBlockSize + 100, 8), false});
    cases.push_back({"a block too short to hash", Bytes{1, 2, 3}, false});
    return cases;
}

TEST(RepMatcher, RebuildsEveryInputAndKeepsEveryMatchInBounds) {
    for (const MatcherCase& c : matcherCases())
        for (int insertStep : {1, 16}) {
            SCOPED_TRACE(c.name + ", insert step " + std::to_string(insertStep));
            const MatchedStream stream = matchAndRebuild(c.data, 2 * testBlockSize, insertStep);
            std::size_t count = 0;
            for (const auto& block : stream.matches) count += block.size();
            if (c.expectMatches) {
                EXPECT_GT(count, 0u);
            }
            // A second run from fresh tables makes the same choices.
            EXPECT_EQ(matchAndRebuild(c.data, 2 * testBlockSize, insertStep).matches, stream.matches);
        }
}

// Segments that do not divide the block, matched on one thread or many in any order, give the
// same matches; a match is cut at a segment's end and the literals run on across it.
TEST(RepMatcher, SegmentsOnAnyThreadsMatchAsInOrder) {
    for (const MatcherCase& c : matcherCases()) {
        SCOPED_TRACE(c.name);
        const MatchedStream inOrder = matchAndRebuild(c.data, 2 * testBlockSize, 16, 1000);
        for (unsigned threads : {1u, 2u, 8u})
            EXPECT_EQ(matchAndRebuild(c.data, 2 * testBlockSize, 16, 1000, threads).matches, inOrder.matches) << threads;
    }
    // A segment with no match between two that have some: its literals join the run before
    // the next segment's first match.
    const Bytes base = randomBytes(testBlockSize, 12);
    Bytes data = base, second = base;
    for (std::size_t i = 1000; i < 2000; ++i) second[i] ^= 0xA5;
    data.insert(data.end(), second.begin(), second.end());
    const MatchedStream stream = matchAndRebuild(data, 2 * testBlockSize, 16, 1000, 2);
    ASSERT_EQ(stream.matches.size(), 2u);
    const std::vector<LongMatch>& joined = stream.matches[1];
    // The second segment is all changed bytes; the copy goes on, cut at every segment's end.
    // A segment knows no distance at its start: the chains hold every 16th position, so the
    // third segment finds the copy again 8 bytes in, at 3008.
    EXPECT_EQ(joined, (std::vector<LongMatch>{{0, 1000, testBlockSize},
                                              {1000, 1000, testBlockSize},
                                              {8, 992, testBlockSize},
                                              {0, testBlockSize - 4000, testBlockSize}}));
}

// The segment size decides the matches, so it follows the block size alone: an eighth of it in
// whole pages, from 64 KiB to 1 MiB.
TEST(RepMatcher, SegmentsAreAnEighthOfTheBlock) {
    const struct {
        std::uint32_t blockSize;
        std::uint64_t segmentBytes;
    } cases[] = {{1000, 65536},     {65536, 65536},         {1 << 20, 131072},      {1000000, 122880},
                 {8 << 20, 1 << 20}, {(5 << 20) / 2, 327680}, {4000u << 20, 1 << 20}};
    for (const auto& c : cases)
        EXPECT_EQ(RepMatcherSettings::forBlocks(c.blockSize).segmentBytes, c.segmentBytes) << c.blockSize;
}

TEST(RepMatcher, ANearCopyIsCutAsOneDistanceUsedAgain) {
    const Bytes base = randomBytes(testBlockSize, 11);
    Bytes data = base, copy = base;
    for (std::size_t i = 40; i < copy.size(); i += 40) copy[i] ^= 1;
    data.insert(data.end(), copy.begin(), copy.end());
    const MatchedStream stream = matchAndRebuild(data, 2 * testBlockSize, 16);
    ASSERT_EQ(stream.matches.size(), 2u);
    const std::vector<LongMatch>& second = stream.matches[1];
    ASSERT_GT(second.size(), 90u);
    // Every piece between the changed bytes comes from one block back.
    for (const LongMatch& m : second) EXPECT_EQ(m.distance, testBlockSize);
    Bytes list;
    appendRepMatchList(second, list);
    Bytes plain;
    appendMatchList(second, plain);
    EXPECT_LT(list.size(), plain.size());
}

// Code-like bytes the x86-64 filter takes: calls and RIP-relative loads to a few targets near
// by, between bytes that are no place (push and pop).
Bytes syntheticCode(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes code;
    while (code.size() < size) {
        const std::uint32_t target = 0x1000u * (random() % 8);
        const auto displacement = static_cast<std::uint32_t>(target - code.size() - 5);
        if (random() % 2) {
            code.push_back(0xE8);
        } else {
            code.insert(code.end(), {0x48, 0x8B, 0x05});
        }
        for (int i = 0; i < 4; ++i) code.push_back(static_cast<std::uint8_t>(displacement >> (8 * i)));
        for (std::uint32_t n = random() % 24; n > 0; --n) code.push_back(static_cast<std::uint8_t>(0x50 + random() % 16));
    }
    code.resize(size);
    return code;
}

struct V3File {
    BlockFileHeader header;
    Bytes headerBytes;
    std::vector<Bytes> frames;
    std::vector<bool> filtered;
};

constexpr std::uint32_t v3BlockSize = 1 << 16;

ModelSettings smallModel() { return ModelSettings{8, 8, true, false}; }

// Frames every block as a version 3 writer would.
V3File writeV3(const Bytes& data) {
    V3File file;
    file.header = BlockFileHeader{v3BlockSize, smallModel(), binaryDataVersion, 4 * v3BlockSize};
    std::uint8_t headerBytes[blockFileHeaderSize + windowFieldSize];
    file.headerBytes.assign(headerBytes, headerBytes + writeBlockFileHeader(file.header, headerBytes));
    BinaryDataStage stage(file.header.window, v3BlockSize);
    std::atomic<std::uint64_t> done{0};
    for (std::size_t at = 0, number = 0; at < data.size(); at += v3BlockSize, ++number) {
        const auto block = std::make_shared<const Bytes>(
            data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(std::min<std::size_t>(at + v3BlockSize, data.size())));
        Bytes list, literals, frame;
        const bool filtered = stage.prepare(block, list, literals);
        Statistics statistics;
        EXPECT_EQ(encodeBinaryFrame(list, literals, block->size(), filtered, file.header.settings, frame, statistics, done,
                                    [] { return false; }),
                  Status::ok);
        appendLongRangeChecksum(*block, number, file.headerBytes, frame);
        file.frames.push_back(std::move(frame));
        file.filtered.push_back(filtered);
    }
    return file;
}

// Reads the frames back in order: the restored bytes, or the first failure.
Status readV3(const V3File& file, const std::vector<Bytes>& frames, Bytes& restored) {
    restored.clear();
    WindowHistory history(file.header.window, v3BlockSize);
    std::atomic<std::uint64_t> done{0};
    for (std::size_t number = 0; number < frames.size(); ++number) {
        BinaryFrame parsed;
        if (!parseBinaryFrame(file.header, frames[number], parsed)) return Status::damaged;
        Bytes literals, windowBytes, block;
        if (Status status = decodeBinaryLiterals(parsed.parts.kind, parsed.parts.body, parsed.transform,
                                                 parsed.parts.coding,
                                                 literalCountOf(parsed.parts.blockLength, parsed.parts.matches),
                                                 literals, done, [] { return false; });
            status != Status::ok)
            return status;
        if (Status status = rebuildBinaryBlock(history, parsed, literals, number, file.headerBytes, windowBytes, block);
            status != Status::ok)
            return status;
        history.append(std::make_shared<const Bytes>(std::move(windowBytes)));
        restored.insert(restored.end(), block.begin(), block.end());
    }
    return Status::ok;
}

// Text, code, a near-copy of the code a block later, a table and noise: every kind of block.
Bytes mixedBlocks() {
    const Bytes code = syntheticCode(v3BlockSize, 21);
    Bytes nearCopy = code;
    for (std::size_t i = 100; i < nearCopy.size(); i += 777) nearCopy[i] = 0x55;
    std::string text;
    for (int line = 0; text.size() < v3BlockSize; ++line) text += "line " + std::to_string(line % 300) + " of the manual\n";
    text.resize(v3BlockSize);
    Bytes data(text.begin(), text.end());
    data.insert(data.end(), code.begin(), code.end());
    data.insert(data.end(), nearCopy.begin(), nearCopy.end());
    for (std::uint32_t record = 0; record < v3BlockSize / 8; ++record)
        for (int i = 0; i < 8; ++i) data.push_back(static_cast<std::uint8_t>((0x400000ull + record * 24) >> (8 * i)));
    const Bytes noise = randomBytes(v3BlockSize / 2 + 77, 22);
    data.insert(data.end(), noise.begin(), noise.end());
    return data;
}

TEST(BinaryDataFrames, RoundTripMixedBlocksAndFilterTheCodeAlone) {
    const Bytes data = mixedBlocks();
    const V3File file = writeV3(data);
    EXPECT_EQ(file.filtered, (std::vector<bool>{false, true, true, false, false}));
    Bytes restored;
    ASSERT_EQ(readV3(file, file.frames, restored), Status::ok);
    EXPECT_EQ(restored, data);
    // The near-copy is cut into matches at one distance: its frame is far smaller than the code's.
    EXPECT_LT(file.frames[2].size() * 4, file.frames[1].size());
    // Writing again gives the same bytes.
    EXPECT_EQ(writeV3(data).frames, file.frames);
}

TEST(BinaryDataFrames, DamageInTheNewFieldsIsCaught) {
    const Bytes data = mixedBlocks();
    const V3File file = writeV3(data);
    const struct {
        const char* name;
        std::size_t frame;
        std::size_t offset;  // into the frame
        std::uint8_t mask;
    } cases[] = {
        {"filter flag set on a text block", 0, frameHeadSize + 3, 0x40},
        {"filter flag cleared on a code block", 1, frameHeadSize + 3, 0x40},
        {"filter flag cleared on the near-copy", 2, frameHeadSize + 3, 0x40},
        {"modelled flag flipped", 2, frameHeadSize + 3, 0x80},
        {"list length changed", 2, frameHeadSize, 0x01},
        {"a byte of the rep list", 2, frameHeadSize + matchListLengthSize + 9, 0x04},
        {"a byte of the code's literals", 1, 60, 0x10},
        {"the checksum", 1, file.frames[1].size() - 1, 0x01},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> frames = file.frames;
        ASSERT_LT(c.offset, frames[c.frame].size());
        frames[c.frame][c.offset] ^= c.mask;
        Bytes restored;
        EXPECT_NE(readV3(file, frames, restored), Status::ok);
    }
}

}  // namespace
}  // namespace vask
