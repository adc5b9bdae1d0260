// Shared set-up for the model's unit tests: a fresh model in a 1 MB arena with the encoder
// attached to a collecting sink, helpers that build contexts by hand so that one operation can
// be checked on a state chosen for it, and the tests' view of the model's and the allocator's
// private state (the two classes name these views as friends).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "stream/model_coder.h"
#include "test_streams.h"

namespace vask {

// The allocator's fields, for the tests that set up or pin an exact layout.
struct AllocatorTestAccess {
    explicit AllocatorTestAccess(UnitAllocator& a)
        : base(a.base_), arenaSize(a.arenaSize_), textTop(a.textTop_), unitsBase(a.unitsBase_), lowEdge(a.lowEdge_),
          highEdge(a.highEdge_), freeLists(a.freeLists_), mergeCountdown(a.mergeCountdown_),
          mergeRounds(a.mergeRounds_), spareUnit(a.spareUnit_), spareUsed(a.spareUsed_),
          mergeWindowBlocks(a.mergeWindowBlocks_) {}

    std::uint8_t*& base;
    std::uint32_t& arenaSize;
    ArenaRef& textTop;
    ArenaRef& unitsBase;
    ArenaRef& lowEdge;
    ArenaRef& highEdge;
    FreeList (&freeLists)[sizeClassCount + 1];
    std::uint32_t& mergeCountdown;
    std::int32_t& mergeRounds;
    ArenaRef& spareUnit;
    bool& spareUsed;
    std::uint32_t& mergeWindowBlocks;
};

// The model's adaptive state and coding position, for the tests that set up or pin them.
struct ModelTestAccess {
    explicit ModelTestAccess(ContextModel& m)
        : binaryProb(m.binaryProb), escapeEstimators(m.escapeEstimators), fallbackEstimator(m.fallbackEstimator),
          symbolMask(m.symbolMask), orderLimit(m.orderLimit), rootContext(m.rootContext),
          currentContext(m.currentContext), foundEntry(m.foundEntry), orderGap(m.orderGap), binaryRun(m.binaryRun),
          binaryRunStart(m.binaryRunStart), binaryHit(m.binaryHit), lastBinaryProb(m.lastBinaryProb),
          maskStamp(m.maskStamp), maskedCount(m.maskedCount) {}

    std::uint16_t (&binaryProb)[binaryRows][binaryColumns];
    EscapeEstimator (&escapeEstimators)[estimatorRows][estimatorColumns];
    EscapeEstimator& fallbackEstimator;
    std::uint8_t (&symbolMask)[256];
    int& orderLimit;
    ArenaRef& rootContext;
    ArenaRef& currentContext;
    ArenaRef& foundEntry;
    int& orderGap;
    int& binaryRun;
    int& binaryRunStart;
    std::uint8_t& binaryHit;
    std::uint32_t& lastBinaryProb;
    std::uint8_t& maskStamp;
    std::uint8_t& maskedCount;
};

}  // namespace vask

namespace vask::modeltest {

using teststreams::CollectingSink;

class ModelFixture : public ::testing::Test {
protected:
    static constexpr int order = 16;

    // Also called again by table-driven tests, for a fresh model per case.
    void SetUp() override {
        ASSERT_TRUE(memory.createArena(1));
        for (int k = 0; k < costClassCount; ++k) impl->counters[k] = CostCounter{};
        impl->writer.attach(&sink);
        impl->coder.decoding = 0;
        impl->coder.startEncoder(impl->writer);
        model.start(order, false);
    }

    ContextNode* node(ArenaRef ref) { return model.node(ref); }
    ContextNode* root() { return node(model.root()); }
    SymbolEntry* entries(ArenaRef ctx) { return model.entriesOf(node(ctx)); }
    SymbolEntry* rootEntry(int symbol) { return model.entriesOf(root()) + symbol; }

    // A context with two or more entries, its array in a block of the class that covers it.
    ArenaRef makeContext(const std::vector<SymbolEntry>& list, std::uint16_t totalFreq, std::uint8_t flags,
                         ArenaRef suffix) {
        ArenaRef c = memory.takeContextUnit();
        ArenaRef block = memory.takeUnits(classOfUnits[(list.size() + 1) / 2]);
        ContextNode* n = node(c);
        n->lastIndex = static_cast<std::uint8_t>(list.size() - 1);
        n->flags = flags;
        n->totalFreq = totalFreq;
        n->entries = block;
        n->suffix = suffix;
        SymbolEntry* e = model.entry(block);
        for (const SymbolEntry& s : list) *e++ = s;
        return c;
    }

    ArenaRef makeBinary(SymbolEntry single, std::uint8_t flags, ArenaRef suffix) {
        ArenaRef c = memory.takeContextUnit();
        ContextNode* n = node(c);
        n->lastIndex = 0;
        n->flags = flags;
        *n->inlineEntry() = single;
        n->suffix = suffix;
        return c;
    }

    // Entry fields are unaligned in the packed records: read them by value.
    static ArenaRef successorOf(const SymbolEntry* e) { return ArenaRef{e->successor}; }

    // The entries of a context as (symbol, freq) pairs, for whole-array comparisons.
    std::vector<std::pair<int, int>> symbolsAndFreqs(ArenaRef ctx) {
        std::vector<std::pair<int, int>> out;
        ContextNode* n = node(ctx);
        for (int i = 0; i <= n->lastIndex; ++i) out.push_back({entries(ctx)[i].symbol, entries(ctx)[i].freq});
        return out;
    }

    CollectingSink sink;
    std::unique_ptr<ModelCoderImpl> impl = std::make_unique<ModelCoderImpl>();
    UnitAllocator& memory = impl->memory;
    ContextModel& model = impl->model;
    CostCounter* costs = impl->counters;
    AllocatorTestAccess memoryState{memory};
    ModelTestAccess modelState{model};
};

}  // namespace vask::modeltest
