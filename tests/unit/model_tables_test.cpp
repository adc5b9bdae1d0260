// Exact-value tests of the model's fixed tables and of its start: bucket runs, row divisors,
// the seeded binary probabilities, the escape estimators, the root context, and that a restart
// gives back exactly the state of the first start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "model_fixture.h"

namespace vask {
namespace {

using modeltest::ModelFixture;

// Up to index 5 a bucket holds one index. From bucket 6 on, bucket v holds v - 4 of them: bucket 9
// has the five indices 15 to 19 and bucket 26 the 22 from 236 to 257. Bucket 27 is cut short by
// the end of the table.
TEST(ModelTables, CountBucketRuns) {
    struct Run { int value, first, last; };
    const Run runs[] = {{0, 0, 0},       {1, 1, 1},       {2, 2, 2},       {3, 3, 3},       {4, 4, 4},
                        {5, 5, 5},       {6, 6, 7},       {7, 8, 10},      {8, 11, 14},     {9, 15, 19},
                        {10, 20, 25},    {11, 26, 32},    {12, 33, 40},    {13, 41, 49},    {14, 50, 59},
                        {15, 60, 70},    {16, 71, 82},    {17, 83, 95},    {18, 96, 109},   {19, 110, 124},
                        {20, 125, 140},  {21, 141, 157},  {22, 158, 175},  {23, 176, 194},  {24, 195, 214},
                        {25, 215, 235},  {26, 236, 257},  {27, 258, 259}};
    int next = 0;
    for (Run r : runs) {
        // Each run must start where the previous one ended, so a gap or overlap in the expected
        // list fails here and cannot leave an index unchecked.
        ASSERT_EQ(r.first, next);
        for (int i = r.first; i <= r.last; ++i) EXPECT_EQ(countBucket[i], r.value) << "index " << i;
        next = r.last + 1;
    }
    EXPECT_EQ(next, 260);
    // Read for contexts of 254 and 255 symbols reached after an escape: row 22.
    EXPECT_EQ(countBucket[256] - 4, 22);
    // Index 257 is the last one in bucket 26; 258 would already give row 23.
    EXPECT_EQ(countBucket[257] - 4, 22);
}

TEST(ModelTables, BinaryBucketAndRowDivisors) {
    for (int i = 0; i < 256; ++i) {
        int expected = i == 0 ? 0 : i <= 2 ? 2 : i <= 28 ? 4 : 6;
        EXPECT_EQ(binaryBucket[i], expected) << "index " << i;
    }
    // Each divisor is one more than the highest binary frequency of its row. Row 7 takes indices 8
    // to 10, which are frequencies 9 to 11, so it divides by 12; row 24 ends at frequency 215 and
    // divides by 216.
    const int divisors[binaryRows] = {2,  3,  4,  5,  6,  7,   9,   12,  16,  21,  27,  34, 42,
                                      51, 61, 72, 84, 97, 111, 126, 142, 159, 177, 196, 216};
    for (int r = 0; r < binaryRows; ++r) EXPECT_EQ(rowDivisor[r], divisors[r]) << "row " << r;
    // Binary frequencies 1..196 map onto rows 0..24.
    EXPECT_EQ(countBucket[1 - 1], 0);
    EXPECT_EQ(countBucket[196 - 1], 24);
}

// The widening share is looked up by the bucket of a binary probability (0..16383, read in
// steps of 256): every probability must land inside the 16 shares, the extremes on the ends.
TEST(ModelTables, WidenEscapeSharesCoverEveryBinaryProbability) {
    // Steps of 256 visit each index from 0 to 63 once. The highest, 63, falls in the run 60 to 70,
    // which is bucket 15, the last share.
    for (int probability = 0; probability < 16384; probability += 256)
        EXPECT_LT(countBucket[probability >> 8], 16) << "probability " << probability;
    EXPECT_EQ(binaryWidenEscape[countBucket[0]], 51);
    EXPECT_EQ(binaryWidenEscape[countBucket[16383 >> 8]], 2);
}

using ModelStart = ModelFixture;

TEST_F(ModelStart, BinaryProbabilitiesFromTheSeeds) {
    struct Cell { int row, column, value; };
    // In column 0 the start value is 16384 less 128 * 76 = 9728 divided by the row's divisor, with
    // the fraction dropped: row 0 takes off 9728 / 2 = 4864, row 7 takes off 9728 / 12 = 810 and
    // row 24 takes off 9728 / 216 = 45.
    const Cell cells[] = {
        {0, 0, 16384 - 128 * 76 / 2}, {24, 0, 16384 - 45},  {0, 1, 16384 - 128 * 50 / 2},
        {0, 17, 16384 - 2048},        {0, 36, 2048},        {24, 63, 16384 - 132},
        {0, 46, 2048},                {7, 0, 16384 - 128 * 76 / 12},
    };
    for (Cell c : cells) EXPECT_EQ(modelState.binaryProb[c.row][c.column], c.value) << c.row << "," << c.column;

    // The rows lie one after another in memory, so one pointer range covers the whole table and
    // the two checks below bound every cell, not just the samples above.
    const std::uint16_t* all = &modelState.binaryProb[0][0];
    EXPECT_EQ(*std::min_element(all, all + binaryRows * binaryColumns), 2048);
    EXPECT_EQ(*std::max_element(all, all + binaryRows * binaryColumns), 16384 - 18);
}

TEST_F(ModelStart, EscapeEstimatorRows) {
    for (int row = 0; row < estimatorRows; ++row)
        for (int column = 0; column < estimatorColumns; ++column) {
            const EscapeEstimator& e = modelState.escapeEstimators[row][column];
            // The start depends on the row alone. The sum is 8 * row + 5 scaled up by the shift of
            // 3: row 22 gives 181 * 8 = 1448.
            EXPECT_EQ(e.sum, 64 * row + 40);
            EXPECT_EQ(e.shift, 3);
            EXPECT_EQ(e.count, 7);
        }
    EXPECT_EQ(modelState.escapeEstimators[0][0].sum, 40);
    EXPECT_EQ(modelState.escapeEstimators[22][31].sum, 64 * 22 + 40);
}

TEST_F(ModelStart, RootContextAndVariables) {
    ContextNode* r = root();
    EXPECT_EQ(modelState.currentContext, modelState.rootContext);
    EXPECT_EQ(r->lastIndex, 255);
    // The 256 symbols at frequency 1 make 256; the one left over is the root's escape slot.
    EXPECT_EQ(r->totalFreq, 257);
    EXPECT_EQ(r->flags, 0);
    EXPECT_EQ(r->suffix, 0u);
    EXPECT_EQ(r->entries, memoryState.unitsBase);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(rootEntry(i)->symbol, i);
        EXPECT_EQ(rootEntry(i)->freq, 1);
        EXPECT_EQ(successorOf(rootEntry(i)), 0u);
    }
    EXPECT_EQ(modelState.orderLimit, order);
    EXPECT_EQ(modelState.orderGap, order);
    EXPECT_EQ(modelState.binaryHit, 0);
    // A symbol counts as excluded when its mask byte equals the stamp, so a stamp of 1 over an
    // all-zero mask excludes nothing. A stamp of 0 here would exclude every symbol.
    EXPECT_EQ(modelState.maskStamp, 1);
    EXPECT_TRUE(std::all_of(std::begin(modelState.symbolMask), std::end(modelState.symbolMask), [](int v) { return v == 0; }));
    EXPECT_EQ(memoryState.textTop, 0u);
    EXPECT_TRUE(model.checkIntegrity());
}

TEST_F(ModelStart, BinaryRunStartFromTheOrder) {
    // The start is minus the order, held at -13 from order 13 on; 12, 13 and 14 straddle that
    // limit.
    const std::pair<int, int> cases[] = {{2, -2}, {3, -3}, {12, -12}, {13, -13}, {14, -13}, {64, -13}, {256, -13}};
    for (auto [o, start] : cases) {
        model.resetModel(o);
        EXPECT_EQ(modelState.binaryRunStart, start) << "order " << o;
        EXPECT_EQ(modelState.binaryRun, start) << "order " << o;
    }
}

// Everything a restart sets, in comparable form.
struct StartState {
    std::vector<std::uint8_t> tables, lists, rootUnits;
    // A signed 64-bit type lets negative values such as the binary run share one list with
    // unsigned arena positions.
    std::vector<long long> variables;
    bool operator==(const StartState&) const = default;
};

// Arrays must be passed as arrays: T then deduces to the whole array type and sizeof covers every
// element, whereas a pointer would add only its own bytes. The copy is bytewise, so any padding
// would be compared too.
template <class T>
void append(std::vector<std::uint8_t>& out, const T& value) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    out.insert(out.end(), p, p + sizeof value);
}

// The model and the allocator must belong together, because the root's position is read from one
// and its bytes from the other.
StartState capture(ContextModel& model, UnitAllocator& memory) {
    ModelTestAccess modelState(model);
    AllocatorTestAccess memoryState(memory);
    StartState s;
    append(s.tables, modelState.binaryProb);
    append(s.tables, modelState.escapeEstimators);
    append(s.tables, modelState.symbolMask);
    append(s.lists, memoryState.freeLists);
    const ContextNode* root = model.node(modelState.rootContext);
    s.rootUnits.assign(memory.bytes(modelState.rootContext), memory.bytes(modelState.rootContext) + unitSize);
    // The root's own unit is followed by its entry table, 256 entries in 128 units.
    s.rootUnits.insert(s.rootUnits.end(), memory.bytes(root->entries), memory.bytes(root->entries) + 128 * unitSize);
    s.variables = {modelState.orderLimit,  modelState.rootContext, modelState.currentContext, modelState.orderGap,
                   modelState.binaryRun,   modelState.binaryRunStart, modelState.binaryHit,   modelState.maskStamp,
                   memoryState.textTop,    memoryState.unitsBase,  memoryState.lowEdge,      memoryState.highEdge,
                   memoryState.mergeRounds, memoryState.mergeCountdown, memory.usedMemory()};
    return s;
}

TEST_F(ModelStart, RestartGivesTheSameStateWhateverWasCoded) {
    const StartState fresh = capture(model, memory);
    // Enough varied input to build contexts, rescale, adapt tables and stamp the mask.
    std::uint32_t x = 12345;
    for (int i = 0; i < 20000; ++i) {
        // The unsigned product wraps, so the sequence is the same on every run. The top byte is
        // used because the low bits of such a generator repeat after short periods.
        x = x * 1103515245u + 12345u;
        // The text is 27 characters long, so the index never reaches its terminating zero. One
        // byte in seven is pseudo-random instead.
        int byte = i % 7 == 0 ? static_cast<int>(x >> 24) : "the model restarts cleanly "[i % 27];
        model.encodeByte(byte);
    }
    memory.mergeFreeBlocks();
    // Without this check the final comparison could pass merely because the coding had changed
    // nothing that is captured.
    ASSERT_NE(capture(model, memory), fresh);
    // The order must be the fixture's own, since the order limit and the run start are part of the
    // captured state.
    model.resetModel(order);
    EXPECT_EQ(capture(model, memory), fresh);
}

}  // namespace
}  // namespace vask
