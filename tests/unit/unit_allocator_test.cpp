// Exact-value tests of the unit allocator: the size classes, the arena's boundaries after a
// reset, which end of the gap each kind of request eats, splits, merges, the merge countdown,
// borrowing from the text room, block moves, and the reclaiming used by the pruning policy.
// Block addresses decide when the arena fills, so every test pins addresses and list order.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "memory/unit_allocator.h"
#include "model_fixture.h"

namespace vask {
namespace {

using Blocks = std::vector<std::pair<ArenaRef, std::uint32_t>>;  // (block, units) front to back

constexpr std::uint32_t oneMB = 1u << 20;
constexpr ArenaRef units(std::uint32_t n) { return n * unitSize; }

class Allocator : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(a.createArena(1));
        a.resetArena();
    }

    // A list's blocks, checked against its count and the free stamp.
    Blocks list(int k) {
        Blocks out;
        for (ArenaRef b = state.freeLists[k].head; b != 0; b = a.freeBlock(b)->next) {
            EXPECT_TRUE(a.isFreeStart(b)) << "list " << k << " block " << b;
            out.push_back({b, a.freeBlock(b)->units});
        }
        EXPECT_EQ(out.size(), state.freeLists[k].count) << "list " << k;
        return out;
    }

    // Every list except the given ones is empty.
    void expectOtherListsEmpty(std::initializer_list<int> except) {
        for (int k = 0; k <= parkedList; ++k) {
            bool listed = false;
            for (int e : except) listed |= e == k;
            if (!listed) {
                EXPECT_EQ(state.freeLists[k].count, 0u) << "list " << k;
            }
        }
    }

    // Nothing can come from the gap, and the slow path may not merge.
    void closeGap() {
        state.highEdge = state.lowEdge;
        state.mergeCountdown = 1000;
    }

    void fill(ArenaRef b, std::uint32_t n, std::uint8_t seed) {
        for (std::uint32_t i = 0; i < units(n); ++i) a.bytes(b)[i] = static_cast<std::uint8_t>(seed + i);
    }
    bool holds(ArenaRef b, std::uint32_t n, std::uint8_t seed) {
        for (std::uint32_t i = 0; i < units(n); ++i)
            if (a.bytes(b)[i] != static_cast<std::uint8_t>(seed + i)) return false;
        return true;
    }

    UnitAllocator a;
    AllocatorTestAccess state{a};
};

TEST(SizeClasses, UnitsOfEachClassAndSmallestCoveringClass) {
    const int expected[sizeClassCount] = {1,  2,  3,  4,  6,  8,  10, 12, 15, 18,  21,  24,  28,
                                          32, 36, 40, 44, 48, 52, 56, 60, 64, 68,  72,  76,  80,
                                          84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128};
    for (int k = 0; k < sizeClassCount; ++k) EXPECT_EQ(unitsOfClass[k], expected[k]) << "class " << k;

    const std::pair<int, int> spots[] = {{1, 0}, {4, 3}, {5, 4}, {7, 5}, {13, 8}, {24, 11}, {25, 12},
                                         {29, 13}, {124, 36}, {125, 37}, {128, 37}};
    for (auto [n, k] : spots) EXPECT_EQ(classOfUnits[n], k) << n << " units";
    for (int n = 1; n <= 128; ++n) {
        int k = classOfUnits[n];
        EXPECT_GE(unitsOfClass[k], n);
        if (k > 0) {
            EXPECT_LT(unitsOfClass[k - 1], n);
        }
    }
}

TEST(ArenaReset, UnitsAreaIsSevenUnitsPerNinetySixBytes) {
    struct Case { std::uint32_t megabytes; ArenaRef unitsBase; };
    // 1 MB leaves a remainder of 64 bytes over 96; 3 MB divides evenly.
    for (Case c : {Case{1, 131128}, Case{3, 393216}}) {
        UnitAllocator a;
        AllocatorTestAccess state(a);
        ASSERT_TRUE(a.createArena(c.megabytes));
        state.freeLists[5] = FreeList{3, 1200};
        state.freeLists[parkedList] = FreeList{1, 2400};
        state.mergeRounds = 7;
        state.mergeCountdown = 9;
        state.textTop = 500;
        a.resetArena();
        const std::uint32_t size = c.megabytes * oneMB;
        EXPECT_EQ(state.arenaSize, size);
        EXPECT_EQ(state.textTop, 0u);
        EXPECT_EQ(state.unitsBase, c.unitsBase);
        EXPECT_EQ(state.lowEdge, c.unitsBase);
        EXPECT_EQ(state.highEdge, size);
        EXPECT_EQ((size - state.unitsBase) / unitSize, 7 * (size / 96));
        for (const FreeList& l : state.freeLists) {
            EXPECT_EQ(l.count, 0u);
            EXPECT_EQ(l.head, 0u);
        }
        EXPECT_EQ(state.mergeRounds, 0);
        EXPECT_EQ(state.mergeCountdown, 0u);
        EXPECT_EQ(a.usedMemory(), 0u);
    }
}

TEST_F(Allocator, ContextsComeFromTheTopBlocksFromTheBottom) {
    const ArenaRef base = state.unitsBase;
    EXPECT_EQ(a.takeContextUnit(), oneMB - 12);
    EXPECT_EQ(a.takeContextUnit(), oneMB - 24);
    EXPECT_EQ(a.takeUnits(37), base);
    EXPECT_EQ(a.takeUnits(2), base + units(128));
    EXPECT_EQ(state.lowEdge, base + units(131));
    EXPECT_EQ(state.highEdge, oneMB - 24);

    // A class list is served before the gap; a context unit comes from the gap before list 0.
    a.releaseBlock(base + units(128), 3);
    a.releaseBlock(oneMB - 12, 1);
    EXPECT_EQ(a.takeUnits(2), base + units(128));
    EXPECT_EQ(a.takeContextUnit(), oneMB - 36);

    // A gap exactly as large as the request still serves it.
    state.highEdge = state.lowEdge + units(3);
    EXPECT_EQ(a.takeUnits(2), base + units(131));
    EXPECT_EQ(state.lowEdge, state.highEdge);
    EXPECT_EQ(a.takeContextUnit(), oneMB - 12);  // the gap is empty: list 0
    EXPECT_EQ(state.freeLists[0].count, 0u);
}

TEST_F(Allocator, ListsAreLastInFirstOut) {
    a.pushFreeBlock(4, state.unitsBase, 6);
    a.pushFreeBlock(4, state.unitsBase + units(6), 6);
    EXPECT_EQ(list(4), (Blocks{{state.unitsBase + units(6), 6}, {state.unitsBase, 6}}));
    EXPECT_EQ(a.popFreeBlock(4), state.unitsBase + units(6));
    EXPECT_EQ(a.popFreeBlock(4), state.unitsBase);
    EXPECT_EQ(state.freeLists[4].count, 0u);
    EXPECT_EQ(state.freeLists[4].head, 0u);
}

TEST_F(Allocator, SlowPathSplitsTheFirstLargerBlock) {
    struct Case {
        int from, to;
        Blocks tails[2];  // offsets from the block, units; filed on the lists named below
        int lists[2];
    };
    const Case cases[] = {
        {37, 0, {{{units(1), 124}}, {{units(125), 3}}}, {36, 2}},
        {37, 3, {{{units(4), 124}}, {}}, {36, -1}},
        {8, 0, {{{units(1), 12}}, {{units(13), 2}}}, {7, 1}},
        {12, 4, {{{units(6), 21}}, {{units(27), 1}}}, {10, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "class " << c.from << " for class " << c.to);
        a.resetArena();
        ArenaRef b = a.takeUnits(c.from);
        a.releaseBlock(b, unitsOfClass[c.from]);
        closeGap();
        EXPECT_EQ(a.takeUnits(c.to), b);
        for (int i = 0; i < 2; ++i) {
            if (c.lists[i] < 0) continue;
            Blocks want;
            for (auto [offset, n] : c.tails[i]) want.push_back({b + offset, n});
            EXPECT_EQ(list(c.lists[i]), want);
        }
        expectOtherListsEmpty({c.lists[0], c.lists[1]});
        EXPECT_EQ(state.mergeCountdown, 1000u);
    }

    // The search goes upward from the requested class and stops at the first non-empty list.
    a.resetArena();
    ArenaRef small = a.takeUnits(5);
    ArenaRef large = a.takeUnits(10);
    a.releaseBlock(large, 21);
    a.releaseBlock(small, 8);
    closeGap();
    EXPECT_EQ(a.takeUnits(1), small);
    EXPECT_EQ(list(10), (Blocks{{large, 21}}));
    EXPECT_EQ(list(4), (Blocks{{small + units(2), 6}}));
}

TEST_F(Allocator, MergeCutsLongRunsFromTheLowEnd) {
    // 64 + 64 + 4 + 1 adjacent free units, followed by the gap, whose first unit carries a
    // stale free stamp that the merge must not take for a block.
    ArenaRef first = a.takeUnits(21);
    ArenaRef second = a.takeUnits(21);
    ArenaRef four = a.takeUnits(3);
    ArenaRef one = a.takeUnits(0);
    a.releaseBlock(one, 1);
    a.releaseBlock(first, 64);
    a.releaseBlock(four, 4);
    a.releaseBlock(second, 64);
    state.highEdge = state.lowEdge + units(1);
    a.pushFreeBlock(parkedList, state.lowEdge, 1);
    a.popFreeBlock(parkedList);

    // Nothing on list 37, no larger class, the gap too small: the first slow request merges.
    EXPECT_EQ(a.takeUnits(37), first);
    EXPECT_EQ(a.bytes(state.lowEdge)[0], 0);
    EXPECT_EQ(list(3), (Blocks{{first + units(128), 4}}));
    EXPECT_EQ(list(0), (Blocks{{first + units(132), 1}}));
    expectOtherListsEmpty({0, 3});
    EXPECT_EQ(state.mergeRounds, 1);
    EXPECT_EQ(state.mergeCountdown, 1u << 13);  // served after the merge: not counted down
}

TEST_F(Allocator, MergeFilesParkedBlocksAndDropsAbsorbedOnes) {
    ArenaRef x = a.takeUnits(1);
    ArenaRef y = a.takeUnits(0);
    a.takeUnits(0);  // live, keeps the next run apart
    ArenaRef z = a.takeUnits(4);
    a.pushFreeBlock(parkedList, y, 1);
    a.releaseBlock(x, 2);
    a.pushFreeBlock(parkedList, z, 6);
    a.mergeFreeBlocks();
    EXPECT_EQ(list(2), (Blocks{{x, 3}}));
    EXPECT_EQ(list(4), (Blocks{{z, 6}}));
    expectOtherListsEmpty({2, 4});
}

TEST_F(Allocator, Class37WithoutLargerClassGoesToMergeOrCountdown) {
    ArenaRef lone = a.takeUnits(36);
    a.takeUnits(0);  // live neighbour: the merge cannot grow the 124-unit block
    a.releaseBlock(lone, 124);
    state.highEdge = state.lowEdge + units(127);
    const ArenaRef base = state.unitsBase;

    state.mergeCountdown = 5;
    EXPECT_EQ(a.takeUnits(37), base - units(128));
    EXPECT_EQ(state.unitsBase, base - units(128));
    EXPECT_EQ(state.mergeCountdown, 4u);
    EXPECT_EQ(state.mergeRounds, 0);
    EXPECT_EQ(list(36), (Blocks{{lone, 124}}));

    state.mergeCountdown = 0;
    EXPECT_EQ(a.takeUnits(37), base - units(256));
    EXPECT_EQ(state.mergeRounds, 1);
    EXPECT_EQ(state.mergeCountdown, (1u << 13) - 1);  // a merge that found nothing is counted down too
    EXPECT_EQ(list(36), (Blocks{{lone, 124}}));
    EXPECT_EQ(state.lowEdge + units(127), state.highEdge);
}

TEST_F(Allocator, BorrowingNeedsStrictlyMoreRoomThanTheBlock) {
    for (int k : {0, 37}) {
        SCOPED_TRACE(::testing::Message() << "class " << k);
        a.resetArena();
        closeGap();
        const ArenaRef base = state.unitsBase;
        const std::uint32_t need = units(unitsOfClass[k]);
        state.textTop = base - need;
        EXPECT_EQ(a.takeUnits(k), 0u);
        EXPECT_EQ(state.unitsBase, base);
        EXPECT_EQ(state.mergeCountdown, 999u);
        state.textTop = base - need - 1;
        EXPECT_EQ(a.takeUnits(k), base - need);
        EXPECT_EQ(state.unitsBase, base - need);
    }
    // The context path borrows the same way once the gap and list 0 are empty.
    a.resetArena();
    closeGap();
    const ArenaRef borrowed = a.takeContextUnit();
    EXPECT_EQ(borrowed, 131128u - 12);
    EXPECT_EQ(state.unitsBase, borrowed);
}

TEST_F(Allocator, MergeCountdownDoublesAndWrapsAtTheTwentiethMerge) {
    std::uint32_t expected = 1u << 13;
    for (int merge = 1; merge <= 21; ++merge) {
        a.mergeFreeBlocks();
        EXPECT_EQ(state.mergeRounds, merge);
        EXPECT_EQ(state.mergeCountdown, expected) << "merge " << merge;
        expected = merge == 19 ? 1 : expected << 1;
    }
    EXPECT_EQ(state.mergeCountdown, 2u);

    // Driven by slow requests: the 20th merge leaves 1, counted down to 0, so the very next
    // slow request merges again and leaves 2 - 1.
    a.resetArena();
    state.highEdge = state.lowEdge;
    state.mergeRounds = 19;
    EXPECT_NE(a.takeContextUnit(), 0u);
    EXPECT_EQ(state.mergeRounds, 20);
    EXPECT_EQ(state.mergeCountdown, 0u);
    EXPECT_NE(a.takeContextUnit(), 0u);
    EXPECT_EQ(state.mergeRounds, 21);
    EXPECT_EQ(state.mergeCountdown, 1u);
    EXPECT_NE(a.takeContextUnit(), 0u);
    EXPECT_EQ(state.mergeRounds, 21);
    EXPECT_EQ(state.mergeCountdown, 0u);
}

TEST_F(Allocator, UsedMemoryCountsTextAndUnitsNotOnClassLists) {
    ArenaRef b = a.takeUnits(3);
    a.takeContextUnit();
    state.textTop = 100;
    EXPECT_EQ(a.usedMemory(), 100u + units(5));
    a.pushFreeBlock(parkedList, b, 4);  // parked blocks still count as used
    EXPECT_EQ(a.usedMemory(), 100u + units(5));
    a.popFreeBlock(parkedList);
    a.releaseBlock(b, 4);
    EXPECT_EQ(a.usedMemory(), 100u + units(1));
}

TEST(FreshModel, Uses129Units) {
    auto impl = std::make_unique<ModelCoderImpl>();
    ASSERT_TRUE(impl->memory.createArena(1));
    impl->model.start(16, false);
    EXPECT_EQ(impl->memory.usedMemory(), 129u * 12);
    EXPECT_EQ(impl->model.root(), oneMB - 12);
    EXPECT_EQ(impl->model.node(impl->model.root())->entries, 131128u);
}

TEST_F(Allocator, GrowBlockMovesOnlyAcrossAClassBoundary) {
    // Within a class: unchanged.
    ArenaRef five = a.takeUnits(4);
    EXPECT_EQ(a.growBlock(five, 5), five);
    expectOtherListsEmpty({});

    // Across: a new block from takeUnits (list first, else gap), the old one filed by its size.
    struct Case { std::uint32_t n; bool fromList; };
    for (Case c : {Case{1, false}, Case{4, false}, Case{2, true}}) {
        SCOPED_TRACE(::testing::Message() << c.n << " units, from list " << c.fromList);
        a.resetArena();
        const int k = classOfUnits[c.n];
        ArenaRef b = a.takeUnits(k);
        ArenaRef spare = 0;
        if (c.fromList) {
            spare = a.takeUnits(k + 1);
            a.releaseBlock(spare, unitsOfClass[k + 1]);
        }
        const ArenaRef gapStart = state.lowEdge;
        fill(b, c.n, 0x30);
        ArenaRef nb = a.growBlock(b, c.n);
        EXPECT_EQ(nb, c.fromList ? spare : gapStart);
        EXPECT_TRUE(holds(nb, c.n, 0x30));
        EXPECT_EQ(list(k), (Blocks{{b, c.n}}));
        expectOtherListsEmpty({k});
    }

    // Failing: null, the block and the lists left as they were.
    a.resetArena();
    ArenaRef b = a.takeUnits(0);
    fill(b, 1, 0x50);
    closeGap();
    state.textTop = state.unitsBase - units(2);
    EXPECT_EQ(a.growBlock(b, 1), 0u);
    EXPECT_TRUE(holds(b, 1, 0x50));
    expectOtherListsEmpty({});
}

TEST_F(Allocator, ShrinkBlockKeepsMovesOrSplits) {
    ArenaRef six = a.takeUnits(4);
    EXPECT_EQ(a.shrinkBlock(six, 6, 5), six);
    expectOtherListsEmpty({});

    // A block on the smaller class's list takes the data; the old block is filed whole.
    ArenaRef four = a.takeUnits(3);
    ArenaRef target = a.takeUnits(0);
    a.releaseBlock(target, 1);
    fill(four, 4, 0x11);
    EXPECT_EQ(a.shrinkBlock(four, 4, 1), target);
    EXPECT_TRUE(holds(target, 1, 0x11));
    EXPECT_EQ(list(3), (Blocks{{four, 4}}));
    expectOtherListsEmpty({3});

    // Otherwise the block stays and its tail is split off.
    a.resetArena();
    ArenaRef fifteen = a.takeUnits(8);
    EXPECT_EQ(a.shrinkBlock(fifteen, 15, 1), fifteen);
    EXPECT_EQ(list(7), (Blocks{{fifteen + units(1), 12}}));
    EXPECT_EQ(list(1), (Blocks{{fifteen + units(13), 2}}));
    expectOtherListsEmpty({1, 7});
}

TEST_F(Allocator, LiftBlockMovesLowBlocksUpToTheHeadOfTheirList) {
    ArenaRef low = a.takeUnits(1);
    ArenaRef higher = a.takeUnits(1);
    fill(low, 2, 0x20);

    // Empty class list: nothing moves.
    EXPECT_EQ(a.liftBlock(low, 2), low);
    expectOtherListsEmpty({});

    // Head below the block: nothing moves.
    ArenaRef below = a.takeUnits(1);
    a.releaseBlock(below, 2);
    EXPECT_EQ(a.liftBlock(below + units(2), 2), below + units(2));
    EXPECT_EQ(list(1), (Blocks{{below, 2}}));

    // Head above: the data moves up, the old block is parked with its class size.
    a.popFreeBlock(1);
    a.releaseBlock(higher, 2);
    EXPECT_EQ(a.liftBlock(low, 2), higher);
    EXPECT_TRUE(holds(higher, 2, 0x20));
    EXPECT_EQ(list(parkedList), (Blocks{{low, 2}}));
    expectOtherListsEmpty({parkedList});

    // Above the low zone: nothing moves, even with a higher block on the list.
    ArenaRef far = state.unitsBase + lowZoneBytes + units(1);
    a.releaseBlock(oneMB - units(2), 2);
    EXPECT_EQ(a.liftBlock(far, 2), far);
    EXPECT_EQ(state.freeLists[1].count, 1u);

    // Dropped context units: parked inside the low zone (its last byte included), list 0 above.
    a.dropContextUnit(state.unitsBase + lowZoneBytes);
    a.dropContextUnit(far);
    EXPECT_EQ(list(parkedList), (Blocks{{state.unitsBase + lowZoneBytes, 1}, {low, 2}}));
    EXPECT_EQ(list(0), (Blocks{{far, 1}}));
}

TEST_F(Allocator, SpareUnitComesFromTheGapOrGoesBackToTheTextRoom) {
    // From the gap: the top unit, handed back to list 0 when the pass did not use it.
    a.reserveSpareUnit();
    EXPECT_EQ(state.spareUnit, oneMB - 12);
    EXPECT_FALSE(state.spareUsed);
    const ArenaRef base = state.unitsBase;
    a.takeUnits(0);  // a live block at unitsBase: no run to reclaim
    a.reclaimLowRun();
    EXPECT_EQ(state.unitsBase, base);
    EXPECT_EQ(list(0), (Blocks{{oneMB - 12, 1}}));
    expectOtherListsEmpty({0});

    // Used by the pass: the unit at unitsBase, whose context moved into the spare, is reclaimed.
    a.reserveSpareUnit();
    EXPECT_EQ(state.spareUnit, oneMB - 24);
    state.spareUsed = true;
    a.reclaimLowRun();
    EXPECT_EQ(state.unitsBase, base + units(1));
    EXPECT_EQ(list(0), (Blocks{{oneMB - 12, 1}}));
    expectOtherListsEmpty({0});

    // Borrowed from the text room: given straight back, so the spare is unitsBase itself.
    a.resetArena();
    closeGap();
    a.reserveSpareUnit();
    EXPECT_EQ(state.unitsBase, 131128u);
    EXPECT_EQ(state.spareUnit, state.unitsBase);

    // Nothing to be had at all.
    state.textTop = state.unitsBase;
    a.reserveSpareUnit();
    EXPECT_EQ(state.spareUnit, state.unitsBase);
    EXPECT_FALSE(state.spareUsed);
}

TEST_F(Allocator, ContextAtUnitsBaseStaysWhenSpareIsUnitsBase) {
    ArenaRef context = a.takeUnits(0);
    std::uint8_t bytes[12] = {3, 0x10, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    std::memcpy(a.bytes(context), bytes, 12);
    for (bool used : {false, true}) {
        state.spareUnit = state.unitsBase;
        state.spareUsed = used;
        a.reclaimLowRun();
        EXPECT_EQ(state.unitsBase, context);
        EXPECT_EQ(std::memcmp(a.bytes(context), bytes, 12), 0);
        expectOtherListsEmpty({});
    }
}

TEST_F(Allocator, ReclaimTakesAMixedRunWholeAndOnlyItsBlocks) {
    ArenaRef r1 = a.takeUnits(0), r2 = a.takeUnits(1), r3 = a.takeUnits(3), r4 = a.takeUnits(0);
    ArenaRef live = a.takeUnits(1);
    ArenaRef o1 = a.takeUnits(0), o2 = a.takeUnits(1), o3 = a.takeUnits(3);
    a.takeUnits(0);
    a.releaseBlock(o1, 1);
    a.dropContextUnit(r1);                  // parked
    a.releaseBlock(r2, 2);
    a.releaseBlock(o2, 2);                  // list 1: o2 in front of r2
    a.pushFreeBlock(parkedList, r3, 4);     // parked
    a.pushFreeBlock(parkedList, o3, 4);     // parked, outside the run
    a.releaseBlock(r4, 1);                  // list 0: r4 in front of o1
    state.spareUnit = state.unitsBase;

    a.reclaimLowRun();
    EXPECT_EQ(state.unitsBase, live);
    for (ArenaRef b : {r1, r2, r3, r4}) EXPECT_EQ(a.freeBlock(b)->stamp, 0u);
    EXPECT_EQ(list(0), (Blocks{{o1, 1}}));
    EXPECT_EQ(list(1), (Blocks{{o2, 2}}));
    EXPECT_EQ(list(parkedList), (Blocks{{o3, 4}}));
    expectOtherListsEmpty({0, 1, parkedList});
}

TEST_F(Allocator, ReclaimStopsAtANonEmptyGapWithoutReadingIt) {
    ArenaRef b = a.takeUnits(1);
    a.releaseBlock(b, 2);
    // Stale free stamps in the gap, as an earlier model may have left them.
    for (ArenaRef u = state.lowEdge; u < state.lowEdge + units(4); u += unitSize) {
        a.freeBlock(u)->stamp = freeStamp;
        a.freeBlock(u)->units = 1;
    }
    state.spareUnit = state.unitsBase;
    a.reclaimLowRun();
    EXPECT_EQ(state.unitsBase, state.lowEdge);
    EXPECT_EQ(a.freeBlock(state.lowEdge)->stamp, freeStamp);
    expectOtherListsEmpty({});

    // A gap that is empty is no boundary: the run goes on into the high units.
    std::memset(a.bytes(state.lowEdge), 0, units(4));
    a.resetArena();
    ArenaRef low = a.takeUnits(0);
    state.highEdge = state.lowEdge;
    a.pushFreeBlock(0, state.highEdge, 1);
    a.releaseBlock(low, 1);
    state.spareUnit = state.unitsBase;
    a.reclaimLowRun();
    EXPECT_EQ(state.unitsBase, low + units(2));
    expectOtherListsEmpty({});
}

}  // namespace
}  // namespace vask
