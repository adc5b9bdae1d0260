// Loads ahead of a pruning pass. The pass walks the context tree depth first, and after a few
// cutoffs most contexts are binary ones in long chains scattered over the arena: each step
// waits for memory on the one before it. So the tree is first read breadth first, where all
// the contexts of one depth can be loaded at once; that gives every reachable context in the
// order the pass will visit it, and the pass then asks for the contexts and entry arrays a
// few dozen visits ahead of itself. Only loads are issued, none of them needed for the
// result: should the pass ever visit otherwise, it is just slower.
#pragma once

#include <cstdint>
#include <vector>

#include "model/context_model.h"

namespace vask {

class PruningLookahead {
public:
    // Reads the tree below the root as the pass will see it; false when memory for it is lacking.
    bool readTree(const ContextModel& model, ArenaRef root, ArenaRef unitsBase, int orderLimit);
    // Called at every visit of the pass.
    void advance();

private:
    bool readBreadthFirst(ArenaRef root, ArenaRef unitsBase, int orderLimit);
    void putInVisitOrder();

    const ContextModel* model_ = nullptr;
    std::vector<ArenaRef> contexts_;           // breadth first, then in the order of the visits
    std::vector<std::uint32_t> firstChild_;    // breadth first: each context's first child, and one more
    std::size_t visit_ = 0;
};

}  // namespace vask
