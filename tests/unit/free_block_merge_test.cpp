// The merge against the way it was first written: one list after the other, each block popped,
// joined with the blocks after it and linked into a work list, then the work list filed. The
// merge now reads long lists, and then the work list, in segments side by side; on randomized
// arenas both must leave every byte of the arena, every list and the countdown the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "memory/unit_allocator.h"
#include "model_fixture.h"

namespace vask {
namespace {

void referenceMerge(UnitAllocator& m) {
    AllocatorTestAccess state(m);
    if (state.lowEdge != state.highEdge) state.base[state.lowEdge] = 0;
    ArenaRef workHead = 0;
    ArenaRef workTail = 0;
    for (int list = 0; list <= parkedList; ++list) {
        while (state.freeLists[list].head != 0) {
            ArenaRef b = m.popFreeBlock(list);
            FreeBlock* block = m.freeBlock(b);
            std::uint32_t units = block->units;
            if (units == 0) continue;
            for (;;) {
                std::uint64_t following = std::uint64_t(b) + std::uint64_t(units) * unitSize;
                if (following >= state.arenaSize || !m.isFreeStart(static_cast<ArenaRef>(following))) break;
                FreeBlock* absorbed = m.freeBlock(static_cast<ArenaRef>(following));
                units += absorbed->units;
                absorbed->units = 0;
            }
            block->units = units;
            block->next = 0;
            if (workTail != 0) m.freeBlock(workTail)->next = b;
            else workHead = b;
            workTail = b;
        }
        state.freeLists[list].count = 0;
    }
    for (ArenaRef b = workHead; b != 0;) {
        ArenaRef next = m.freeBlock(b)->next;
        std::uint32_t n = m.freeBlock(b)->units;
        if (n != 0) {
            while (n > 128) {
                m.pushFreeBlock(sizeClassCount - 1, b, 128);
                b += 128 * unitSize;
                n -= 128;
            }
            int j = classOfUnits[n];
            if (unitsOfClass[j] != n) {
                --j;
                std::uint32_t r = n - unitsOfClass[j];
                m.pushFreeBlock(static_cast<int>(r) - 1, b + unitsOfClass[j] * unitSize, r);
            }
            m.pushFreeBlock(j, b, unitsOfClass[j]);
        }
        b = next;
    }
    state.mergeCountdown = 1u << ((13 + state.mergeRounds) % 32);
    ++state.mergeRounds;
}

void copyState(UnitAllocator& fromAllocator, UnitAllocator& toAllocator) {
    AllocatorTestAccess from(fromAllocator), to(toAllocator);
    std::memcpy(to.base, from.base, from.arenaSize);
    to.textTop = from.textTop;
    to.unitsBase = from.unitsBase;
    to.lowEdge = from.lowEdge;
    to.highEdge = from.highEdge;
    for (int list = 0; list <= parkedList; ++list) to.freeLists[list] = from.freeLists[list];
    to.mergeCountdown = from.mergeCountdown;
    to.mergeRounds = from.mergeRounds;
}

void expectSameState(UnitAllocator& expectedAllocator, UnitAllocator& actualAllocator) {
    AllocatorTestAccess expected(expectedAllocator), actual(actualAllocator);
    EXPECT_EQ(std::memcmp(expected.base, actual.base, expected.arenaSize), 0) << "arena bytes differ";
    for (int list = 0; list <= parkedList; ++list) {
        EXPECT_EQ(expected.freeLists[list].head, actual.freeLists[list].head) << "list " << list;
        EXPECT_EQ(expected.freeLists[list].count, actual.freeLists[list].count) << "list " << list;
    }
    EXPECT_EQ(expected.mergeCountdown, actual.mergeCountdown);
    EXPECT_EQ(expected.mergeRounds, actual.mergeRounds);
}

struct Owned {
    ArenaRef block;
    int units;
};

// Fills the arena the way a model does between merges: many single units and blocks of every
// class, written by their owners, then most of them freed in random order, some into the
// parked list. A few single units are written to look free (stamp and a length of 1) while on
// no list, as a unit taken but not yet written does: the merge may join them and must not take
// them for the start of a list.
void churn(UnitAllocator& m, std::mt19937& random, std::vector<Owned>& owned, int takes) {
    auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    for (int i = 0; i < takes; ++i) {
        const bool single = chance(85);
        const int k = single ? 0 : static_cast<int>(random() % sizeClassCount);
        ArenaRef b = single ? m.takeContextUnit() : m.takeUnits(k);
        if (b == 0) break;
        for (std::uint32_t byte = 0; byte < unitsOfClass[k] * unitSize; ++byte)
            m.bytes(b)[byte] = static_cast<std::uint8_t>(random() % 0xFF);
        if (single && chance(2)) {
            m.freeBlock(b)->stamp = freeStamp;
            m.freeBlock(b)->units = 1;
            continue;
        }
        owned.push_back({b, unitsOfClass[k]});
    }
    std::shuffle(owned.begin(), owned.end(), random);
    const std::size_t keep = owned.size() / 10;
    while (owned.size() > keep) {
        Owned o = owned.back();
        owned.pop_back();
        if (o.units == 1 && chance(30)) m.dropContextUnit(o.block);
        else if (chance(3)) m.pushFreeBlock(parkedList, o.block, o.units);
        else m.releaseBlock(o.block, o.units);
    }
}

struct MergeCase {
    std::uint32_t seed;
    std::uint32_t windowBlocks;  // blocks read in order at a time, for joining and for filing
};

TEST(FreeBlockMerge, LeavesTheArenaAsTheListByListMergeDoes) {
    const MergeCase cases[] = {{1, 1u << 20}, {2, 1000}, {3, 8192}, {4, 50}};
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "seed " << c.seed);
        const std::uint32_t seed = c.seed;
        UnitAllocator expected;
        UnitAllocator actual;
        ASSERT_TRUE(expected.createArena(1));
        ASSERT_TRUE(actual.createArena(1));
        AllocatorTestAccess(actual).mergeWindowBlocks = c.windowBlocks;
        expected.resetArena();
        std::mt19937 random(seed);
        std::vector<Owned> owned;
        const std::uint64_t segmentedBefore = actual.counters.segmentedListings;
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE(::testing::Message() << "round " << round);
            churn(expected, random, owned, 30000 + round * 5000);
            // Sometimes the gap is still open, sometimes it is used up.
            if (round % 2 == 1) AllocatorTestAccess(expected).highEdge = expected.lowEdge();
            copyState(expected, actual);
            referenceMerge(expected);
            actual.mergeFreeBlocks();
            expectSameState(expected, actual);
            if (::testing::Test::HasFailure()) return;
        }
        EXPECT_GT(actual.counters.segmentedListings, segmentedBefore) << "no merge was long enough to read in segments";
    }
}

}  // namespace
}  // namespace vask
