// A match list whose distances may name one of the last four distances used: the coding a
// cost-driven match pass needs, since structured data (tables, near-copies of a file) keeps
// coming back to a distance it used a moment before, and a column of small codes is what the
// list's model predicts best. The columns are those of the plain list (count, then every
// literal run, every distance code, every length, as LEB128 varints); a distance code is
// 0..3 for the rep slot of that rank, or the distance plus 3.
//
// The slots start at distances 1, 2, 3 and 4 in every block, so a block's list reads alone. A
// used slot moves to the front; a new distance enters at the front and the last slot drops
// out. The coding is canonical: a distance that a slot holds is always coded by the slot, and
// the reader refuses it coded any other way.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "matcher/match_list.h"

namespace vask {

inline constexpr int repSlots = 4;

// The last distances used, most recent first.
class RepDistances {
public:
    // The slot holding `distance`, or -1.
    int find(std::uint64_t distance) const {
        for (int slot = 0; slot < repSlots; ++slot)
            if (slots_[slot] == distance) return slot;
        return -1;
    }
    std::uint64_t at(int slot) const { return slots_[slot]; }
    // Records a match at `distance`, held in `slot` (-1 when new).
    void use(std::uint64_t distance, int slot) {
        for (int k = slot < 0 ? repSlots - 1 : slot; k > 0; --k) slots_[k] = slots_[k - 1];
        slots_[0] = distance;
    }

private:
    std::uint64_t slots_[repSlots] = {1, 2, 3, 4};
};

void appendRepMatchList(std::span<const LongMatch> matches, std::vector<std::uint8_t>& out);
// False when the bytes are not a whole, canonically coded list of well-formed matches.
bool parseRepMatchList(std::span<const std::uint8_t> in, std::vector<LongMatch>& matches);

}  // namespace vask
