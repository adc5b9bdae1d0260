// Carry-propagating range coder shared by both directions, and the cost counters that measure
// what each class of coding event costs. Everything here is inline: it runs several times per
// byte inside the model's coding loops.
#pragma once

#include <cstdint>

#include "rangecoder/byte_stream.h"

namespace vask {

constexpr std::uint32_t rangeTop = 1u << 24;

struct RangeCoder {
    std::uint32_t decoding = 0;
    std::uint32_t low = 0;
    std::uint32_t carry = 0;
    std::uint32_t code = 0;
    std::uint32_t pending = 0;
    std::uint32_t cache = 0;
    std::uint32_t range = 0;
    std::uint32_t firstByte = 0;  // kept to check that a body starts with 0x00
    ByteWriter* out = nullptr;
    ByteReader* in = nullptr;

    void startEncoder(ByteWriter& writer) {
        range = 0xFFFFFFFFu; low = 0; pending = 0; carry = 0; cache = 0;
        out = &writer;
    }

    void startDecoder(ByteReader& reader) {
        range = 0xFFFFFFFFu; low = 0; pending = 0; carry = 0; cache = 0;
        in = &reader;
        firstByte = fetchByte();
        code = firstByte;
        for (int i = 0; i < 4; ++i) code = (code << 8) + fetchByte();
    }

    // Past the end (or on a read error) the input reads as 0xFF.
    inline std::uint32_t fetchByte() { return static_cast<std::uint32_t>(in->get()) & 0xFFu; }

    inline void shiftLow() {
        if (low < 0xFF000000u || carry != 0) {
            out->put(static_cast<std::uint8_t>(cache + carry));
            for (; pending != 0; --pending) out->put(static_cast<std::uint8_t>(0xFFu + carry));
            carry = 0;
            cache = low >> 24;
        } else {
            ++pending;
        }
        low <<= 8;
    }

    inline void encodeInterval(std::uint32_t lowCount, std::uint32_t highCount, std::uint32_t total) {
        std::uint32_t r = range;
        std::uint32_t r1 = static_cast<std::uint32_t>(std::uint64_t(lowCount) * r / total) + 1;
        std::uint32_t before = low;
        low += r1;
        if (low < before) ++carry;
        range = static_cast<std::uint32_t>(std::uint64_t(highCount) * r / total) - r1;
        while (range < rangeTop) {
            range <<= 8;
            shiftLow();
        }
    }

    inline std::uint32_t getTarget(std::uint32_t total) const {
        return static_cast<std::uint32_t>(std::uint64_t(code) * total / range);
    }

    // getTarget(total) < bound, without the division: floor(code x total / range) < bound exactly
    // when code x total < bound x range (both products stay below 2^64).
    inline bool targetBelow(std::uint32_t bound, std::uint32_t total) const {
        return std::uint64_t(code) * total < std::uint64_t(bound) * range;
    }

    inline void decodeInterval(std::uint32_t lowCount, std::uint32_t highCount, std::uint32_t total) {
        std::uint32_t r = range;
        std::uint32_t r1 = static_cast<std::uint32_t>(std::uint64_t(lowCount) * r / total) + 1;
        code -= r1;
        range = static_cast<std::uint32_t>(std::uint64_t(highCount) * r / total) - r1;
        while (range < rangeTop) {
            code = (code << 8) + fetchByte();
            range <<= 8;
        }
    }

    // Five shifts write the held byte, the pending bytes and the four bytes of low.
    void flushEncoder() {
        for (int i = 0; i < 5; ++i) shiftLow();
    }
};

struct CostCounter {
    std::uint32_t range = 0xFFFFFFFFu;
    std::uint32_t bytes = 0;

    inline void charge(std::uint32_t lowCount, std::uint32_t highCount, std::uint32_t total) {
        std::uint32_t r0 = range;
        std::uint32_t r1 = static_cast<std::uint32_t>(std::uint64_t(r0) * lowCount / total) + 1;
        std::uint32_t r = static_cast<std::uint32_t>(std::uint64_t(r0) * highCount / total) - r1;
        while (r < rangeTop) {
            r <<= 8;
            ++bytes;
        }
        range = r;
    }
};

}  // namespace vask
