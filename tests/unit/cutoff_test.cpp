// The model cutoff: when it restarts instead, the pruning rules on hand-made contexts, the
// depth limit after real passes, round trips with pruning at small arenas, and the input on
// which a pass would leave a dangling suffix.
#include <gtest/gtest.h>

#include <string>

#include "model_fixture.h"
#include "test_data.h"

namespace vask {
namespace {

using namespace testdata;

// A started model in an arena of its own, for building contexts by hand.
struct HandModel {
    explicit HandModel(std::uint32_t megabytes, int order) {
        coder.createArena(megabytes);
        coder.startEncoding(sink, order, true);
    }
    ArenaRef binary(std::uint8_t symbol, std::uint8_t freq, ArenaRef successor) {
        ArenaRef x = memory.takeContextUnit();
        ContextNode* c = model.node(x);
        c->lastIndex = 0;
        c->flags = 0;
        *c->inlineEntry() = SymbolEntry{symbol, freq, successor};
        c->suffix = modelState.rootContext;
        return x;
    }

    Bytes packed;
    VectorSink sink{packed};
    ModelCoder coder;
    UnitAllocator& memory = coder.impl().memory;
    ContextModel& model = coder.impl().model;
    AllocatorTestAccess memoryState{memory};
    ModelTestAccess modelState{model};
};

constexpr ArenaRef someTextPosition = 100;

TEST(CutoffPruning, KeptLastEntryMovesFirstAndTheContextTurnsBinary) {
    HandModel h(1, 2);
    ArenaRef deeper = h.memory.takeContextUnit();
    // At depth 2 = the order limit the successor is cut without being visited.
    ArenaRef y = h.binary('a', 3, deeper);
    ArenaRef x = h.memory.takeContextUnit();
    ArenaRef block = h.memory.takeUnits(classOfUnits[2]);
    SymbolEntry* e = h.model.entry(block);
    e[0] = SymbolEntry{'u', 4, someTextPosition};
    e[1] = SymbolEntry{'v', 6, 0};
    e[2] = SymbolEntry{'w', 20, y};
    ContextNode* c = h.model.node(x);
    *c = ContextNode{2, flagHighLast | flagRescaled, 30, block, h.modelState.rootContext};
    h.memoryState.spareUnit = h.memoryState.unitsBase;

    EXPECT_EQ(h.model.pruneContext(x, 1), x);
    EXPECT_EQ(c->lastIndex, 0);
    EXPECT_EQ(c->flags, flagHighLast | flagHighSymbols);
    const SymbolEntry w = *c->inlineEntry();
    EXPECT_EQ(w.symbol, 'w');
    EXPECT_EQ(w.freq, (2 * 20 - 2) / (30 - 20) + 1);
    EXPECT_EQ(ArenaRef{w.successor}, y);
    EXPECT_EQ(ArenaRef{h.model.node(y)->inlineEntry()->successor}, 0u);
    // The array went back to its class list; its third entry, past the free-block header, shows V last.
    EXPECT_EQ(h.memoryState.freeLists[classOfUnits[2]].head, block);
    EXPECT_EQ(e[2].symbol, 'v');
    EXPECT_EQ(ArenaRef{e[2].successor}, 0u);
}

struct DepthCase {
    int depth;
    bool kept;
};

class CutoffBinaryDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(CutoffBinaryDepth, BinaryContextLosingItsSuccessor) {
    HandModel h(1, 16);
    ArenaRef child = h.binary('c', 1, someTextPosition);
    ArenaRef x = h.binary('b', 5, child);
    h.memoryState.spareUnit = h.memoryState.unitsBase;
    const ArenaRef result = h.model.pruneContext(x, GetParam().depth);
    EXPECT_TRUE(h.memory.isFreeStart(child));
    if (GetParam().kept) {
        EXPECT_EQ(result, x);
        EXPECT_EQ(ArenaRef{h.model.node(x)->inlineEntry()->successor}, 0u);
        EXPECT_EQ(h.model.node(x)->inlineEntry()->freq, 5);
    } else {
        EXPECT_EQ(result, 0u);
        EXPECT_TRUE(h.memory.isFreeStart(x));
        EXPECT_EQ(h.memoryState.freeLists[0].head, x);
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, CutoffBinaryDepth, ::testing::Values(DepthCase{8, true}, DepthCase{9, false}));

// The quarter is counted with the text already discarded; a 3 MB arena makes it a whole number of units.
struct QuarterCase {
    const char* name;
    int unitsBelowQuarter;
    bool cutoff;
};

class CutoffQuarter : public ::testing::TestWithParam<QuarterCase> {};

TEST_P(CutoffQuarter, RestartBelowAQuarterCutoffFromAQuarter) {
    HandModel h(3, 6);
    const std::uint32_t quarter = h.memoryState.arenaSize / 4;
    ASSERT_EQ(quarter % unitSize, 0u);
    // Units taken from the gap that nothing refers to: they only raise the use.
    h.memoryState.textTop = 0;
    const std::uint32_t target = static_cast<std::uint32_t>(std::int64_t{quarter} - std::int64_t{GetParam().unitsBelowQuarter} * unitSize);
    h.memoryState.lowEdge += target - h.memory.usedMemory();
    ASSERT_EQ(h.memory.usedMemory(), target);
    h.memoryState.textTop = 5000;
    h.modelState.orderGap = 0;
    h.model.handleMemoryFull(0);

    const ModelCounters& n = h.model.counters;
    EXPECT_EQ(h.memoryState.textTop, 0u);
    if (GetParam().cutoff) {
        EXPECT_EQ(n.restarts, 0u);
        EXPECT_EQ(n.cutoffs, 1u);
        // Already at most three quarters in use, and still one pass.
        EXPECT_EQ(n.pruningPasses, 1u);
        EXPECT_EQ(h.modelState.orderGap, 6);
        EXPECT_EQ(h.memoryState.mergeCountdown, 0u);
        EXPECT_EQ(h.modelState.currentContext, h.modelState.rootContext);
    } else {
        EXPECT_EQ(n.restarts, 1u);
        EXPECT_EQ(n.cutoffs, 0u);
        EXPECT_EQ(h.modelState.maskStamp, 0);
        EXPECT_EQ(h.memoryState.lowEdge, h.memoryState.unitsBase + 128 * unitSize);
        EXPECT_EQ(h.memory.usedMemory(), 129 * unitSize);
    }
}

INSTANTIATE_TEST_SUITE_P(Use, CutoffQuarter,
                         ::testing::Values(QuarterCase{"oneUnitBelow", 1, false}, QuarterCase{"exactlyAQuarter", 0, true},
                                           QuarterCase{"oneUnitAbove", -1, true}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Walks the pruned model: no entry at the order limit keeps a successor context.
int deepestSuccessorDepth(const ContextModel& model, ArenaRef unitsBase) {
    int deepest = -1;
    std::vector<std::pair<ArenaRef, int>> stack{{model.root(), 0}};
    while (!stack.empty()) {
        auto [x, depth] = stack.back();
        stack.pop_back();
        ContextNode* c = model.node(x);
        SymbolEntry* entries = c->lastIndex == 0 ? c->inlineEntry() : model.entriesOf(c);
        for (int i = 0; i <= c->lastIndex; ++i) {
            const ArenaRef s = entries[i].successor;
            if (s >= unitsBase) {
                deepest = std::max(deepest, depth);
                if (depth < model.order()) stack.push_back({s, depth + 1});
            }
        }
    }
    return deepest;
}

TEST(CutoffPruning, NoSuccessorContextAtTheOrderLimitAfterAPass) {
    const int order = 6;
    const Bytes input = mixed(1500000, 5);
    Bytes packed;
    VectorSink sink(packed);
    ModelCoder coder;
    ASSERT_TRUE(coder.createArena(1));
    coder.startEncoding(sink, order, true);
    ContextModel& model = coder.impl().model;
    std::uint64_t seen = 0;
    for (std::uint8_t b : input) {
        coder.encodeByte(b);
        if (model.counters.cutoffs != seen) {
            seen = model.counters.cutoffs;
            ASSERT_LT(deepestSuccessorDepth(model, coder.impl().memory.unitsBase()), order) << "after cutoff " << seen;
        }
    }
    coder.finishCoding();
    EXPECT_GT(seen, 3u);
}

struct CutoffCase {
    const char* name;
    Kind kind;
    std::size_t size;
    int order;
    int memoryMB;
    bool e8;
};

const CutoffCase cutoffCases[] = {
    {"mixed_o2_m1", Kind::mixed, 1500000, 2, 1, true},
    // Text at order 6 keeps so many contexts that some cutoffs need a second pass.
    {"text_o6_m1_nofilter", Kind::text, 1500000, 6, 1, false},
    {"mixed_o256_m2", Kind::mixed, 2000000, 256, 2, true},
    {"mixed_o16_m2_nofilter", Kind::mixed, 2000000, 16, 2, false},
    {"mixed_o16_m4", Kind::mixed, 2500000, 16, 4, true},
};

// One test over the whole table, because the reclaiming paths are proven by the sums.
TEST(CutoffRoundTrip, MixedDataAtSmallArenas) {
    std::uint64_t cutoffs = 0, passes = 0, reclaimedRuns = 0, liftedBlocks = 0, spareCopies = 0, dangling = 0;
    for (const CutoffCase& c : cutoffCases) {
        SCOPED_TRACE(c.name);
        const Bytes input = generate(c.kind, c.size, 21);
        const PackedRun run = compressCounted(input, settingsFor(c.order, c.memoryMB, c.e8, true));
        ASSERT_TRUE(run.ok);
        EXPECT_TRUE(restoresExactly(run.file, input));
        EXPECT_GT(run.model.cutoffs, 0u);
        EXPECT_GE(run.model.pruningPasses, run.model.cutoffs);
        cutoffs += run.model.cutoffs;
        passes += run.model.pruningPasses;
        reclaimedRuns += run.memory.reclaimedRuns;
        liftedBlocks += run.memory.liftedBlocks;
        spareCopies += run.memory.spareCopies;
        dangling += run.model.danglingRestarts;
    }
    // Kept in the XML report (--gtest_output=xml) for whoever tunes these cases.
    ::testing::Test::RecordProperty("passes", std::to_string(passes));
    ::testing::Test::RecordProperty("liftedBlocks", std::to_string(liftedBlocks));
    ::testing::Test::RecordProperty("dangling", std::to_string(dangling));
    EXPECT_GT(passes, cutoffs);
    EXPECT_GT(reclaimedRuns, 0u);
    EXPECT_GT(liftedBlocks, 0u);
    EXPECT_GT(spareCopies, 0u);
}

// Found by tools/find_dangling: on this input at order 40 the first cutoff's first pass removes
// a binary context at depth 9 or more whose longer context survives; the cutoff turns into a restart.
TEST(CutoffDanglingSuffix, AbandonedForARestart) {
    const Bytes input = twoValues(27000, 30, 8);
    const PackedRun run = compressCounted(input, settingsFor(40, 1, true, true));
    ASSERT_TRUE(run.ok);
    EXPECT_TRUE(restoresExactly(run.file, input));
    EXPECT_EQ(run.file.size(), 2374u);
    EXPECT_EQ(fnv1a64(run.file), 0xF62BEFB93E46F624ull);
    EXPECT_EQ(run.model.cutoffs, 1u);
    EXPECT_EQ(run.model.danglingRestarts, 1u);
}

}  // namespace
}  // namespace vask
