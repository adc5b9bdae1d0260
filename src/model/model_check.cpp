// The whole-model check that tests and fuzzing run after memory-full events: every free block
// on exactly one list with its class size, every reachable record inside the units area, no two
// records or blocks overlapping, nothing handed out from the gap. Slow on purpose (it sorts
// every block), so coding never runs it outside checked builds.
#include <algorithm>
#include <utility>
#include <vector>

#include "model/context_model.h"
#include "model/reachable_contexts.h"

namespace vask {

namespace {

using Extent = std::pair<ArenaRef, std::uint32_t>;  // first unit, length in units

bool boundariesInOrder(const UnitAllocator& memory) {
    return memory.textTop() <= memory.unitsBase() && memory.unitsBase() <= memory.lowEdge() &&
           memory.lowEdge() <= memory.highEdge() && memory.highEdge() <= memory.arenaSize();
}

// Every free block lies in the units area, on exactly one list, with a class size.
bool collectFreeBlocks(const UnitAllocator& memory, std::vector<Extent>& extents) {
    for (int list = 0; list <= parkedList; ++list) {
        std::uint32_t count = 0;
        for (ArenaRef block = memory.freeList(list).head; block != 0;
             block = memory.freeBlock(block)->next) {
            if (block < memory.unitsBase() || block >= memory.arenaSize() || (memory.arenaSize() - block) % unitSize != 0)
                return false;
            if (!memory.isFreeStart(block)) return false;
            std::uint32_t units = memory.freeBlock(block)->units;
            if (list < sizeClassCount && units != unitsOfClass[list]) return false;
            if (++count > memory.freeList(list).count) return false;
            extents.push_back({block, units});
        }
        if (count != memory.freeList(list).count) return false;
    }
    return true;
}

bool noOverlapOutsideTheGap(const UnitAllocator& memory, std::vector<Extent>& extents) {
    std::sort(extents.begin(), extents.end());
    for (std::size_t i = 0; i + 1 < extents.size(); ++i)
        if (extents[i].first + extents[i].second * unitSize > extents[i + 1].first) return false;
    for (auto& [first, units] : extents)
        if (first >= memory.lowEdge() && first < memory.highEdge()) return false;
    return true;
}

// Live records: contexts and entry arrays reachable from the root, each once, with known flags,
// a live suffix and (outside binary contexts) an entry array inside the arena.
bool collectLiveRecords(const ContextModel& model, const UnitAllocator& memory, std::vector<Extent>& extents) {
    std::vector<ArenaRef> live;
    forEachReachableContext(model, model.root(), memory.unitsBase(), model.order(),
                            [&](ArenaRef reached) { live.push_back(reached); });
    std::sort(live.begin(), live.end());
    if (std::adjacent_find(live.begin(), live.end()) != live.end()) return false;
    for (ArenaRef context : live) {
        if (context < memory.unitsBase() || context >= memory.arenaSize()) return false;
        extents.push_back({context, 1});
        ContextNode* record = model.node(context);
        if (context != model.root() && !std::binary_search(live.begin(), live.end(), record->suffix)) return false;
        if (record->flags & ~(flagRescaled | flagHighSymbols | flagHighLast)) return false;
        if (record->lastIndex != 0) {
            if (record->entries < memory.unitsBase() || record->entries >= memory.arenaSize()) return false;
            std::uint32_t units = unitsOfClass[classOfUnits[(record->lastIndex + 2) >> 1]];
            extents.push_back({record->entries, units});
        } else if (context == model.root()) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool ContextModel::checkIntegrity() const {
    if (!boundariesInOrder(memory_)) return false;
    std::vector<Extent> extents;
    return collectFreeBlocks(memory_, extents) && collectLiveRecords(*this, memory_, extents) && noOverlapOutsideTheGap(memory_, extents);
}

}  // namespace vask
