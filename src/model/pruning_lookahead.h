// Loads ahead of a pruning pass. The pass walks the context tree depth first, and after a few
// cutoffs most contexts are binary ones in long chains scattered over the arena: each step
// waits for memory on the one before it. The contexts the pass will visit next are kept here
// as a list in the pass's own order, where the subtrees not yet looked into stand as single
// places; the first few dozen of those are opened together, one level a round, so that their
// loads wait for memory side by side, and the pass then finds its contexts and entry arrays
// loaded. Opening a place puts the context's visit there and its children right after it,
// which keeps the list in the pass's order. Nothing here is needed for the result: should the
// pass ever visit otherwise, it is only slower.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/context_model.h"

namespace vask {

class PruningLookahead {
public:
    // Starts at the model's root, with the units area as the pass sees it.
    PruningLookahead(const ContextModel& model, const UnitAllocator& memory, int orderLimit);
    // Called at every visit of the pass.
    void advance();

private:
    static constexpr std::uint32_t none = 0xFFFFFFFFu;
    enum class Stage : std::uint8_t { unopened, entriesAsked, visit };
    // One place of the list: a visit once opened, else the root of a subtree not looked into.
    struct Place {
        ArenaRef context;
        ArenaRef entries;
        std::uint32_t next;
        std::uint16_t depth;
        Stage stage;
    };

    std::uint32_t newPlace(ArenaRef context, int depth);
    void openSome(std::size_t limit);
    void open(std::uint32_t index);

    const ContextModel& model_;
    const ArenaRef unitsBase_;
    const std::uint32_t arenaSize_;
    const int orderLimit_;
    std::vector<Place> places_;
    std::uint32_t freePlaces_ = none;      // linked through next
    std::uint32_t front_ = none;           // the pass's next visit
    std::vector<std::uint32_t> unopened_;  // places still to open, the first in the pass's order last
    std::vector<std::uint32_t> opened_;
    std::size_t visitsAhead_ = 0;          // opened places not reached by the pass yet
};

}  // namespace vask
