// Exact-value tests of the model update: the frequency and total a longer context gives a
// symbol it escaped over, the widening of a binary context, and the first three bytes of a
// fresh model, which build the first context above the root.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_fixture.h"

namespace vask {
namespace {

using modeltest::ModelFixture;
using Freqs = std::vector<std::pair<int, int>>;

class ModelUpdate : public ModelFixture {
protected:
    static constexpr std::uint8_t sigma = 'y';

    // The state after coding sigma in K (order 1, over the root), escaping from `above`
    // (order 2, over K): sigma's entry in K leads to an existing context X, so the update only
    // adds sigma to `above` and moves to X. Returns X.
    ArenaRef codedInK(ArenaRef k, ArenaRef above) {
        ArenaRef x = makeBinary(SymbolEntry{'q', 1, 0}, 0, k);
        ContextNode* kc = node(k);
        SymbolEntry* found = kc->lastIndex == 0 ? kc->inlineEntry() : entries(k);
        found->successor = x;
        modelState.foundEntry = model.refOf(found);
        modelState.currentContext = above;
        modelState.orderGap = order - 1;
        return x;
    }

    // A context whose first entry is sigma with frequency b, then `others` entries of frequency 1.
    ArenaRef contextWithSigma(int b, int others, std::uint16_t totalFreq) {
        std::vector<SymbolEntry> list = {SymbolEntry{sigma, static_cast<std::uint8_t>(b), 0}};
        for (int s = 0; static_cast<int>(list.size()) <= others; ++s)
            if (s != sigma) list.push_back(SymbolEntry{static_cast<std::uint8_t>(s), 1, 0});
        return makeContext(list, totalFreq, 0, modelState.rootContext);
    }
};

TEST_F(ModelUpdate, NewEntryFrequencyAndTotal) {
    struct Case {
        int b, s0, g;
        int kSymbols;  // 1: K is binary, holding sigma alone
        int o, total;
    };
    const Case cases[] = {
        {5, 264, 10, 2, 1, 14},     // m = 60 not above 3h = 822: 1 + [274 < 120] + [822 < 120]
        {30, 40, 20, 2, 10, 30},    // m = 725 > 180 and 12h = 720 < 725: all five brackets
        {20, 30, 10, 2, 7, 17},     // m = 285, h = 40: 6h < m <= 8h
        {5, 90, 10, 2, 2, 14},      // m = 60, h = 100: h < 2m <= 3h
        {5, 25, 10, 2, 3, 14},      // m = 60, h = 35: 3h < 2m, m <= 3h
        {1, 50, 20, 2, 1, 24},      // b = 1: m = 0
        // K of 200 symbols: its bucket adds countBucket[199 + 4] >> 3 = 3 to the total, so g = 23.
        {1, 500, 20, 200, 1, 27},
        // Binary K: s0 is read from the inline entry as 'y' + 256 x 30 - 30 = 7771, so h = 7791.
        {30, 7771, 20, 1, 1, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "b " << c.b << " s0 " << c.s0 << " g " << c.g);
        SetUp();
        ArenaRef k = c.kSymbols == 1 ? makeBinary(SymbolEntry{sigma, static_cast<std::uint8_t>(c.b), 0}, 0x08,
                                                  modelState.rootContext)
                                     : contextWithSigma(c.b, c.kSymbols - 1, static_cast<std::uint16_t>(c.s0 + c.b));
        ArenaRef above = makeContext({{'w', 4, 0}, {'x', 3, 0}}, static_cast<std::uint16_t>(c.g), 0, k);
        ArenaRef x = codedInK(k, above);
        model.updateAfterSymbol(k);

        ContextNode* a = node(above);
        EXPECT_EQ(symbolsAndFreqs(above), (Freqs{{'w', 4}, {'x', 3}, {sigma, c.o}}));
        EXPECT_EQ(a->totalFreq, c.total);
        EXPECT_EQ(a->flags, flagHighSymbols);
        EXPECT_EQ(successorOf(entries(above) + 2), 1u);  // just after sigma in the text
        EXPECT_EQ(memoryState.textTop, 1u);
        EXPECT_EQ(memoryState.base[0], sigma);
        EXPECT_EQ(modelState.currentContext, x);
        EXPECT_EQ(modelState.orderGap, order - 2);
    }
}

TEST_F(ModelUpdate, BinaryContextWidening) {
    struct Case {
        std::uint8_t freq;
        std::uint32_t lastBinaryProb;
        int kSymbols;
        int widened, escapeShare;
    };
    const Case cases[] = {
        {41, 0x300, 2, 81, 12},     // bucket 3
        {42, 0x300, 2, 109, 12},
        {5, 0x0FF, 3, 9, 51 + 1},   // bucket 0, and K holds three symbols
        {1, 0x3FFF, 2, 1, 2},       // the top bucket of binary probabilities, 15
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "freq " << int(c.freq));
        SetUp();
        ArenaRef k = contextWithSigma(1, c.kSymbols - 1, 40);  // b = 1: the new entry gets 1, the total g + 4
        ArenaRef above = makeBinary(SymbolEntry{'x', c.freq, 777}, 0x10, k);
        codedInK(k, above);
        modelState.lastBinaryProb = c.lastBinaryProb;
        const ArenaRef block = memoryState.lowEdge;
        model.updateAfterSymbol(k);

        ContextNode* a = node(above);
        EXPECT_EQ(a->lastIndex, 1);
        EXPECT_EQ(a->entries, block);
        EXPECT_EQ(symbolsAndFreqs(above), (Freqs{{'x', c.widened}, {sigma, 1}}));
        EXPECT_EQ(successorOf(entries(above)), 777u);
        EXPECT_EQ(a->totalFreq, c.escapeShare + c.widened + 4);
        EXPECT_EQ(a->flags, flagHighLast | flagHighSymbols);
    }
}

TEST_F(ModelUpdate, FirstThreeBytesBuildTheFirstContext) {
    CostCounter slots;
    model.encodeByte(0x61);
    slots.charge(97, 98, 257);
    EXPECT_EQ(rootEntry(96)->symbol, 0x61);
    EXPECT_EQ(successorOf(rootEntry(96)), 1u);
    EXPECT_EQ(modelState.orderGap, 16);
    EXPECT_EQ(modelState.currentContext, modelState.rootContext);

    model.encodeByte(0x62);
    slots.charge(102, 103, 261);  // 0x61's 5 now lies before it
    EXPECT_EQ(rootEntry(97)->symbol, 0x62);
    EXPECT_EQ(rootEntry(97)->freq, 5);
    EXPECT_EQ(successorOf(rootEntry(97)), 2u);
    EXPECT_EQ(modelState.orderGap, 16);
    EXPECT_EQ(modelState.currentContext, modelState.rootContext);
    EXPECT_EQ(root()->totalFreq, 265);

    // 0x61 again: its successor is the text position 1, followed there by 0x62 (freq 5 in a
    // root of total 269): s1 = 269 - 255 - 5 + 1 = 10 > 8, so the new context's freq is 2.
    model.encodeByte(0x61);
    slots.charge(96, 101, 265);
    EXPECT_EQ(costs[costUnmaskedSymbol].range, slots.range);
    EXPECT_EQ(costs[costUnmaskedSymbol].bytes, slots.bytes);
    EXPECT_EQ(root()->totalFreq, 269);
    EXPECT_EQ(rootEntry(95)->symbol, 0x61);
    EXPECT_EQ(rootEntry(95)->freq, 9);

    const ArenaRef first = memoryState.arenaSize - 2 * unitSize;  // the unit below the root
    EXPECT_EQ(successorOf(rootEntry(95)), first);
    ContextNode* n = node(first);
    EXPECT_EQ(n->lastIndex, 0);
    EXPECT_EQ(n->flags, 0x18);
    EXPECT_EQ(n->inlineEntry()->symbol, 0x62);
    EXPECT_EQ(n->inlineEntry()->freq, 2);
    EXPECT_EQ(successorOf(n->inlineEntry()), 2u);
    EXPECT_EQ(n->suffix, modelState.rootContext);
    EXPECT_EQ(modelState.orderGap, 15);
    EXPECT_EQ(modelState.currentContext, first);
    EXPECT_EQ(memoryState.textTop, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(memoryState.base), 3), "aba");
    EXPECT_TRUE(model.checkIntegrity());
}

}  // namespace
}  // namespace vask
