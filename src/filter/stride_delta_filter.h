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
//
// A region of stride 0 is stored instead: its bytes look random (compressed files inside an
// archive, say), which the model would code for a little more than they are, so they are taken
// out of the bytes the model codes and kept as they are beside them.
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

// A run's regions, and the bytes of its stored ones in order.
struct StrideCoding {
    std::vector<StrideRegion> regions;
    std::vector<std::uint8_t> stored;
};

// Whether `regions` can stand for a transform of `size` bytes: each at least one byte long,
// stored or with a stride from 1 to its start (so every difference has a byte before it), in
// order, apart and inside the bytes.
bool validStrideRegions(std::span<const StrideRegion> regions, std::size_t size);
// How many bytes the stored regions hold.
std::uint64_t storedLength(std::span<const StrideRegion> regions);

// The differences and their inverse on valid regions, in place; stored regions are left alone.
void encodeStrideDelta(std::span<std::uint8_t> bytes, std::span<const StrideRegion> regions);
void decodeStrideDelta(std::span<std::uint8_t> bytes, std::span<const StrideRegion> regions);

// Takes the stored regions' bytes out of `bytes` into `stored`, the rest into `coded`; and back:
// joining is false unless `coded` and `stored` are exactly the lengths the regions call for, and
// `out` then holds `size` bytes.
void splitStoredBytes(std::span<const std::uint8_t> bytes, std::span<const StrideRegion> regions,
                      std::vector<std::uint8_t>& stored, std::vector<std::uint8_t>& coded);
bool joinStoredBytes(std::span<const std::uint8_t> coded, std::span<const std::uint8_t> stored,
                     std::span<const StrideRegion> regions, std::size_t size, std::vector<std::uint8_t>& out);

// The regions where the transform pays on `bytes`, by an estimate of what the model would spend
// on each stretch as it is and transformed; empty when it pays nowhere. The same bytes always
// give the same regions.
std::vector<StrideRegion> planStrideRegions(std::span<const std::uint8_t> bytes);

}  // namespace vask
