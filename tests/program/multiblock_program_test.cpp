// The multi-block format through the real program: /t# and /b#, the round trips from files and
// pipes, bytes that do not depend on the thread count and equal the library's, blocks that
// restore alone with the single-stream decoder, damage that leaves nothing behind, --test, the
// status lines and the option errors. Sizes stay small (1 MiB blocks) so a slow machine copes.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "cli/command_line.h"
#include "cli/report.h"
#include "program_process.h"
#include "test_streams.h"
#include "vask/vask.hpp"

namespace vask::testing {
namespace {

// Thread counts within the machine's cores, which may be one or two (a larger one is lowered).
std::string threadsUpTo(unsigned wanted) { return "/t" + std::to_string(std::min(wanted, availableCores())); }
std::string twoThreads() { return threadsUpTo(2); }
std::string manyThreads() { return threadsUpTo(4); }

constexpr std::size_t mebibyte = std::size_t{1} << 20;

RunOptions piped(const std::string& input) {
    RunOptions options;
    options.input = input;
    options.pipeInput = true;
    return options;
}

// Bytes no model shrinks, so their block is stored as it is.
std::string noise(std::size_t length) {
    std::string bytes(length, '\0');
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (char& c : bytes) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        c = static_cast<char>(state >> 56);
    }
    return bytes;
}

// What the library writes for the same data and settings.
std::string libraryBlocks(const std::string& data, const ModelSettings& settings, std::uint32_t blockSize) {
    teststreams::PieceSource source(std::vector<std::uint8_t>(data.begin(), data.end()));
    teststreams::CollectingSink sink;
    EXPECT_EQ(compressBlocks(source, settings, ParallelSettings{2, blockSize}, sink), Status::ok);
    return bytesOf(sink.bytes);
}

struct RoundTrip {
    const char* title;
    std::string data;
    std::vector<std::string> options;  // besides /q and /t#
    ModelSettings settings;            // what the options select
    std::uint32_t blockSize;
};

std::vector<RoundTrip> roundTrips() {
    ModelSettings noFilter, pruned, small;
    noFilter.e8Enabled = false;
    pruned.memoryMB = 1;
    pruned.cutoffMode = true;
    small.order = 4;
    small.memoryMB = 1;
    const std::uint32_t oneMB = mebibyte;
    return {
        {"empty", "", {"/b1"}, {}, oneMB},
        {"one byte", "x", {"/b1"}, {}, oneMB},
        {"shorter than a block", sampleText(3000), {"/b1"}, {}, oneMB},
        {"blocks that divide the input", sampleText(2 * mebibyte), {"/b1", "/o4", "/m1"}, small, oneMB},
        {"last block short", sampleText(mebibyte + 4097), {"/b1", "/o4", "/m1"}, small, oneMB},
        {"filter off", sampleText(mebibyte + 100), {"/b1", "/e"}, noFilter, oneMB},
        {"restart and pruning", sampleText(mebibyte + 100), {"/b1", "/m1", "/r"}, pruned, oneMB},
        {"stored block between coded ones", sampleText(mebibyte) + noise(mebibyte) + "tail", {"/b1", "/o4", "/m1"},
         small, oneMB},
        {"default block size", sampleText(5000), {"/t"}, {}, defaultBlockSize},
    };
}

// Every way in and out gives the same bytes: files and pipes, one thread and four, and the
// library's own call; every way back restores the data.
TEST(MultiBlockProgram, RoundTripsFromFilesAndPipes) {
    for (const RoundTrip& c : roundTrips()) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        writeFile(dir / "in", c.data);
        auto with = [&](std::vector<std::string> head, std::vector<std::string> tail) {
            head.insert(head.end(), c.options.begin(), c.options.end());
            head.insert(head.end(), tail.begin(), tail.end());
            return head;
        };
        ASSERT_EQ(runVaskWith(with({"/q", "/t1"}, {"in", "one.vsk"}), dir.path().string(), {}).exitCode, 0);
        ASSERT_EQ(runVaskWith(with({"/q", manyThreads()}, {"in", "four.vsk"}), dir.path().string(), {}).exitCode, 0);
        ProcessResult fromPipe = runVaskWith(with({"/q", manyThreads()}, {"-", "-"}), dir.path().string(), piped(c.data));
        ASSERT_EQ(fromPipe.exitCode, 0) << fromPipe.errors;
        const std::string packed = readFile(dir / "one.vsk");
        EXPECT_TRUE(readFile(dir / "four.vsk") == packed) << manyThreads() << " differs from /t1";
        EXPECT_TRUE(fromPipe.output == packed) << "a pipe differs from a file";
        EXPECT_TRUE(libraryBlocks(c.data, c.settings, c.blockSize) == packed) << "the program differs from the library";

        ASSERT_EQ(runVaskWith({"/q", "/d", "one.vsk", "out"}, dir.path().string(), {}).exitCode, 0);
        EXPECT_TRUE(readFile(dir / "out") == c.data);
        ProcessResult toPipe = runVaskWith({"/q", "/d", twoThreads(), "-", "-"}, dir.path().string(), piped(packed));
        EXPECT_EQ(toPipe.exitCode, 0) << toPipe.errors;
        EXPECT_TRUE(toPipe.output == c.data);
    }
}

struct Frame {
    std::uint8_t kind;
    std::size_t payloadStart, payloadLength;
};

// The frames of a multi-block file, read by the table in the README.
std::vector<Frame> framesOf(const std::string& file) {
    auto load = [&](std::size_t at, int bytes) {
        std::uint64_t value = 0;
        for (int i = bytes - 1; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(file[at + i]);
        return value;
    };
    std::vector<Frame> frames;
    std::size_t at = 18;
    while (at < file.size() && file[at] != 0) {
        Frame frame{static_cast<std::uint8_t>(file[at]), at + 5, static_cast<std::size_t>(load(at + 1, 4))};
        frames.push_back(frame);
        at = frame.payloadStart + frame.payloadLength + 8;
    }
    EXPECT_EQ(at + 9, file.size());
    return frames;
}

// Any coded block, cut out of the file, is a complete single-stream file of its slice.
TEST(MultiBlockProgram, EveryCodedBlockRestoresAlone) {
    TempDir dir;
    const std::string data = sampleText(mebibyte) + noise(mebibyte / 2) + sampleText(3000);
    writeFile(dir / "in", data);
    ASSERT_EQ(runVaskWith({"/q", twoThreads(), "/b1", "/m1", "/i", "in", "in.vsk"}, dir.path().string(), {}).exitCode,
              0);
    const std::string file = readFile(dir / "in.vsk");
    std::vector<Frame> frames = framesOf(file);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].kind, 1);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string slice = data.substr(i * mebibyte, mebibyte);
        if (frames[i].kind == 2) {
            EXPECT_TRUE(file.substr(frames[i].payloadStart, frames[i].payloadLength) == slice);
            continue;
        }
        writeFile(dir / "block", file.substr(frames[i].payloadStart, frames[i].payloadLength));
        ASSERT_EQ(runVaskWith({"/q", "/d", "block", "block.out"}, dir.path().string(), {}).exitCode, 0);
        EXPECT_TRUE(readFile(dir / "block.out") == slice);
    }
}

// Cuts, flipped bytes and swapped blocks: exit 1 and one message, in test mode too; a new
// destination never appears, an existing one keeps its bytes, no temporary file stays.
TEST(MultiBlockProgram, DamageLeavesNothingBehind) {
    TempDir dir;
    const std::string data = sampleText(3 * mebibyte / 2) + sampleText(mebibyte).substr(7);
    writeFile(dir / "in", data);
    // Independent blocks: the offsets below are those of their 18-byte header.
    ASSERT_EQ(runVaskWith({"/q", twoThreads(), "/b1", "/o4", "/m1", "/i", "in", "in.vsk"}, dir.path().string(), {})
                  .exitCode,
              0);
    const std::string file = readFile(dir / "in.vsk");
    std::vector<Frame> frames = framesOf(file);
    ASSERT_EQ(frames.size(), 3u);

    auto flipped = [&](std::size_t at) {
        std::string bytes = file;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
        return bytes;
    };
    const Frame& first = frames[0];
    const std::size_t firstEnd = first.payloadStart + first.payloadLength + 8;
    std::string swapped = file.substr(0, 18) + file.substr(firstEnd, frames[1].payloadStart + frames[1].payloadLength +
                                                                         8 - firstEnd) +
                          file.substr(18, firstEnd - 18) + file.substr(frames[2].payloadStart - 5);
    const std::string damaged = "Compressed file is damaged.\n";
    struct Case {
        const char* title;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"cut in the magic", file.substr(0, 6), "Not a valid compressed file.\n"},
        {"cut in the header", file.substr(0, 12), damaged},
        {"cut after the header", file.substr(0, 18), damaged},
        {"cut in a frame head", file.substr(0, 21), damaged},
        {"cut in a body", file.substr(0, first.payloadStart + first.payloadLength / 2), damaged},
        {"cut in a checksum", file.substr(0, firstEnd - 3), damaged},
        {"cut before the end marker", file.substr(0, file.size() - 9), damaged},
        {"cut in the end marker", file.substr(0, file.size() - 1), damaged},
        {"unknown frame kind", flipped(18), damaged},
        {"frame length", flipped(20), damaged},
        {"single-stream header of a block", flipped(first.payloadStart + 4), damaged},
        {"body", flipped(first.payloadStart + first.payloadLength / 2), damaged},
        {"last byte of a body", flipped(first.payloadStart + first.payloadLength - 1), damaged},
        {"checksum", flipped(firstEnd - 8), damaged},
        {"end marker's total", flipped(file.size() - 8), damaged},
        {"swapped blocks", swapped, damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ASSERT_NE(c.bytes, file);
        TempDir run;
        writeFile(run / "bad.vsk", c.bytes);
        writeFile(run / "kept", "old bytes");
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"/q", "/d", "bad.vsk", "new"}, {"/q", "/f", "/d", "/t1", "bad.vsk", "kept"},
              {"/q", "--test", "bad.vsk"}}) {
            SCOPED_TRACE(arguments[arguments.size() - 1]);
            ProcessResult result = runVaskWith(arguments, run.path().string(), {});
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.errors, c.message);
            EXPECT_EQ(readFile(run / "kept"), "old bytes");
            EXPECT_EQ(folderEntries(run.path().string()), (std::vector<std::string>{"bad.vsk", "kept"}));
        }
        ProcessResult fromPipe = runVaskWith({"/q", "/d", "-", "-"}, run.path().string(), piped(c.bytes));
        EXPECT_EQ(fromPipe.exitCode, 1);
        EXPECT_EQ(fromPipe.errors, c.message);
    }
}

// The status lines name the format, threads and block size; the report's total is the file's
// size and its counters sum over every block; --test checks the whole file and says OK.
TEST(MultiBlockProgram, StatusReportAndTestMode) {
    TempDir dir;
    const std::string data = sampleText(mebibyte + 5000);
    writeFile(dir / "in", data);
    const std::string settings = " \xFE Model order 4, 1M for statistics. E8 enabled. \n";
    const std::string format = " \xFE Multi-block format, 1 thread, 1M blocks.\n";
    ProcessResult packed = runVaskWith({"/t1", "/b1", "/o4", "/m1", "in"}, dir.path().string(), {});
    ASSERT_EQ(packed.exitCode, 0);
    const std::string head = banner() + " \xFE Encoding...\n \xFE  Input file: \"in\"\n \xFE Output file: \"in.vsk\"\n" +
                             settings + format;
    ASSERT_EQ(packed.output.substr(0, head.size()), head);
    const std::string tail = packed.output.substr(head.size());
    std::smatch match;
    ASSERT_TRUE(std::regex_search(tail, match, std::regex("^Processing time: [0-9]+\\.[0-9]{3}s\n"))) << tail;
    // The library's counters, summed over both blocks, under the single-stream report's labels.
    teststreams::PieceSource source(std::vector<std::uint8_t>(data.begin(), data.end()));
    teststreams::CollectingSink sink;
    Statistics statistics;
    ModelSettings small;
    small.order = 4;
    small.memoryMB = 1;
    ASSERT_EQ(compressBlocks(source, small, ParallelSettings{2, mebibyte}, sink, &statistics), Status::ok);
    EXPECT_EQ(tail.substr(match.length()), formatStatistics(readFile(dir / "in.vsk").size(), statistics));
    EXPECT_EQ(sink.bytes.size(), readFile(dir / "in.vsk").size());

    ProcessResult tested = runVaskWith({"--test", twoThreads(), "in.vsk"}, dir.path().string(), {});
    EXPECT_EQ(tested.exitCode, 0);
    EXPECT_EQ(tested.output.substr(0, banner().size()), banner());
    EXPECT_NE(tested.output.find("Output file: \"(none)\"\n" + settings +
                                 " \xFE Multi-block format, 2 threads, 1M blocks.\n"),
              std::string::npos)
        << tested.output;
    EXPECT_EQ(tested.output.substr(tested.output.size() - 3), "OK\n");
    EXPECT_EQ(folderEntries(dir.path().string()), (std::vector<std::string>{"in", "in.vsk"}));
}

// The status line tells when the memory lowered the thread count (here: full-size arenas on
// every core, which few machines hold in three quarters of their memory).
TEST(MultiBlockProgram, StatusSaysWhenMemoryCapsTheThreads) {
    TempDir dir;
    writeFile(dir / "empty", "");
    const unsigned cores = availableCores();
    const ThreadPlan plan = planThreads(maxMemoryMB, defaultBlockSize, cores);
    ProcessResult result = runVaskWith({"/t" + std::to_string(cores), "/m4000", "empty"}, dir.path().string(), {});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.output.find(" 4000M for statistics. E8 enabled. \n" +
                                 formatBlockFormatLines(plan.threads, defaultBlockSize, plan.cappedByMemory) +
                                 "Processing time: "),
              std::string::npos)
        << result.output;
}

// On a terminal the progress line counts over all blocks and ends with the whole source.
TEST(MultiBlockProgram, ProgressLineOnATerminal) {
    TempDir dir;
    writeFile(dir / "in", sampleText(mebibyte + 1000));
    ProcessResult result = runOnTerminal({twoThreads(), "/b1", "/m1", "in"}, dir.path().string(), {"LC_ALL=C"}, false, true);
    ASSERT_NE(result.exitCode, -1) << "no pseudo-terminal";
    EXPECT_EQ(result.exitCode, 0);
    std::size_t last = result.output.rfind('\r');
    ASSERT_NE(last, std::string::npos) << result.output;
    ASSERT_GE(last, 79u);
    std::string line = result.output.substr(last - 79, 80);
    EXPECT_TRUE(std::regex_match(line, std::regex("  1049576 > *[0-9]+, [0-9]+\\.[0-9]{2} bpb, threads:  2, "
                                                  "speed: [0-9]+ KB/sec *\r")))
        << line;
}

// With the multi-block format a pipe streams straight through: no temporary file even where
// the single-stream format would need one and has nowhere to put it.
TEST(MultiBlockProgram, PipeNeedsNoSpool) {
    TempDir dir;
    const std::string data = sampleText(2 * mebibyte);
    RunOptions options = piped(data);
    options.environment = {"TMPDIR=" + (dir / "missing")};
    ProcessResult single = runVaskWith({"/q", "/m1", "-", "-"}, dir.path().string(), options);
    EXPECT_EQ(single.exitCode, 1);
    ProcessResult blocks = runVaskWith({"/q", twoThreads(), "/b1", "/m1", "-", "-"}, dir.path().string(), options);
    ASSERT_EQ(blocks.exitCode, 0) << blocks.errors;
    ModelSettings settings;
    settings.memoryMB = 1;
    EXPECT_TRUE(blocks.output == libraryBlocks(data, settings, mebibyte));
}

// --memlimit=: a file whose arena (and, in blocks, a payload beside it) is over the limit is
// refused in either format and leaves nothing behind; under it the workers are fewer, and the
// status line says so.
TEST(MultiBlockProgram, MemoryLimit) {
    TempDir dir;
    const std::string data = sampleText(mebibyte + 3000);
    writeFile(dir / "in", data);
    ASSERT_EQ(runVaskWith({"/q", "/m2", "in", "single.vsk"}, dir.path().string(), {}).exitCode, 0);
    // Independent blocks stream the oldest block; long-range ones hold each block whole for the
    // copy pass, beside the part of the window kept in memory.
    ASSERT_EQ(runVaskWith({"/q", "/m2", "/b1", "/i", twoThreads(), "in", "blocks.vsk"}, dir.path().string(), {}).exitCode,
              0);
    ASSERT_EQ(runVaskWith({"/q", "/m2", "/b1", twoThreads(), "in", "long.vsk"}, dir.path().string(), {}).exitCode, 0);
    // The 23-byte head of a file of 1-byte blocks whose stored frame claims 4 GiB.
    std::string hostile = readFile(dir / "blocks.vsk").substr(0, 18);
    hostile.replace(8, 4, std::string("\x01\0\0\0", 4));
    hostile += std::string("\x02\xFF\xFF\xFF\xFF", 5) + std::string(mebibyte, '\0');
    writeFile(dir / "hostile.vsk", hostile);

    const std::string over = "Compressed file needs more memory than the limit.\n";
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
        std::string message;
    } cases[] = {
        {{"--memlimit=1", "single.vsk"}, 1, over},
        {{"--memlimit=2047KiB", "single.vsk"}, 1, over},
        {{"--memlimit=2", "single.vsk"}, 0, ""},
        {{"--memlimit=2048k", "single.vsk"}, 0, ""},
        {{"--memlimit=2", "blocks.vsk"}, 1, over},
        {{"--memlimit=3M", twoThreads(), "blocks.vsk"}, 0, ""},
        {{"--memlimit=max", "blocks.vsk"}, 0, ""},
        {{"--memlimit=0", "blocks.vsk"}, 0, ""},
        {{"--memlimit=50%", "blocks.vsk"}, 0, ""},
        {{"--memlimit=max", "hostile.vsk"}, 1, "Compressed file is damaged.\n"},
        {{"--memlimit=3M", "long.vsk"}, 1, over},
        {{"--memlimit=8M", twoThreads(), "long.vsk"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments.back());
        std::vector<std::string> arguments = {"/q", "/d"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        arguments.push_back("out");
        ProcessResult result = runVaskWith(arguments, dir.path().string(), {});
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.errors, c.message);
        EXPECT_EQ(fileExists(dir / "out"), c.exitCode == 0);
        if (c.exitCode == 0) {
            EXPECT_TRUE(readFile(dir / "out") == data);
        }
        std::filesystem::remove(dir / "out");
    }
    // Two workers need two arenas and room for the block finished ahead: over 3 MiB, one runs.
    if (availableCores() >= 2) {
        ProcessResult tested = runVaskWith({"--test", "/t2", "--memlimit=3", "blocks.vsk"}, dir.path().string(), {});
        EXPECT_EQ(tested.exitCode, 0);
        EXPECT_NE(tested.output.find(formatBlockFormatLines(1, mebibyte, true)), std::string::npos) << tested.output;
    }
    for (const char* wrong : {"--memlimit=", "--memlimit=x", "--memlimit=-1", "--memlimit=5T", "--memlimit=0%",
                              "--memlimit=101%", "--memlimit=99999999999999999999"}) {
        SCOPED_TRACE(wrong);
        ProcessResult result = runVaskWith({wrong, "/d", "single.vsk", "out"}, dir.path().string(), {});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.output, banner());
        EXPECT_EQ(result.errors, "Invalid memory limit setting.\n");
        EXPECT_FALSE(fileExists(dir / "out"));
    }
}

TEST(MultiBlockProgram, OptionsOutOfRange) {
    TempDir dir;
    writeFile(dir / "in", "data");
    const std::string threads = "Invalid thread count setting.\n", blocks = "Invalid block size setting.\n";
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"/t-1", "in"}, threads}, {{"-T99999999999", "in"}, threads},
        {{"/b", "in"}, blocks},    {{"/b0", "in"}, blocks},    {{"-b4001", "in"}, blocks},
        {{"/d", "/b0", "in"}, blocks},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        ProcessResult result = runVaskWith(c.arguments, dir.path().string(), {});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.output, banner());
        EXPECT_EQ(result.errors, c.message);
        EXPECT_EQ(folderEntries(dir.path().string()), std::vector<std::string>{"in"});
    }
}

// /t and /d count the processors the process may run on, not the machine's; a count above
// them is lowered quietly, compressing and restoring.
TEST(MultiBlockProgram, ThreadsFollowTheProcessorsAllowed) {
    TempDir dir;
    const std::string data = sampleText(3000);
    writeFile(dir / "in", data);
    const unsigned cores = availableCores();
    const std::string beyond = "/t" + std::to_string(cores + 1);
    struct Case {
        std::vector<std::string> arguments;
        unsigned cpus;  // 0: as many as the tests may use
        unsigned threads;
    } cases[] = {
        {{"/t", "/b1", "/m1", "in", "a.vsk"}, 1, 1},
        {{"/t64", "/b1", "/m1", "in", "b.vsk"}, 1, 1},
        {{"/d", "a.vsk", "a.out"}, 1, 1},
        {{"/d", "/t64", "b.vsk", "b.out"}, 1, 1},
        {{beyond, "/b1", "/m1", "in", "c.vsk"}, 0, cores},
        {{"/d", beyond, "c.vsk", "c.out"}, 0, cores},
        {{"/b1", "/m1", "in", "d.vsk"}, 2, std::min(2u, cores)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[c.arguments.size() - 1]);
        RunOptions options;
        options.cpus = c.cpus;
        ProcessResult result = runVaskWith(c.arguments, dir.path().string(), options);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_NE(result.output.find(formatBlockFormatLines(c.threads, mebibyte, false)), std::string::npos)
            << result.output;
    }
    for (const char* restored : {"a.out", "b.out", "c.out"}) EXPECT_TRUE(readFile(dir / restored) == data) << restored;
}

// The program writes version 3 now; version 2 is the library's when asked for. The reader written
// from docs/format.md alone rebuilds such a file with every kind of frame the page describes:
// coded and stored blocks, a list the model codes, matches into earlier blocks and a copy that
// overlaps itself.
TEST(MultiBlockProgram, ThePagesReaderRebuildsAVersion2FileTheLibraryWrites) {
    constexpr std::uint32_t blockSize = 1 << 16;
    std::string prose;
    for (int i = 0; prose.size() < blockSize; ++i)
        prose += "word" + std::to_string(i * 7919 % 1013) + (i % 12 == 11 ? "\n" : " ");
    prose.resize(blockSize);
    const std::string random = noise(blockSize);
    // Many short copies of pieces of the prose: a long list, which the model codes shorter.
    std::string pieces;
    for (std::size_t i = 0; pieces.size() < blockSize; ++i)
        pieces += prose.substr(i * 4099 % (blockSize - 300), 200 + i % 97) + "<" + std::to_string(i) + ">";
    pieces.resize(blockSize);
    std::string overlap = prose.substr(0, 1000);
    for (int i = 0; i < 20; ++i) overlap += random.substr(5000, 500);
    const std::string data = prose + random + prose + pieces + random + overlap;

    ParallelSettings parallel{2, blockSize};
    parallel.formatVersion = 2;
    teststreams::PieceSource source(std::vector<std::uint8_t>(data.begin(), data.end()));
    teststreams::CollectingSink sink;
    ASSERT_EQ(compressBlocks(source, ModelSettings{8, 8, true, false}, parallel, sink), Status::ok);
    TempDir dir;
    writeFile(dir / "mixed.vsk", bytesOf(sink.bytes));
    writeFile(dir / "mixed", data);
    ProcessResult read = runProgramWith(VASK_TEST_PYTHON,
                                        {std::string(VASK_SOURCE_DIR) + "/tests/format/read_format.py",
                                         programUnderTest(), "mixed.vsk", "mixed"},
                                        dir.path().string(), RunOptions());
    EXPECT_EQ(read.exitCode, 0) << read.output << read.errors;
    for (const std::string& expected :
         {std::string("multi-block version 2"), std::string(": kind 1, "), std::string(": kind 2, "),
          std::string("(list coded)"), "mixed.vsk: " + std::to_string(data.size()) + " bytes rebuilt"})
        EXPECT_NE(read.output.find(expected), std::string::npos) << expected << "\n" << read.output;
}

}  // namespace
}  // namespace vask::testing
