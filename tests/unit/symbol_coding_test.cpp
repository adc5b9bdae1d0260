// Exact-value tests of coding one byte: the slots a fresh model codes and decodes, the binary
// context's probability and frequency updates, escape estimator adaptation, and the wrap of
// the exclusion stamp. Slots are checked against a coder and a cost counter narrowed by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "model_fixture.h"

namespace vask {
namespace {

using teststreams::CollectingSink;
using teststreams::PieceSource;
using modeltest::ModelFixture;

class SymbolCoding : public ModelFixture {
protected:
    // The cost counter of the given class saw exactly this one slot.
    void expectOnlyCharge(int costClass, std::uint32_t low, std::uint32_t high, std::uint32_t total) {
        CostCounter expected;
        expected.charge(low, high, total);
        EXPECT_EQ(costs[costClass].range, expected.range) << "class " << costClass;
        EXPECT_EQ(costs[costClass].bytes, expected.bytes) << "class " << costClass;
    }

    // A binary context of order 1 above the root, holding 'a', as the next byte's first context.
    ArenaRef startInBinary(std::uint8_t freq, std::uint8_t flags = 0) {
        ArenaRef c = makeBinary(SymbolEntry{'a', freq, 0}, flags, modelState.rootContext);
        modelState.currentContext = c;
        modelState.orderGap = order - 1;
        return c;
    }

    // Binary 'a' (order 2) over the two-symbol context ['a' 2, 'b' 3] (order 1) over the root:
    // coding 'b' escapes the binary context and is a masked hit on 'b' with S = 3.
    ArenaRef startBeforeMaskedHit() {
        ArenaRef middle = makeContext({{'a', 2, 0}, {'b', 3, 0}}, 10, 0, modelState.rootContext);
        modelState.currentContext = makeBinary(SymbolEntry{'a', 1, 0}, 0, middle);
        modelState.orderGap = order - 2;
        return middle;
    }
    // The estimator that the two-symbol context above selects: row 0 (two symbols), column
    // 0 + (10 > 20) + 2 (2 x 1 < maskedCount 0 + root's 255).
    EscapeEstimator& middleEstimator() { return modelState.escapeEstimators[0][2]; }
};

TEST_F(SymbolCoding, FreshModelCodesTheFirstContextSlot) {
    struct Case { int symbol; std::uint32_t low, high; int costClass; int position; };
    const Case cases[] = {{0x41, 65, 66, costUnmaskedSymbol, 64}, {0x00, 0, 1, costUnmaskedRank0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "byte " << c.symbol);
        SetUp();
        model.encodeByte(c.symbol);

        auto writer = std::make_unique<ByteWriter>();
        RangeCoder expected;
        expected.startEncoder(*writer);
        expected.encodeInterval(c.low, c.high, 257);
        EXPECT_EQ(impl->coder.low, expected.low);
        EXPECT_EQ(impl->coder.range, expected.range);
        EXPECT_EQ(impl->coder.cache, expected.cache);
        EXPECT_EQ(impl->coder.pending, expected.pending);
        for (int k = 0; k < costClassCount; ++k) {
            if (k == c.costClass) expectOnlyCharge(k, c.low, c.high, 257);
            else EXPECT_EQ(costs[k].range, 0xFFFFFFFFu) << "class " << k;
        }

        // The entry rose by 4 and, unless first, passed its neighbour of frequency 1.
        EXPECT_EQ(rootEntry(c.position)->symbol, c.symbol);
        EXPECT_EQ(rootEntry(c.position)->freq, 5);
        if (c.position > 0) {
            EXPECT_EQ(rootEntry(c.position + 1)->symbol, c.symbol - 1);
            EXPECT_EQ(rootEntry(c.position + 1)->freq, 1);
        }
        EXPECT_EQ(root()->totalFreq, 261);
        EXPECT_EQ(modelState.foundEntry, model.refOf(rootEntry(c.position)));
        EXPECT_EQ(modelState.currentContext, modelState.rootContext);
    }
}

TEST(SymbolDecoding, FreshModelFindsTheSlotOfTheTarget) {
    struct Case { int symbol; std::uint32_t target; int costClass; };
    for (Case c : {Case{0x41, 65, costUnmaskedSymbol}, Case{0x00, 0, costUnmaskedRank0}}) {
        SCOPED_TRACE(::testing::Message() << "byte " << c.symbol);
        CollectingSink sink;
        ModelCoder encoder;
        ASSERT_TRUE(encoder.createArena(1));
        encoder.startEncoding(sink, 16, false);
        encoder.encodeByte(c.symbol);
        const CostCounter encoderCost = encoder.impl().counters[c.costClass];
        ASSERT_TRUE(encoder.finishCoding());

        PieceSource source(sink.bytes);
        ModelCoder decoder;
        ASSERT_TRUE(decoder.createArena(1));
        ASSERT_TRUE(decoder.startDecoding(source, 16, false));
        ModelCoderImpl& d = decoder.impl();
        EXPECT_EQ(d.coder.getTarget(257), c.target);
        EXPECT_EQ(decoder.decodeByte(), c.symbol);
        // Only compression reports the cost counters; the decoder leaves them at their start.
        EXPECT_NE(encoderCost.range, 0xFFFFFFFFu);
        for (int k = 0; k < costClassCount; ++k) EXPECT_EQ(d.counters[k].range, 0xFFFFFFFFu) << "class " << k;
        SymbolEntry* entries = d.model.entriesOf(d.model.node(d.model.root()));
        const int position = c.symbol == 0 ? 0 : c.symbol - 1;
        EXPECT_EQ(entries[position].symbol, c.symbol);
        EXPECT_EQ(entries[position].freq, 5);
        EXPECT_EQ(d.model.node(d.model.root())->totalFreq, 261);
    }
}

TEST_F(SymbolCoding, BinaryProbabilityAfterHitAndEscape) {
    // Column 6 (root's 255 symbols) + 32 (binaryRun below 0); row 0 (frequency 1).
    struct Case { std::uint16_t p; bool hit; std::uint16_t after; };
    const Case cases[] = {{63, true, 191}, {64, true, 191}, {63, false, 63}, {64, false, 63}, {8000, true, 8065}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "p " << c.p << (c.hit ? " hit" : " escape"));
        SetUp();
        startInBinary(1);
        modelState.binaryProb[0][38] = c.p;
        model.encodeByte(c.hit ? 'a' : 'b');
        EXPECT_EQ(modelState.binaryProb[0][38], c.after);
        EXPECT_EQ(modelState.lastBinaryProb, c.p);
        EXPECT_EQ(modelState.binaryHit, c.hit ? 1 : 0);
        if (c.hit) {
            expectOnlyCharge(costBinarySymbol, 0, 2 * c.p, 32768);
            EXPECT_EQ(modelState.binaryRun, -12);
        } else {
            expectOnlyCharge(costBinaryEscape, 2 * c.p, 32768, 32768);
            EXPECT_EQ(modelState.binaryRun, -13);
        }
    }
}

TEST_F(SymbolCoding, BinaryRowColumnAndFrequencyCap) {
    struct Case {
        std::uint8_t freq, flags, binaryHit;
        bool binarySuffix;  // else a suffix of three symbols
        int binaryRun, row, column, freqAfter;
    };
    const Case cases[] = {
        {1, 0x10, 0, false, -13, 0, 0x10 + 2 + 32, 2},
        {195, 0x18, 1, false, 0, 23, 0x18 + 1 + 2, 196},
        {196, 0x00, 0, true, 5, 24, 0, 196},
        {60, 0x08, 1, true, -1, 14, 0x08 + 1 + 32, 61},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "freq " << int(c.freq) << " flags " << int(c.flags));
        SetUp();
        ArenaRef suffix = c.binarySuffix
                              ? makeBinary(SymbolEntry{'a', 3, 0}, 0, modelState.rootContext)
                              : makeContext({{'a', 3, 0}, {'b', 2, 0}, {'c', 1, 0}}, 12, 0, modelState.rootContext);
        ArenaRef ctx = makeBinary(SymbolEntry{'a', c.freq, 0}, c.flags, suffix);
        modelState.currentContext = ctx;
        modelState.orderGap = order - 2;
        modelState.binaryHit = c.binaryHit;
        modelState.binaryRun = c.binaryRun;
        modelState.binaryProb[c.row][c.column] = 5000;
        model.encodeByte('a');
        EXPECT_EQ(modelState.lastBinaryProb, 5000u);
        EXPECT_EQ(modelState.binaryProb[c.row][c.column], 5000 - 39 + 128);
        EXPECT_EQ(node(ctx)->inlineEntry()->freq, c.freqAfter);
    }
}

TEST_F(SymbolCoding, EscapeEstimatorCountsDownAndAdapts) {
    struct Case {
        std::uint16_t sum; std::uint8_t shift, count;
        std::uint16_t sumAfter; std::uint8_t shiftAfter, countAfter;
    };
    const Case cases[] = {
        {19520, 6, 1, 9607, 5, 160},  // e = 306; v = 19214 >> 6 = 300: one step down, sum halved
        {3900, 7, 1, 3869, 7, 128},   // e = 31; v = 30: target 7, unchanged; 5 << 7 stored in 8 bits
        {40, 3, 7, 34, 3, 6},         // e = 6 is taken off the sum
        {8, 3, 7, 8, 3, 6},           // e = 2 is not
        {100, 3, 1, 174, 4, 80},      // e = 13; v = 87 >> 3 = 10: one step up, sum doubled
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "sum " << c.sum << " shift " << int(c.shift));
        SetUp();
        ArenaRef middle = startBeforeMaskedHit();
        middleEstimator() = EscapeEstimator{c.sum, c.shift, c.count};
        const std::uint32_t escape = (c.sum >> c.shift) + 1u;
        model.encodeByte('b');
        EXPECT_EQ(middleEstimator().sum, c.sumAfter);
        EXPECT_EQ(middleEstimator().shift, c.shiftAfter);
        EXPECT_EQ(middleEstimator().count, c.countAfter);
        expectOnlyCharge(costMaskedSymbol, 0, 3, 3 + escape);
        EXPECT_EQ(symbolsAndFreqs(middle), (std::vector<std::pair<int, int>>{{'a', 2}, {'b', 7}}));
        EXPECT_EQ(node(middle)->totalFreq, 14);
    }
}

TEST_F(SymbolCoding, MaskStampWrapClearsTheMask) {
    // 'a' is excluded by the escape from the binary context; the context of the hit excludes
    // nothing, since the stamp moves on after a hit.
    struct Case { std::uint8_t stamp, stampAfter, maskOfA; };
    for (Case c : {Case{255, 1, 0}, Case{7, 8, 7}}) {
        SCOPED_TRACE(::testing::Message() << "stamp " << int(c.stamp));
        SetUp();
        startBeforeMaskedHit();
        modelState.maskStamp = c.stamp;
        model.encodeByte('b');
        EXPECT_EQ(modelState.maskStamp, c.stampAfter);
        EXPECT_EQ(modelState.symbolMask[std::uint8_t{'a'}], c.maskOfA);
        EXPECT_EQ(modelState.symbolMask[std::uint8_t{'b'}], 0);
        EXPECT_EQ(std::count(std::begin(modelState.symbolMask), std::end(modelState.symbolMask), 0), c.maskOfA ? 255 : 256);
    }
}

}  // namespace
}  // namespace vask
