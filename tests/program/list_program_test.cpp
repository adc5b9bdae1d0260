// vask --list through the real program: both formats and both versions of the multi-block
// format listed from their headers, several files in one run, and a file that is damaged,
// missing or not compressed reported without hiding the others, and concatenations file by
// file.
#include <gtest/gtest.h>

#include "program_process.h"

namespace vask::testing {
namespace {

// Checks what --list prints by running the real program in a temporary folder. Each test builds a
// repetitive text, packs it with chosen options, then lists the results and searches the captured
// output for expected lines. Sizes and offsets are computed from the files just written, while
// settings and format names are fixed strings. The packing steps must come first and use ASSERT,
// because a listing of a file that was not produced would prove nothing. Damaged inputs are made
// by editing the bytes of good ones.
TEST(ListProgram, ListsBothFormatsAndReportsEveryFailingFile) {
    TempDir dir;
    std::string text;
    // The number repeats after 113 lines and each line is 27 to 29 bytes long, so the text stays
    // between 81,000 and 87,000 bytes: it packs well and fits in a single 1 MiB block.
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i * 7 % 113) + " of the listing test\n";
    writeFile(dir / "text", text);
    ASSERT_EQ(runVask({"/q", "/o6", "/m2", "/b1", "/i", "text", "blocks.vsk"}, dir.path().string()).exitCode, 0);
    // No order or memory is given, so the listing has to show the defaults, order 16 and 256 MB,
    // next to the filter and pruning choices made here.
    ASSERT_EQ(runVask({"/q", "/e", "/r", "text", "single.vsk"}, dir.path().string()).exitCode, 0);
    ASSERT_EQ(runVask({"/q", "--no-checksum", "text", "bare.vsk"}, dir.path().string()).exitCode, 0);

    ProcessResult listed = runVask({"--list", "blocks.vsk", "single.vsk", "bare.vsk"}, dir.path().string());
    EXPECT_EQ(listed.exitCode, 0);
    const std::string original = "  original:    " + std::to_string(text.size()) + " bytes\n";
    // Each string is searched for on its own, so neither the order of the lines nor the file they
    // belong to is checked. The row with 0 and 18 is the first block, which starts right after the
    // 18-byte header.
    for (const char* expected :
         {"blocks.vsk: multi-block format, version 1\n",
          "  settings:    order 6, memory 2 MB, x86 filter on, restart when memory is full\n",
          "  block size:  1048576 bytes\n", "  checksums:   every block (XXH64)\n",
          "      0           18 ", "single.vsk: single-stream format\n",
          "  settings:    order 16, memory 256 MB, x86 filter off, prune when memory is full\n",
          "  checksums:   trailer (XXH64)\n", "bare.vsk: single-stream format\n", "  checksums:   none\n"})
        EXPECT_NE(listed.output.find(expected), std::string::npos) << expected << "\n" << listed.output;
    // First and last match differ only if the line occurs at least twice. If it is absent both
    // calls return npos, which are equal, so that fails too.
    EXPECT_NE(listed.output.find(original), listed.output.rfind(original)) << listed.output;
    const std::string packed = readFile(dir / "blocks.vsk");
    EXPECT_NE(listed.output.find("  compressed:  " + std::to_string(packed.size()) + " bytes\n"), std::string::npos);

    // Only the last byte goes, which belongs to the end marker. Every block is still whole, so the
    // listing must read to the very end to notice.
    writeFile(dir / "cut.vsk", packed.substr(0, packed.size() - 1));
    // The intact file comes last, so finding its listing shows that the run continued after three
    // different failures.
    ProcessResult failing = runVask({"--list", "--", "cut.vsk", "missing", "text", "blocks.vsk"}, dir.path().string());
    EXPECT_EQ(failing.exitCode, 1);
    for (const char* expected : {"cut.vsk: Compressed file is damaged.\n", "missing: Cannot open source file.\n",
                                 "text: Not a valid compressed file.\n", "blocks.vsk: multi-block format"})
        EXPECT_NE(failing.output.find(expected), std::string::npos) << expected << "\n" << failing.output;

    // With no file named the exit code is 2, distinct from the 1 given for a file that fails.
    EXPECT_EQ(runVask({"--list"}, dir.path().string()).exitCode, 2);
}

// /t writes long-range blocks (version 3) by default: each is listed from its frame head and
// match list.
TEST(ListProgram, ListsLongRangeBlocksAndRefusesADamagedFrameHead) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i * 7 % 113) + " of the listing test\n";
    // Four copies are at most 348,000 bytes, still under 1,048,576, which is why one block is
    // expected below.
    writeFile(dir / "text", text + text + text + text);
    ASSERT_EQ(runVask({"/q", "/o6", "/m2", "/b1", "/t2", "text", "ranged.vsk"}, dir.path().string()).exitCode, 0);
    ASSERT_EQ(runVask({"/q", "/b1", "/i", "text", "blocks.vsk"}, dir.path().string()).exitCode, 0);
    const std::string packed = readFile(dir / "ranged.vsk");

    ProcessResult listed = runVask({"--list", "ranged.vsk"}, dir.path().string());
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    // The window string has no newline because only the start of that line is checked. The first
    // block is at 26 here, against 18 in a version 1 file, as this header is 8 bytes longer.
    for (const std::string& expected : std::vector<std::string>
         {std::string("ranged.vsk: multi-block format, version 3\n"),
          std::string("  settings:    order 6, memory 2 MB, x86 filter on, restart when memory is full\n"),
          std::string("  block size:  1048576 bytes\n"), std::string("  window:      1073741824 bytes"),
          "  blocks:      1\n", "  compressed:  " + std::to_string(packed.size()) + " bytes\n",
          "  original:    " + std::to_string(4 * text.size()) + " bytes\n", std::string("  checksums:   every block (XXH64)\n"),
          std::string("      0           26 ")})
        EXPECT_NE(listed.output.find(expected), std::string::npos) << expected << "\n" << listed.output;

    std::string damaged = packed;
    // Offset 26 is where the listing above placed block 0, so this changes the frame head and
    // leaves the header and the file length as they were.
    damaged[26] = 7;  // the first frame's kind
    writeFile(dir / "damaged.vsk", damaged);
    ProcessResult failing = runVask({"--list", "damaged.vsk", "ranged.vsk", "blocks.vsk"}, dir.path().string());
    EXPECT_EQ(failing.exitCode, 1);
    for (const char* expected : {"damaged.vsk: Compressed file is damaged.\n", "ranged.vsk: multi-block format, version 3\n",
                                 "blocks.vsk: multi-block format, version 1\n"})
        EXPECT_NE(failing.output.find(expected), std::string::npos) << expected << "\n" << failing.output;
}

// A concatenation lists every file with its own lines, at its offset, then the total; a file
// cut short shows what could be read, its checksum unknown (not "none"), and exits 1.
TEST(ListProgram, ListsEveryFileOfAConcatenationAndWhatACutLeaves) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i * 7 % 113) + " of the listing test\n";
    writeFile(dir / "text", text);
    ASSERT_EQ(runVask({"/q", "/o6", "/m2", "text", "single.vsk"}, dir.path().string()).exitCode, 0);
    ASSERT_EQ(runVask({"/q", "/o6", "/m2", "--no-checksum", "text", "bare.vsk"}, dir.path().string()).exitCode, 0);
    ASSERT_EQ(runVask({"/q", "/o6", "/m2", "/b1", "/t2", "text", "ranged.vsk"}, dir.path().string()).exitCode, 0);
    const std::string single = readFile(dir / "single.vsk"), bare = readFile(dir / "bare.vsk"),
                      ranged = readFile(dir / "ranged.vsk");
    // The order matters: the offsets and part numbers expected below follow from it.
    writeFile(dir / "all.vsk", bare + single + ranged);

    ProcessResult listed = runVask({"--list", "all.vsk"}, dir.path().string());
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    // A part starts where the sizes before it add up to: with 100 bytes for the first and 108 for
    // the second, part 2 would be at 100 and part 3 at 208.
    const std::string second = std::to_string(bare.size()), third = std::to_string(bare.size() + single.size());
    // Only the first part was packed without a checksum, hence 2 of the 3 in the total.
    for (const std::string& expected : std::vector<std::string>{
             "all.vsk, part 1 at offset 0: single-stream format\n",
             "  compressed:  " + std::to_string(bare.size()) + " bytes\n", "  checksums:   none\n",
             "all.vsk, part 2 at offset " + second + ": single-stream format\n",
             "  compressed:  " + std::to_string(single.size()) + " bytes\n", "  checksums:   trailer (XXH64)\n",
             "all.vsk, part 3 at offset " + third + ": multi-block format, version 3\n",
             "all.vsk: 3 compressed files one after the other\n",
             "  compressed:  " + std::to_string(bare.size() + single.size() + ranged.size()) + " bytes\n",
             "  original:    " + std::to_string(3 * text.size()) + " bytes\n", "  checksums:   2 of the 3 parts\n"})
        EXPECT_NE(listed.output.find(expected), std::string::npos) << expected << "\n" << listed.output;

    // Half of the second copy keeps its header, so its format can still be named, but loses the
    // trailer that would tell about a checksum.
    writeFile(dir / "cut.vsk", single + single.substr(0, single.size() / 2));
    ProcessResult cut = runVask({"--list", "cut.vsk"}, dir.path().string());
    EXPECT_EQ(cut.exitCode, 1);
    for (const std::string& expected : std::vector<std::string>{
             "cut.vsk, part 1 at offset 0: single-stream format\n", "  checksums:   trailer (XXH64)\n",
             "cut.vsk, part 2 at offset " + std::to_string(single.size()) +
                 ": single-stream format, damaged or cut short\n",
             "  checksums:   unknown\n", "cut.vsk: Compressed file is damaged.\n"})
        EXPECT_NE(cut.output.find(expected), std::string::npos) << expected << "\n" << cut.output;
    // Both copies come from the file with a checksum, so no part has a reason to print this word
    // and a search of the whole output is enough.
    EXPECT_EQ(cut.output.find("none"), std::string::npos) << cut.output;
    // The closing total must not appear when a part could not be read to its end.
    EXPECT_EQ(cut.output.find("compressed files one after the other"), std::string::npos) << cut.output;
}

}  // namespace
}  // namespace vask::testing
