// The walk over every context reachable from the root through successors, below the order
// limit as pruning walks them. Shared by the pruning pass's suffix test and the whole-model
// check; an explicit stack, since the tree can be as deep as the order limit.
#pragma once

#include <utility>
#include <vector>

#include "model/context_model.h"

namespace vask {

template <class Visit>
void forEachReachableContext(const ContextModel& model, ArenaRef root, ArenaRef unitsBase, int orderLimit, Visit visit) {
    std::vector<std::pair<ArenaRef, int>> pending{{root, 0}};
    while (!pending.empty()) {
        auto [context, depth] = pending.back();
        pending.pop_back();
        visit(context);
        if (depth >= orderLimit) continue;
        ContextNode* node = model.node(context);
        // Successors are copied out first: inside the packed records they are unaligned.
        if (node->lastIndex == 0) {
            ArenaRef successor = node->inlineEntry()->successor;
            if (successor >= unitsBase) pending.push_back({successor, depth + 1});
        } else {
            SymbolEntry* entries = model.entriesOf(node);
            for (int i = 0; i <= node->lastIndex; ++i) {
                ArenaRef successor = entries[i].successor;
                if (successor >= unitsBase) pending.push_back({successor, depth + 1});
            }
        }
    }
}

}  // namespace vask
