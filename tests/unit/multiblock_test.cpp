// The multi-block format: its exact framing bytes (each block the single-stream file of its
// slice), round trips at and around block boundaries for several settings and thread counts,
// output independent of the thread count, stored blocks, and every kind of damage refused.
// Block sizes of a few hundred bytes keep the files small enough to damage at every byte.
// Hostile files (lengths that claim gigabytes, arenas past the memory limit) are built here byte
// by byte and must be refused having read no more than their heads.
#include <gtest/gtest.h>
#include <sched.h>
#include <xxhash.h>

#include <algorithm>

#include "blocks/block_format.h"
#include "blocks/block_pipeline.h"
#include "stream/container.h"
#include "stream/little_endian.h"
#include "binary_data_file.h"
#include "test_data.h"
#include "test_streams.h"

namespace vask {
namespace {

using namespace testdata;

using teststreams::CollectingSink;
using teststreams::PieceSource;

// The source hands out a few bytes per call, as a pipe does. Version 1 or 2, the versions
// this file's tests pin.
Bytes packBlocks(const Bytes& input, const ModelSettings& settings, std::uint32_t blockSize, unsigned threads,
                 bool independent = false) {
    PieceSource source(input, 7);
    CollectingSink sink;
    Statistics statistics;
    ParallelSettings parallel{threads, blockSize};
    parallel.independentBlocks = independent;
    parallel.formatVersion = longRangeVersion;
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

Status unpackAny(const Bytes& file, Bytes& restored, unsigned threads = 3, std::uint64_t memoryLimit = 0) {
    PieceSource source(file);
    CollectingSink sink;
    Status status = decompressAny(source, sink, ParallelSettings{threads, 0, memoryLimit});
    restored = std::move(sink.bytes);
    return status;
}

std::uint64_t load(const Bytes& bytes, std::size_t at, int width) { return loadLE(bytes.data() + at, width); }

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
        ASSERT_EQ(compressBuffer(slice, settings, single, nullptr, Checksum::none), Status::ok);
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

TEST(MultiBlockFormat, FormatsAreToldApartAndEveryReaderRestoresBoth) {
    const Bytes input = textLike(1000, 3);
    const Bytes blocks = packBlocks(input, ModelSettings{}, 300, 2);
    Bytes single;
    ASSERT_EQ(compressBuffer(input, ModelSettings{}, single), Status::ok);

    EXPECT_EQ(identifyFormat(blocks), Format::multiBlock);
    EXPECT_EQ(identifyFormat(single), Format::singleStream);
    EXPECT_EQ(identifyFormat(input), Format::notCompressed);
    EXPECT_EQ(identifyFormat(Bytes{}), Format::notCompressed);

    Bytes restored;
    for (const Bytes* file : std::initializer_list<const Bytes*>{&blocks, &single}) {
        EXPECT_EQ(unpackAny(*file, restored), Status::ok);
        EXPECT_EQ(restored, input);
        EXPECT_EQ(decompressBuffer(*file, restored), Status::ok);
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
            // Once the magic is there, a file too short for its header was cut.
            EXPECT_EQ(status, length < 8 ? Status::notCompressed : Status::damaged) << "cut at " << length;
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
    spliced.resize(spliced.size() + 8);
    storeLE(spliced.data() + spliced.size() - 8, splicedTotal, 8);
    EXPECT_EQ(unpackAny(spliced, restored), Status::damaged);

    // Header fields outside what a compressor writes: version, block size, order, a flag. A
    // version above the newest is not damage: a newer program reads it.
    Bytes later = file;
    later[6] = 4;
    EXPECT_EQ(unpackAny(later, restored), Status::newerVersion);
    const struct {
        std::size_t at;
        std::uint8_t value;
    } headerFaults[] = {{6, 0}, {8, 0}, {12, 1}, {13, 1}, {15, 0}, {16, 2}, {17, 2}};
    for (const auto& fault : headerFaults) {
        Bytes damaged = file;
        damaged[fault.at] = fault.value;
        if (fault.at == 8) damaged[9] = damaged[10] = damaged[11] = 0;
        EXPECT_EQ(unpackAny(damaged, restored), Status::notCompressed) << "offset " << fault.at;
    }
}

// Every bit of the file header is checked wherever a byte of the file depends on it: against
// each coded block's own header, and the block size against every block's length (all but the
// last are exactly that long). A stored block depends on no setting, and a file of one block
// bounds its block size from below only: those fields are not covered by the v1 bytes. (In
// version 2 every block's checksum covers the whole file header: see the flips above.)
TEST(MultiBlockDamage, EveryFlipInTheFileHeaderIsRefusedWhereTheBlocksDependOnIt) {
    const Bytes coded = packBlocks(textLike(1000, 13), settingsFor(8, 2, true, false), 400, 2, true);
    const Bytes stored = packBlocks(randomBytes(1000, 14), settingsFor(8, 2, true, false), 400, 2, true);
    ASSERT_EQ(stored[blockFileHeaderSize], 2);
    Bytes restored;
    for (std::size_t at = 0; at < blockFileHeaderSize; ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            Bytes damaged = coded;
            damaged[at] ^= static_cast<std::uint8_t>(1 << bit);
            EXPECT_NE(unpackAny(damaged, restored), Status::ok) << "coded, byte " << at << " bit " << bit;
            if (at < 8 || at >= 12) continue;
            damaged = stored;
            damaged[at] ^= static_cast<std::uint8_t>(1 << bit);
            EXPECT_NE(unpackAny(damaged, restored), Status::ok) << "stored, byte " << at << " bit " << bit;
        }
    }
}

// Records what a run tells its observer.
class RecordingObserver final : public Observer {
public:
    void started(const PartStart& start) override {
        EXPECT_EQ(finishes, starts) << "a file starts before the one before it finished";
        if (starts == 0) first = start;
        EXPECT_EQ(start.part, static_cast<std::uint64_t>(starts));
        last = Progress();  // the figures are each file's own
        ++starts;
    }
    void advanced(const Progress& progress) override {
        EXPECT_GE(progress.sourceBytes, last.sourceBytes);
        EXPECT_FALSE(last.last) << "no report follows a file's last";
        last = progress;
        ++reports;
    }
    void finished(const PartEnd& partEnd) override {
        EXPECT_TRUE(last.last || partEnd.sourceBytes == 0);
        end = partEnd;
        ++finishes;
    }
    PartStart first;
    Progress last;
    PartEnd end;
    int starts = 0, reports = 0, finishes = 0;
};

// Both formats, both ways: the settings, the block size and the plan at the start, the figures
// of the last report, the file's size and checksum at the end.
TEST(Observer, HearsTheStartTheLastFiguresAndTheEndOfEitherFormat) {
    const Bytes input = textLike(3000, 12);
    const ModelSettings settings = settingsFor(5, 3, false, true);
    Bytes file, single;
    {
        PieceSource source(input);
        CollectingSink sink;
        RecordingObserver observer;
        ASSERT_EQ(compressBlocks(source, settings, ParallelSettings{2, 1000}, sink, nullptr, &observer), Status::ok);
        file = sink.bytes;
        EXPECT_EQ(observer.starts, 1);
        EXPECT_EQ(observer.finishes, 1);
        EXPECT_EQ(observer.first.plan.threads, 2u);
        EXPECT_EQ(observer.first.blockSize, 1000u);
        EXPECT_EQ(observer.last.sourceBytes, input.size());
        EXPECT_EQ(observer.last.packedBytes, file.size());
        EXPECT_EQ(observer.end.packedBytes, file.size());
        EXPECT_TRUE(observer.end.checksummed);
    }
    {
        PieceSource source(input);
        CollectingSink sink;
        RecordingObserver observer;
        Statistics statistics;
        ASSERT_EQ(compressStream(source, input.size(), settings, sink, &statistics, &observer), Status::ok);
        single = sink.bytes;
        EXPECT_EQ(observer.starts, 1);
        EXPECT_EQ(observer.first.blockSize, 0u);
        EXPECT_EQ(observer.first.settings.order, 5);
        // 3000 bytes: steps for bytes 1, 257, ... 2817 and the last.
        EXPECT_EQ(observer.reports, 13);
        EXPECT_TRUE(observer.last.last);
        EXPECT_EQ(observer.last.sourceBytes, input.size());
        EXPECT_GT(observer.last.arenaBytes, 0u);
        // The report's total: header and body, without the checksum trailer.
        EXPECT_EQ(observer.end.packedBytes + 14, single.size());
        std::uint64_t counted = 0;
        for (std::uint32_t bytes : statistics.bytes) counted += bytes;
        EXPECT_GT(counted, 0u);
        EXPECT_TRUE(observer.end.checksummed);
    }
    const struct {
        const Bytes* file;
        std::uint32_t blockSize;
        std::size_t packedSize;
    } cases[] = {{&file, 1000, file.size()}, {&single, 0, single.size() - 14}};
    for (const auto& c : cases) {
        PieceSource source(*c.file);
        CollectingSink sink;
        RecordingObserver observer;
        ASSERT_EQ(decompressAny(source, sink, ParallelSettings{3, 0}, &observer), Status::ok);
        EXPECT_EQ(sink.bytes, input);
        EXPECT_EQ(observer.starts, 1);
        EXPECT_EQ(observer.finishes, 1);
        EXPECT_EQ(observer.first.blockSize, c.blockSize);
        EXPECT_EQ(observer.first.settings.order, 5);
        EXPECT_EQ(observer.first.settings.memoryMB, 3);
        EXPECT_FALSE(observer.first.settings.e8Enabled);
        EXPECT_TRUE(observer.first.settings.cutoffMode);
        EXPECT_TRUE(observer.last.last);
        EXPECT_EQ(observer.end.sourceBytes, input.size());
        EXPECT_EQ(observer.end.packedBytes, c.packedSize);
        EXPECT_TRUE(observer.end.checksummed);
        EXPECT_FALSE(observer.end.trailingBytesIgnored);
    }
}

// Files one after the other, the first larger than the reader's 64 KiB buffer, so that a body
// ends, a trailer lies or the next file starts across a refill; sources that hand out 7 bytes
// or 64 KiB and 3 per call move those places around.
TEST(Concatenation, FilesAcrossTheReadersBuffersRestoreInOrder) {
    const Bytes noise = randomBytes(150000, 31), text = textLike(20000, 32);
    Bytes single, plain, blocks;
    ASSERT_EQ(compressBuffer(noise, settingsFor(4, 1, false, false), single), Status::ok);
    ASSERT_EQ(compressBuffer(text, ModelSettings{}, plain, nullptr, Checksum::none), Status::ok);
    blocks = packBlocks(text, settingsFor(6, 1, true, false), 7000, 2);
    ASSERT_GT(single.size(), std::size_t{1} << 17);
    const std::vector<const Bytes*> orders[] = {{&single, &plain, &blocks}, {&plain, &single}, {&blocks, &single, &blocks}};
    for (const auto& order : orders) {
        Bytes file, expected;
        for (const Bytes* part : order) {
            file.insert(file.end(), part->begin(), part->end());
            const Bytes& text0 = part == &single ? noise : text;
            expected.insert(expected.end(), text0.begin(), text0.end());
        }
        for (std::size_t piece : {std::size_t{7}, std::size_t{65539}}) {
            PieceSource source(file, piece);
            CollectingSink sink;
            RecordingObserver observer;
            ASSERT_EQ(decompressAny(source, sink, ParallelSettings{2, 0}, &observer), Status::ok) << piece;
            EXPECT_TRUE(sink.bytes == expected) << piece;
            EXPECT_EQ(observer.starts, static_cast<int>(order.size()));
            EXPECT_EQ(observer.finishes, static_cast<int>(order.size()));
        }
        Bytes restored;
        ASSERT_EQ(decompressBuffer(file, restored), Status::ok);
        EXPECT_TRUE(restored == expected);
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

// "One per core" means the cores this process may run on: under a one-processor mask the
// library plans one worker, not one per core of the machine.
TEST(MultiBlock, OneWorkerPerUsableCore) {
    cpu_set_t original;
    ASSERT_EQ(::sched_getaffinity(0, sizeof original, &original), 0);
    int first = 0;
    while (!CPU_ISSET(first, &original)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned planned = planThreads(16, 1 << 20, 0).threads;
    ASSERT_EQ(::sched_setaffinity(0, sizeof original, &original), 0);
    EXPECT_EQ(planned, 1u);
}

// Hands out its bytes, then zeros without end, and counts what it has handed out: a reader that
// trusts a hostile length would read (and hold) gigabytes of it.
class EndlessZerosSource final : public ByteSource {
public:
    explicit EndlessZerosSource(Bytes head) : head_(std::move(head)) {}
    long read(std::uint8_t* data, std::size_t capacity) override {
        std::size_t length = std::min<std::size_t>(capacity, 1 << 16);
        for (std::size_t i = 0; i < length; ++i) data[i] = handedOut + i < head_.size() ? head_[handedOut + i] : 0;
        handedOut += length;
        return static_cast<long>(length);
    }
    std::uint64_t handedOut = 0;

private:
    Bytes head_;
};

Bytes fileHeader(std::uint32_t blockSize, const ModelSettings& settings) {
    Bytes bytes(blockFileHeaderSize);
    writeBlockFileHeader(BlockFileHeader{blockSize, settings}, bytes.data());
    return bytes;
}

void appendFrameHead(Bytes& file, FrameKind kind, std::uint32_t length) {
    std::uint8_t head[frameHeadSize];
    writeFrameHead(kind, length, head);
    file.insert(file.end(), head, head + frameHeadSize);
}

void appendBlockHeader(Bytes& file, const ModelSettings& settings, std::uint32_t sourceLength) {
    std::uint8_t header[containerHeaderSize];
    writeHeader(makeHeader(settings, sourceLength), header);
    file.insert(file.end(), header, header + containerHeaderSize);
}

TEST(MultiBlockLimits, HostileHeadsAreRefusedBeforeTheirPayloadIsRead) {
    const ModelSettings small = settingsFor(4, 1, false, false);
    const ModelSettings huge = settingsFor(4, maxMemoryMB, false, false);
    const std::uint64_t limit = std::uint64_t{64} << 20;
    struct Case {
        const char* name;
        Bytes head;
        Status expected;
    };
    std::vector<Case> cases;
    {   // Block size 1, then a stored frame that claims 0xFFFFFFFF bytes.
        Bytes file = fileHeader(1, small);
        appendFrameHead(file, FrameKind::stored, 0xFFFFFFFF);
        ASSERT_EQ(file.size(), 23u);
        cases.push_back({"storedPastTheBlockSize", file, Status::damaged});
    }
    {   // A coded frame can never be as long as its block.
        Bytes file = fileHeader(1000, small);
        appendFrameHead(file, FrameKind::coded, 1000);
        cases.push_back({"codedAsLongAsTheBlock", file, Status::damaged});
    }
    {   // The block inside claims more than the block size.
        Bytes file = fileHeader(1000, small);
        appendFrameHead(file, FrameKind::coded, 500);
        appendBlockHeader(file, small, 1001);
        cases.push_back({"blockPastTheBlockSize", file, Status::damaged});
    }
    {   // The block inside has settings of its own: a larger arena than the file header's.
        Bytes file = fileHeader(1000, small);
        appendFrameHead(file, FrameKind::coded, 500);
        appendBlockHeader(file, huge, 1000);
        cases.push_back({"blockWithOtherSettings", file, Status::damaged});
    }
    {   // Each worker's arena is 4000 MB.
        cases.push_back({"arenaPastTheLimit", fileHeader(1000, huge), Status::overMemoryLimit});
    }
    {   // The arena fits, but the coded payload beside it does not.
        Bytes file = fileHeader(maxBlockSize, small);
        appendFrameHead(file, FrameKind::coded, 0xF0000000);
        appendBlockHeader(file, small, 0xF0000001);
        cases.push_back({"payloadPastTheLimit", file, Status::overMemoryLimit});
    }
    {   // A single-stream header asking for a 4000 MB arena.
        Bytes file;
        appendBlockHeader(file, huge, 0xFFFFFFFF);
        cases.push_back({"singleStreamArenaPastTheLimit", file, Status::overMemoryLimit});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EndlessZerosSource source(c.head);
        CollectingSink sink;
        EXPECT_EQ(decompressAny(source, sink, ParallelSettings{4, 0, limit}), c.expected);
        // What the reader asked for in its reads of the heads, and nothing beyond.
        EXPECT_LE(source.handedOut, std::uint64_t{4} << 16);
        EXPECT_TRUE(sink.bytes.empty());
    }
}

// Records the plan a run tells its observer.
class PlanObserver final : public Observer {
public:
    void started(const PartStart& start) override { plan = start.plan; }
    ThreadPlan plan;
};

// A file needs its arena and, for a block in the multi-block format, the block's payload beside
// it (the checksum covers it after the restored bytes); more workers need an arena each and
// room for the blocks they finish ahead of the oldest. Independent blocks: the oldest streams.
TEST(MultiBlockLimits, LimitBelowAtAndAboveWhatTheFileNeeds) {
    const ModelSettings settings = settingsFor(6, 2, true, false);
    const std::uint64_t arena = std::uint64_t{2} << 20;
    const std::uint32_t blockSize = 3000;
    const Bytes input = textLike(6 * blockSize, 31);
    Bytes single;
    ASSERT_EQ(compressBuffer(input, settings, single), Status::ok);
    const Bytes blocks = packBlocks(input, settings, blockSize, 2, true);
    std::uint64_t largestPayload = 0;
    for (std::size_t at = blockFileHeaderSize; blocks[at] != 0; at += frameHeadSize + load(blocks, at + 1, 4) + checksumSize)
        largestPayload = std::max(largestPayload, load(blocks, at + 1, 4));
    ASSERT_GT(largestPayload, 0u);
    // A block in flight also holds its job's bookkeeping.
    const std::uint64_t oneWorker = arena + largestPayload + sizeof(BlockJob);
    const std::uint64_t threeWorkers = 3 * arena + 2 * blockSize;

    const struct {
        const char* name;
        const Bytes* file;
        std::uint64_t limit;
        Status expected;
        unsigned threads;  // the plan's, for a multi-block file that is restored
    } cases[] = {
        {"singleBelow", &single, arena - 1, Status::overMemoryLimit, 0},
        {"singleAt", &single, arena, Status::ok, 0},
        {"singleAbove", &single, arena + 1, Status::ok, 0},
        {"blocksBelowTheArena", &blocks, arena - 1, Status::overMemoryLimit, 0},
        {"blocksAtTheArena", &blocks, arena, Status::overMemoryLimit, 0},
        {"blocksBelowOneWorker", &blocks, oneWorker - 1, Status::overMemoryLimit, 0},
        {"blocksAtOneWorker", &blocks, oneWorker, Status::ok, 1},
        {"blocksBelowThreeWorkers", &blocks, threeWorkers - 1, Status::ok, 2},
        {"blocksAtThreeWorkers", &blocks, threeWorkers, Status::ok, 3},
        {"blocksUnlimited", &blocks, noMemoryLimit, Status::ok, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PieceSource source(*c.file);
        CollectingSink sink;
        PlanObserver observer;
        EXPECT_EQ(decompressAny(source, sink, ParallelSettings{4, 0, c.limit}, &observer), c.expected);
        if (c.expected == Status::ok) {
            EXPECT_EQ(sink.bytes, input);
        }
        if (c.threads != 0) {
            EXPECT_EQ(observer.plan.threads, c.threads);
            EXPECT_EQ(observer.plan.cappedByMemory, c.threads < 4);
        }
    }
}

// Compressing, the limit only lowers the workers (each holds its arena, two blocks in and two
// frames out; a long-range run also its window and table, once, and version 3 the rep pass's
// tables and a block's work in segments); the settings are the caller's, so even a limit below
// one worker runs, on one.
TEST(MultiBlockLimits, CompressionRunsFewerWorkersAndTheSameBytes) {
    const ModelSettings settings = settingsFor(6, 2, true, false);
    const std::uint32_t blockSize = 3000;
    const std::uint64_t perWorker = (std::uint64_t{2} << 20) + 4 * blockSize;
    const std::uint64_t window = 30000, table = std::uint64_t{8} << 16;  // the smallest table
    // The rep pass's head slots and chain ring, 8 bytes each; its segments' literals and
    // matches (16 bytes for each ninth byte) and the anchor pass's literals beside them.
    const std::uint64_t repTables = std::uint64_t{8} * ((1 << 22) + (1 << 20));
    const std::uint64_t segmentWork = 2 * blockSize + blockSize / 9 * 16;
    const std::uint64_t binaryHeld = window + table + repTables + segmentWork;
    const Bytes input = textLike(5 * blockSize, 33);
    const struct {
        int version;
        std::uint64_t limit;
        unsigned threads;
    } cases[] = {{1, 1, 1},
                 {1, 2 * perWorker - 1, 1},
                 {1, 2 * perWorker, 2},
                 {1, noMemoryLimit, 4},
                 {2, 2 * perWorker + window + table - 1, 1},
                 {2, 2 * perWorker + window + table, 2},
                 {3, 2 * perWorker + binaryHeld - 1, 1},
                 {3, 2 * perWorker + binaryHeld, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "version " << c.version << ", limit " << c.limit);
        ParallelSettings parallel{1, blockSize};
        parallel.independentBlocks = c.version == 1;
        parallel.formatVersion = c.version == 1 ? longRangeVersion : c.version;
        parallel.window = window;
        CollectingSink one;
        PieceSource first(input);
        ASSERT_EQ(compressBlocks(first, settings, parallel, one), Status::ok);
        const Bytes& expected = one.bytes;
        parallel.threads = 4;
        parallel.memoryLimit = c.limit;
        PieceSource source(input);
        CollectingSink sink;
        PlanObserver observer;
        ASSERT_EQ(compressBlocks(source, settings, parallel, sink, nullptr, &observer), Status::ok);
        EXPECT_EQ(observer.plan.threads, c.threads);
        EXPECT_EQ(sink.bytes, expected);
    }
}

// Restoring version 3 into a sink that reads back, the window's older part comes from the
// destination, and a filtered block is read back whole and filtered again in a block of its
// own: the plan counts that block beside the window's part in memory (a quarter of the limit
// here), so the limit lowers the workers or refuses the file where it would not otherwise.
// Version 2 and a sink that cannot read back hold no such block.
TEST(MultiBlockLimits, ReadingBackAFilteredWindowCountsTheBlockItFiltersIn) {
    const ModelSettings settings = settingsFor(6, 1, true, false);
    const std::uint32_t blockSize = 1 << 16;
    const std::uint64_t arena = std::uint64_t{1} << 20;
    // Code, and its first two blocks again at the end: copies from further back than memory holds.
    Bytes input = vask::testing::syntheticX86Code(16 * blockSize, 5);
    input.insert(input.end(), input.begin(), input.begin() + 2 * blockSize);
    auto pack = [&](int version) {
        ParallelSettings parallel{2, blockSize};
        parallel.formatVersion = version;
        parallel.window = 64 * blockSize;  // longer than the file: every block stays in reach
        CollectingSink sink;
        PieceSource source(input);
        EXPECT_EQ(compressBlocks(source, settings, parallel, sink), Status::ok);
        return sink.bytes;
    };
    const Bytes binary = pack(binaryDataVersion), text = pack(longRangeVersion);
    // Three quarters of the limit, beside the block and the window's part, hold the workers.
    const std::uint64_t twoWithoutTheBlock = (2 * arena + blockSize + blockSize / 2) * 4 / 3 + 1;
    const std::uint64_t oneWithoutTheBlock = (arena + blockSize / 2) * 4 / 3 + 1;
    const struct {
        const char* name;
        const Bytes* file;
        bool readBack;
        std::uint64_t limit;
        Status expected;
        unsigned threads;  // planned; 0: refused before anything is written
    } cases[] = {
        {"binaryReadBackLowered", &binary, true, twoWithoutTheBlock, Status::ok, 1},
        {"binaryReadBackRefused", &binary, true, oneWithoutTheBlock, Status::overMemoryLimit, 0},
        {"binaryInMemory", &binary, false, twoWithoutTheBlock, Status::ok, 2},
        {"textReadBack", &text, true, twoWithoutTheBlock, Status::ok, 2},
        {"binaryReadBackWithRoom", &binary, true, noMemoryLimit, Status::ok, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        teststreams::ReadableSink readable;
        CollectingSink collecting;
        PieceSource source(*c.file);
        PlanObserver observer;
        ByteSink& sink = c.readBack ? static_cast<ByteSink&>(readable) : collecting;
        EXPECT_EQ(decompressAny(source, sink, ParallelSettings{4, 0, c.limit}, &observer), c.expected);
        const Bytes& restored = c.readBack ? readable.bytes : collecting.bytes;
        if (c.expected == Status::ok) {
            EXPECT_TRUE(restored == input);
            EXPECT_EQ(observer.plan.threads, c.threads);
        } else {
            EXPECT_TRUE(restored.empty());
        }
        // Under the limit the window's older part was read back from the destination.
        if (c.readBack && c.expected == Status::ok && c.limit != noMemoryLimit) {
            EXPECT_GT(readable.reads, 0u);
        }
    }
}

// A damaged first block ends the call while its workers are deep in blocks of a megabyte and
// more; they stop at their next step, and no block after the damage reaches the sink.
TEST(MultiBlockLimits, DamageInTheFirstBlockEndsTheRun) {
    const std::uint32_t blockSize = 1 << 20;
    const Bytes input = textLike(8 * blockSize, 41);
    Bytes file = packBlocks(input, settingsFor(8, 4, true, false), blockSize, 4);
    file[blockFileHeaderSize + frameHeadSize + containerHeaderSize + 40] ^= 0x10;
    for (unsigned threads : {1u, 4u}) {
        Bytes restored;
        EXPECT_EQ(unpackAny(file, restored, threads), Status::damaged);
        EXPECT_LE(restored.size(), blockSize);
    }
}

}  // namespace
}  // namespace vask
