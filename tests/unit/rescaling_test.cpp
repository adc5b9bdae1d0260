// Exact-value tests of frequency rescaling on hand-built contexts: halving with and without the
// rounding adder, the stable re-sort, removal of forgotten symbols and the block that shrinks,
// the boost of the coded symbol (computed, clamped, or the fixed 2 of a repeated scaling), the
// flags, and the collapse into a binary context.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "model_fixture.h"

namespace vask {
namespace {

using modeltest::ModelFixture;
using Freqs = std::vector<std::pair<int, int>>;  // (symbol, freq) in slot order

class Rescaling : public ModelFixture {
protected:
    // Entries get successor 1000 + symbol, so that moves of whole entries can be checked.
    ArenaRef scale(const Freqs& entries, int coded, std::uint16_t totalFreq, std::uint8_t flags, int orderGap) {
        std::vector<SymbolEntry> list;
        for (auto [symbol, freq] : entries)
            list.push_back(SymbolEntry{static_cast<std::uint8_t>(symbol), static_cast<std::uint8_t>(freq),
                                       1000u + static_cast<ArenaRef>(symbol)});
        ArenaRef ctx = makeContext(list, totalFreq, flags, modelState.rootContext);
        modelState.orderGap = orderGap;
        model.scaleDownFrequencies(node(ctx), this->entries(ctx) + coded);
        return ctx;
    }

    int freeBlockCount() {
        int count = 0;
        for (const FreeList& l : memoryState.freeLists) count += static_cast<int>(l.count);
        return count;
    }
};

Freqs tenOfThree() {
    Freqs f = {{66, 125}};
    for (int s = 1; s <= 10; ++s) f.push_back({s, 3});
    return f;
}

Freqs tenOfOne() {
    Freqs f = {{66, 106}};
    for (int s = 1; s <= 10; ++s) f.push_back({s, 1});
    return f;
}

TEST_F(Rescaling, HalvesSortsRemovesAndBoosts) {
    const int A = 97, B = 66, D = 10, p = 'p', q = 'q', c = 'c', r = 'r', s = 's';
    struct Case {
        const char* name;
        Freqs entries;
        int coded;
        std::uint16_t totalFreq;
        std::uint8_t flags;
        int orderGap;
        Freqs after;
        std::uint16_t totalAfter;
        std::uint8_t flagsAfter;
    };
    const Case cases[] = {
        // E = 11 after removing D; q = 809 / 40 = 20.
        {"rare symbol forgotten", {{A, 40}, {B, 125}, {D, 1}}, 1, 176, 0, 0, {{B, 82}, {A, 20}}, 108, 0x0C},
        // The adder keeps D; q = 707 / 41 = 17.
        {"rare symbol kept below the top order", {{A, 40}, {B, 125}, {D, 1}}, 1, 176, 0, 1,
         {{B, 80}, {A, 20}, {D, 1}}, 106, 0x0C},
        // q = -581 / 30 = -19, compared unsigned: the upper limit 44.
        {"negative boost quotient", tenOfThree(), 0, 155, 0, 0, tenOfOne(), 116, 0x04},
        // p, q and r all halve to 4 and keep their order; s passes all three.
        {"equal halves keep their order", {{p, 9}, {q, 8}, {c, 125}, {r, 9}, {s, 20}}, 2, 180, 0, 0,
         {{c, 74}, {s, 10}, {p, 4}, {q, 4}, {r, 4}}, 101, 0x0C},
        // The only symbol of 64 or more is in the first slot, which is not looked at.
        {"high symbol first", {{B, 125}, {10, 20}, {11, 20}}, 0, 170, 0x18, 0, {{B, 72}, {10, 10}, {11, 10}}, 95, 0x14},
        // The only symbol of 64 or more is forgotten; four entries to three keep two units.
        {"high symbol removed", {{10, 125}, {11, 20}, {12, 20}, {200, 1}}, 0, 170, 0x08, 0,
         {{10, 72}, {11, 10}, {12, 10}}, 95, 0x04},
        // Rescaled before, at the top order: exactly 2.
        {"second scaling", {{B, 126}, {A, 20}}, 0, 152, 0x0C, 0, {{B, 65}, {A, 10}}, 78, 0x0C},
        // Below the top order the boost is computed all the same: 397 / 20 = 19.
        {"second scaling below the top order", {{B, 126}, {A, 20}}, 0, 152, 0x0C, 1, {{B, 82}, {A, 10}}, 95, 0x0C},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        SetUp();
        const ArenaRef block = memoryState.unitsBase + 128 * unitSize;  // the first block after the root's
        ArenaRef ctx = scale(t.entries, t.coded, t.totalFreq, t.flags, t.orderGap);
        EXPECT_EQ(symbolsAndFreqs(ctx), t.after);
        EXPECT_EQ(node(ctx)->totalFreq, t.totalAfter);
        EXPECT_EQ(node(ctx)->flags, t.flagsAfter);
        EXPECT_EQ(node(ctx)->entries, block);
        for (std::size_t i = 0; i < t.after.size(); ++i)
            EXPECT_EQ(successorOf(entries(ctx) + i), 1000u + t.after[i].first) << "slot " << i;
        EXPECT_EQ(modelState.foundEntry, node(ctx)->entries);
    }
}

TEST_F(Rescaling, ShrinkingFromTwoUnitsToOneSplitsOffTheTail) {
    ArenaRef ctx = scale({{97, 40}, {66, 125}, {10, 1}}, 1, 176, 0, 0);
    const ArenaRef block = node(ctx)->entries;
    EXPECT_EQ(memoryState.freeLists[0].count, 1u);
    EXPECT_EQ(memoryState.freeLists[0].head, block + unitSize);
    EXPECT_EQ(freeBlockCount(), 1);

    SetUp();
    scale({{10, 125}, {11, 20}, {12, 20}, {200, 1}}, 0, 170, 0, 0);
    EXPECT_EQ(freeBlockCount(), 0);
}

TEST_F(Rescaling, ContextLeftWithOneSymbolBecomesBinary) {
    struct Case { Freqs entries; int coded; std::uint16_t totalFreq; int freq; };
    const Case cases[] = {
        {{{97, 1}, {66, 125}, {10, 1}}, 1, 129, 31},  // E = 4: (124 + 3) / 4
        {{{66, 125}, {97, 1}}, 0, 126, 41},           // E = 1: 124, limited to 41
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "total " << c.totalFreq);
        SetUp();
        const ArenaRef block = memoryState.unitsBase + 128 * unitSize;
        ArenaRef ctx = scale(c.entries, c.coded, c.totalFreq, 0x1C, 0);
        ContextNode* n = node(ctx);
        EXPECT_EQ(n->lastIndex, 0);
        EXPECT_EQ(n->flags, flagHighLast);
        EXPECT_EQ(n->inlineEntry()->symbol, 66);
        EXPECT_EQ(n->inlineEntry()->freq, c.freq);
        EXPECT_EQ(successorOf(n->inlineEntry()), 1066u);
        EXPECT_EQ(modelState.foundEntry, model.refOf(n->inlineEntry()));
        const int list = classOfUnits[(c.entries.size() + 1) / 2];
        EXPECT_EQ(memoryState.freeLists[list].head, block);
        EXPECT_EQ(freeBlockCount(), 1);
    }
}

// A full context in a shuffled order with long runs of equal frequencies: entries move far, and
// the result must be the stable order of the halved frequencies (the coded entry first among
// its equals, ties otherwise in their old order).
TEST_F(Rescaling, WideContextEndsInTheStableOrderOfTheHalvedFrequencies) {
    for (int orderGap : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << "orderGap " << orderGap);
        SetUp();
        Freqs entries;
        for (int i = 0; i < 256; ++i) {
            const int symbol = (i * 97 + 13) & 0xFF;
            const int freq = i == 200 ? 125 : 1 + (i * 37 % 11 == 0 ? (i * 53) % 120 : (i * 7) % 3);
            entries.push_back({symbol, freq});
        }
        Freqs expected = {entries[200]};
        for (int i = 0; i < 256; ++i)
            if (i != 200) expected.push_back(entries[i]);
        for (auto& [symbol, freq] : expected) freq = (freq + orderGap) >> 1;
        expected[0].second = (125 + orderGap) >> 1;
        std::stable_sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.second > b.second; });
        while (expected.back().second == 0) expected.pop_back();

        const ArenaRef ctx = scale(entries, 200, 2000, 0, orderGap);
        ASSERT_EQ(node(ctx)->lastIndex + 1, static_cast<int>(expected.size()));
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const SymbolEntry& e = this->entries(ctx)[i];
            ASSERT_EQ(e.symbol, expected[i].first) << "slot " << i;
            ASSERT_EQ(e.successor, 1000u + expected[i].first) << "slot " << i;
            // The coded entry carries its boost on top of the halved frequency.
            if (i > 0) {
                ASSERT_EQ(e.freq, expected[i].second) << "slot " << i;
            }
        }
    }
}

}  // namespace
}  // namespace vask
