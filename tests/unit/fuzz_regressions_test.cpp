// Every input that once broke a fuzz target, replayed through the same checks in the normal
// test build (sanitizers on), so that an old fault cannot come back unnoticed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz_properties.h"

namespace {

using Check = bool (*)(const std::uint8_t*, std::size_t);

void replayFolder(const char* target, Check check) {
    const std::filesystem::path folder = std::filesystem::path(VASK_SOURCE_DIR) / "fuzz" / "regressions" / target;
    if (!std::filesystem::exists(folder)) GTEST_SKIP() << "no saved inputs for " << target;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(check(data.data(), data.size())) << entry.path();
    }
}

TEST(FuzzRegressions, Decompression) { replayFolder("fuzz_decompress", vask::fuzzing::decompressionHolds); }
TEST(FuzzRegressions, RoundTrip) { replayFolder("fuzz_roundtrip", vask::fuzzing::roundTripHolds); }
TEST(FuzzRegressions, CommandLine) { replayFolder("fuzz_command_line", vask::fuzzing::commandLineHolds); }
TEST(FuzzRegressions, LongRangeReader) {
    replayFolder("fuzz_long_range_reader", vask::fuzzing::longRangeReaderHolds);
}
TEST(FuzzRegressions, LongRangeRoundTrip) {
    replayFolder("fuzz_long_range_roundtrip", vask::fuzzing::longRangeRoundTripHolds);
}

}  // namespace
