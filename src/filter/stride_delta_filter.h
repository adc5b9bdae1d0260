// A transform for tables of fixed-size records (font kerning pairs and offsets, relocations,
// pointer arrays): inside chosen regions each byte is replaced by its difference from the byte
// one record (`stride` bytes) before it, modulo 256. A column that counts up or stays the same
// then becomes a run of small values and zeros, which the model predicts from a short context;
// on the raw table it would need a context a whole record long that never repeats exactly.
//
// The encoder chooses the regions from the bytes alone (planStrideRegions) and the file states
// them, so the decoder needs no planner. Both directions work in place: encoding runs from the
// end back, so every difference is taken against an original byte, and decoding runs forward, so
// the byte a difference is added to is already restored. A region's first bytes may reach into
// the bytes before it, whatever they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vask {

struct StrideRegion {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint32_t stride = 0;
    bool operator==(const StrideRegion&) const = default;
};

// Whether `regions` can stand for a transform of `size` bytes: each at least one byte long,
// with a stride from 1 to its start (so every difference has a byte before it), in order, apart
// and inside the bytes.
bool validStrideRegions(std::span<const StrideRegion> regions, std::size_t size);

// The transform and its inverse on valid regions, in place.
void encodeStrideDelta(std::span<std::uint8_t> bytes, std::span<const StrideRegion> regions);
void decodeStrideDelta(std::span<std::uint8_t> bytes, std::span<const StrideRegion> regions);

// The regions where the transform pays on `bytes`, by an estimate of what the model would spend
// on each stretch as it is and transformed; empty when it pays nowhere. The same bytes always
// give the same regions.
std::vector<StrideRegion> planStrideRegions(std::span<const std::uint8_t> bytes);

}  // namespace vask
