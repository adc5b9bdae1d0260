// What the model does when the arena is full: restart from the root, or (model cutoff) drop the
// text and everything that depended on it, then prune in passes until at most three quarters of
// the arena are in use. Also the structural checks that tests and fuzzing run on the model.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "model/context_model.h"

namespace vask {

void ContextModel::handleMemoryFull(ArenaRef stop) {
    applyMemoryFullPolicy(stop);
#ifdef VASK_CHECK_MODEL
    if (!checkIntegrity()) std::abort();
#endif
}

void ContextModel::applyMemoryFullPolicy(ArenaRef stop) {
    memory_.textTop = 0;
    const std::uint32_t quarter = memory_.arenaSize / 4;
    if (!cutoffMode_ || memory_.usedMemory() < quarter) {
#ifdef VASK_COUNTERS
        ++counters.restarts;
#endif
        resetModel(orderLimit);
        maskStamp = 0;
        return;
    }
#ifdef VASK_COUNTERS
    ++counters.cutoffs;
#endif

    // The newest two-symbol contexts were widened for text that is gone: make them binary again.
    ArenaRef q = currentContext;
    for (;;) {
        ContextNode* qc = node(q);
        if (qc->lastIndex != 1 || q == stop || entriesOf(qc)[1].successor >= memory_.unitsBase) break;
        ArenaRef block = qc->entries;
        SymbolEntry first = entry(block)[0];
        qc->flags = static_cast<std::uint8_t>((qc->flags & flagHighLast) + (first.symbol >= 0x40 ? flagHighSymbols : 0));
        first.freq = static_cast<std::uint8_t>((first.freq + 1) >> 1);
        *qc->inlineEntry() = first;
        qc->lastIndex = 0;
        memory_.releaseBlock(block, 1);
        q = qc->suffix;
        currentContext = q;
    }
    while (node(currentContext)->suffix != 0) currentContext = node(currentContext)->suffix;
    rootContext = currentContext;

    memory_.spareUnit = memory_.unitsBase;
    memory_.reclaimLowRun();
    do {
        memory_.reserveSpareUnit();
#ifdef VASK_COUNTERS
        ++counters.pruningPasses;
#endif
        startKeptMarks();
        pruneContext(rootContext, 0);
        // Pruning can remove a context that a kept longer context still names as its suffix;
        // coding on would read a freed unit. Such a model is abandoned for a restart.
        if (!suffixesKept()) {
#ifdef VASK_COUNTERS
            ++counters.danglingRestarts;
#endif
            resetModel(orderLimit);
            maskStamp = 0;
            return;
        }
        memory_.reclaimLowRun();
    } while (memory_.usedMemory() > 3 * quarter);

    orderGap = orderLimit;
    memory_.mergeRounds = 0;
    memory_.mergeCountdown = 0;
}

void ContextModel::pruneEntry(SymbolEntry* e, int depth) {
    if (depth >= orderLimit) e->successor = 0;
    else e->successor = pruneContext(e->successor, depth + 1);
}

ArenaRef ContextModel::pruneContext(ArenaRef x, int depth) {
    ContextNode* c = node(x);
    if (c->lastIndex == 0) {
        SymbolEntry* e = c->inlineEntry();
        if (e->successor < memory_.unitsBase) {
            memory_.dropContextUnit(x);
            return 0;
        }
        pruneEntry(e, depth);
        if (e->successor == 0 && depth >= 9) {
            memory_.dropContextUnit(x);
            return 0;
        }
    } else {
        const int units = (c->lastIndex + 2) >> 1;
        c->entries = memory_.liftBlock(c->entries, units);
        SymbolEntry* entries = entriesOf(c);
        int kept = c->lastIndex;
        for (int p = c->lastIndex; p >= 0; --p) {
            if (entries[p].successor >= memory_.unitsBase) {
                pruneEntry(&entries[p], depth);
            } else {
                entries[p].successor = 0;
                swapEntries(&entries[p], &entries[kept]);
                --kept;
            }
        }
        if (kept != c->lastIndex && depth != 0) {
            if (kept < 0) {
                memory_.releaseBlock(c->entries, units);
                memory_.dropContextUnit(x);
                return 0;
            }
            if (kept == 0) {
                SymbolEntry single = entries[0];
                const int total = c->totalFreq;
                const int f = single.freq;
                c->flags = static_cast<std::uint8_t>((c->flags & flagHighLast) + (single.symbol >= 0x40 ? flagHighSymbols : 0));
                single.freq = static_cast<std::uint8_t>((2 * f - 2) / (total - f) + 1);
                ArenaRef block = c->entries;
                c->lastIndex = 0;
                *c->inlineEntry() = single;
                memory_.releaseBlock(block, units);
            } else {
                c->lastIndex = static_cast<std::uint8_t>(kept);
                c->entries = memory_.shrinkBlock(c->entries, units, (kept + 2) >> 1);
                entries = entriesOf(c);
                const int total = c->totalFreq;
                if (total > 16 * kept) {
                    c->flags &= flagRescaled | flagHighLast;
                    int sum = 0, rest = total;
                    for (int j = 0; j <= kept; ++j) {
                        rest -= entries[j].freq;
                        entries[j].freq = static_cast<std::uint8_t>((entries[j].freq + 1) >> 1);
                        sum += entries[j].freq;
                        if (entries[j].symbol >= 0x40) c->flags |= flagHighSymbols;
                    }
                    c->totalFreq = static_cast<std::uint16_t>(sum + ((rest + 1) >> 1));
                } else {
                    c->flags &= flagHighLast;
                    for (int j = 0; j <= kept; ++j)
                        if (entries[j].symbol >= 0x40) c->flags |= flagHighSymbols;
                }
            }
        }
    }

    if (x == memory_.unitsBase) {
        memory_.copyUnits(memory_.spareUnit, x, 1);
        if (memory_.spareUnit != x) {
            memory_.spareUsed = true;
#ifdef VASK_COUNTERS
            ++memory_.counters.spareCopies;
#endif
        }
        markKept(memory_.spareUnit);
        return memory_.spareUnit;
    }
    if (c->suffix == memory_.unitsBase) c->suffix = memory_.spareUnit;
    markKept(x);
    return x;
}

namespace {

// Visits every context reachable from the root through successors, below the order limit as
// pruning walks them.
template <class Visit>
void forEachReachableContext(const ContextModel& model, ArenaRef root, ArenaRef unitsBase, int orderLimit, Visit visit) {
    std::vector<std::pair<ArenaRef, int>> stack{{root, 0}};
    while (!stack.empty()) {
        auto [x, depth] = stack.back();
        stack.pop_back();
        visit(x);
        if (depth >= orderLimit) continue;
        ContextNode* c = model.node(x);
        // Successors are copied out first: inside the packed records they are unaligned.
        if (c->lastIndex == 0) {
            ArenaRef s = c->inlineEntry()->successor;
            if (s >= unitsBase) stack.push_back({s, depth + 1});
        } else {
            SymbolEntry* entries = model.entriesOf(c);
            for (int i = 0; i <= c->lastIndex; ++i) {
                ArenaRef s = entries[i].successor;
                if (s >= unitsBase) stack.push_back({s, depth + 1});
            }
        }
    }
}

std::vector<ArenaRef> reachableContexts(const ContextModel& model, ArenaRef root, ArenaRef unitsBase, int orderLimit) {
    std::vector<ArenaRef> found;
    forEachReachableContext(model, root, unitsBase, orderLimit, [&](ArenaRef x) { found.push_back(x); });
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

// One bit per unit of the arena, counted down from its end, marks the contexts a pruning pass
// keeps; every context it keeps is reachable, and only those.
void ContextModel::startKeptMarks() {
    const std::size_t words = (memory_.arenaSize / unitSize + 64) / 64;
    if (keptMarks_.size() != words) keptMarks_.assign(words, 0);
    else std::fill(keptMarks_.begin(), keptMarks_.end(), 0);
}

bool ContextModel::suffixesKept() const {
    bool allKept = true;
    forEachReachableContext(*this, rootContext, memory_.unitsBase, orderLimit, [&](ArenaRef x) {
        if (x == rootContext || !allKept) return;
        ArenaRef suffix = node(x)->suffix;
        allKept = suffix >= memory_.unitsBase && suffix < memory_.arenaSize && isKept(suffix);
    });
    return allKept;
}

bool ContextModel::checkIntegrity() const {
    const UnitAllocator& m = memory_;
    if (!(m.textTop <= m.unitsBase && m.unitsBase <= m.lowEdge && m.lowEdge <= m.highEdge && m.highEdge <= m.arenaSize))
        return false;

    // Every free block lies in the units area, on exactly one list, with a class size.
    std::vector<std::pair<ArenaRef, std::uint32_t>> blocks;
    for (int list = 0; list <= parkedList; ++list) {
        std::uint32_t count = 0;
        for (ArenaRef b = m.freeLists[list].head; b != 0; b = UnitAllocator::load32(m.base + b + 4)) {
            if (b < m.unitsBase || b >= m.arenaSize || (m.arenaSize - b) % unitSize != 0) return false;
            if (!m.isFreeStart(b)) return false;
            std::uint32_t units = UnitAllocator::load32(m.base + b + 8);
            if (list < sizeClassCount && units != unitsOfClass[list]) return false;
            if (++count > m.freeLists[list].count) return false;
            blocks.push_back({b, units});
        }
        if (count != m.freeLists[list].count) return false;
    }

    // Live records: contexts and entry arrays reachable from the root.
    std::vector<ArenaRef> live = reachableContexts(*this, rootContext, m.unitsBase, orderLimit);
    if (std::adjacent_find(live.begin(), live.end()) != live.end()) return false;
    for (ArenaRef x : live) {
        if (x < m.unitsBase || x >= m.arenaSize) return false;
        blocks.push_back({x, 1});
        ContextNode* c = node(x);
        if (x != rootContext && !std::binary_search(live.begin(), live.end(), c->suffix)) return false;
        if (c->flags & ~(flagRescaled | flagHighSymbols | flagHighLast)) return false;
        if (c->lastIndex != 0) {
            if (c->entries < m.unitsBase || c->entries >= m.arenaSize) return false;
            std::uint32_t units = unitsOfClass[classOfUnits[(c->lastIndex + 2) >> 1]];
            blocks.push_back({c->entries, units});
        } else if (x == rootContext) {
            return false;
        }
    }
    std::sort(blocks.begin(), blocks.end());
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i)
        if (blocks[i].first + blocks[i].second * unitSize > blocks[i + 1].first) return false;
    for (auto& [b, units] : blocks)
        if (b >= m.lowEdge && b < m.highEdge) return false;
    return true;
}

}  // namespace vask
