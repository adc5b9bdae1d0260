// The container header's byte layout and validity rule, and whole-buffer round trips through
// the same loops the program runs.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstring>

#include "stream/coding_loop.h"
#include "stream/container.h"
#include "stream/little_endian.h"
#include "vask/vask.hpp"

namespace vask {
namespace {

// Writing and reading are each checked against the literal bytes, so a layout error made the same
// way in both functions cannot cancel out. Offsets 0 to 3 hold the source length, 4 and 5 the
// order, 6 and 7 the memory size, 8 the filter flag and 9 the cutoff mode. In the third case a
// memory of 4000, or 0x0FA0, is stored as A0 0F.
TEST(ContainerHeader, LayoutIsLittleEndianAtFixedOffsets) {
    struct Case {
        ContainerHeader header;
        std::uint8_t bytes[containerHeaderSize];
    } cases[] = {
        {{0, 16, 256, 1, 0}, {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x01, 0x01, 0x00}},
        {{0x12345678, 8, 64, 0, 1}, {0x78, 0x56, 0x34, 0x12, 0x08, 0x00, 0x40, 0x00, 0x00, 0x01}},
        {{0xFFFFFFFF, 256, 4000, 1, 1}, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0xA0, 0x0F, 0x01, 0x01}},
    };
    for (const Case& c : cases) {
        std::uint8_t out[containerHeaderSize];
        writeHeader(c.header, out);
        EXPECT_EQ(std::memcmp(out, c.bytes, containerHeaderSize), 0);
        // Parses the table's bytes rather than out, so this half still means something when
        // writeHeader is wrong.
        ContainerHeader back = readHeader(c.bytes);
        EXPECT_EQ(back.sourceLength, c.header.sourceLength);
        EXPECT_EQ(back.order, c.header.order);
        EXPECT_EQ(back.memoryMB, c.header.memoryMB);
        EXPECT_EQ(back.e8Enabled, c.header.e8Enabled);
        EXPECT_EQ(back.cutoffMode, c.header.cutoffMode);
    }
}

// Accepted are orders 2 to 256, memory sizes 1 to 4000, and 0 or 1 for each of the two flags. Each
// refused row breaks just one field, so a failure points at the bound that moved.
TEST(ContainerHeader, ValidityBounds) {
    struct Case {
        int order, memory, e8, cutoff;
        bool valid;
    } cases[] = {
        {2, 1, 0, 0, true},    {256, 4000, 1, 1, true}, {16, 256, 1, 0, true},  {0, 256, 1, 0, false},
        {1, 256, 1, 0, false}, {257, 256, 1, 0, false}, {65535, 256, 1, 0, false}, {16, 0, 1, 0, false},
        {16, 4001, 1, 0, false}, {16, 65535, 1, 0, false}, {16, 256, 2, 0, false}, {16, 256, 255, 0, false},
        {16, 256, 1, 2, false}, {16, 256, 1, 255, false},
    };
    for (const Case& c : cases) {
        // The values must fit the header's narrower fields, or the cast would wrap them into a
        // different case: 65535 is the most the 16-bit fields hold, 255 the most the 8-bit ones
        // do.
        ContainerHeader header{7, static_cast<std::uint16_t>(c.order), static_cast<std::uint16_t>(c.memory),
                               static_cast<std::uint8_t>(c.e8), static_cast<std::uint8_t>(c.cutoff)};
        EXPECT_EQ(headerIsValid(header), c.valid) << c.order << " " << c.memory << " " << c.e8 << " " << c.cutoff;
    }
}

// The design's 15 bytes alone, and by default the same followed by the trailer: the marker and
// the XXH64 of the header (the original bytes are none).
TEST(BufferCodec, EmptyInputGivesTheFifteenByteFileAndItsTrailer) {
    std::vector<std::uint8_t> packed, restored;
    ASSERT_EQ(compressBuffer({}, ModelSettings{}, packed, nullptr, Checksum::none), Status::ok);
    // Ten header bytes carry the default settings (order 16, memory 256, filter on, cutoff mode
    // 0); five zero bytes of body follow even though there is nothing to code.
    std::vector<std::uint8_t> expected = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x01, 0x01, 0x00,
                                          0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(packed, expected);
    // The call does not say whether a trailer was written; decompressBuffer has to cope with both
    // forms from the bytes alone.
    ASSERT_EQ(decompressBuffer(packed, restored), Status::ok);
    EXPECT_TRUE(restored.empty());

    ASSERT_EQ(compressBuffer({}, ModelSettings{}, packed), Status::ok);
    // Covers only the ten header bytes, with seed 0. The five body bytes are left out of the
    // digest.
    const std::uint64_t digest = XXH64(expected.data(), containerHeaderSize, 0);
    expected.insert(expected.end(), {'V', 'S', 'K', 'C', 0, 0});
    // Makes room for the digest behind the six marker bytes, giving 15 + 6 + 8 = 29 bytes; storeLE
    // then fills the last eight, lowest byte first.
    expected.resize(expected.size() + 8);
    storeLE(expected.data() + expected.size() - 8, digest, 8);
    EXPECT_EQ(packed, expected);
    ASSERT_EQ(decompressBuffer(packed, restored), Status::ok);
    EXPECT_TRUE(restored.empty());
}

// Repeatable data rich in E8 and E9 opcodes and in the 00 and FF bytes that short displacements
// end with, so the filter has something to convert. The generator restarts from the same state on
// each call, which makes a shorter result a prefix of a longer one.
std::vector<std::uint8_t> callHeavyData(std::size_t length) {
    static const std::uint8_t alphabet[] = {0xE8, 0xE9, 0x00, 0xFF, 0x12};
    std::vector<std::uint8_t> data(length);
    std::uint32_t state = 99;
    for (auto& byte : data) {
        state = state * 1664525u + 1013904223u;
        // Takes the top eight bits because the low bits of a generator modulo 2^32 repeat after
        // short periods. The first state is 1178692198, whose top byte 70 gives index 0, so
        // non-empty data starts with E8.
        byte = alphabet[(state >> 24) % 5];
    }
    return data;
}

// Every length around the filter's eight-byte delay, with the filter on and off and both
// memory-full policies, with and without the trailer. Zero padding after a file is ignored;
// other appended bytes are damage after a checksum and ignored without one.
TEST(BufferCodec, RoundTripsAndJudgesAppendedBytes) {
    for (std::size_t length : {0u, 1u, 2u, 7u, 8u, 9u, 17u, 1000u}) {
        for (bool e8 : {false, true}) {
            for (bool cutoff : {false, true}) {
                for (Checksum checksum : {Checksum::xxh64, Checksum::none}) {
                    SCOPED_TRACE(::testing::Message() << length << " " << e8 << " " << cutoff << " "
                                                      << (checksum == Checksum::none));
                    ModelSettings settings{4, 1, e8, cutoff};
                    std::vector<std::uint8_t> data = callHeavyData(length), packed, restored;
                    ASSERT_EQ(compressBuffer(data, settings, packed, nullptr, checksum), Status::ok);
                    // Has to stop the test on failure, since packed[10] is read next.
                    ASSERT_GE(packed.size(), containerHeaderSize + 5);
                    EXPECT_EQ(packed[10], 0x00);
                    ASSERT_EQ(decompressBuffer(packed, restored), Status::ok);
                    EXPECT_EQ(restored, data);
                    // Pads a copy, because the damage check below needs packed without the zeros.
                    std::vector<std::uint8_t> padded = packed;
                    padded.insert(padded.end(), 100, 0);
                    ASSERT_EQ(decompressBuffer(padded, restored), Status::ok);
                    EXPECT_EQ(restored, data);
                    packed.insert(packed.end(), {1, 2, 3, 0xFF});
                    ASSERT_EQ(decompressBuffer(packed, restored),
                              checksum == Checksum::none ? Status::ok : Status::damaged);
                    if (checksum == Checksum::none) {
                        EXPECT_EQ(restored, data);
                    }
                }
            }
        }
    }
}

TEST(BufferCodec, RefusesWhatItCannotTrust) {
    std::vector<std::uint8_t> packed, restored;
    ASSERT_EQ(compressBuffer(callHeavyData(200), ModelSettings{4, 1, true, false}, packed), Status::ok);
    // Nine bytes are one short of a header, so the input is not recognised as a container at all.
    // Damaged is kept for input whose header was accepted.
    EXPECT_EQ(decompressBuffer(std::vector<std::uint8_t>(packed.begin(), packed.begin() + 9), restored),
              Status::notCompressed);
    std::vector<std::uint8_t> badOrder = packed;
    // Offset 4 is the low byte of the order, which turns 4 into 1, below the minimum of 2.
    badOrder[4] = 1;
    EXPECT_EQ(decompressBuffer(badOrder, restored), Status::notCompressed);
    std::vector<std::uint8_t> badStart = packed;
    badStart[10] = 0x01;  // a body always starts with 0x00
    EXPECT_EQ(decompressBuffer(badStart, restored), Status::damaged);
    EXPECT_TRUE(restored.empty());
    // Cut to the header alone: the decoder would have to read past the end.
    EXPECT_EQ(decompressBuffer(std::vector<std::uint8_t>(packed.begin(), packed.begin() + 10), restored),
              Status::damaged);
    // Order 1 is refused up front, rather than producing a file whose header decompressBuffer
    // would reject.
    EXPECT_EQ(compressBuffer(std::vector<std::uint8_t>{1, 2}, ModelSettings{1, 1, true, false}, packed), Status::invalidSettings);
}

// What a progress display may count on: each direction steps for byte 1, every 256th byte
// after it and the last byte, once each and in order, and no step follows a failure.
struct RecordingMonitor {
    std::vector<std::uint64_t> steps;
    // The coding loops take any type with a matching step, as no base class is involved. Here i is
    // the 1-based count of the byte reached.
    void step(std::uint64_t i, std::uint64_t length) {
        EXPECT_LE(i, length);
        steps.push_back(i);
    }
};

std::vector<std::uint64_t> expectedSteps(std::uint64_t length) {
    std::vector<std::uint64_t> steps;
    for (std::uint64_t i = 1; i <= length; i += 256) steps.push_back(i);
    // The zero test must come first, as back() on an empty vector is undefined. Length 256 gives
    // 1, 256; length 257 gives 1, 257 without a repeat, because the loop already reached the last
    // byte.
    if (length != 0 && steps.back() != length) steps.push_back(length);
    return steps;
}

TEST(CodingLoops, StepTheMonitorForTheFirstEvery256thAndTheLastByte) {
    for (std::uint64_t length : {0u, 1u, 2u, 255u, 256u, 257u, 513u, 70000u}) {
        const std::vector<std::uint8_t> data = callHeavyData(length);
        ModelSettings settings;
        settings.memoryMB = 1;
        std::vector<std::uint8_t> body, restored;
        {
            // The encoder's coder goes out of scope before the decoder's is made, so nothing but
            // body carries over.
            ModelCoder coder;
            ASSERT_TRUE(coder.createArena(1));
            MemorySource source(data);
            ByteReader reader(source, length);
            VectorSink sink(body);
            RecordingMonitor monitor;
            ASSERT_EQ(encodeBody(coder, sink, reader, settings, length, monitor), Status::ok);
            EXPECT_EQ(monitor.steps, expectedSteps(length)) << length;
        }
        ModelCoder coder;
        ASSERT_TRUE(coder.createArena(1));
        // The body is coded without a header, so decodeBody gets the length and settings from this
        // one, which must match those used for encoding.
        ContainerHeader header = makeHeader(settings, static_cast<std::uint32_t>(length));
        MemorySource source(body);
        ByteReader packed(source);
        VectorSink sink(restored);
        ByteWriter writer(sink);
        RecordingMonitor monitor;
        ASSERT_EQ(decodeBody(coder, packed, writer, header, monitor), Status::ok);
        EXPECT_EQ(monitor.steps, expectedSteps(length)) << length;
        EXPECT_EQ(restored, data) << length;
    }
}

// A source that ends early stops the steps where it ended, without the last byte's step.
TEST(CodingLoops, ShortSourceGetsNoFinalStep) {
    const std::vector<std::uint8_t> data = callHeavyData(600);
    for (bool filter : {false, true}) {
        ModelCoder coder;
        ASSERT_TRUE(coder.createArena(1));
        MemorySource source(data);
        // Promises 1000 bytes while the source holds 600.
        ByteReader reader(source, 1000);
        std::vector<std::uint8_t> body;
        VectorSink sink(body);
        RecordingMonitor monitor;
        ModelSettings settings;
        settings.e8Enabled = filter;
        EXPECT_EQ(encodeBody(coder, sink, reader, settings, 1000, monitor), Status::sourceChanged);
        // The next regular step would be 769, past the end of the data. Neither 600 nor 1000 may
        // appear, whether or not the filter is still holding bytes back.
        EXPECT_EQ(monitor.steps, (std::vector<std::uint64_t>{1, 257, 513})) << filter;
        EXPECT_EQ(reader.position(), 600u);
        EXPECT_TRUE(reader.incomplete());
    }
}

}  // namespace
}  // namespace vask
