// Rebuilding a block from literals and copies.
#include "matcher/copy_pass.h"

#include <algorithm>
#include <cstring>

namespace vask {

namespace {

// Copies `length` bytes from absolute `source` to the end of `out`, the block whose first byte
// is at `blockStart`: from the history while the source lies before the block, then from the
// block itself, byte by byte where the copy overlaps the bytes it writes. False when a spilled
// piece of the history cannot be read back.
bool copyMatch(const WindowHistory& history, std::uint64_t blockStart, std::uint64_t source, std::uint64_t length,
               std::vector<std::uint8_t>& out) {
    while (length > 0 && source < blockStart) {
        std::size_t contiguous;
        const std::uint8_t* from = history.at(source, contiguous);
        if (from == nullptr) return false;
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(length, contiguous));
        out.insert(out.end(), from, from + piece);
        source += piece;
        length -= piece;
    }
    std::size_t from = static_cast<std::size_t>(source - blockStart);
    if (length == 0) return true;
    const std::size_t to = out.size();
    out.resize(to + static_cast<std::size_t>(length));
    std::uint8_t* data = out.data();
    if (to - from >= length) {
        std::memcpy(data + to, data + from, static_cast<std::size_t>(length));
    } else {
        for (std::size_t i = 0; i < length; ++i) data[to + i] = data[from + i];
    }
    return true;
}

}  // namespace

bool rebuildBlock(const WindowHistory& history, std::span<const LongMatch> matches,
                  std::span<const std::uint8_t> literals, std::uint64_t maxLength, std::vector<std::uint8_t>& out) {
    out.clear();
    const std::uint64_t blockStart = history.end();
    std::uint64_t total = literals.size();
    std::uint64_t literalsUsed = 0;
    for (const LongMatch& match : matches) {
        literalsUsed += match.literals;
        total += match.length;
    }
    if (literalsUsed > literals.size() || total > maxLength) return false;
    out.reserve(static_cast<std::size_t>(total));

    std::size_t literalAt = 0;
    for (const LongMatch& match : matches) {
        out.insert(out.end(), literals.begin() + static_cast<long>(literalAt),
                   literals.begin() + static_cast<long>(literalAt + match.literals));
        literalAt += match.literals;
        const std::uint64_t position = blockStart + out.size();
        if (match.distance == 0 || match.distance > history.window() || match.distance > position - history.start())
            return false;
        if (!copyMatch(history, blockStart, position - match.distance, match.length, out)) return false;
    }
    out.insert(out.end(), literals.begin() + static_cast<long>(literalAt), literals.end());
    return true;
}

}  // namespace vask
