// Failures are seen when standard output is sent away ("vask /q x > /dev/null"): each failure
// message, and the system's reason after it, goes to standard error with its exit code, while
// standard output keeps only what it had before the failure (the banner, the status lines).
#include <gtest/gtest.h>

#include <filesystem>

#include "program_process.h"
#include "vask/vask.hpp"

namespace vask::testing {
namespace {

// One way to fail, with the text it must leave on standard error. The test joins `message` and
// `reason` and compares the result with the whole stream, so an empty reason also claims that the
// system's line is absent.
struct FailureCase {
    const char* title;
    std::vector<std::string> arguments;  // without /q
    int exitCode;
    std::string message;  // the program's own text, exactly
    std::string reason;   // the line that follows it, when the system gave one
    // Most rows keep the defaults. The test copies this before choosing where standard output
    // goes, so a row should set only its input and environment.
    RunOptions options = {};
};

// Each case runs four times: with and without /q, and with standard output discarded or captured.
// The message and exit code must be the same in each run.
TEST(FailureStream, EveryFailureMessageGoesToStandardError) {
    const std::string text = sampleText(3000);
    std::vector<std::uint8_t> packed, multiBlock;
    const std::vector<std::uint8_t> data(text.begin(), text.end());
    ASSERT_EQ(compressBuffer(data, ModelSettings{16, 1, true, false}, packed), Status::ok);
    ParallelSettings parallel;
    // Splits the 3000-byte text into several blocks, so the damaged block file is more than a
    // single block with another header.
    parallel.blockSize = 1000;
    MemorySource blockSource(data);
    VectorSink blockSink(multiBlock);
    ASSERT_EQ(compressBlocks(blockSource, ModelSettings{16, 1, true, false}, parallel, blockSink), Status::ok);
    // 3 << 20 is 3145728 bytes through a pipe. The row using it expects that much input to need a
    // temporary file, and the missing TMPDIR folder then makes creating one fail.
    RunOptions spooled;
    spooled.pipeInput = true;
    spooled.input = sampleText(3 << 20);
    spooled.environment = {"TMPDIR=/nonexistent"};
    const std::string damaged = "Compressed file is damaged.\n";
    const std::vector<FailureCase> cases = {
        {"missing source", {"missing"}, 1, "Cannot open source file.\n", "vask: missing: No such file or directory\n"},
        {"not compressed", {"/d", "a.txt", "out"}, 1, "Not a valid compressed file.\n", ""},
        {"damaged", {"/d", "cut.vsk", "out"}, 1, damaged, ""},
        {"damaged, tested", {"--test", "cut.vsk"}, 1, damaged, ""},
        {"damaged blocks", {"/d", "cut-blocks.vsk", "out"}, 1, damaged, ""},
        {"name taken", {"a.txt", "b.txt"}, 1, "Output file \"b.txt\" already exists; /f or --force replaces it.\n", ""},
        {"same file", {"a.txt", "a.txt"}, 1, "Source and destination are the same file.\n", ""},
        {"compressed twice", {"p.vsk"}, 1, "Source already ends in .vsk: /d restores it, --test checks it.\n", ""},
        {"missing folder", {"a.txt", "no/out"}, 1, "Cannot create output file.\n",
         "vask: no/out: No such file or directory\n"},
        {"full disk", {"a.txt", "/dev/full"}, 1, "Cannot write output file.\n",
         "vask: /dev/full: No space left on device\n"},
        {"spool that cannot be written", {"-", "out"}, 1, "Cannot write temporary file.\n",
         "vask: /nonexistent: No such file or directory\n", spooled},
        {"unknown option", {"/x", "a.txt"}, 2, "Invalid option \"/x\".\n", ""},
        {"order out of range", {"/o1", "a.txt"}, 2, "Invalid order setting.\n", ""},
        {"memory limit", {"--memlimit=lots", "/d", "p.vsk"}, 2, "Invalid memory limit setting.\n", ""},
        {"too many names", {"a.txt", "b.txt", "c.txt"}, 2, "Too many file names.\n", ""},
    };
    for (const FailureCase& c : cases) {
        for (bool quiet : {true, false}) {
            SCOPED_TRACE(c.title);
            SCOPED_TRACE(quiet ? "quiet" : "verbose");
            // Shared by the discarded and the captured run. That works because a failing run has
            // to leave the folder as it was, which is checked after each.
            TempDir dir;
            writeFile(dir / "a.txt", text);
            writeFile(dir / "b.txt", "precious\n");
            writeFile(dir / "p.vsk", bytesOf(packed));
            // Losing the last 3 bytes leaves the start intact, so the file is still recognised and
            // must be reported as damaged. a.txt, which never was compressed, gets the other
            // message.
            writeFile(dir / "cut.vsk", bytesOf(packed).substr(0, packed.size() - 3));
            writeFile(dir / "cut-blocks.vsk", bytesOf(multiBlock).substr(0, multiBlock.size() - 3));
            // Taken after the files are written and before the first run, so a partial "out" or a
            // leftover temporary file would show as a difference.
            const std::vector<std::string> before = folderEntries(dir.path().string());
            std::vector<std::string> arguments = c.arguments;
            // /q has to come first: reading stops at a wrong option, so placed after /x it would
            // not be seen and the banner would appear.
            if (quiet) arguments.insert(arguments.begin(), "/q");
            for (bool toNull : {true, false}) {
                RunOptions options = c.options;
                options.outputToNull = toNull;
                ProcessResult result = runVaskWith(arguments, dir.path().string(), options);
                EXPECT_EQ(result.exitCode, c.exitCode);
                // Compares the entire stream, so status lines or a second message straying into it
                // would fail as well.
                EXPECT_EQ(result.errors, c.message + c.reason);
                // Standard output has what came before the failure and nothing of it.
                if (quiet) {
                    EXPECT_EQ(result.output, "");
                } else if (!toNull) {
                    // Reached only when the output was captured, as text sent to the null device
                    // cannot be examined. Just the banner is required, because a usage error ends
                    // the run before any status lines.
                    EXPECT_EQ(result.output.substr(0, banner().size()), banner());
                    EXPECT_EQ(result.output.find(c.message), std::string::npos) << result.output;
                }
                EXPECT_EQ(folderEntries(dir.path().string()), before);
            }
        }
    }
}

}  // namespace
}  // namespace vask::testing
