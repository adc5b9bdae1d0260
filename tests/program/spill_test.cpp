// The temporary file of a long-range restore, against a private $TMPDIR: the window beyond a
// quarter of the memory limit goes there and is read back for the matches that reach it, the
// whole window counts against the limit (so a small file cannot fill the disk), a block that
// claims more than the limit is refused before its work starts, and a temporary file that
// cannot be written is named with the system's reason, never as the output file. Restoring
// into a new file needs no temporary file: the window is read back from the destination.
#include <gtest/gtest.h>

#include <filesystem>

#include "program_process.h"
#include "sample_data.h"

namespace vask::testing {
namespace {

using Bytes = samples::Bytes;

// 14 MiB whose last MiB repeats its first: restoring, that block copies from 13 MiB back.
std::string farRepeats() {
    const Bytes first = samples::randomBytes(std::size_t{1} << 20, 1);
    const Bytes middle = samples::randomBytes(std::size_t{12} << 20, 2);
    std::string out(first.begin(), first.end());
    out.append(middle.begin(), middle.end());
    out.append(first.begin(), first.end());
    return out;
}

class Spill : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(dir / "data", farRepeats());
        ASSERT_EQ(runVask({"/q", "/m1", "/b1", "/t2", "data", "data.vsk"}, dir.path().string()).exitCode, 0);
        std::filesystem::create_directory(dir.path() / "tmp");
    }
    ProcessResult restore(std::vector<std::string> arguments, std::uint64_t fileSizeLimit = 0,
                          const std::string& temporary = "tmp") {
        RunOptions options;
        options.environment = {"TMPDIR=" + dir / temporary};
        options.fileSizeLimit = fileSizeLimit;
        arguments.insert(arguments.begin(), "/q");
        return runVaskWith(arguments, dir.path().string(), options);
    }
    TempDir dir;
};

// 24 MiB: 6 MiB of the window in memory, the other 8 MiB in the temporary file, for a test
// run and for standard output.
TEST_F(Spill, WithinTheLimitTheWindowSpillsAndRestoresExactly) {
    ProcessResult tested = restore({"--test", "--memlimit=24M", "data.vsk"});
    EXPECT_EQ(tested.exitCode, 0) << tested.output << tested.errors;
    EXPECT_EQ(tested.errors, "");
    ProcessResult piped = restore({"/d", "--memlimit=24M", "data.vsk", "-"});
    EXPECT_EQ(piped.exitCode, 0) << piped.errors;
    EXPECT_TRUE(piped.output == readFile(dir / "data"));
    EXPECT_TRUE(folderEntries(dir / "tmp").empty());
}

// Into a new file the older window is read back from the file itself: no temporary file (a
// missing $TMPDIR does not matter), and the window does not count against the limit, so 12 MiB
// restores what a test run of 12 MiB refuses.
TEST_F(Spill, IntoAFileTheWindowIsReadBackFromTheDestination) {
    for (const char* limit : {"--memlimit=24M", "--memlimit=12M"}) {
        SCOPED_TRACE(limit);
        std::filesystem::remove(dir.path() / "back");
        ProcessResult restored = restore({"/d", limit, "data.vsk", "back"}, 0, "gone");
        EXPECT_EQ(restored.exitCode, 0) << restored.output << restored.errors;
        EXPECT_TRUE(readFile(dir / "back") == readFile(dir / "data"));
    }
}

// The window alone would pass 12 MiB: the run stops once it does, whatever the disk has room
// for, and the file-size limit of the same 12 MiB is never reached by the temporary file.
TEST_F(Spill, AWindowPastTheLimitFailsBeforeTheDiskFills) {
    for (const char* limit : {"--memlimit=12M", "--memlimit=8M"}) {
        SCOPED_TRACE(limit);
        ProcessResult result = restore({"--test", limit, "data.vsk"}, std::uint64_t{12} << 20);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.output + result.errors, "Compressed file needs more memory than the limit.\n");
    }
}

// A block whose frame claims more than the limit is refused from its head, before its payload
// is read: 64 MiB of zeros in one block is a few kilobytes of file.
TEST_F(Spill, ABlockPastTheLimitIsRefusedUpFront) {
    writeFile(dir / "zeros", std::string(std::size_t{64} << 20, '\0'));
    ASSERT_EQ(runVask({"/q", "/m1", "/b64", "/t2", "zeros", "zeros.vsk"}, dir.path().string()).exitCode, 0);
    ASSERT_LT(readFile(dir / "zeros.vsk").size(), std::size_t{1} << 16);
    ProcessResult result = restore({"--test", "--memlimit=100M", "zeros.vsk"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output + result.errors, "Compressed file needs more memory than the limit.\n");
    ProcessResult roomy = restore({"--test", "--memlimit=200M", "zeros.vsk"});
    EXPECT_EQ(roomy.exitCode, 0) << roomy.output << roomy.errors;
}

// A temporary file that cannot be written, or a $TMPDIR that does not exist: the message says
// so and names the folder with the system's reason; under --test there is no output file to
// blame.
TEST_F(Spill, ATemporaryFileThatFailsIsNamedWithTheReason) {
    const struct {
        const char* title;
        std::vector<std::string> arguments;
        std::uint64_t fileSizeLimit;
        std::string folder;
        std::string reason;
    } cases[] = {
        {"file size limit under --test", {"--test", "--memlimit=24M", "data.vsk"}, std::uint64_t{2} << 20, "tmp",
         "File too large"},
        {"missing folder under --test", {"--test", "--memlimit=24M", "data.vsk"}, 0, "gone",
         "No such file or directory"},
        {"missing folder restoring to standard output", {"/d", "--memlimit=24M", "data.vsk", "-"}, 0, "gone",
         "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        ProcessResult result = restore(c.arguments, c.fileSizeLimit, c.folder);
        EXPECT_EQ(result.exitCode, 1);
        // Restoring to standard output, the data went there and every line to standard error.
        const std::string text = c.arguments.back() == "-" ? result.errors : result.output + result.errors;
        EXPECT_EQ(text, "Cannot write temporary file.\nvask: " + dir / c.folder + ": " + c.reason + "\n");
    }
}

}  // namespace
}  // namespace vask::testing
