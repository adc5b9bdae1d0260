// Round trips with the default restart policy: every kind of generated input, orders from 2 to
// 256, filter on and off, and small arenas on inputs of megabytes so that the arena fills and
// the model restarts many times; a test build also proves the allocator's slow paths ran.
#include <gtest/gtest.h>


#include "test_data.h"

namespace vask {
namespace {

using namespace testdata;

struct RoundTripCase {
    const char* name;
    Kind kind;
    std::size_t size;
    int order;
    int memoryMB;
    bool e8;
    bool fillsArena;  // the arena must fill, restart and take every slow allocation path
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, DecompressesToTheInput) {
    const RoundTripCase& c = GetParam();
    const Bytes input = generate(c.kind, c.size, 11);
    const PackedRun run = compressCounted(input, settingsFor(c.order, c.memoryMB, c.e8, false));
    ASSERT_TRUE(run.ok);
    EXPECT_TRUE(restoresExactly(run.file, input));
    EXPECT_EQ(run.model.cutoffs, 0u);
    if (c.fillsArena) {
        EXPECT_GT(run.model.restarts, 1u);
        EXPECT_GT(run.memory.merges, 0u);
        EXPECT_GT(run.memory.slowSplits, 0u);
        EXPECT_GT(run.memory.textBorrows, 0u);
    }
}

const RoundTripCase roundTripCases[] = {
    {"text_o2", Kind::text, 300000, 2, 16, true, false},
    {"text_o3_nofilter", Kind::text, 300000, 3, 16, false, false},
    {"code_o16", Kind::code, 300000, 16, 16, true, false},
    {"code_o64_nofilter", Kind::code, 300000, 64, 16, false, false},
    {"runs_o64", Kind::runs, 400000, 64, 16, true, false},
    {"runs_o2_nofilter", Kind::runs, 200000, 2, 16, false, false},
    {"random_o256", Kind::random, 200000, 256, 16, true, false},
    {"allBytes_o3", Kind::allBytes, 100000, 3, 16, true, false},
    {"allBytes_o256_nofilter", Kind::allBytes, 100000, 256, 16, false, false},
    {"mixed_o16_m1", Kind::mixed, 3000000, 16, 1, true, true},
    {"mixed_o64_m2_nofilter", Kind::mixed, 3000000, 64, 2, false, true},
    {"code_o256_m1", Kind::code, 2000000, 256, 1, true, true},
};

INSTANTIATE_TEST_SUITE_P(Generated, RoundTrip, ::testing::ValuesIn(roundTripCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Each generator is a pure function of its seed: the pinned sizes and hashes rely on it.
TEST(TestData, GeneratorsAreDeterministic) {
    for (Kind kind : {Kind::text, Kind::code, Kind::runs, Kind::random, Kind::allBytes, Kind::mixed}) {
        EXPECT_EQ(generate(kind, 70000, 3), generate(kind, 70000, 3)) << kindName(kind);
        EXPECT_NE(generate(kind, 70000, 3), generate(kind, 70000, 4)) << kindName(kind);
    }
    EXPECT_EQ(fnv1a64(randomBytes(1000, 1)), 0xEA3B49C9DE37FEC1ull);
}

}  // namespace
}  // namespace vask
