// The program in a pipeline and under names that mislead: standard input and output, the
// texts moved to standard error when the data takes standard output, a reader of standard
// output that goes away, the refusal to put compressed data on a terminal, sources that cannot
// tell their length, test mode, the kept permission bits and times, and a symbolic link as
// destination.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <clocale>

#include "program_process.h"
#include "sample_data.h"
#include "vask/vask.hpp"

namespace vask::testing {
namespace {

RunOptions piped(const std::string& input) {
    RunOptions options;
    options.input = input;
    options.pipeInput = true;
    return options;
}

// Compressing from standard input writes the bytes compressing a file writes, whether the
// input is a pipe or a redirected file, and leaves nothing in $TMPDIR. The several-MB input
// goes past what the program keeps in memory, so it takes the temporary file.
TEST(Streams, StandardInputCompressesToTheBytesOfAFile) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{3} << 20}) {
        SCOPED_TRACE(size);
        TempDir dir, spool;
        const std::string data = sampleText(size);
        writeFile(dir / "in", data);
        const std::string expected = compressed(data);
        struct Way {
            const char* title;
            std::vector<std::string> arguments;
            bool pipe;
            const char* written;  // nullptr: standard output
        } ways[] = {
            {"pipe into a file", {"/q", "-", "out"}, true, "out"},
            {"pipe to standard output", {"/q", "-", "-"}, true, nullptr},
            {"pipe without a destination", {"/q", "-"}, true, nullptr},
            {"redirected file", {"/q", "-", "out"}, false, "out"},
        };
        for (const Way& way : ways) {
            SCOPED_TRACE(way.title);
            std::filesystem::remove(dir.path() / "out");
            RunOptions options = way.pipe ? piped(data) : RunOptions{};
            if (!way.pipe) options.inputFile = dir / "in";
            options.environment = {"TMPDIR=" + spool.path().string()};
            ProcessResult result = runVaskWith(way.arguments, dir.path().string(), options);
            EXPECT_EQ(result.exitCode, 0) << result.errors;
            const std::string got = way.written ? readFile(dir / way.written) : result.output;
            EXPECT_TRUE(got == expected) << "compressed bytes differ, " << got.size() << " vs " << expected.size();
            // The report goes wherever the data does not.
            EXPECT_EQ((way.written ? result.output : result.errors).substr(0, 17), "Total compressed ");
            EXPECT_EQ(way.written ? result.errors : "", "");
            EXPECT_TRUE(folderEntries(spool.path().string()).empty());
        }
    }
}

// Decompression streams from standard input and to standard output.
TEST(Streams, DecompressionFromAndToStandardStreams) {
    TempDir dir;
    const std::string data = sampleText(100000);
    writeFile(dir / "in.vsk", compressed(data));
    ProcessResult piped_ = runVaskWith({"/q", "/d", "-", "-"}, dir.path().string(), piped(compressed(data)));
    EXPECT_EQ(piped_.exitCode, 0);
    EXPECT_TRUE(piped_.output == data);
    ProcessResult derived = runVaskWith({"/q", "/d", "-"}, dir.path().string(), piped(compressed(data)));
    EXPECT_TRUE(derived.output == data);
    ProcessResult toFile = runVaskWith({"/q", "/d", "-", "out"}, dir.path().string(), piped(compressed(data)));
    EXPECT_EQ(toFile.exitCode, 0);
    EXPECT_TRUE(readFile(dir / "out") == data);
    ProcessResult damaged =
        runVaskWith({"/q", "/d", "-", "-"}, dir.path().string(), piped(compressed(data).substr(0, 500)));
    EXPECT_EQ(damaged.exitCode, 1);
    EXPECT_EQ(damaged.errors, "Compressed file is damaged.\n");
}

// With the data on standard output, standard output carries the data and nothing else: the
// banner, status lines, progress, time and report go to standard error, in the order and
// wording they have in a file-to-file run.
TEST(Streams, StandardOutputCarriesOnlyData) {
    TempDir dir;
    const std::string data = sampleText(20000);
    const std::string packed = compressed(data);
    writeFile(dir / "in", data);
    writeFile(dir / "in.vsk", packed);
    struct Case {
        std::vector<std::string> arguments;
        std::string data;
        const char* statusStart;
    } cases[] = {
        {{"in", "-"}, packed, " \xFE Encoding...\n \xFE  Input file: \"in\"\n \xFE Output file: \"-\"\n"},
        {{"in", "/dev/stdout"}, packed, " \xFE Encoding...\n \xFE  Input file: \"in\"\n \xFE Output file: \"/dev/stdout\"\n"},
        {{"in", "/proc/self/fd/1"}, packed, " \xFE Encoding...\n"},
        {{"/d", "in.vsk", "-"}, data, " \xFE Decoding...\n"},
        {{"/d", "in.vsk", "/dev/stdout"}, data, " \xFE Decoding...\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[c.arguments.size() - 1] + (c.arguments[0] == "/d" ? " decoding" : ""));
        ProcessResult result = runVaskWith(c.arguments, dir.path().string(), {});
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_TRUE(result.output == c.data) << result.output.size() << " bytes on standard output";
        EXPECT_EQ(result.errors.substr(0, banner().size()), banner());
        EXPECT_EQ(result.errors.substr(banner().size(), std::string(c.statusStart).size()), c.statusStart);
        EXPECT_NE(result.errors.find("Processing time: "), std::string::npos);
        EXPECT_EQ(result.errors.find("Total compressed") != std::string::npos, c.arguments[0] != "/d");
        EXPECT_EQ(folderEntries(dir.path().string()), (std::vector<std::string>{"in", "in.vsk"}));
    }
}

// A reader of standard output that goes away (| head) ends the run as it ends gzip, xz and
// zstd: by SIGPIPE (a shell sees 141), with no message, in either direction and format.
TEST(Streams, ReaderThatLeavesEndsTheRunQuietly) {
    TempDir dir;
    const std::string data = sampleText(2 << 20);
    const std::vector<std::uint8_t> noise = samples::randomBytes(1 << 20, 7);
    writeFile(dir / "text.vsk", compressed(data, ModelSettings{4, 1, true, false}));
    writeFile(dir / "noise", bytesOf(noise));
    ASSERT_EQ(runVaskWith({"/q", "/t2", "/b1", "/o4", "/m1", "-", "text.vskm"}, dir.path().string(), piped(data))
                  .exitCode,
              0);
    struct Case {
        std::vector<std::string> arguments;
        bool quiet;
    } cases[] = {
        {{"/q", "/d", "text.vsk", "-"}, true},   {{"/q", "/d", "text.vskm", "-"}, true},
        {{"/q", "noise", "-"}, true},            {{"/q", "/t2", "/b1", "noise", "-"}, true},
        {{"/d", "text.vskm", "-"}, false},       {{"/m1", "noise", "-"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[c.arguments.size() - 2]);
        int out[2], err[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
        Launch launch;
        launch.output = out[1];
        launch.error = err[1];
        pid_t pid = startVask(c.arguments, dir.path().string(), launch);
        ::close(out[1]);
        ::close(err[1]);
        char head[10];
        EXPECT_GT(::read(out[0], head, sizeof head), 0);  // the reader takes a little and goes
        ::close(out[0]);
        const std::string errors = readToEnd(err[0]);
        ::close(err[0]);
        ProcessResult result;
        waitForEnd(pid, result);
        EXPECT_EQ(result.signal, SIGPIPE);
        if (c.quiet) {
            EXPECT_EQ(errors, "");
        } else {
            EXPECT_EQ(errors.substr(0, banner().size()), banner());
            EXPECT_EQ(errors.find("Cannot"), std::string::npos) << errors;
            EXPECT_EQ(errors.find("pipe"), std::string::npos) << errors;
        }
    }
}

// Files that report size 0 and then yield data are read to their end, not taken as empty.
TEST(Streams, ProcFileIsRestoredWhole) {
    TempDir dir;
    const std::string expected = readFile("/proc/version");
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(std::filesystem::file_size("/proc/version"), 0u);
    ProcessResult packed = runVaskWith({"/q", "--", "/proc/version", "v.vsk"}, dir.path().string(), {});
    ASSERT_EQ(packed.exitCode, 0);
    ProcessResult restored = runVaskWith({"/q", "/d", "v.vsk", "-"}, dir.path().string(), {});
    EXPECT_EQ(restored.exitCode, 0);
    EXPECT_EQ(restored.output, expected);
}

// Input of 2^32 bytes or more cannot be described by the header: refused before any data is
// written. A sparse file on standard input says its size at once.
TEST(Streams, StandardInputTooLargeWritesNothing) {
    TempDir dir;
    int fd = ::open((dir / "huge").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 32), 0);
    ::close(fd);
    RunOptions options;
    options.inputFile = dir / "huge";
    ProcessResult result = runVaskWith({"/q", "-", "-"}, dir.path().string(), options);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "Source file is too large.\n");
}

// A spool that cannot be written fails the run before anything is written, naming the folder.
TEST(Streams, SpoolThatCannotBeWritten) {
    TempDir dir;
    RunOptions options = piped(sampleText(std::size_t{2} << 20));
    options.environment = {"TMPDIR=" + (dir / "missing")};
    ProcessResult result = runVaskWith({"/q", "-", "-"}, dir.path().string(), options);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "Cannot write temporary file.\nvask: " + (dir / "missing") + ": No such file or directory\n");
    EXPECT_TRUE(folderEntries(dir.path().string()).empty());
}

// Compressed data neither goes to nor comes from a terminal, as with gzip and zstd; restored
// data may go to one.
TEST(Streams, TerminalGetsNoCompressedDataAndSeesTheSquare) {
    TempDir dir;
    const std::string data = sampleText(1000);
    writeFile(dir / "in", data);
    writeFile(dir / "in.vsk", compressed(data));
    const std::vector<std::string> utf8 = {"LC_ALL=C.UTF-8"};
    ProcessResult refused = runOnTerminal({"in", "-"}, dir.path().string(), utf8);
    ASSERT_NE(refused.exitCode, -1) << "no pseudo-terminal";
    EXPECT_EQ(refused.exitCode, 1);
    // The terminal turns line feeds into carriage return and line feed.
    EXPECT_NE(refused.output.find("Compressed data is not written to a terminal.\r\n"), std::string::npos)
        << refused.output;

    ProcessResult typed = runOnTerminal({"/q", "/d", "-", "out"}, dir.path().string(), utf8, true);
    EXPECT_EQ(typed.exitCode, 1);
    EXPECT_EQ(typed.output, "Compressed data is not read from a terminal.\r\n");

    ProcessResult shown = runOnTerminal({"/q", "/d", "in.vsk", "-"}, dir.path().string(), utf8);
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_NE(shown.output.find(data.substr(0, 40)), std::string::npos);

    // The status marker: the filled square on a UTF-8 terminal, the byte 0xFE in a pipe.
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
    std::setlocale(LC_CTYPE, "C");
    ProcessResult onTerminal = runOnTerminal({"in", "out"}, dir.path().string(), utf8);
    EXPECT_EQ(onTerminal.exitCode, 0);
    EXPECT_NE(onTerminal.output.find(" \u25A0 Encoding...\r\n"), std::string::npos) << onTerminal.output;
    EXPECT_EQ(onTerminal.output.find('\xFE'), std::string::npos);
    RunOptions options;
    options.environment = utf8;
    ProcessResult inPipe = runVaskWith({"in", "piped.vsk"}, dir.path().string(), options);
    EXPECT_NE(inPipe.output.find(" \xFE Encoding...\n"), std::string::npos);
    EXPECT_EQ(inPipe.output.find("\u25A0"), std::string::npos);
}

// --test decodes without writing: status lines and OK, or the damage message and exit 1.
TEST(Streams, TestModeChecksWithoutWriting) {
    TempDir dir;
    const std::string data = sampleText(5000);
    const std::string packed = compressed(data);
    std::string corrupted = packed;
    corrupted[10] = '\x01';  // the body's first byte is always 0
    writeFile(dir / "good.vsk", packed);
    writeFile(dir / "cut.vsk", packed.substr(0, packed.size() / 2));
    writeFile(dir / "bad.vsk", corrupted);
    writeFile(dir / "plain", data);
    const std::string status = banner() +
                               " \xFE Decoding...\n \xFE  Input file: \"good.vsk\"\n \xFE Output file: \"(none)\"\n"
                               " \xFE Model order 16, 256M for statistics. E8 enabled. \n";
    struct Case {
        std::vector<std::string> arguments;
        bool pipeGood;
        int exitCode;
        // Success: what standard output starts with (the status lines; OK ends it). Failure:
        // standard error, exact, and nothing on standard output.
        std::string output;
    } cases[] = {
        {{"--test", "good.vsk"}, false, 0, status},
        {{"/q", "--test", "good.vsk"}, false, 0, ""},
        {{"/q", "--test", "-"}, true, 0, ""},
        {{"/q", "--test", "cut.vsk"}, false, 1, "Compressed file is damaged.\n"},
        {{"/q", "--test", "bad.vsk"}, false, 1, "Compressed file is damaged.\n"},
        {{"/q", "--test", "plain"}, false, 1, "Not a valid compressed file.\n"},
        {{"/q", "--test", "good.vsk", "out"}, false, 2, "Too many file names.\n"},
    };
    const std::vector<std::string> entries = folderEntries(dir.path().string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[c.arguments.size() - 1]);
        ProcessResult result =
            runVaskWith(c.arguments, dir.path().string(), c.pipeGood ? piped(packed) : RunOptions{});
        EXPECT_EQ(result.exitCode, c.exitCode);
        if (c.exitCode == 0 && !c.output.empty()) {
            EXPECT_EQ(result.output.substr(0, c.output.size()), c.output);
            EXPECT_EQ(result.output.substr(result.output.size() - 3), "OK\n");
        } else if (c.exitCode == 0) {
            EXPECT_EQ(result.output, "");
        } else {
            EXPECT_EQ(result.output, "");
            EXPECT_EQ(result.errors, c.output);
        }
        EXPECT_EQ(folderEntries(dir.path().string()), entries);
    }
}

struct stat statOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

// A created file takes the permission bits and times of the file it was made from, so that a
// round trip restores the original's; one made from standard input gets the usual new-file bits.
TEST(Streams, KeptModeAndTime) {
    TempDir dir;
    writeFile(dir / "in", sampleText(3000));
    ASSERT_EQ(::chmod((dir / "in").c_str(), 0640), 0);
    const struct timespec times[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "in").c_str(), times, 0), 0);
    ASSERT_EQ(runVaskWith({"/q", "in", "in.vsk"}, dir.path().string(), {}).exitCode, 0);
    ASSERT_EQ(runVaskWith({"/q", "/d", "in.vsk", "back"}, dir.path().string(), {}).exitCode, 0);
    for (const char* name : {"in.vsk", "back"}) {
        SCOPED_TRACE(name);
        struct stat info = statOf(dir / name);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
        EXPECT_EQ(info.st_mtim.tv_sec, times[1].tv_sec);
        EXPECT_EQ(info.st_mtim.tv_nsec, times[1].tv_nsec);
    }
    EXPECT_EQ(readFile(dir / "back"), readFile(dir / "in"));

    // The superuser's new file belongs to the original's owner, as with gzip and xz.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((dir / "in").c_str(), 4321, 4322), 0);
        ASSERT_EQ(runVaskWith({"/q", "in", "owned.vsk"}, dir.path().string(), {}).exitCode, 0);
        struct stat owned = statOf(dir / "owned.vsk");
        EXPECT_EQ(owned.st_uid, 4321u);
        EXPECT_EQ(owned.st_gid, 4322u);
        EXPECT_EQ(owned.st_mode & 07777, 0640u);
    }

    ASSERT_EQ(runVaskWith({"/q", "-", "piped.vsk"}, dir.path().string(), piped("abc")).exitCode, 0);
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(statOf(dir / "piped.vsk").st_mode & 07777, 0666u & ~mask);
}

// A symbolic link as destination is replaced by the new file when forced, never written
// through; through it the source itself is still refused, forced or not.
TEST(Streams, SymbolicLinkDestinationIsReplaced) {
    TempDir dir;
    const std::string data = sampleText(3000);
    writeFile(dir / "in", data);
    writeFile(dir / "target", "kept\n");
    std::filesystem::create_symlink("target", dir.path() / "link");
    std::filesystem::create_symlink("in", dir.path() / "self");
    ProcessResult result = runVaskWith({"/q", "-f", "in", "link"}, dir.path().string(), {});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_FALSE(std::filesystem::is_symlink(dir.path() / "link"));
    EXPECT_TRUE(readFile(dir / "link") == compressed(data));
    EXPECT_EQ(readFile(dir / "target"), "kept\n");
    for (const char* force : {"-q", "-f"}) {
        ProcessResult self = runVaskWith({"/q", force, "in", "self"}, dir.path().string(), {});
        EXPECT_EQ(self.exitCode, 1);
        EXPECT_EQ(self.errors, "Source and destination are the same file.\n");
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "self"));
    EXPECT_EQ(readFile(dir / "in"), data);
}

}  // namespace
}  // namespace vask::testing
