// Tests of the range coder and the cost counters: exact states and bytes for known events,
// carry propagation through held-back bytes, the decoder's start and end of stream, and long
// randomised event streams decoded back slot by slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "rangecoder/range_coder.h"
#include "test_streams.h"

namespace vask {
namespace {

using Bytes = std::vector<std::uint8_t>;

using teststreams::CollectingSink;
using teststreams::PieceSource;

// Keeps sink, writer and coder together for one stream. The writer is given the address of this
// object's own sink, so an Encoder has to stay where it was built, and sink is declared first so
// that it outlives the writer.
struct Encoder {
    Encoder() { writer->attach(&sink); coder.startEncoder(*writer); }
    // Ends the stream: the flush sends out the cached byte, the held-back bytes and the four bytes
    // of low, then the drain moves what the writer still buffers into the sink. Without the drain
    // the returned bytes could lack the tail.
    Bytes finish() {
        coder.flushEncoder();
        writer->drain();
        return sink.bytes;
    }
    // Drains without flushing, so the result shows just the bytes the coder has already let go.
    // Bytes in cache or counted in pending do not appear, which is how tests prove that output is
    // being held back.
    Bytes written() {
        writer->drain();
        return sink.bytes;
    }
    CollectingSink sink;
    std::unique_ptr<ByteWriter> writer = std::make_unique<ByteWriter>();
    RangeCoder coder;
};

// The reading counterpart of Encoder. The source must be attached before startDecoder, because
// starting already consumes five bytes of the stream.
struct Decoder {
    // Small pieces, so that refills happen inside a run.
    explicit Decoder(Bytes data) : source(std::move(data), 1000) {
        reader->attach(&source);
        coder.decoding = 1;
        coder.startDecoder(*reader);
    }
    PieceSource source;
    std::unique_ptr<ByteReader> reader = std::make_unique<ByteReader>();
    RangeCoder coder;
};

// An event as the half-open count interval [lowCount, highCount) out of total, with lowCount <
// highCount <= total.
struct Slot {
    std::uint32_t lowCount, highCount, total;
};

TEST(RangeEncoder, WorkedValuesFromTheStart) {
    struct Case {
        Slot slot;
        std::uint32_t low, range;
    };
    // With r = 0xFFFFFFFF, a slot starts one above floor(lowCount * r / total) and its range is
    // the difference of the two floors minus 1. For {1, 3, 4} the floors are 0x3FFFFFFF and
    // 0xBFFFFFFF, giving low 0x40000000 and range 0x7FFFFFFF.
    const Case cases[] = {
        {{1, 3, 4}, 0x40000000u, 0x7FFFFFFFu},
        {{0, 16384, 32768}, 1u, 0x7FFFFFFEu},
        {{16384, 32768, 32768}, 0x80000000u, 0x7FFFFFFFu},
    };
    for (const Case& c : cases) {
        Encoder e;
        e.coder.encodeInterval(c.slot.lowCount, c.slot.highCount, c.slot.total);
        EXPECT_EQ(e.coder.low, c.low);
        EXPECT_EQ(e.coder.range, c.range);
        EXPECT_EQ(e.coder.carry, 0u);
        EXPECT_TRUE(e.written().empty());
    }
}

// Even an empty stream has the initial zero cache byte followed by the four bytes of low, which is
// the length the decoder reads at its start.
TEST(RangeEncoder, NoEventsGiveFiveZeroBytes) {
    Encoder e;
    EXPECT_EQ(e.finish(), Bytes(5, 0x00));
}

TEST(RangeEncoder, HeldBackBytesResolveWithAndWithoutCarry) {
    // Each case sets up a state with bytes held back, then flushes.
    struct Case {
        const char* what;
        std::uint32_t cache, pending, carry, low;
        Bytes flushed;
    };
    // A flush gives cache, then pending bytes of FF, then low. A carry adds 1 to cache and turns
    // the held FF bytes into 00, so 12 FF FF becomes 13 00 00. In the third case the top byte of
    // low is itself FF and joins the held bytes until 12 settles them.
    const Case cases[] = {
        {"carry arrives first", 0x12, 2, 1, 0x00000001u, {0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}},
        {"resolved without carry", 0x12, 2, 0, 0xAB000000u, {0x12, 0xFF, 0xFF, 0xAB, 0x00, 0x00, 0x00}},
        {"low still in the FF zone", 0x12, 2, 0, 0xFF123456u, {0x12, 0xFF, 0xFF, 0xFF, 0x12, 0x34, 0x56}},
        {"carry into FE", 0xFE, 1, 1, 0x80000000u, {0xFF, 0x00, 0x80, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Encoder e;
        e.coder.cache = c.cache;
        e.coder.pending = c.pending;
        e.coder.carry = c.carry;
        e.coder.low = c.low;
        EXPECT_EQ(e.finish(), c.flushed);
    }
}

TEST(RangeEncoder, ShiftsHoldFFBytesUntilACarryOrALowerByte) {
    for (bool withCarry : {true, false}) {
        SCOPED_TRACE(withCarry);
        Encoder e;
        // Both shifts find FF on top of low, so neither can be written: a later carry would change
        // them and the 37 before them. They are only counted in pending, while low moves up 16
        // bits to 0xAB000000.
        e.coder.cache = 0x37;
        e.coder.low = 0xFFFFAB00u;
        e.coder.shiftLow();
        e.coder.shiftLow();
        EXPECT_EQ(e.coder.pending, 2u);
        EXPECT_EQ(e.coder.low, 0xAB000000u);
        EXPECT_TRUE(e.written().empty());
        // Slot [1, 2) of 2 moves low up by 0x40000001: past 2^32 only from 0xC0000000.
        e.coder.low = withCarry ? 0xC0000000u : 0x10000000u;
        e.coder.range = 0x80000000u;
        e.coder.encodeInterval(1, 2, 2);
        EXPECT_EQ(e.coder.carry, withCarry ? 1u : 0u);
        EXPECT_EQ(e.coder.low, withCarry ? 0x00000001u : 0x50000001u);
        EXPECT_EQ(e.coder.range, 0x3FFFFFFFu);
        EXPECT_TRUE(e.written().empty());
        const Bytes expected = withCarry ? Bytes{0x38, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}
                                         : Bytes{0x37, 0xFF, 0xFF, 0x50, 0x00, 0x00, 0x01};
        EXPECT_EQ(e.finish(), expected);
    }
}

TEST(RangeEncoder, NormalisationShiftsOutTopBytes) {
    // A slot of 1/65535 of the full range leaves 0x10000, which takes one shift to renormalise.
    Encoder e;
    // 0xFFFFFFFF / 65535 is exactly 0x10001, so low becomes 65534 * 0x10001 + 1 = 0xFFFEFFFF and
    // range 0x10001 - 1 = 0x10000. The one shift moves the top FF into pending and leaves
    // 0xFEFFFF00.
    e.coder.encodeInterval(65534, 65535, 65535);
    EXPECT_EQ(e.coder.range, 0x1000000u);
    EXPECT_EQ(e.coder.pending, 1u);  // the top byte of low is FF
    EXPECT_EQ(e.coder.low, 0xFEFFFF00u);
    EXPECT_EQ(e.finish(), (Bytes{0x00, 0xFF, 0xFE, 0xFF, 0xFF, 0x00}));
}

TEST(RangeDecoder, StartsFromTheFirstFiveBytes) {
    struct Case {
        Bytes stream;
        std::uint32_t code;
        std::uint64_t position, overrun;
    };
    // The first byte is the encoder's initial cache and drops out of the 32-bit code, so 00 12 34
    // 56 78 gives 0x12345678 and 9A stays unread. Position counts real bytes and overrun the
    // invented ones; together they make five.
    const Case cases[] = {
        {Bytes(5, 0x00), 0u, 5, 0},
        {{0x00, 0x12, 0x34, 0x56, 0x78, 0x9A}, 0x12345678u, 5, 0},
        // A stream that ends early reads on as 0xFF bytes.
        {{0x00, 0x12}, 0x12FFFFFFu, 2, 3},
        {{}, 0xFFFFFFFFu, 0, 5},
    };
    for (const Case& c : cases) {
        Decoder d(c.stream);
        EXPECT_EQ(d.coder.code, c.code);
        EXPECT_EQ(d.coder.range, 0xFFFFFFFFu);
        EXPECT_EQ(d.reader->position(), c.position);
        EXPECT_EQ(d.reader->overrun(), c.overrun);
    }
}

TEST(RangeDecoder, TargetMapsSlotEndsToTheSlot) {
    const std::uint32_t ranges[] = {0xFFFFFFFFu, 0x1000000u, 0x12345678u, 0x80000000u};
    const Slot slots[] = {
        {1, 3, 4}, {0, 1, 65535}, {65534, 65535, 65535}, {100, 200, 60000},
        {0, 16384, 32768}, {16384, 32768, 32768}, {0, 1, 1}, {3, 4, 7},
    };
    for (std::uint32_t r : ranges) {
        for (const Slot& s : slots) {
            RangeCoder coder;
            coder.range = r;
            // At the slot ends the division-free comparison must agree with the target exactly.
            auto expectTargetBelowAgrees = [&] {
                for (std::uint32_t bound : {s.lowCount, s.lowCount + 1, s.highCount})
                    EXPECT_EQ(coder.targetBelow(bound, s.total), coder.getTarget(s.total) < bound)
                        << r << " " << coder.code << " " << bound << "/" << s.total;
            };
            // The first code of a slot, in 64 bits because the product can exceed 32. The + 1
            // matters: for {1, 3, 4} and r = 0xFFFFFFFF the floor is 0x3FFFFFFF, and four times
            // that is still below r, which would give target 0 instead of 1.
            coder.code = static_cast<std::uint32_t>(std::uint64_t(s.lowCount) * r / s.total) + 1;
            EXPECT_EQ(coder.getTarget(s.total), s.lowCount) << r << " " << s.lowCount << "/" << s.total;
            expectTargetBelowAgrees();
            coder.code = static_cast<std::uint32_t>(std::uint64_t(s.highCount) * r / s.total) - 1;
            EXPECT_EQ(coder.getTarget(s.total), s.highCount - 1) << r << " " << s.highCount << "/" << s.total;
            expectTargetBelowAgrees();
        }
    }
}

TEST(RangeDecoder, TargetBelowAtAnExactQuotient) {
    // code x total = 3 x range: the target is exactly 3, so it is below 4 but not below 3.
    struct Case { std::uint32_t range, total, code; };
    // Both codes are exact: (3 << 16) * 32768 is 3 * 0x80000000, and 0x12345678 is divisible by 8.
    // An exact quotient is where a comparison using < in place of <= would go wrong.
    for (Case c : {Case{0x80000000u, 32768, 3u << 16}, Case{0x12345678u, 8, 3u * 0x12345678u / 8}}) {
        RangeCoder coder;
        coder.range = c.range;
        coder.code = c.code;
        const bool exact = std::uint64_t(c.code) * c.total == 3 * std::uint64_t(c.range);
        ASSERT_TRUE(exact) << c.range;
        EXPECT_EQ(coder.getTarget(c.total), 3u);
        EXPECT_FALSE(coder.targetBelow(3, c.total));
        EXPECT_TRUE(coder.targetBelow(4, c.total));
    }
}

// Random slots: half binary (total 32768), half of a random total below 65536, with slot
// widths spread over many scales so that normalisation shifts and carries are frequent.
std::vector<Slot> randomSlots(std::mt19937& rng, std::size_t count) {
    std::vector<Slot> slots(count);
    for (auto& s : slots) {
        if (rng() % 2 == 0) {
            // The split stays within 1 to 32767, so neither side of the binary slot is empty.
            std::uint32_t split = 1 + rng() % 32767;
            bool first = rng() % 2 == 0;
            s = first ? Slot{0, split, 32768} : Slot{split, 32768, 32768};
        } else {
            std::uint32_t total = 1 + rng() % 65535;
            // A shift of 16 turns any total here into 0; the maximum with 1 keeps the modulus from
            // being zero.
            std::uint32_t width = 1 + rng() % std::max<std::uint32_t>(1, total >> (rng() % 17));
            width = std::min(width, total);
            // low is at most total - width, so highCount never passes total.
            std::uint32_t low = rng() % (total - width + 1);
            s = Slot{low, low + width, total};
        }
    }
    return slots;
}

TEST(RangeCoder, RandomEventStreamsDecodeExactly) {
    std::uint64_t carries = 0, carriesOverPending = 0;
    std::uint32_t mostPending = 0;
    for (std::uint32_t seed : {11u, 22u, 33u, 44u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        const std::vector<Slot> slots = randomSlots(rng, 250000);
        Encoder e;
        std::vector<std::uint32_t> ranges;
        ranges.reserve(slots.size());
        for (const Slot& s : slots) {
            // Taken before the event, since encoding may shift and change pending; it tells
            // whether a carry arrived while bytes were already held back.
            std::uint32_t pendingBefore = e.coder.pending;
            e.coder.encodeInterval(s.lowCount, s.highCount, s.total);
            ASSERT_GE(e.coder.range, rangeTop);
            // A carry stays flagged until a shift or the flush settles it, and a second one must
            // not arrive before then. An unsettled carry can therefore be counted after several
            // events.
            ASSERT_LE(e.coder.carry, 1u);
            if (e.coder.carry) {
                ++carries;
                if (pendingBefore != 0) ++carriesOverPending;
            }
            mostPending = std::max(mostPending, e.coder.pending);
            ranges.push_back(e.coder.range);
        }
        const Bytes stream = e.finish();
        ASSERT_FALSE(stream.empty());
        // Intervals only narrow inside the starting range of 32 bits, so no carry can reach the
        // initial zero byte.
        EXPECT_EQ(stream[0], 0x00);

        Decoder d(stream);
        for (std::size_t i = 0; i < slots.size(); ++i) {
            const Slot& s = slots[i];
            // The target has to land inside the slot that was encoded, since a real decoder finds
            // its symbol from it. Only then is the slot consumed, and the range must match the
            // encoder's after the same event.
            std::uint32_t target = d.coder.getTarget(s.total);
            ASSERT_GE(target, s.lowCount) << "event " << i;
            ASSERT_LT(target, s.highCount) << "event " << i;
            d.coder.decodeInterval(s.lowCount, s.highCount, s.total);
            ASSERT_EQ(d.coder.range, ranges[i]) << "event " << i;
        }
        // The decoder reads five bytes at the start and one per shift, the encoder writes one per
        // shift and five at the flush, so both end on the same byte.
        EXPECT_EQ(d.reader->position(), stream.size());
        EXPECT_EQ(d.reader->overrun(), 0u);
    }
    // The streams went through the rare paths this test is meant to cover.
    EXPECT_GT(carries, 1000u);
    EXPECT_GT(carriesOverPending, 0u);
    EXPECT_GE(mostPending, 2u);
}

TEST(RangeDecoder, TruncatedStreamReadsAsIfFollowedByFF) {
    std::mt19937 rng(5);
    const std::vector<Slot> slots = randomSlots(rng, 2000);
    Encoder e;
    for (const Slot& s : slots) e.coder.encodeInterval(s.lowCount, s.highCount, s.total);
    const Bytes stream = e.finish();
    for (std::size_t cut = 1; cut <= 8; ++cut) {
        SCOPED_TRACE(cut);
        // The cut goes up to 8 bytes, beyond the five of the flush, so that bytes from
        // normalisation are lost too.
        Bytes shortened(stream.begin(), stream.end() - static_cast<std::ptrdiff_t>(cut));
        Bytes padded = shortened;
        padded.insert(padded.end(), cut, 0xFF);
        Decoder a(shortened), b(padded);
        for (const Slot& s : slots) {
            ASSERT_EQ(a.coder.code, b.coder.code);
            // The original slots are fed to both decoders even where the damaged code no longer
            // falls inside them. The ranges thus stay equal, and comparing code is enough.
            a.coder.decodeInterval(s.lowCount, s.highCount, s.total);
            b.coder.decodeInterval(s.lowCount, s.highCount, s.total);
        }
        EXPECT_EQ(a.coder.code, b.coder.code);
        // Overrun equals the cut because decoding all the slots would have used the stream to its
        // last byte; the padded copy has its full length back and never runs out.
        EXPECT_EQ(a.reader->overrun(), cut);
        EXPECT_EQ(b.reader->overrun(), 0u);
    }
}

TEST(CostCounter, HalvingSlotCountsABytePerEightCharges) {
    CostCounter counter;
    counter.charge(0, 1, 2);
    // floor(0xFFFFFFFF / 2) is 0x7FFFFFFF, and the one unit lost per event leaves 0x7FFFFFFE.
    EXPECT_EQ(counter.range, 0x7FFFFFFEu);
    EXPECT_EQ(counter.bytes, 0u);
    for (int i = 2; i <= 7; ++i) counter.charge(0, 1, 2);
    EXPECT_EQ(counter.bytes, 0u);
    counter.charge(0, 1, 2);
    // Seven charges leave 0x01FFFFFE, which needs no shift. The eighth gives 0x00FFFFFE, which is
    // shifted up by 8 bits to 0xFFFFFE00 and counted as one byte.
    EXPECT_EQ(counter.range, 0xFFFFFE00u);
    EXPECT_EQ(counter.bytes, 1u);
    for (int i = 9; i <= 16; ++i) counter.charge(0, 1, 2);
    EXPECT_EQ(counter.bytes, 2u);
}

TEST(CostCounter, FullSlotTakesOneUnit) {
    // A certain event still costs one unit of range. The start 0x01000001 drops to 0x01000000, the
    // smallest range that needs no shift, so bytes stays 0 there as well.
    for (std::uint32_t start : {0xFFFFFFFFu, 0x01000001u, 0x89ABCDEFu}) {
        for (std::uint32_t total : {1u, 2u, 4u, 32768u, 65535u}) {
            CostCounter counter;
            counter.range = start;
            counter.charge(0, total, total);
            EXPECT_EQ(counter.range, start - 1) << start << " " << total;
            EXPECT_EQ(counter.bytes, 0u);
        }
    }
}

TEST(CostCounter, FollowsTheCodersRangeAndByteCount) {
    // Charged with every event of a stream, a counter narrows and shifts exactly like the
    // real coder, which writes one byte per shift plus five at the flush.
    std::mt19937 rng(77);
    const std::vector<Slot> slots = randomSlots(rng, 20000);
    Encoder e;
    CostCounter counter;
    for (const Slot& s : slots) {
        e.coder.encodeInterval(s.lowCount, s.highCount, s.total);
        counter.charge(s.lowCount, s.highCount, s.total);
        // Compared after each event, so a difference shows up where it arises and not just in the
        // final size.
        ASSERT_EQ(counter.range, e.coder.range);
    }
    EXPECT_EQ(e.finish().size(), counter.bytes + 5u);
}

}  // namespace
}  // namespace vask
