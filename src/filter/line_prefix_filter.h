// A transform for text of one record a line, sorted or nearly so (word lists, sorted logs,
// listings of paths): each line is written as one byte, the length (at most 255) of the prefix
// it shares with the line before, then the rest of the line and its newline. The model then
// sees what a line adds to the one before, which it cannot learn from a context of the bytes
// just before it.
//
// A line is the bytes up to and including a newline (0x0A), or the bytes after the last newline
// when the input does not end with one. The shared prefix is counted over the lines' bytes
// without their newlines, so a copied prefix never holds a newline and the rest of a line
// always ends at the first newline after it. The first line of an input has an empty line
// before it. The output depends only on the input, so encoder and decoder need no state
// beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vask {

// The longest prefix one byte can state.
inline constexpr std::size_t maxLinePrefix = 255;

// Writes the transform of `input` to `output` (replacing what it held). Stops and returns false
// as soon as the output would exceed `limit` bytes, which the encoder uses to give up early on
// input the transform does not fit; `output` is then unspecified.
bool encodeLinePrefix(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output,
                      std::size_t limit = SIZE_MAX);

// Undoes encodeLinePrefix into `output`, which must come out exactly `expectedLength` bytes.
// False, for damaged input, when a prefix is longer than the line before it, when the output
// would be longer or comes out shorter than expected, or when the input ends in a line that no
// encoder writes (an empty last line without newline).
bool decodeLinePrefix(std::span<const std::uint8_t> input, std::size_t expectedLength, std::vector<std::uint8_t>& output);

}  // namespace vask
