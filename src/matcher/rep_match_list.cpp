// LEB128 coding of a block's match list with rep codes for the last distances used.
#include "matcher/rep_match_list.h"

namespace vask {

void appendRepMatchList(std::span<const LongMatch> matches, std::vector<std::uint8_t>& out) {
    appendVarint(matches.size(), out);
    for (const LongMatch& match : matches) appendVarint(match.literals, out);
    RepDistances reps;
    for (const LongMatch& match : matches) {
        const int slot = reps.find(match.distance);
        appendVarint(slot >= 0 ? static_cast<std::uint64_t>(slot) : match.distance + (repSlots - 1), out);
        reps.use(match.distance, slot);
    }
    for (const LongMatch& match : matches) appendVarint(match.length, out);
}

bool parseRepMatchList(std::span<const std::uint8_t> in, std::vector<LongMatch>& matches) {
    matches.clear();
    std::size_t at = 0;
    std::uint64_t count;
    // Three bytes at the least per match: a count beyond that is damage, not a reason to allocate.
    if (!readVarint(in, at, 64, count) || count > (in.size() - at) / 3) return false;
    matches.resize(static_cast<std::size_t>(count));
    std::uint64_t value;
    for (LongMatch& match : matches) {
        if (!readVarint(in, at, 32, value)) return false;
        match.literals = static_cast<std::uint32_t>(value);
    }
    RepDistances reps;
    for (LongMatch& match : matches) {
        if (!readVarint(in, at, 64, value)) return false;
        int slot = -1;
        if (value < repSlots) {
            slot = static_cast<int>(value);
            match.distance = reps.at(slot);
        } else {
            // A distance that a slot holds must be coded by the slot.
            match.distance = value - (repSlots - 1);
            if (reps.find(match.distance) >= 0) return false;
        }
        reps.use(match.distance, slot);
    }
    for (LongMatch& match : matches) {
        if (!readVarint(in, at, 32, value) || value == 0) return false;
        match.length = static_cast<std::uint32_t>(value);
    }
    return at == in.size();
}

}  // namespace vask
