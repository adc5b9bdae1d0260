// LEB128 coding of a block's match list.
#include "matcher/match_list.h"

namespace vask {

// Seven bits go out per byte, lowest first, with the high bit set while more follow: 300 becomes
// 0xAC 0x02, and 0 is a single zero byte.
void appendVarint(std::uint64_t value, std::vector<std::uint8_t>& out) {
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

// On failure `at` stays past the bytes already read and `value` may hold a partial sum.
bool readVarint(std::span<const std::uint8_t> in, std::size_t& at, int bits, std::uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < bits; shift += 7) {
        if (at == in.size()) return false;
        const std::uint8_t byte = in[at++];
        const std::uint64_t part = byte & 0x7F;
        // A final zero byte adds nothing, so 0x80 0x00 would be a second spelling of 0.
        if (shift > 0 && byte == 0) return false;
        // With 32 bits the fifth byte has shift 28 and room for four bits, so a part above 15 is
        // refused.
        if (bits - shift < 7 && (part >> (bits - shift)) != 0) return false;
        value |= part << shift;
        if ((byte & 0x80) == 0) return true;
    }
    // Reached when the last byte the width allows, the fifth for 32 bits, still announces another.
    return false;
}

void appendMatchList(std::span<const LongMatch> matches, std::vector<std::uint8_t>& out) {
    appendVarint(matches.size(), out);
    for (const LongMatch& match : matches) appendVarint(match.literals, out);
    for (const LongMatch& match : matches) appendVarint(match.distance, out);
    for (const LongMatch& match : matches) appendVarint(match.length, out);
}

bool readCountAndLiterals(std::span<const std::uint8_t> in, std::size_t& at, std::vector<LongMatch>& matches) {
    matches.clear();
    std::uint64_t count;
    // Three bytes at the least per match: a count beyond that is damage, not a reason to allocate.
    if (!readVarint(in, at, 64, count) || count > (in.size() - at) / 3) return false;
    // Distances and lengths stay 0 until their own columns are read.
    matches.resize(static_cast<std::size_t>(count));
    std::uint64_t value;
    for (LongMatch& match : matches) {
        if (!readVarint(in, at, 32, value)) return false;
        match.literals = static_cast<std::uint32_t>(value);
    }
    return true;
}

bool readLengthsToTheEnd(std::span<const std::uint8_t> in, std::size_t& at, std::vector<LongMatch>& matches) {
    std::uint64_t value;
    for (LongMatch& match : matches) {
        // A zero length is refused, while a zero literal run is fine: two copies may adjoin.
        if (!readVarint(in, at, 32, value) || value == 0) return false;
        match.length = static_cast<std::uint32_t>(value);
    }
    // For an empty list this leaves just the count byte.
    return at == in.size();
}

bool parseMatchList(std::span<const std::uint8_t> in, std::vector<LongMatch>& matches) {
    std::size_t at = 0;
    if (!readCountAndLiterals(in, at, matches)) return false;
    std::uint64_t value;
    for (LongMatch& match : matches) {
        if (!readVarint(in, at, 64, value) || value == 0) return false;
        match.distance = value;
    }
    return readLengthsToTheEnd(in, at, matches);
}

}  // namespace vask
