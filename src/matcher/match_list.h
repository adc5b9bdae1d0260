// A block's long-range matches and their coding in its frame. Each match is the run of the
// block's remaining (literal) bytes before it, how far back its copy starts and how long it is;
// the literals after the last match are what is left. The list is the count, then each field of
// every match in turn, all LEB128 varints: a column of like numbers is what the model (which
// codes the list when that makes it shorter) predicts well, and a fixed layout keeps the
// reader small.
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

// The varints of both list codings (with and without rep codes).
void appendVarint(std::uint64_t value, std::vector<std::uint8_t>& out);
// Reads one varint of at most `bits` bits; false when it runs off the end, is longer than its
// shortest form or is too wide, so that one list has exactly one coding.
bool readVarint(std::span<const std::uint8_t> in, std::size_t& at, int bits, std::uint64_t& value);
// The columns both codings share: the count and the literal runs before the distances (false
// on a count the bytes cannot hold), and the lengths after them, which must end the list.
bool readCountAndLiterals(std::span<const std::uint8_t> in, std::size_t& at, std::vector<LongMatch>& matches);
bool readLengthsToTheEnd(std::span<const std::uint8_t> in, std::size_t& at, std::vector<LongMatch>& matches);

void appendMatchList(std::span<const LongMatch> matches, std::vector<std::uint8_t>& out);
// False when the bytes are not a whole list of well-formed matches.
bool parseMatchList(std::span<const std::uint8_t> in, std::vector<LongMatch>& matches);

}  // namespace vask
