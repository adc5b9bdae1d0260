// The decoder's copy pass: a block's bytes rebuilt from its matches, its literals and the
// window. It runs in file order, one block at a time, once the block's literals are decoded,
// since a match may copy from any earlier block and from itself; every reference is checked
// first, so a damaged list can only give wrong bytes (caught by the block's checksum), never a
// read outside the window.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "matcher/match_list.h"
#include "matcher/window_history.h"

namespace vask {

// Rebuilds the block that follows `history` (its first byte at history.end()) into `out`:
// false, with `out` undefined, when a match reaches before the window or the held bytes, or
// the list needs more literals than there are, or the block would exceed `maxLength` (or a
// spilled piece of the history cannot be read back).
bool rebuildBlock(const WindowHistory& history, std::span<const LongMatch> matches,
                  std::span<const std::uint8_t> literals, std::uint64_t maxLength, std::vector<std::uint8_t>& out);

}  // namespace vask
