// Loads ahead of a pruning pass. The pass walks the context tree depth first, and after a few
// cutoffs most contexts are binary ones in long chains scattered over the arena: each step
// waits for memory on the one before it. Subtrees that the pass will visit later are
// independent of the one it is in, so a few dozen of them are walked side by side, a short
// stretch each, ahead of the pass; their loads wait for memory together, and the pass then
// finds its contexts and entry arrays loaded. What the walks learn is the pass's own order of
// visits, kept only as far ahead as the cache holds. Nothing here is needed for the result:
// should the pass ever visit otherwise, it is only slower.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/context_model.h"

namespace vask {

class PruningLookahead {
public:
    // Starts below the model's root, with the units area as the pass sees it.
    PruningLookahead(const ContextModel& model, const UnitAllocator& memory, int orderLimit);
    // Called at every visit of the pass.
    void advance();

private:
    struct Pending {
        ArenaRef context;
        int depth;
        int piece;  // -1 while not walked yet
    };
    // What a short walk found below one pending context: the first visits of its subtree, in
    // order, and what is left to visit there (as a stack: the next visit last).
    struct Visit {
        ArenaRef context;
        ArenaRef entries;  // 0 for a binary context
    };
    struct Piece {
        std::vector<Visit> visits;
        std::vector<Pending> rest;
    };

    void refill();
    void walkSideBySide(const std::vector<std::size_t>& picked);
    ArenaRef pushChildren(std::vector<Pending>& stack, ArenaRef context, int depth) const;

    const ContextModel& model_;
    const ArenaRef unitsBase_;
    const std::uint32_t arenaSize_;
    const int orderLimit_;
    std::vector<Pending> stack_;   // still to visit after the known visits, the next one last
    std::vector<Visit> known_;     // visits whose contexts have been loaded, in order
    std::size_t visit_ = 0;        // the pass's place in known_
    std::vector<Piece> pieces_;
    std::vector<int> freePieces_;
};

}  // namespace vask
