// The stride transform: exact bytes on small cases (a wrong rule applied both ways would still
// round-trip), the regions a reader must refuse, and the planner's choices on a table, on text
// and on noise.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "filter/stride_delta_filter.h"
#include "table_data.h"

namespace vask {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes encoded(Bytes bytes, const std::vector<StrideRegion>& regions) {
    encodeStrideDelta(bytes, regions);
    return bytes;
}

TEST(StrideDeltaFilter, TakesEachRegionsBytesLessTheByteAStrideBefore) {
    struct Case {
        const char* name;
        Bytes input;
        std::vector<StrideRegion> regions;
        Bytes output;
    };
    const std::vector<Case> cases = {
        {"no regions", {1, 2, 3}, {}, {1, 2, 3}},
        {"stride 1, wrapping below zero", {5, 7, 6, 6}, {{1, 3, 1}}, {5, 2, 0xFF, 0}},
        {"stride 2 over records of two columns", {1, 10, 2, 10, 3, 10}, {{2, 4, 2}}, {1, 10, 1, 0, 1, 0}},
        // The second region's first byte is taken against the first region's last byte as it
        // was, not as it was written.
        {"two regions, the second reaching into the first", {1, 2, 4, 8, 16}, {{1, 2, 1}, {3, 2, 1}},
         {1, 1, 2, 4, 8}},
        {"stride 3, the region at the end", {9, 9, 9, 1, 2, 3, 1, 2, 3}, {{6, 3, 3}}, {9, 9, 9, 1, 2, 3, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(validStrideRegions(c.regions, c.input.size())) << c.name;
        EXPECT_EQ(encoded(c.input, c.regions), c.output) << c.name;
        Bytes back = c.output;
        decodeStrideDelta(back, c.regions);
        EXPECT_EQ(back, c.input) << c.name;
    }
}

TEST(StrideDeltaFilter, RefusesRegionsNoEncoderWrites) {
    struct Case {
        const char* name;
        std::vector<StrideRegion> regions;
    };
    const std::vector<Case> cases = {
        {"empty region", {{4, 0, 1}}},
        {"stride past the start", {{3, 2, 4}}},
        {"past the end", {{6, 5, 1}}},
        {"overlapping", {{2, 4, 1}, {5, 2, 1}}},
        {"out of order", {{6, 2, 1}, {2, 2, 1}}},
    };
    for (const Case& c : cases) EXPECT_FALSE(validStrideRegions(c.regions, 10)) << c.name;
    EXPECT_TRUE(validStrideRegions({{{1, 9, 1}}}, 10));
    EXPECT_TRUE(validStrideRegions({{{2, 3, 2}, {5, 5, 4}}}, 10));
    EXPECT_TRUE(validStrideRegions({{{0, 2, 0}, {4, 2, 0}}}, 10));  // stored regions need no byte before
}

TEST(StrideDeltaFilter, StoredRegionsComeOutOfTheCodedBytesAndGoBack) {
    const Bytes bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::vector<StrideRegion> regions = {{0, 2, 0}, {3, 2, 1}, {6, 2, 0}};
    ASSERT_TRUE(validStrideRegions(regions, bytes.size()));
    EXPECT_EQ(storedLength(regions), 4u);
    Bytes transformed = bytes;
    encodeStrideDelta(transformed, regions);
    EXPECT_EQ(transformed, (Bytes{1, 2, 3, 1, 1, 6, 7, 8, 9}));  // stored regions untouched
    Bytes stored, coded;
    splitStoredBytes(transformed, regions, stored, coded);
    EXPECT_EQ(stored, (Bytes{1, 2, 7, 8}));
    EXPECT_EQ(coded, (Bytes{3, 1, 1, 6, 9}));
    Bytes joined;
    ASSERT_TRUE(joinStoredBytes(coded, stored, regions, bytes.size(), joined));
    EXPECT_EQ(joined, transformed);
    decodeStrideDelta(joined, regions);
    EXPECT_EQ(joined, bytes);
    // The lengths must be the ones the regions call for.
    EXPECT_FALSE(joinStoredBytes(coded, Bytes{1, 2, 7}, regions, bytes.size(), joined));
    EXPECT_FALSE(joinStoredBytes(Bytes{3, 1, 1, 6}, stored, regions, bytes.size(), joined));
}

TEST(StrideDeltaFilter, PlansTheRecordsStrideOnATableStoresNoiseAndLeavesText) {
    std::mt19937 random(3);
    const std::vector<std::string> words = {"the", "table", "of", "records", "is", "not", "prose", "and",
                                            "a",   "line",  "in", "which",   "every", "word", "counts", "here"};
    std::string prose;
    while (prose.size() < 200000) prose += words[random() % words.size()] + (random() % 12 == 0 ? ".\n" : " ");
    const Bytes text(prose.begin(), prose.end());
    Bytes noise(200000);
    for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
    EXPECT_TRUE(planStrideRegions(text).empty());
    // Noise alone the frame stores whole.
    EXPECT_TRUE(planStrideRegions(noise).empty());

    // The table between text and noise: regions at the record's stride cover most of the table,
    // stored ones most of the noise, and none the text.
    Bytes mixed = text;
    const Bytes table = testing::kerningTable(300000);
    mixed.insert(mixed.end(), table.begin(), table.end());
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    const std::vector<StrideRegion> regions = planStrideRegions(mixed);
    ASSERT_TRUE(validStrideRegions(regions, mixed.size()));
    std::uint64_t covered = 0;
    for (const StrideRegion& region : regions) {
        EXPECT_GE(region.start + 1024u, text.size());
        if (region.stride == 0) {
            EXPECT_GE(region.start + 1024u, text.size() + table.size());
            continue;
        }
        EXPECT_EQ(region.stride % 6, 0u);
        EXPECT_LE(region.start + region.length, text.size() + table.size() + 1024u);
        covered += region.length;
    }
    EXPECT_GE(covered, table.size() * 9 / 10);
    EXPECT_GE(storedLength(regions), noise.size() * 9 / 10);
    // And the same bytes always plan the same regions.
    EXPECT_EQ(planStrideRegions(mixed), regions);
}

}  // namespace
}  // namespace vask
