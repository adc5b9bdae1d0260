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
    std::size_t at = 0;
    if (!readCountAndLiterals(in, at, matches)) return false;
    std::uint64_t value;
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
    return readLengthsToTheEnd(in, at, matches);
}

}  // namespace vask
