// Files that carry the memory-full policy in their header: the program restores them whatever
// model options its command line gives.
#include <gtest/gtest.h>

#include "program_process.h"
#include "test_data.h"

namespace vask {
namespace {

using namespace testdata;

// The policy travels in the header: decompression takes nothing else.
TEST(CutoffFile, DecompressesWhateverTheCommandLineSays) {
    const Bytes input = mixed(300000, 8);
    Bytes packed;
    ASSERT_EQ(compressBuffer(input, settingsFor(24, 1, true, true), packed), Status::ok);
    const Bytes header(packed.begin(), packed.begin() + containerHeaderSize);
    EXPECT_EQ(header, (Bytes{0xE0, 0x93, 0x04, 0x00, 24, 0, 1, 0, 1, 1}));
    EXPECT_TRUE(restoresExactly(packed, input));

    testing::TempDir dir;
    testing::writeFile(dir / "in.vsk", testing::bytesOf(packed));
    const std::vector<std::vector<std::string>> optionSets = {
        {}, {"/o2", "/m4000", "/e"}, {"/r"}, {"/o256", "/m1", "/r", "/e"}};
    for (std::size_t i = 0; i < optionSets.size(); ++i) {
        std::vector<std::string> args = {"/d", "/q"};
        args.insert(args.end(), optionSets[i].begin(), optionSets[i].end());
        const std::string out = "out" + std::to_string(i);
        args.push_back("in.vsk");
        args.push_back(out);
        EXPECT_EQ(testing::runVask(args, dir.path().string()).exitCode, 0) << "options set " << i;
        EXPECT_TRUE(testing::readFile(dir / out) == testing::bytesOf(input)) << "options set " << i;
    }
}

}  // namespace
}  // namespace vask
