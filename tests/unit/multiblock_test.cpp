// The multi-block format: its exact framing bytes (each block the single-stream file of its
// slice), round trips at and around block boundaries for several settings and thread counts,
// output independent of the thread count, stored blocks, and every kind of damage refused.
// Block sizes of a few hundred bytes keep the files small enough to damage at every byte.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>

#include "test_data.h"
#include "test_streams.h"

namespace vask {
namespace {

using namespace testdata;

using teststreams::CollectingSink;
using teststreams::PieceSource;

// The source hands out a few bytes per call, as a pipe does.
Bytes packBlocks(const Bytes& input, const ModelSettings& settings, std::uint32_t blockSize, unsigned threads,
                 bool independent = false) {
    PieceSource source(input, 7);
    CollectingSink sink;
    Statistics statistics;
    ParallelSettings parallel{threads, blockSize};
    parallel.independentBlocks = independent;
    EXPECT_EQ(compressBlocks(source, settings, parallel, sink, &statistics), Status::ok);
    return sink.bytes;
}

// The two versions of the format, each with the length of its file header.
struct Version {
    const char* name;
    bool independent;
    std::size_t headerSize;
};
const Version versions[] = {{"independent", true, 18}, {"longRange", false, 26}};

Status unpackAny(const Bytes& file, Bytes& restored, unsigned threads = 3) {
    PieceSource source(file);
    CollectingSink sink;
    Status status = decompressAny(source, sink, ParallelSettings{threads, 0});
    restored = std::move(sink.bytes);
    return status;
}

std::uint64_t load(const Bytes& bytes, std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) value |= std::uint64_t{bytes[at + static_cast<std::size_t>(i)]} << (8 * i);
    return value;
}

// 400 bytes of text, 400 of random bytes (stored), 150 of text: three blocks of 400.
Bytes threeBlockInput() {
    Bytes input = textLike(400, 5);
    Bytes noise = randomBytes(400, 6);
    Bytes tail = textLike(150, 7);
    input.insert(input.end(), noise.begin(), noise.end());
    input.insert(input.end(), tail.begin(), tail.end());
    return input;
}

TEST(MultiBlockFormat, IndependentBlocksAreExactlyAsDocumented) {
    const Bytes input = threeBlockInput();
    const ModelSettings settings = settingsFor(8, 2, true, false);
    const Bytes file = packBlocks(input, settings, 400, 2, true);

    const Bytes header = {'V', 'S', 'K', 'M', 0, 0, 1, 0, 0x90, 0x01, 0, 0, 8, 0, 2, 0, 1, 0};
    ASSERT_GT(file.size(), header.size());
    EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin()));

    std::size_t at = header.size();
    const std::uint8_t kinds[] = {1, 2, 1};
    for (std::size_t block = 0; block < 3; ++block) {
        const std::size_t start = block * 400;
        const Bytes slice(input.begin() + static_cast<long>(start),
                          input.begin() + static_cast<long>(std::min(start + 400, input.size())));
        ASSERT_EQ(file[at], kinds[block]) << "block " << block;
        const std::size_t length = load(file, at + 1, 4);
        const Bytes payload(file.begin() + static_cast<long>(at + 5), file.begin() + static_cast<long>(at + 5 + length));
        Bytes single;
        ASSERT_EQ(compressBuffer(slice, settings, single), Status::ok);
        if (kinds[block] == 1) {
            EXPECT_EQ(payload, single) << "block " << block;
            Bytes restored;
            EXPECT_TRUE(decompressBuffer(payload, restored) == Status::ok && restored == slice);
        } else {
            EXPECT_GE(single.size(), slice.size());
            EXPECT_EQ(payload, slice);
        }
        // The checksum covers the source bytes, then a coded block's payload.
        Bytes summed = slice;
        if (kinds[block] == 1) summed.insert(summed.end(), payload.begin(), payload.end());
        EXPECT_EQ(load(file, at + 5 + length, 8), XXH64(summed.data(), summed.size(), block)) << "block " << block;
        at += 5 + length + 8;
    }
    ASSERT_EQ(file.size(), at + 9);
    EXPECT_EQ(file[at], 0);
    EXPECT_EQ(load(file, at + 1, 8), input.size());
    EXPECT_EQ(file.size(), 775u);
    EXPECT_EQ(fnv1a64(file), 0xC1CF6F8E12032041ull) << std::hex << fnv1a64(file);
}

// Two blocks of 400 random bytes, the second a copy of the first: the first is stored with an
// empty match list; the second is one match of the whole block, 400 back, with no literals.
// (A list the model codes shorter is a single-stream file, and its length field has its top
// bit set: see the damage tests.)
TEST(MultiBlockFormat, LongRangeBlocksAreExactlyAsDocumented) {
    const Bytes unit = randomBytes(400, 11);
    Bytes input = unit;
    input.insert(input.end(), unit.begin(), unit.end());
    const ModelSettings settings = settingsFor(8, 2, true, false);
    const Bytes file = packBlocks(input, settings, 400, 2);

    const Bytes header = {'V', 'S', 'K', 'M', 0, 0, 2, 0, 0x90, 0x01, 0, 0, 8, 0, 2, 0, 1, 0,
                          0, 0, 0, 0x40, 0, 0, 0, 0};
    ASSERT_GT(file.size(), header.size());
    EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin()));

    Bytes first = {2};  // stored, 405 bytes: an empty list (a count of 0), then the block
    for (std::uint8_t byte : {0x95, 0x01, 0, 0, 1, 0, 0, 0, 0}) first.push_back(byte);
    first.insert(first.end(), unit.begin(), unit.end());
    // One match: no literals, 400 back, 400 long (varints 0x01; 0x00; 0x90 0x03; 0x90 0x03),
    // left as it is: a single-stream file of six bytes is longer.
    const Bytes second = {2, 10, 0, 0, 0, 6, 0, 0, 0, 0x01, 0x00, 0x90, 0x03, 0x90, 0x03};
    std::size_t at = header.size();
    for (const Bytes* frame : {static_cast<const Bytes*>(&first), &second}) {
        ASSERT_TRUE(std::equal(frame->begin(), frame->end(), file.begin() + static_cast<long>(at)));
        // The checksum covers the rebuilt block, the payload, then the file header.
        const std::size_t number = frame == &first ? 0 : 1;
        Bytes summed = unit;
        summed.insert(summed.end(), frame->begin() + 5, frame->end());
        summed.insert(summed.end(), header.begin(), header.end());
        EXPECT_EQ(load(file, at + frame->size(), 8), XXH64(summed.data(), summed.size(), number));
        at += frame->size() + 8;
    }
    ASSERT_EQ(file.size(), at + 9);
    EXPECT_EQ(load(file, at + 1, 8), input.size());
}

TEST(MultiBlockFormat, FormatsAreToldApartAndASingleStreamReaderRefusesBlocks) {
    const Bytes input = textLike(1000, 3);
    const Bytes blocks = packBlocks(input, ModelSettings{}, 300, 2);
    Bytes single;
    ASSERT_EQ(compressBuffer(input, ModelSettings{}, single), Status::ok);

    EXPECT_EQ(identifyFormat(blocks), Format::multiBlock);
    EXPECT_EQ(identifyFormat(single), Format::singleStream);
    EXPECT_EQ(identifyFormat(input), Format::notCompressed);
    EXPECT_EQ(identifyFormat(Bytes{}), Format::notCompressed);

    Bytes restored;
    EXPECT_EQ(decompressBuffer(blocks, restored), Status::notCompressed);
    for (const Bytes* file : std::initializer_list<const Bytes*>{&blocks, &single}) {
        EXPECT_EQ(unpackAny(*file, restored), Status::ok);
        EXPECT_EQ(restored, input);
    }
    EXPECT_EQ(unpackAny(input, restored), Status::notCompressed);
}

struct RoundTripCase {
    const char* name;
    Kind kind;
    std::size_t size;
    std::uint32_t blockSize;
    ModelSettings settings;
};

const RoundTripCase roundTripCases[] = {
    {"empty", Kind::text, 0, 500, ModelSettings{}},
    {"oneByte", Kind::text, 1, 500, ModelSettings{}},
    {"shorterThanABlock", Kind::code, 499, 500, ModelSettings{}},
    {"exactlyOneBlock", Kind::code, 500, 500, ModelSettings{}},
    {"oneBlockAndOneByte", Kind::code, 501, 500, ModelSettings{}},
    {"blocksDivideTheInput", Kind::text, 6000, 1000, settingsFor(4, 1, false, false)},
    {"blocksDoNotDivide", Kind::mixed, 6001, 1000, settingsFor(16, 1, true, true)},
    {"randomStored", Kind::random, 3000, 1000, settingsFor(2, 1, false, false)},
    {"largeBlocksPruned", Kind::mixed, 600000, 200000, settingsFor(64, 1, true, true)},
};

class MultiBlockRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(MultiBlockRoundTrip, RestoresAndIsTheSameForEveryThreadCount) {
    const RoundTripCase& c = GetParam();
    const Bytes input = generate(c.kind, c.size, 21);
    const Bytes file = packBlocks(input, c.settings, c.blockSize, 1);
    EXPECT_EQ(packBlocks(input, c.settings, c.blockSize, 5), file);
    for (unsigned threads : {1u, 4u}) {
        Bytes restored;
        EXPECT_EQ(unpackAny(file, restored, threads), Status::ok);
        EXPECT_EQ(restored, input) << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, MultiBlockRoundTrip, ::testing::ValuesIn(roundTripCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Three blocks of 400: text, noise, then 300 bytes of that noise again and more text, so that
// the long-range format has a match list, a distance into an earlier block and literals to
// damage.
Bytes damageInput() {
    Bytes input = threeBlockInput();
    input.resize(800);
    input.insert(input.end(), input.begin() + 450, input.begin() + 750);
    const Bytes tail = textLike(150, 8);
    input.insert(input.end(), tail.begin(), tail.end());
    return input;
}

TEST(MultiBlockDamage, EveryTruncationAndEveryFlippedByteIsDetected) {
    for (const Version& version : versions) {
        SCOPED_TRACE(version.name);
        const Bytes file = packBlocks(damageInput(), settingsFor(8, 2, true, false), 400, 2, version.independent);
        Bytes restored;
        for (std::size_t length = 0; length < file.size(); ++length) {
            Bytes cut(file.begin(), file.begin() + static_cast<long>(length));
            Status status = unpackAny(cut, restored);
            EXPECT_EQ(status, length < 18 ? Status::notCompressed : Status::damaged) << "cut at " << length;
        }
        // After the fixed header: the window, frames, match lists, block headers, bodies,
        // checksums, the end marker.
        for (std::size_t at = 18; at < file.size(); ++at) {
            for (std::uint8_t flip : {0x01, 0x80}) {
                Bytes damaged = file;
                damaged[at] ^= flip;
                EXPECT_EQ(unpackAny(damaged, restored), Status::damaged) << "byte " << at << " ^ " << int{flip};
            }
        }
    }
}

// A block of noise, then a block of a hundred copies of pieces of it, three bytes apart: the
// second block's list is long and regular, so the model codes it.
TEST(MultiBlockDamage, AModelledMatchListRestoresAndEveryFlipInItIsDetected) {
    const Bytes noise = randomBytes(16000, 13);
    Bytes input = noise;
    for (std::size_t i = 0; i < 100; ++i) {
        const Bytes piece(noise.begin() + static_cast<long>(i * 150), noise.begin() + static_cast<long>(i * 150 + 130));
        input.insert(input.end(), piece.begin(), piece.end());
        for (int gap = 0; gap < 3; ++gap) input.push_back(static_cast<std::uint8_t>(i + gap));
    }
    const Bytes file = packBlocks(input, settingsFor(4, 1, false, false), 16000, 2);
    Bytes restored;
    ASSERT_EQ(unpackAny(file, restored), Status::ok);
    EXPECT_EQ(restored, input);

    const std::size_t first = 26, second = first + 5 + load(file, first + 1, 4) + 8;
    const std::uint64_t field = load(file, second + 5, 4);
    ASSERT_NE(field & 0x80000000u, 0u) << "the list is coded";
    const std::size_t listEnd = second + 9 + (field & 0x7FFFFFFFu);
    for (std::size_t at = second + 5; at < listEnd; ++at) {
        Bytes damaged = file;
        damaged[at] ^= 0x04;
        EXPECT_EQ(unpackAny(damaged, restored), Status::damaged) << "byte " << at;
    }
}

TEST(MultiBlockDamage, MovedBlocksAndBrokenHeadersAreRefused) {
    for (const Version& version : versions) {
        SCOPED_TRACE(version.name);
        const Bytes input = textLike(1200, 9);
        const Bytes file = packBlocks(input, ModelSettings{}, 400, 2, version.independent);
        Bytes restored;
        // Swap the first two blocks (each frame runs from its kind byte to its checksum).
        std::size_t first = version.headerSize, second = first + 5 + load(file, first + 1, 4) + 8;
        std::size_t third = second + 5 + load(file, second + 1, 4) + 8;
        Bytes swapped(file.begin(), file.begin() + static_cast<long>(first));
        swapped.insert(swapped.end(), file.begin() + static_cast<long>(second), file.begin() + static_cast<long>(third));
        swapped.insert(swapped.end(), file.begin() + static_cast<long>(first), file.begin() + static_cast<long>(second));
        swapped.insert(swapped.end(), file.begin() + static_cast<long>(third), file.end());
        ASSERT_EQ(swapped.size(), file.size());
        EXPECT_EQ(unpackAny(swapped, restored), Status::damaged);

        // A block dropped: the end marker's total no longer matches.
        Bytes dropped(file.begin(), file.begin() + static_cast<long>(second));
        dropped.insert(dropped.end(), file.begin() + static_cast<long>(third), file.end());
        EXPECT_EQ(unpackAny(dropped, restored), Status::damaged);
    }
    const Bytes input = textLike(1200, 9);
    const Bytes file = packBlocks(input, ModelSettings{}, 400, 2, true);
    Bytes restored;
    std::size_t first = 18, second = first + 5 + load(file, first + 1, 4) + 8;
    std::size_t third = second + 5 + load(file, second + 1, 4) + 8;

    // A short block that is not the last, spliced from two files whose numbers and total agree.
    const Bytes shortFile = packBlocks(textLike(150, 10), ModelSettings{}, 400, 1, true);
    const std::size_t shortFrameEnd = shortFile.size() - 9;
    Bytes spliced(shortFile.begin(), shortFile.begin() + static_cast<long>(shortFrameEnd));
    spliced.insert(spliced.end(), file.begin() + static_cast<long>(second), file.begin() + static_cast<long>(third));
    const std::uint64_t splicedTotal = 150 + 400;
    spliced.push_back(0);
    for (int i = 0; i < 8; ++i) spliced.push_back(static_cast<std::uint8_t>(splicedTotal >> (8 * i)));
    EXPECT_EQ(unpackAny(spliced, restored), Status::damaged);

    // Header fields outside what a compressor writes: version, block size, order, a flag.
    const struct {
        std::size_t at;
        std::uint8_t value;
    } headerFaults[] = {{6, 3}, {8, 0}, {12, 1}, {13, 1}, {15, 0}, {16, 2}, {17, 2}};
    for (const auto& fault : headerFaults) {
        Bytes damaged = file;
        damaged[fault.at] = fault.value;
        if (fault.at == 8) damaged[9] = damaged[10] = damaged[11] = 0;
        EXPECT_EQ(unpackAny(damaged, restored), Status::notCompressed) << "offset " << fault.at;
    }
}

// Records what a run tells its observer.
class RecordingObserver final : public BlockObserver {
public:
    void started(const ModelSettings& s, std::uint32_t size, const ThreadPlan& p) override {
        settings = s;
        blockSize = size;
        plan = p;
        ++starts;
    }
    void advanced(std::uint64_t source, std::uint64_t packed) override {
        EXPECT_GE(source, sourceBytes);
        sourceBytes = source;
        packedBytes = packed;
    }
    ModelSettings settings;
    std::uint32_t blockSize = 1;
    ThreadPlan plan;
    int starts = 0;
    std::uint64_t sourceBytes = 0, packedBytes = 0;
};

TEST(MultiBlockObserver, HearsTheSettingsThePlanAndTheFinalCounts) {
    const Bytes input = textLike(3000, 12);
    const ModelSettings settings = settingsFor(5, 3, false, true);
    Bytes file;
    {
        PieceSource source(input);
        CollectingSink sink;
        RecordingObserver observer;
        ASSERT_EQ(compressBlocks(source, settings, ParallelSettings{2, 1000}, sink, nullptr, &observer), Status::ok);
        file = sink.bytes;
        EXPECT_EQ(observer.starts, 1);
        EXPECT_EQ(observer.plan.threads, 2u);
        EXPECT_EQ(observer.blockSize, 1000u);
        EXPECT_EQ(observer.sourceBytes, input.size());
        EXPECT_EQ(observer.packedBytes, file.size());
    }
    Bytes single;
    ASSERT_EQ(compressBuffer(input, settings, single), Status::ok);
    const struct {
        const Bytes* file;
        std::uint32_t blockSize;
    } cases[] = {{&file, 1000}, {&single, 0}};
    for (const auto& c : cases) {
        PieceSource source(*c.file);
        CollectingSink sink;
        RecordingObserver observer;
        ASSERT_EQ(decompressAny(source, sink, ParallelSettings{3, 0}, &observer), Status::ok);
        EXPECT_EQ(sink.bytes, input);
        EXPECT_EQ(observer.starts, 1);
        EXPECT_EQ(observer.blockSize, c.blockSize);
        EXPECT_EQ(observer.settings.order, 5);
        EXPECT_EQ(observer.settings.memoryMB, 3);
        EXPECT_FALSE(observer.settings.e8Enabled);
        EXPECT_TRUE(observer.settings.cutoffMode);
        EXPECT_EQ(observer.sourceBytes, input.size());
        EXPECT_EQ(observer.packedBytes, c.file->size());
    }
}

class FailingSink final : public ByteSink {
public:
    bool write(const std::uint8_t*, std::size_t) override { return false; }
};
class FailingSource final : public ByteSource {
public:
    long read(std::uint8_t*, std::size_t) override { return -1; }
};

TEST(MultiBlockErrors, SettingsStreamsAndTheThreadCap) {
    const Bytes input = textLike(2000, 4);
    const Bytes file = packBlocks(input, ModelSettings{}, 500, 2);
    PieceSource source(input);
    FailingSink failingSink;
    FailingSource failingSource;
    CollectingSink sink;
    EXPECT_EQ(compressBlocks(source, ModelSettings{}, ParallelSettings{2, 0}, sink), Status::invalidSettings);
    EXPECT_EQ(compressBlocks(source, settingsFor(1, 1, true, false), ParallelSettings{2, 500}, sink),
              Status::invalidSettings);
    EXPECT_EQ(compressBlocks(source, ModelSettings{}, ParallelSettings{2, 500}, failingSink), Status::writeError);
    EXPECT_EQ(compressBlocks(failingSource, ModelSettings{}, ParallelSettings{2, 500}, sink), Status::readError);
    PieceSource packed(file);
    EXPECT_EQ(decompressAny(packed, failingSink, ParallelSettings{2, 0}), Status::writeError);
    EXPECT_EQ(decompressAny(failingSource, sink), Status::readError);

    EXPECT_EQ(planThreads(16, 1 << 20, 3).threads, 3u);
    EXPECT_FALSE(planThreads(16, 1 << 20, 3).cappedByMemory);
    const ThreadPlan huge = planThreads(maxMemoryMB, maxBlockSize, 1000000);
    EXPECT_TRUE(huge.cappedByMemory);
    EXPECT_GE(huge.threads, 1u);
    EXPECT_LT(huge.threads, 1000000u);
    EXPECT_GE(planThreads(16, 1 << 20, 0).threads, 1u);
}

}  // namespace
}  // namespace vask
