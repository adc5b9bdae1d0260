// The switch to the multi-block format past the single-stream limit (VASK_C_BLOCKS_PAST_LIMIT),
// through every compressing call of the C interface. Its real limit is 4 GiB, so the engine's
// internal seam lowers it for one context; the bytes past it must be those that a multi-block
// run of the default block settings writes, which Python's compress() wrote past 4 GiB before
// the switch existed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "api/single_stream_limit.h"
#include "vask/vask.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Inputs are sized around this value: 0, 9,999 and 10,000 bytes must stay single-stream, while
// 10,001 and up must switch to blocks or fail.
constexpr std::uint64_t lowLimit = 10'000;

Bytes sample(std::size_t length, std::uint32_t seed) {
    Bytes data(length);
    for (std::size_t i = 0; i < length; ++i) {
        seed = seed * 1103515245u + 12345u;
        // The literal has exactly 32 characters before its terminating zero, so an index of 0 to
        // 31 never picks the terminator. Changing the text means changing the modulus too. The
        // same length and seed give the same bytes on every run.
        data[i] = static_cast<std::uint8_t>("switching blocks past the limit\n"[(seed >> 16) % 32]);
    }
    return data;
}

// Order and memory must equal what Context sets below. The expected files are built from this
// model and compared byte for byte, so a change in one place alone breaks every comparison.
const vask::ModelSettings model{6, 4, true, false};

// Owns one C context for its scope. The loops over paths build a new one each time, so no path
// inherits state from the one before.
struct Context {
    explicit Context(bool blocksPastLimit) : cctx(vask_cctx_create()) {
        vask_cctx_set(cctx, VASK_C_ORDER, 6);
        vask_cctx_set(cctx, VASK_C_MEMORY_MB, 4);
        // Workers never change the bytes; the reference runs one per core.
        vask_cctx_set(cctx, VASK_C_THREADS, 2);
        vask_cctx_set(cctx, VASK_C_BLOCKS_PAST_LIMIT, blocksPastLimit);
        vask::api::setSingleStreamLimit(cctx, lowLimit);
    }
    ~Context() { vask_cctx_free(cctx); }
    vask_cctx* cctx;
};

enum class Path { oneShot, knownLength, unknownLength, stream };

struct Outcome {
    vask_status status;
    Bytes bytes;
};

// Compresses `data` through `path`; a stream flushes after each offset of `flushes`.
Outcome compressOn(Path path, vask_cctx* cctx, const Bytes& data, std::vector<std::size_t> flushes = {}) {
    Outcome out{VASK_OK, {}};
    if (path == Path::oneShot) {
        // The extra 4096 bytes leave room for output larger than the input, and keep the buffer
        // from being empty when the data is.
        out.bytes.resize(data.size() + 4096);
        std::size_t written = 0;
        out.status = vask_compress(cctx, data.data(), data.size(), out.bytes.data(), out.bytes.size(), &written);
        out.bytes.resize(written);
        return out;
    }
    if (path != Path::stream) {
        vask::MemorySource source(data);
        vask::VectorSink sink(out.bytes);
        const vask_reader reader = vask::detail::readerOf(source);
        const vask_writer writer = vask::detail::writerOf(sink);
        // Both callback paths share this call and differ only in the length announced. With an
        // unknown length, the size shows only as the source is read.
        out.status = vask_compress_with(cctx, &reader, path == Path::knownLength ? data.size() : VASK_UNKNOWN_LENGTH,
                                        &writer, nullptr);
        return out;
    }
    // The end of the data becomes the last offset, so empty data still gets one turn that finishes
    // a file. Flush offsets must ascend and lie below the data size, since an offset equal to it
    // is sent as VASK_END.
    flushes.push_back(data.size());
    std::size_t at = 0;
    // An output buffer smaller than the 3001-byte input pieces makes calls stop for lack of room.
    // The pieces don't divide the limit either: three make 9,003 bytes, so the fourth crosses
    // 10,000 midway.
    std::uint8_t room[777];
    for (std::size_t end : flushes) {
        const vask_action action = end == data.size() ? VASK_END : VASK_FLUSH;
        while (at < end) {
            vask_in_buffer in{data.data() + at, std::min<std::size_t>(3001, end - at), 0};
            while (in.pos < in.size && out.status == VASK_OK) {
                vask_out_buffer o{room, sizeof room, 0};
                out.status = vask_compress_stream(cctx, &o, &in, VASK_CONTINUE);
                out.bytes.insert(out.bytes.end(), room, room + o.pos);
            }
            if (out.status != VASK_OK) return out;
            at += in.size;
        }
        vask_in_buffer none{nullptr, 0, 0};
        // Runs at least once, even without input. VASK_OK means more output is waiting, so the
        // call repeats with an emptied buffer until VASK_STREAM_END or an error.
        do {
            vask_out_buffer o{room, sizeof room, 0};
            out.status = vask_compress_stream(cctx, &o, &none, action);
            out.bytes.insert(out.bytes.end(), room, room + o.pos);
        } while (out.status == VASK_OK);
        if (out.status != VASK_STREAM_END) return out;
        // A finished file counts as success, so that callers can expect VASK_OK from every path.
        out.status = VASK_OK;
    }
    return out;
}

// What Python's compress() wrote past the single-stream reach: the default block settings.
Bytes defaultBlocks(const Bytes& data) {
    Bytes packed;
    vask::MemorySource source(data);
    vask::VectorSink sink(packed);
    // EXPECT is used because ASSERT returns without a value, which a function returning Bytes
    // can't do.
    EXPECT_EQ(vask::compressBlocks(source, model, vask::ParallelSettings{}, sink), vask::Status::ok);
    return packed;
}

Bytes singleStream(const Bytes& data) {
    Bytes packed;
    EXPECT_EQ(vask::compressBuffer(data, model, packed), vask::Status::ok);
    return packed;
}

const Path allPaths[] = {Path::oneShot, Path::knownLength, Path::unknownLength, Path::stream};

TEST(BlocksPastLimit, EveryPathWritesTheDefaultBlocksPastTheLimitAndFailsWithoutTheSwitch) {
    const Bytes data = sample(4 * lowLimit + 123, 5);
    const Bytes expected = defaultBlocks(data);
    // Makes sure the reference really is multi-block; otherwise the comparisons below wouldn't
    // show a switch.
    ASSERT_EQ(vask::identifyFormat(expected), vask::Format::multiBlock);
    for (Path path : allPaths) {
        SCOPED_TRACE(static_cast<int>(path));
        Context switching(true);
        const Outcome got = compressOn(path, switching.cctx, data);
        EXPECT_EQ(got.status, VASK_OK);
        EXPECT_EQ(got.bytes, expected);
        Context failing(false);
        EXPECT_EQ(compressOn(path, failing.cctx, data).status, VASK_TOO_LARGE);
    }
}

TEST(BlocksPastLimit, UpToTheLimitEveryPathStaysSingleStream) {
    // The limit is inclusive: exactly 10,000 bytes still give a single stream.
    for (std::uint64_t length : {std::uint64_t{0}, lowLimit - 1, lowLimit}) {
        const Bytes data = sample(length, 9);
        const Bytes expected = singleStream(data);
        for (Path path : allPaths) {
            SCOPED_TRACE(static_cast<int>(path));
            Context switching(true);
            const Outcome got = compressOn(path, switching.cctx, data);
            EXPECT_EQ(got.status, VASK_OK);
            EXPECT_EQ(got.bytes, expected);
        }
    }
}

// A flush ends one file and the next starts afresh: 5,000 bytes stay single-stream, then 30,000 go
// to blocks, and the output is the two files back to back.
TEST(BlocksPastLimit, EachFileOfAFlushedStreamDecidesAlone) {
    const Bytes small = sample(lowLimit / 2, 1);
    const Bytes large = sample(3 * lowLimit, 2);
    Bytes data = small;
    data.insert(data.end(), large.begin(), large.end());
    Bytes expected = singleStream(small);
    const Bytes blocks = defaultBlocks(large);
    expected.insert(expected.end(), blocks.begin(), blocks.end());
    Context switching(true);
    const Outcome got = compressOn(Path::stream, switching.cctx, data, {small.size()});
    EXPECT_EQ(got.status, VASK_OK);
    EXPECT_EQ(got.bytes, expected);
}

TEST(BlocksPastLimit, AKnownLengthPastTheLimitIsReadExactly) {
    const Bytes data = sample(2 * lowLimit, 3);
    Context switching(true);
    // A source that ends early has changed: the file written is not the one asked for.
    {
        vask::MemorySource source(data);
        Bytes packed;
        vask::VectorSink sink(packed);
        const vask_reader reader = vask::detail::readerOf(source);
        const vask_writer writer = vask::detail::writerOf(sink);
        // Announces 20,001 bytes while the source holds 20,000. The length is past the limit, so
        // this tests the block format's own check.
        EXPECT_EQ(vask_compress_with(switching.cctx, &reader, data.size() + 1, &writer, nullptr), VASK_SOURCE_CHANGED);
    }
    // Bytes past the length are left unread, as the single-stream format leaves them.
    {
        vask::MemorySource source(data);
        Bytes packed;
        vask::VectorSink sink(packed);
        const vask_reader reader = vask::detail::readerOf(source);
        const vask_writer writer = vask::detail::writerOf(sink);
        // The shortest length that switches. The source holds 20,000 bytes, so 9,999 stay outside
        // the file, and the reference is built from the first 10,001 alone.
        const std::uint64_t length = lowLimit + 1;
        EXPECT_EQ(vask_compress_with(switching.cctx, &reader, length, &writer, nullptr), VASK_OK);
        EXPECT_EQ(packed, defaultBlocks(Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length))));
    }
}

}  // namespace
