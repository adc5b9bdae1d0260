// What the model does when the arena is full: restart from the root, or (model cutoff) drop the
// text and everything that depended on it, then prune in passes until at most three quarters of
// the arena are in use. The passes follow the tree depth first, and every free-list push they
// make is part of the format, so the steps below keep the order the recursion gives them.
#include <algorithm>
#include <cstdlib>

#include "model/context_model.h"
#include "model/pruning_lookahead.h"

namespace vask {

void ContextModel::handleMemoryFull(ArenaRef stop) {
    applyMemoryFullPolicy(stop);
#ifdef VASK_CHECK_MODEL
    if (!checkIntegrity()) std::abort();
#endif
}

void ContextModel::applyMemoryFullPolicy(ArenaRef stop) {
    memory_.dropText();
    const std::uint32_t quarter = memory_.arenaSize() / 4;
    if (!cutoffMode_ || memory_.usedMemory() < quarter) {
        ++counters.restarts;
        restartModel();
        return;
    }
    ++counters.cutoffs;
    narrowNewestPairs(stop);
    while (node(currentContext)->suffix != 0) currentContext = node(currentContext)->suffix;
    rootContext = currentContext;

    memory_.forgetSpareUnit();
    memory_.reclaimLowRun();
    if (!pruneUntilThreeQuartersUsed(quarter)) {
        ++counters.danglingRestarts;
        restartModel();
        return;
    }
    orderGap = orderLimit;
    memory_.restartMergeCountdown();
}

void ContextModel::restartModel() {
    resetModel(orderLimit);
    maskStamp = 0;
}

// The newest two-symbol contexts were widened for text that is gone: make them binary again.
void ContextModel::narrowNewestPairs(ArenaRef stop) {
    ArenaRef context = currentContext;
    for (;;) {
        ContextNode* record = node(context);
        if (record->lastIndex != 1 || context == stop || entriesOf(record)[1].successor >= memory_.unitsBase()) break;
        ArenaRef pair = record->entries;
        SymbolEntry first = entry(pair)[0];
        record->flags = static_cast<std::uint8_t>((record->flags & flagHighLast) + (first.symbol >= highSymbolStart ? flagHighSymbols : 0));
        first.freq = static_cast<std::uint8_t>((first.freq + 1) >> 1);
        *record->inlineEntry() = first;
        record->lastIndex = 0;
        memory_.releaseBlock(pair, 1);
        context = record->suffix;
        currentContext = context;
    }
}

// At least one pass, then more until at most three quarters of the arena are in use. False
// when a pass left a kept context whose suffix it removed.
bool ContextModel::pruneUntilThreeQuartersUsed(std::uint32_t quarter) {
    do {
        memory_.reserveSpareUnit();
        ++counters.pruningPasses;
        startKeptMarks();
        PruningLookahead lookahead(*this, memory_, orderLimit);
        lookahead_ = &lookahead;
        pruneContext(rootContext, 0);
        lookahead_ = nullptr;
        // Pruning can remove a context that a kept longer context still names as its suffix;
        // coding on would read a freed unit. Such a model is abandoned for a restart.
        if (!suffixesKept()) return false;
        memory_.reclaimLowRun();
    } while (memory_.usedMemory() > 3 * quarter);
    return true;
}

void ContextModel::pruneEntry(SymbolEntry* e, int depth) {
    if (depth >= orderLimit) e->successor = 0;
    else e->successor = pruneContext(e->successor, depth + 1);
}

ArenaRef ContextModel::pruneContext(ArenaRef x, int depth) {
    if (lookahead_) lookahead_->advance();
    ContextNode* record = node(x);
    const bool kept = record->lastIndex == 0 ? pruneBinaryContext(x, record, depth) : pruneEntries(x, record, depth);
    return kept ? settleKeptContext(x, record) : 0;
}

// False when the context goes: its successor was text (or null), or, from depth 9 on, its
// successor context went.
bool ContextModel::pruneBinaryContext(ArenaRef x, ContextNode* record, int depth) {
    SymbolEntry* single = record->inlineEntry();
    if (single->successor < memory_.unitsBase()) {
        memory_.dropContextUnit(x);
        return false;
    }
    pruneEntry(single, depth);
    if (single->successor == 0 && depth >= 9) {
        memory_.dropContextUnit(x);
        return false;
    }
    return true;
}

// False when no entry was kept and the context went. The root keeps all its symbols.
bool ContextModel::pruneEntries(ArenaRef x, ContextNode* record, int depth) {
    const int units = (record->lastIndex + 2) >> 1;
    record->entries = memory_.liftBlock(record->entries, units);
    const int lastKept = pruneEachEntry(record, depth);
    if (lastKept == record->lastIndex || depth == 0) return true;
    if (lastKept < 0) {
        memory_.releaseBlock(record->entries, units);
        memory_.dropContextUnit(x);
        return false;
    }
    if (lastKept == 0) turnBinary(record, units);
    else keepEntries(record, lastKept, units);
    return true;
}

// From the last entry to the first: entries with a context successor are pruned in turn, the
// others lose their successor and are swapped behind the kept ones. Returns the last kept index.
int ContextModel::pruneEachEntry(ContextNode* record, int depth) {
    SymbolEntry* entries = entriesOf(record);
    int lastKept = record->lastIndex;
    for (int p = record->lastIndex; p >= 0; --p) {
        if (entries[p].successor >= memory_.unitsBase()) {
            pruneEntry(&entries[p], depth);
        } else {
            entries[p].successor = 0;
            swapEntries(&entries[p], &entries[lastKept]);
            --lastKept;
        }
    }
    return lastKept;
}

// One entry is left: it moves into the context, with its frequency scaled to the total it had.
void ContextModel::turnBinary(ContextNode* record, int units) {
    SymbolEntry single = entriesOf(record)[0];
    const int total = record->totalFreq;
    const int freq = single.freq;
    record->flags = static_cast<std::uint8_t>((record->flags & flagHighLast) + (single.symbol >= 0x40 ? flagHighSymbols : 0));
    single.freq = static_cast<std::uint8_t>((2 * freq - 2) / (total - freq) + 1);
    ArenaRef array = record->entries;
    record->lastIndex = 0;
    *record->inlineEntry() = single;
    memory_.releaseBlock(array, units);
}

// Entries 0..lastKept stay: the array shrinks to fit, and frequencies are halved when the total
// is large beside the number of symbols.
void ContextModel::keepEntries(ContextNode* record, int lastKept, int units) {
    record->lastIndex = static_cast<std::uint8_t>(lastKept);
    record->entries = memory_.shrinkBlock(record->entries, units, (lastKept + 2) >> 1);
    SymbolEntry* entries = entriesOf(record);
    const int total = record->totalFreq;
    if (total > 16 * lastKept) {
        record->flags &= flagRescaled | flagHighLast;
        int halvedSum = 0, droppedFreq = total;
        for (int j = 0; j <= lastKept; ++j) {
            droppedFreq -= entries[j].freq;
            entries[j].freq = static_cast<std::uint8_t>((entries[j].freq + 1) >> 1);
            halvedSum += entries[j].freq;
            if (entries[j].symbol >= 0x40) record->flags |= flagHighSymbols;
        }
        record->totalFreq = static_cast<std::uint16_t>(halvedSum + ((droppedFreq + 1) >> 1));
    } else {
        record->flags &= flagHighLast;
        for (int j = 0; j <= lastKept; ++j)
            if (entries[j].symbol >= 0x40) record->flags |= flagHighSymbols;
    }
}

// A kept context at unitsBase moves into the spare unit, so that the unit can join the text
// room; a suffix at unitsBase is the context that moves there in this same pass.
ArenaRef ContextModel::settleKeptContext(ArenaRef x, ContextNode* record) {
    if (x == memory_.unitsBase()) {
        memory_.copyUnits(memory_.spareUnit(), x, 1);
        if (memory_.spareUnit() != x) {
            memory_.markSpareUnitUsed();
            ++memory_.counters.spareCopies;
        }
        markKept(memory_.spareUnit());
        return memory_.spareUnit();
    }
    if (record->suffix == memory_.unitsBase()) record->suffix = memory_.spareUnit();
    markKept(x);
    return x;
}

// One bit per unit of the arena, counted down from its end, marks the contexts a pruning pass
// keeps; every context it keeps is reachable, and only those.
void ContextModel::startKeptMarks() {
    const std::size_t words = (memory_.arenaSize() / unitSize + 64) / 64;
    if (keptMarks_.size() != words) keptMarks_.assign(words, 0);
    else std::fill(keptMarks_.begin(), keptMarks_.end(), 0);
}

// The kept contexts are the marked units, read in address order rather than through the
// tree: the same set, without a second walk of scattered loads. The root has no suffix; should
// the pass have moved it into the spare unit, the copy is the root too.
bool ContextModel::suffixesKept() const {
    const std::vector<std::uint64_t>& marks = keptMarks_;
    const bool rootMoved = rootContext == memory_.unitsBase();
    for (std::size_t word = 0; word < marks.size(); ++word) {
        for (std::uint64_t bits = marks[word]; bits != 0; bits &= bits - 1) {
            const std::size_t unit = word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
            const ArenaRef context = static_cast<ArenaRef>(memory_.arenaSize() - unit * unitSize);
            if (context == rootContext || (rootMoved && context == memory_.spareUnit())) continue;
            const ArenaRef suffix = node(context)->suffix;
            if (suffix < memory_.unitsBase() || suffix >= memory_.arenaSize() || !isKept(suffix)) return false;
        }
    }
    return true;
}

}  // namespace vask
