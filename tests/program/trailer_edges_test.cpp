// The bytes after a compressed file through the real program: a trailer moved by a byte is
// damage, not bytes to ignore, and a file of the format's bytes alone followed by any single
// byte restores, with the warning unless the byte is zero padding.
#include <gtest/gtest.h>

#include "program_process.h"

namespace vask::testing {
namespace {

const std::string warning = "Bytes after the compressed data were ignored.\n";

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(TrailerEdgesProgram, AShiftedTrailerIsDamage) {
    TempDir dir;
    const std::string text = sampleText(5000);
    writeFile(dir / "text", text);
    ASSERT_EQ(runVask({"/q", "/o6", "/m2", "text", "checked.vsk"}, dir.path().string()).exitCode, 0);
    const std::string checked = readFile(dir / "checked.vsk");
    const std::string body = checked.substr(0, checked.size() - 14), trailer = checked.substr(checked.size() - 14);
    for (const std::string& inserted : {std::string("x"), std::string(1, '\0'), std::string("VSKC")}) {
        SCOPED_TRACE(inserted);
        writeFile(dir / "shifted.vsk", body + inserted + trailer);
        ProcessResult result = runVaskWith({"/q", "--test", "shifted.vsk"}, dir.path().string(), {});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.output + result.errors, "Compressed file is damaged.\n");
    }
}

TEST(TrailerEdgesProgram, DesignBytesFollowedByEachSingleByteRestore) {
    TempDir dir;
    const std::string text = sampleText(2000);
    writeFile(dir / "text", text);
    ASSERT_EQ(runVask({"/q", "/o6", "/m2", "--no-checksum", "text", "plain.vsk"}, dir.path().string()).exitCode, 0);
    const std::string plain = readFile(dir / "plain.vsk");
    for (int value = 0; value < 256; ++value) {
        SCOPED_TRACE(value);
        writeFile(dir / "tail.vsk", plain + std::string(1, static_cast<char>(value)));
        std::filesystem::remove(dir.path() / "out");
        ProcessResult result = runVaskWith({"/d", "tail.vsk", "out"}, dir.path().string(), {});
        ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
        EXPECT_EQ(readFile(dir / "out"), text);
        EXPECT_EQ(endsWith(result.output, warning), value != 0) << result.output;
    }
}

}  // namespace
}  // namespace vask::testing
