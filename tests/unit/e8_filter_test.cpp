// Tests of the x86 call-address filter: exact filtered bytes for known inputs, the eight-byte
// delay, which offsets are examined, and exact round trips through forward, inverse and drain.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "filter/e8_filter.h"

namespace vask {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The compressing side: the data, then -1 values until as many bytes came out as went in.
Bytes filterForward(E8Filter& filter, const Bytes& data) {
    Bytes out;
    for (std::uint8_t b : data) {
        int r = filter.forward(b);
        if (r >= 0) out.push_back(static_cast<std::uint8_t>(r));
    }
    // The register holds eight values: eight more calls bring every byte out.
    for (int extra = 0; extra < 8 && out.size() < data.size(); ++extra) {
        int r = filter.forward(-1);
        if (r >= 0) out.push_back(static_cast<std::uint8_t>(r));
    }
    EXPECT_EQ(out.size(), data.size());
    return out;
}

// The decompressing side: every byte through inverse, then drain until it returns -1.
Bytes filterInverse(E8Filter& filter, const Bytes& data) {
    Bytes out;
    for (std::uint8_t b : data) {
        int r = filter.inverse(b);
        if (r >= 0) out.push_back(static_cast<std::uint8_t>(r));
    }
    for (std::size_t guard = 0; guard <= 8; ++guard) {
        int r = filter.drain();
        if (r < 0) return out;
        out.push_back(static_cast<std::uint8_t>(r));
    }
    ADD_FAILURE() << "drain released more than eight bytes";
    return out;
}

Bytes forwardOf(const Bytes& data) {
    E8Filter filter;
    return filterForward(filter, data);
}

Bytes inverseOf(const Bytes& data) {
    E8Filter filter;
    return filterInverse(filter, data);
}

void expectResetState(const E8Filter& f) {
    EXPECT_EQ(f.operandWindow, 0u);
    EXPECT_EQ(f.leadWindow, 0u);
    EXPECT_EQ(f.position, 0u);
    EXPECT_EQ(f.nextTestPosition, 5u);
    EXPECT_EQ(f.heldMask, 0xFF);
}

// Data made mostly of the bytes that form convertible instructions.
Bytes callHeavyData(std::mt19937& rng, std::size_t length) {
    static const std::uint8_t common[] = {0xE8, 0xE9, 0x00, 0xFF};
    Bytes data(length);
    for (auto& b : data) {
        unsigned pick = rng() % 16;
        b = pick < 14 ? common[pick % 4] : static_cast<std::uint8_t>(rng());
    }
    return data;
}

struct FilterCase {
    const char* what;
    Bytes data;
    Bytes filtered;
};

TEST(E8Filter, ForwardGivesExactBytes) {
    const FilterCase cases[] = {
        {"short forward call", {0xE8, 0x10, 0x00, 0x00, 0x00, 0x90}, {0xE8, 0x80, 0x00, 0x0A, 0x00, 0x90}},
        {"short backward call", {0xE8, 0xF0, 0xFF, 0xFF, 0xFF, 0x90}, {0xE8, 0x7F, 0xFF, 0xFA, 0x00, 0x90}},
        {"displacement ends the data", {0x90, 0xE8, 0x10, 0x00, 0x00, 0x00}, {0x90, 0xE8, 0x10, 0x00, 0x00, 0x00}},
        {"one byte after the call", {0x90, 0xE8, 0x10, 0x00, 0x00, 0x00, 0x90},
         {0x90, 0xE8, 0x80, 0x00, 0x0B, 0xFF, 0x90}},
        {"opcode inside a displacement",
         {0xE8, 0xE8, 0x00, 0x00, 0x00, 0xE8, 0x00, 0x00, 0x00, 0x00, 0x90},
         {0xE8, 0x80, 0x00, 0x76, 0x00, 0xE8, 0x80, 0x00, 0x05, 0xFF, 0x90}},
        {"jump like call", {0xE9, 0x10, 0x00, 0x00, 0x00, 0x90}, {0xE9, 0x80, 0x00, 0x0A, 0x00, 0x90}},
        {"backward jump", {0xE9, 0xF0, 0xFF, 0xFF, 0xFF, 0x90}, {0xE9, 0x7F, 0xFF, 0xFA, 0x00, 0x90}},
        // The call at 0 has a long displacement (top byte E8): it stays, offsets 1..3 are
        // skipped (the E9 at 3 would otherwise convert, see the next row), offset 4 is examined.
        {"long displacement skips three, examines the fourth",
         {0xE8, 0x00, 0x00, 0xE9, 0xE8, 0x10, 0x00, 0x00, 0x00, 0x90},
         {0xE8, 0x00, 0x00, 0xE9, 0xE8, 0x80, 0x00, 0x0C, 0x00, 0x90}},
        {"same jump without the call before it",
         {0x90, 0x00, 0x00, 0xE9, 0xE8, 0x10, 0x00, 0x00, 0x00, 0x90},
         {0x90, 0x00, 0x00, 0xE9, 0x80, 0x08, 0x78, 0xFF, 0x00, 0x90}},
        {"long displacement left alone", {0xE8, 0x00, 0x00, 0x00, 0x01, 0x90}, {0xE8, 0x00, 0x00, 0x00, 0x01, 0x90}},
        {"other opcodes left alone", {0xEA, 0x10, 0x00, 0x00, 0x00, 0x90}, {0xEA, 0x10, 0x00, 0x00, 0x00, 0x90}},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(forwardOf(c.data), c.filtered);
        EXPECT_EQ(inverseOf(c.filtered), c.data);
    }
}

TEST(E8Filter, FirstEightCallsReturnNothingAndDrainReturnsTheRest) {
    const Bytes data = {0xE8, 0x10, 0x00, 0x00, 0x00, 0x90, 0x42};
    for (std::size_t length = 1; length < 8; ++length) {
        SCOPED_TRACE(length);
        Bytes part(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
        E8Filter forward;
        for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(forward.forward(i < length ? part[i] : -1), -1);
        Bytes filtered;
        for (std::size_t i = 0; i < length; ++i) filtered.push_back(static_cast<std::uint8_t>(forward.forward(-1)));
        // From six bytes on the call has a byte after it and is converted.
        EXPECT_EQ(filtered != part, length >= 6);
        E8Filter inverse;
        for (std::uint8_t b : filtered) EXPECT_EQ(inverse.inverse(b), -1);
        for (std::uint8_t b : part) EXPECT_EQ(inverse.drain(), b);
        EXPECT_EQ(inverse.drain(), -1);
        expectResetState(inverse);
    }
}

TEST(E8Filter, DrainOfNothingEndsAtOnce) {
    E8Filter filter;
    EXPECT_EQ(filter.drain(), -1);
    expectResetState(filter);
}

TEST(E8Filter, PushDelaysByEightWithoutConverting) {
    E8Filter filter;
    const Bytes data = {0xE8, 0x10, 0x00, 0x00, 0x00, 0x90, 1, 2, 3, 4};
    Bytes out;
    for (std::uint8_t b : data) {
        int r = filter.push(b);
        if (r >= 0) out.push_back(static_cast<std::uint8_t>(r));
    }
    EXPECT_EQ(out, Bytes(data.begin(), data.begin() + 2));
    EXPECT_EQ(filter.position, data.size());
}

TEST(E8Filter, DrainLeavesTheResetState) {
    std::mt19937 rng(7);
    for (std::size_t length : {3u, 8u, 13u, 100u}) {
        SCOPED_TRACE(length);
        E8Filter filter;
        Bytes data = callHeavyData(rng, length);
        EXPECT_EQ(filterInverse(filter, forwardOf(data)), data);
        expectResetState(filter);
        // The same object then serves a second run unchanged.
        EXPECT_EQ(filterInverse(filter, forwardOf(data)), data);
    }
}

TEST(E8Filter, RoundTripsEveryShortLength) {
    std::mt19937 rng(12345);
    for (std::size_t length = 0; length <= 80; ++length) {
        for (int sample = 0; sample < 40; ++sample) {
            Bytes data = callHeavyData(rng, length);
            Bytes filtered = forwardOf(data);
            ASSERT_EQ(inverseOf(filtered), data) << "length " << length << " sample " << sample;
        }
    }
}

TEST(E8Filter, RoundTripsLongCallHeavyData) {
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        Bytes data = callHeavyData(rng, 1 << 20);
        Bytes filtered = forwardOf(data);
        ASSERT_EQ(filtered.size(), data.size());
        EXPECT_NE(filtered, data);
        EXPECT_EQ(inverseOf(filtered), data) << "seed " << seed;
    }
}

Bytes roundTripFrom(std::uint32_t start, const Bytes& data) {
    E8Filter forward;
    forward.position = start;
    Bytes filtered = filterForward(forward, data);
    E8Filter inverse;
    inverse.position = start;
    return filterInverse(inverse, filtered);
}

TEST(E8Filter, RoundTripsAcrossPositionWrap) {
    // A call whose displacement ends four values before the position counter wraps: its
    // converted form starts with E8, which must not be examined as an opcode.
    const Bytes crafted = {0xE8, 0x04, 0x00, 0xD0, 0x00, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
    EXPECT_EQ(roundTripFrom(0u - 9u, crafted), crafted);
    std::mt19937 rng(99);
    for (std::uint32_t back = 1; back <= 40; ++back) {
        for (int sample = 0; sample < 20; ++sample) {
            Bytes data = callHeavyData(rng, 48);
            ASSERT_EQ(roundTripFrom(0u - back, data), data) << "start -" << back << " sample " << sample;
        }
    }
}

}  // namespace
}  // namespace vask
