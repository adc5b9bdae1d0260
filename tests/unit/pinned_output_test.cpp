// Regression anchors: the exact compressed size, statistics report and fingerprint of fixed
// generated inputs, with the default settings and with the cutoff in a 1 MB arena. Any change
// to the model, the allocator or the coder that alters a single output byte fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "test_data.h"

namespace vask {
namespace {

using namespace testdata;

struct PinnedCase {
    const char* name;
    std::size_t size;
    ModelSettings settings;
    std::size_t packedSize;
    std::uint32_t statistics[costClassCount];
    std::uint64_t fnv;
    std::uint64_t restarts, cutoffs, pruningPasses;
};

void PrintTo(const PinnedCase& c, std::ostream* os) { *os << c.name; }

class PinnedOutput : public ::testing::TestWithParam<PinnedCase> {};

TEST_P(PinnedOutput, SizeStatisticsAndBytes) {
    const PinnedCase& c = GetParam();
    const Bytes input = mixed(c.size, 2026);
    Bytes packed;
    Statistics statistics;
    ASSERT_EQ(compressBuffer(input, c.settings, packed, &statistics, Checksum::none), Status::ok);
    EXPECT_EQ(packed.size(), c.packedSize);
    for (int k = 0; k < costClassCount; ++k) EXPECT_EQ(statistics.bytes[k], c.statistics[k]) << "class " << k;
    EXPECT_EQ(fnv1a64(packed), c.fnv) << std::hex << fnv1a64(packed);
    EXPECT_TRUE(restoresExactly(packed, input));
    // The default file is the same bytes followed by the 14-byte trailer.
    Bytes checked;
    ASSERT_EQ(compressBuffer(input, c.settings, checked), Status::ok);
    ASSERT_EQ(checked.size(), packed.size() + 14);
    EXPECT_TRUE(std::equal(packed.begin(), packed.end(), checked.begin()));
    EXPECT_TRUE(restoresExactly(checked, input));
    // The counting helper must make the very bytes compressBuffer makes.
    const PackedRun run = compressCounted(input, c.settings);
    EXPECT_TRUE(run.file == packed);
    EXPECT_EQ(run.model.restarts, c.restarts);
    EXPECT_EQ(run.model.cutoffs, c.cutoffs);
    EXPECT_EQ(run.model.pruningPasses, c.pruningPasses);
}

const PinnedCase pinnedCases[] = {
    {"defaults", 200000, ModelSettings{}, 50153, {2849, 4017, 2861, 2845, 6944, 3936, 26684}, 0x19903F2EC49E8824ull, 0, 0, 0},
    {"cutoff_m1", 700000, settingsFor(16, 1, true, true), 237381, {9421, 13497, 10249, 11409, 39105, 10406, 143275}, 0x026FF4BF456B32B5ull,
     0, 28, 28},
};

INSTANTIATE_TEST_SUITE_P(Mixture, PinnedOutput, ::testing::ValuesIn(pinnedCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace vask
