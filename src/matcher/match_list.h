// A block's long-range matches and their coding in its frame. Each match is the run of the
// block's remaining (literal) bytes before it, how far back its copy starts and how long it is;
// the literals after the last match are what is left. The three numbers are LEB128 varints:
// matches are rare (one per hundreds of bytes at the least) and their fields spread too widely
// for modelling them to repay its code, while a fixed layout keeps the reader small.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vask {

struct LongMatch {
    std::uint32_t literals = 0;  // literal bytes before the copy
    std::uint32_t length = 0;    // bytes copied, at least 1
    std::uint64_t distance = 0;  // from the copy's first byte back to its source, at least 1
    bool operator==(const LongMatch&) const = default;
};

void appendMatchList(std::span<const LongMatch> matches, std::vector<std::uint8_t>& out);
// False when the bytes are not a whole list of well-formed matches.
bool parseMatchList(std::span<const std::uint8_t> in, std::vector<LongMatch>& matches);

}  // namespace vask
