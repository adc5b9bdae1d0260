// Version 3 files through the real program: restored to a file and to standard output, checked
// with --test and listed with --list, and a file of a version newer than the program refused
// with its own message rather than as damage.
#include <gtest/gtest.h>

#include "binary_data_file.h"
#include "program_process.h"

namespace vask::testing {
namespace {

constexpr std::uint32_t blockSize = 1 << 16;

TEST(BinaryDataProgram, RestoresTestsAndListsAVersion3File) {
    TempDir dir;
    const std::vector<std::uint8_t> data = mixedBinaryBlocks(blockSize);
    const BinaryDataFile file = writeBinaryDataFile(data, blockSize, ModelSettings{8, 8, true, false}, 4 * blockSize);
    writeFile(dir / "mixed.vsk", bytesOf(file.bytes));

    ASSERT_EQ(runVask({"/q", "/d", "mixed.vsk", "restored"}, dir.path().string()).exitCode, 0);
    EXPECT_TRUE(readFile(dir / "restored") == bytesOf(data));
    ProcessResult piped = runVask({"/q", "/d", "/t3", "mixed.vsk", "-"}, dir.path().string());
    EXPECT_EQ(piped.exitCode, 0);
    EXPECT_TRUE(piped.output == bytesOf(data));
    EXPECT_EQ(runVask({"/q", "--test", "mixed.vsk"}, dir.path().string()).exitCode, 0);

    ProcessResult listed = runVask({"--list", "mixed.vsk"}, dir.path().string());
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    for (const std::string& expected :
         {std::string("mixed.vsk: multi-block format, version 3\n"), std::string("  block size:  65536 bytes\n"),
          std::string("  window:      262144 bytes"), std::string("  blocks:      5"),
          "  original:    " + std::to_string(data.size()) + " bytes\n"})
        EXPECT_NE(listed.output.find(expected), std::string::npos) << expected << "\n" << listed.output;

    // The filter flag of the code block cleared: its literals no longer match the settings.
    std::vector<std::uint8_t> damaged = file.bytes;
    damaged[file.frameOffsets[1] + frameHeadSize + 3] ^= 0x40;
    writeFile(dir / "damaged.vsk", bytesOf(damaged));
    ProcessResult failed = runVask({"/q", "/d", "damaged.vsk", "out"}, dir.path().string());
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.output, "Compressed file is damaged.\n");
    EXPECT_FALSE(fileExists(dir / "out"));
}

// Code, noise and the code again: the copy reaches past the part of the window a small memory
// limit keeps, so the filtered block is read back from the destination (or, restoring to a
// pipe, from the temporary file) and must come back as the window held it, filtered.
TEST(BinaryDataProgram, AFilteredBlockReadBackFromTheDestinationIsFilteredAgain) {
    TempDir dir;
    const std::vector<std::uint8_t> code = syntheticX86Code(blockSize, 5);
    std::vector<std::uint8_t> data = code;
    std::uint64_t state = 7;
    for (std::uint32_t i = 0; i < 8 * blockSize; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        data.push_back(static_cast<std::uint8_t>(state >> 56));
    }
    data.insert(data.end(), code.begin(), code.end());
    data.insert(data.end(), {'e', 'n', 'd', '\n'});
    const BinaryDataFile file = writeBinaryDataFile(data, blockSize, ModelSettings{8, 1, true, false}, 16 * blockSize);
    ASSERT_TRUE(file.filtered[0] && file.filtered[9]);
    // The copy made the second code block's frame tiny.
    ASSERT_LT(file.frameOffsets[10] - file.frameOffsets[9], 1000u);
    writeFile(dir / "far.vsk", bytesOf(file.bytes));
    ProcessResult restored = runVask({"/q", "/d", "--memlimit=2M", "far.vsk", "out"}, dir.path().string());
    EXPECT_EQ(restored.exitCode, 0) << restored.output;
    EXPECT_TRUE(readFile(dir / "out") == bytesOf(data));
    ProcessResult piped = runVask({"/q", "/d", "--memlimit=2M", "far.vsk", "-"}, dir.path().string());
    EXPECT_EQ(piped.exitCode, 0);
    EXPECT_TRUE(piped.output == bytesOf(data));
}

// The reader written from docs/format.md alone rebuilds a version 3 file, its filtered blocks
// and rep codes included: the page describes the bytes the library writes.
TEST(BinaryDataProgram, ThePagesReaderRebuildsAVersion3File) {
    TempDir dir;
    const std::vector<std::uint8_t> data = mixedBinaryBlocks(blockSize);
    const BinaryDataFile file = writeBinaryDataFile(data, blockSize, ModelSettings{8, 8, true, false}, 4 * blockSize);
    writeFile(dir / "mixed.vsk", bytesOf(file.bytes));
    writeFile(dir / "mixed", bytesOf(data));
    ProcessResult read = runProgramWith(VASK_TEST_PYTHON,
                                        {std::string(VASK_SOURCE_DIR) + "/tests/format/read_format.py",
                                         programUnderTest(), "mixed.vsk", "mixed"},
                                        dir.path().string(), RunOptions());
    EXPECT_EQ(read.exitCode, 0) << read.output << read.errors;
    EXPECT_NE(read.output.find("multi-block version 3"), std::string::npos) << read.output;
    EXPECT_NE(read.output.find("(filtered)"), std::string::npos) << read.output;
    EXPECT_NE(read.output.find("mixed.vsk: " + std::to_string(data.size()) + " bytes rebuilt"), std::string::npos)
        << read.output;
}

TEST(BinaryDataProgram, AFileOfANewerVersionAsksForANewerProgram) {
    TempDir dir;
    const std::vector<std::uint8_t> data = mixedBinaryBlocks(blockSize);
    std::vector<std::uint8_t> packed =
        writeBinaryDataFile(data, blockSize, ModelSettings{8, 8, true, false}, 4 * blockSize).bytes;
    storeLE(packed.data() + 6, newestBlockFileVersion + 1, 2);
    writeFile(dir / "later.vsk", bytesOf(packed));
    const std::string message = "Compressed file needs a newer version of vask.\n";
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"/q", "/d", "later.vsk", "out"}, {"/q", "--test", "later.vsk"}}) {
        ProcessResult result = runVask(arguments, dir.path().string());
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.output, message);
    }
    EXPECT_FALSE(fileExists(dir / "out"));
    ProcessResult listed = runVask({"--list", "later.vsk"}, dir.path().string());
    EXPECT_EQ(listed.exitCode, 1);
    EXPECT_NE(listed.output.find("later.vsk: " + message), std::string::npos) << listed.output;
}

// /t writes version 3, and /p (kept for command lines that name it) writes the same: the same
// bytes at any thread count and from a pipe as from a file, restoring to what was compressed;
// with /i, version 1.
TEST(BinaryDataProgram, TheOptionWritesVersion3AtAnyThreadCountFromAFileOrAPipe) {
    TempDir dir;
    // Blocks of the program's smallest size, 1 MiB, so that threads share them out.
    const std::vector<std::uint8_t> data = mixedBinaryBlocks(1 << 20);
    writeFile(dir / "mixed.bin", bytesOf(data));
    std::string first;
    for (const char* threads : {"/t1", "/t2", "/t8"}) {
        ASSERT_EQ(runVask({"/q", "/f", "/p", threads, "/b1", "/m8", "mixed.bin", "mixed.vsk"}, dir.path().string()).exitCode, 0);
        const std::string packed = readFile(dir / "mixed.vsk");
        ASSERT_GT(packed.size(), 8u);
        EXPECT_EQ(static_cast<unsigned char>(packed[6]) | static_cast<unsigned char>(packed[7]) << 8, 3) << threads;
        if (first.empty()) first = packed;
        EXPECT_TRUE(packed == first) << threads;
    }
    RunOptions piped;
    piped.input = bytesOf(data);
    piped.pipeInput = true;
    ProcessResult fromPipe = runVaskWith({"/p", "/t2", "/b1", "/m8", "-", "-"}, dir.path().string(), piped);
    ASSERT_EQ(fromPipe.exitCode, 0) << fromPipe.errors;
    EXPECT_TRUE(fromPipe.output == first);
    ASSERT_EQ(runVask({"/q", "/d", "mixed.vsk", "restored"}, dir.path().string()).exitCode, 0);
    EXPECT_TRUE(readFile(dir / "restored") == bytesOf(data));
    ASSERT_EQ(runVask({"/q", "/t2", "/b1", "/m8", "mixed.bin", "default.vsk"}, dir.path().string()).exitCode, 0);
    EXPECT_TRUE(readFile(dir / "default.vsk") == first);

    ASSERT_EQ(runVask({"/q", "/p", "/i", "/b1", "mixed.bin", "independent.vsk"}, dir.path().string()).exitCode, 0);
    const std::string independent = readFile(dir / "independent.vsk");
    EXPECT_EQ(static_cast<unsigned char>(independent[6]), 1);
}

}  // namespace
}  // namespace vask::testing
