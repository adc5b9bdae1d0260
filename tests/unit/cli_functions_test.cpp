// The driver's pure pieces: number reading, option parsing, destination names, the banner and
// the arithmetic of the progress line, processing time and report.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include "cli/command_line.h"
#include "cli/replaced_file.h"
#include "cli/report.h"
#include "cli/source_spool.h"
#include "vask/vask.hpp"

namespace vask {
namespace {

// Table-driven checks of functions whose results follow from their arguments: each test lists
// inputs beside exact expected values and loops over them. Command lines go through parse, which
// adds the program name and answers questions about existing paths from a fixed list, so the rows
// do not depend on the disk. Expected progress lines go through padded, which adds the fill and
// the carriage return. The spool test is the exception, as it fills an object and reads it back,
// so there the order of calls matters.
TEST(OptionNumber, ReadsLikeASaturatingDecimalParser) {
    // Out-of-range text must clamp, not wrap: 4294967304 is 2^32 + 8, so a parser that kept only
    // the low 32 bits would return 8 instead of INT32_MAX. Reading stops at the first character
    // that does not fit, so "16x" gives 16, and text without a leading number, such as "+-1" with
    // its second sign, gives 0.
    struct Case {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"", 0},          {"abc", 0},        {"16", 16},          {"16x", 16},         {"  \t8", 8},
        {"+7", 7},        {"-1", -1},        {"--1", 0},          {"+-1", 0},          {"- 1", 0},
        {"0256", 256},    {"2147483647", INT32_MAX},             {"2147483648", INT32_MAX},
        {"4294967304", INT32_MAX},           {"99999999999999999999999", INT32_MAX},
        {"-2147483648", INT32_MIN},          {"-99999999999", INT32_MIN},
    };
    // The quotes in the failure text make the empty string and leading blanks visible.
    for (const Case& c : cases) EXPECT_EQ(readOptionNumber(c.text), c.value) << '"' << c.text << '"';
}

// The parser on a file system where /tmp and /swapfile exist and no other name at the root.
CommandLine parse(std::vector<const char*> arguments) {
    // Element 0 holds the program name, as in main's argv, so the rows list only what a user
    // types. An empty row therefore still passes a count of 1.
    arguments.insert(arguments.begin(), "vask");
    return parseCommandLine(static_cast<int>(arguments.size()), arguments.data(),
                            [](const std::string& path) { return path == "/tmp" || path == "/swapfile"; });
}

// The row with only "f" shows the defaults: order 16, 256 MB, E8 on, cutoff off, verbose,
// compressing. Before the first name, extra characters after an option letter are tolerated, so
// "/dx" decodes and "/o4junk" gives order 4; after a name the same "/dx" becomes the destination.
// Later options win: "-d" followed by "-c" compresses.
TEST(CommandLineParser, SettingsNamesAndActions) {
    using A = CommandLine::Action;
    struct Case {
        std::vector<const char*> arguments;
        A action;
        // 0 goes with run, help and version, 2 with usage and error.
        int exitCode;
        // A rejected value must not reach the settings: "/o1" ends in an error and the order is
        // still 16.
        int order, memory;
        bool e8, cutoff, verbose, decode;
        const char* source;
        // Empty when the command line gives no second name; the parser does not derive one itself.
        const char* destination;
    } cases[] = {
        {{"f"}, A::run, 0, 16, 256, true, false, true, false, "f", ""},
        {{"/o8", "/M64", "/E", "/r", "/q", "/d", "f", "g"}, A::run, 0, 8, 64, false, true, false, true, "f", "g"},
        {{"-o8", "-d", "-c", "f"}, A::run, 0, 8, 256, true, false, true, false, "f", ""},
        {{"/dx", "/ex", "/o4junk", "f"}, A::run, 0, 4, 256, false, false, true, true, "f", ""},
        {{"/o256", "/m4000", "f"}, A::run, 0, 256, 4000, true, false, true, false, "f", ""},
        {{"--", "/d"}, A::run, 0, 16, 256, true, false, true, false, "/d", ""},
        {{"--", "--", "x"}, A::run, 0, 16, 256, true, false, true, false, "--", "x"},
        // After the names only the exact shapes of options are options; the rest are names.
        {{"f", "/d"}, A::run, 0, 16, 256, true, false, true, true, "f", ""},
        {{"f", "/q", "-d", "/O8", "-m64"}, A::run, 0, 8, 64, true, false, false, true, "f", ""},
        {{"f", "g", "/E", "/r"}, A::run, 0, 16, 256, false, true, true, false, "f", "g"},
        {{"f", "/dx"}, A::run, 0, 16, 256, true, false, true, false, "f", "/dx"},
        {{"f", "-dash.txt"}, A::run, 0, 16, 256, true, false, true, false, "f", "-dash.txt"},
        {{"f", "/o8x"}, A::run, 0, 16, 256, true, false, true, false, "f", "/o8x"},
        {{"f", "/"}, A::run, 0, 16, 256, true, false, true, false, "f", "/"},
        {{"f", "--test"}, A::run, 0, 16, 256, true, false, true, true, "f", ""},
        {{"f", "--", "/q"}, A::run, 0, 16, 256, true, false, true, false, "f", "/q"},
        // A second "/" makes a path; an existing path at the root is neither option nor name.
        {{"/d", "/tmp/x.vsk", "out"}, A::run, 0, 16, 256, true, false, true, true, "/tmp/x.vsk", "out"},
        {{"/mnt/x", "/q"}, A::run, 0, 16, 256, true, false, false, false, "/mnt/x", ""},
        {{"in", "/tmp/out.vsk"}, A::run, 0, 16, 256, true, false, true, false, "in", "/tmp/out.vsk"},
        {{"/tmp", "f"}, A::error, 2, 16, 256, true, false, true, false, "f", ""},
        {{"f", "/swapfile"}, A::error, 2, 16, 256, true, false, true, false, "f", ""},
        {{"--", "/tmp", "f"}, A::run, 0, 16, 256, true, false, true, false, "/tmp", "f"},
        {{"/dtmp", "f"}, A::run, 0, 16, 256, true, false, true, true, "f", ""},
        {{}, A::usage, 2, 16, 256, true, false, true, false, "", ""},
        {{"/q", "--"}, A::usage, 2, 16, 256, true, false, false, false, "", ""},
        {{"/?"}, A::help, 0, 16, 256, true, false, true, false, "", ""},
        {{"--version", "f"}, A::version, 0, 16, 256, true, false, true, false, "", ""},
        {{"/q", "/o1", "f"}, A::error, 2, 16, 256, true, false, false, false, "f", ""},
        {{"-", "-"}, A::run, 0, 16, 256, true, false, true, false, "-", "-"},
        {{"/d", "-"}, A::run, 0, 16, 256, true, false, true, true, "-", ""},
        {{"--test", "f"}, A::run, 0, 16, 256, true, false, true, true, "f", ""},
        {{"f", "g", "h"}, A::error, 2, 16, 256, true, false, true, false, "f", "g"},
        {{"--test", "f", "g"}, A::error, 2, 16, 256, true, false, true, true, "f", "g"},
        // After an error the later options are not applied, but the names are still read.
        {{"/x", "/q", "a", "-"}, A::error, 2, 16, 256, true, false, true, false, "a", "-"},
    };
    for (const Case& c : cases) {
        CommandLine line = parse(c.arguments);
        // The row without arguments has no element 0 to name it by, hence the test for empty.
        SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments[0]);
        // Error rows are compared in full as well, which pins down the state the parser leaves
        // behind after it rejects something.
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.exitCode, c.exitCode);
        EXPECT_EQ(line.settings.order, c.order);
        EXPECT_EQ(line.settings.memoryMB, c.memory);
        EXPECT_EQ(line.settings.e8Enabled, c.e8);
        EXPECT_EQ(line.settings.cutoffMode, c.cutoff);
        // Shows where option processing stops: "/q" before the bad "/o1" has already silenced the
        // output, while "/q" after the bad "/x" has no effect.
        EXPECT_EQ(line.verbose, c.verbose);
        EXPECT_EQ(line.decodeMode, c.decode);
        EXPECT_EQ(line.source, c.source);
        // A third name is an error but does not overwrite the second: "f", "g", "h" leaves "g"
        // here.
        EXPECT_EQ(line.destination, c.destination);
    }
}

// The rows sit on the edges of the accepted ranges. Order 257, memory 4001, block size 4001 and
// window 1048577 are refused, while 256, 4000, 4000 and 1048576 pass in the other tables. A bare
// "/m" or "/b" is refused too, unlike a bare "/t". With two bad options the first one is reported:
// "/x" with "/o0" complains about "/x".
TEST(CommandLineParser, Messages) {
    struct Case {
        std::vector<const char*> arguments;
        // The empty command line and "--help" give the same text, so this table cannot tell usage
        // from help; the action and exit code in SettingsNamesAndActions do that.
        std::string message;
    } cases[] = {
        {{"/x", "f"}, "Invalid option \"/x\".\n"},  {{"/", "f"}, "Invalid option \"/\".\n"},
        {{"/1"}, "Invalid option \"/1\".\n"},     {{"/o0", "f"}, "Invalid order setting.\n"},
        {{"--verbose", "f"}, "Invalid option \"--verbose\".\n"},
        {{"-xyz", "f"}, "Invalid option \"-xyz\".\n"},
        {{"/tmp", "f"}, "\"/tmp\" is an existing path, not an option: put -- before it to pass it as a file name.\n"},
        {{"f", "/o1"}, "Invalid order setting.\n"},
        {{"/o257"}, "Invalid order setting.\n"},   {{"/o-1"}, "Invalid order setting.\n"},
        {{"/m"}, "Invalid dictionary size setting.\n"}, {{"/m4001"}, "Invalid dictionary size setting.\n"},
        {{"/x", "/o0"}, "Invalid option \"/x\".\n"},  {{}, usageText},
        {{"-h"}, usageText},                       {{"--help"}, usageText},
        {{"a", "b", "c"}, "Too many file names.\n"}, {{"--test", "a", "b"}, "Too many file names.\n"},
        {{"/t-1", "f"}, "Invalid thread count setting.\n"}, {{"/t99999999999", "f"}, "Invalid thread count setting.\n"},
        {{"/b", "f"}, "Invalid block size setting.\n"},     {{"/b0", "f"}, "Invalid block size setting.\n"},
        {{"/b4001", "f"}, "Invalid block size setting.\n"}, {{"-B-1", "f"}, "Invalid block size setting.\n"},
        {{"/w-1", "f"}, "Invalid window setting.\n"},      {{"/w1048577", "f"}, "Invalid window setting.\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(parse(c.arguments).message, c.message);
}

// /t#, /b#, /i and /w# select the multi-block format; without any the single-stream one is written.
// A thread count is taken as asked; workerThreads lowers it to the cores.
TEST(CommandLineParser, ThreadsAndBlockSize) {
    const unsigned cores = availableCores();
    // These strings must outlive the table, because the rows keep the raw pointers from c_str().
    // On 8 cores they read "/t8" and "-T9", and the second is expected back as 9, not lowered.
    const std::string allCores = "/t" + std::to_string(cores), tooMany = "-T" + std::to_string(cores + 1);
    struct Case {
        std::vector<const char*> arguments;
        CommandLine::Action action;
        // Naming any of these options is enough, whatever its value: "/t0" and "/t1" both select
        // the multi-block format.
        bool multiBlock;
        // 0 stands for a missing or zero count, which workerThreads later turns into the number of
        // cores.
        unsigned threads;
        // In bytes, while /b counts MiB. The largest setting, 4000 << 20 = 4194304000, still fits
        // 32 unsigned bits but would overflow a signed int, hence the u suffix in the rows.
        std::uint32_t blockSize;
        bool independent = false;
        // Also in bytes: /w1048576 is 2^20 MiB, or 2^40 bytes, which needs 64 bits. An explicit
        // /w0 must stay 0 and not fall back to the default.
        std::uint64_t window = defaultWindow;
    } cases[] = {
        {{"f"}, CommandLine::Action::run, false, 0, defaultBlockSize},
        {{"/i", "f"}, CommandLine::Action::run, true, 0, defaultBlockSize, true},
        {{"/w0", "f"}, CommandLine::Action::run, true, 0, defaultBlockSize, false, 0},
        {{"-W1048576", "/t1", "f"}, CommandLine::Action::run, true, 1, defaultBlockSize, false, std::uint64_t{1} << 40},
        {{"/t", "f"}, CommandLine::Action::run, true, 0, defaultBlockSize},
        {{"/t0", "f"}, CommandLine::Action::run, true, 0, defaultBlockSize},
        {{"-t1", "f"}, CommandLine::Action::run, true, 1, defaultBlockSize},
        {{allCores.c_str(), "f"}, CommandLine::Action::run, true, cores, defaultBlockSize},
        {{tooMany.c_str(), "f"}, CommandLine::Action::run, true, cores + 1, defaultBlockSize},
        {{"/t100000", "f"}, CommandLine::Action::run, true, 100000, defaultBlockSize},
        {{"/b1", "f"}, CommandLine::Action::run, true, 0, 1u << 20},
        {{"-B4000", "-T1", "f"}, CommandLine::Action::run, true, 1, 4000u << 20},
        {{"/d", "/t1", "f"}, CommandLine::Action::run, true, 1, defaultBlockSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        CommandLine line = parse(c.arguments);
        EXPECT_EQ(line.action, c.action);
        // Every row expects run, so any other action has already failed the check above; skipping
        // the rest avoids a string of follow-on failures.
        if (line.action != CommandLine::Action::run) continue;
        EXPECT_EQ(line.multiBlock, c.multiBlock);
        EXPECT_EQ(line.parallel.threads, c.threads);
        EXPECT_EQ(line.parallel.blockSize, c.blockSize);
        EXPECT_EQ(line.parallel.independentBlocks, c.independent);
        EXPECT_EQ(line.parallel.window, c.window);
    }
}

// The core count is a parameter, so the table holds on any machine. A request of 0 means all
// cores, and anything else is the smaller of the two numbers: 5 on 4 cores gives 4, 3 on 1 core
// gives 1.
TEST(CommandLineParser, WorkerThreadsNeverPassTheCores) {
    struct Case {
        unsigned requested, cores, threads;
    } cases[] = {{0, 4, 4}, {1, 4, 1}, {4, 4, 4}, {5, 4, 4}, {100000, 4, 4}, {0, 1, 1}, {3, 1, 1}};
    for (const Case& c : cases) EXPECT_EQ(workerThreads(c.requested, c.cores), c.threads) << c.requested;
    // The table only covers core counts of 1 or more; this checks that the real count meets that
    // condition.
    EXPECT_GE(availableCores(), 1u);
}

// The shapes that stay options after the file names: nothing a file is likely to be called.
TEST(CommandLineParser, WellFormedOptions) {
    // Only the shape is judged, not the value: a bare "/o" qualifies here, and "/o1" after a name
    // is still taken as an option and then refused for its order.
    for (const char* option : {"/c", "/d", "/e", "/r", "/q", "/f", "-D", "/Q", "-f", "/o8", "/O256", "-m64", "/t",
                               "/t0", "-T12", "/b1", "/B4000", "/o", "/i", "-W64"})
        EXPECT_TRUE(isWellFormedOption(option)) << option;
    // Stricter than readOptionNumber, which accepts a plus sign and leading blanks: "/o+8" and "/o
    // 8" count as names here. "--test" is not well formed either, yet the parser accepts it after
    // a name, so long options must be recognized separately from this function.
    for (const char* name : {"", "/", "-", "--", "d", "/dx", "-dash", "/o8x", "/o+8", "/o 8", "/x", "/1", "/tmp",
                             "--test", "/c/", "/q.txt"})
        EXPECT_FALSE(isWellFormedOption(name)) << name;
}

TEST(CommandLineParser, ForceInEveryForm) {
    EXPECT_FALSE(parse({"f"}).force);
    for (const char* option : {"/f", "-F", "--force"}) {
        EXPECT_TRUE(parse({option, "f"}).force) << option;
        // After two names a word that is not recognized as an option would be a third name and an
        // error, so this checks that force is still seen there and "g" stays the destination.
        CommandLine after = parse({"f", "g", option});
        EXPECT_TRUE(after.force) << option;
        EXPECT_EQ(after.destination, "g");
    }
}

// The folder goes first, at the last slash or backslash, then the last extension, and then .vsk or
// .unp is added. The order matters for "src/lib.old/readme": its only dot belongs to a folder and
// must not cut the name. What remains may be empty, as for "dir/" or ".profile", and the result is
// then just ".vsk".
TEST(DestinationName, FollowsTheExamples) {
    struct Case {
        const char* source;
        bool decode;
        const char* destination;
    } cases[] = {
        {"D:\\data\\report.txt", false, "report.vsk"},
        {"archive.tar.gz", false, "archive.tar.vsk"},
        {"src/lib.old/readme", false, "readme.vsk"},
        {".profile", false, ".vsk"},
        {"report.vsk", true, "report.unp"},
        {"/abs/path/file", true, "file.unp"},
        {"dir/", false, ".vsk"},
        {"", false, ".vsk"},
    };
    for (const Case& c : cases) EXPECT_EQ(makeDestinationName(c.source, c.decode), c.destination) << c.source;
    // A very long name must come through whole, without being cut to some fixed length.
    std::string longName(5000, 'n');
    EXPECT_EQ(makeDestinationName(longName + ".txt", false), longName + ".vsk");
}

// The option given last decides. "--test" switches on decoding along with test mode, so "/c" has
// to clear both; clearing only testMode would leave a decompression.
TEST(CommandLineParser, TestModeAndCompressionOverrideEachOther) {
    EXPECT_TRUE(parse({"--test", "f"}).testMode);
    EXPECT_FALSE(parse({"--test", "/c", "f"}).testMode);
    EXPECT_FALSE(parse({"--test", "/c", "f"}).decodeMode);
    EXPECT_TRUE(parse({"/c", "--test", "f"}).testMode);
}

TEST(ReplacedFile, FolderOfAPath) {
    EXPECT_EQ(ReplacedFile::folderOf("out"), ".");
    EXPECT_EQ(ReplacedFile::folderOf("a/b/out"), "a/b");
    // Cutting at the last slash would leave an empty string here, so the root has to be kept as
    // "/".
    EXPECT_EQ(ReplacedFile::folderOf("/out"), "/");
    EXPECT_EQ(ReplacedFile::folderOf("./out"), ".");
}

// The spool gives back exactly what it read, from memory or past the memory limit from its
// temporary file, and stops reading once the input is longer than the header can record.
TEST(SourceSpool, GivesBackEveryByteAndRefusesTooMuch) {
    std::vector<std::uint8_t> data(100000);
    // i * 7 alone repeats every 256 bytes; adding i / 300 shifts the pattern along the data, so
    // pieces that come back swapped or repeated are likely to show.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 300);
    // The 100000 bytes lie between the two limits: they fit in 1048576 and stay in memory, and
    // they exceed 1000 and go to the file.
    for (std::size_t memoryLimit : {std::size_t{1} << 20, std::size_t{1000}}) {
        SCOPED_TRACE(memoryLimit);
        SourceSpool spool(maxSourceLength, memoryLimit);
        MemorySource input(data);
        ASSERT_EQ(spool.fill(input), SourceSpool::Result::ok);
        EXPECT_EQ(spool.usesFile(), memoryLimit < data.size());
        EXPECT_EQ(spool.length(), data.size());
        // The ten spare bytes leave room for a spool that returns too much; with an exact buffer
        // the extra bytes would never be asked for.
        std::vector<std::uint8_t> back(data.size() + 10);
        ByteSource& bytes = spool.bytes();
        std::size_t got = 0;
        // A read may return less than asked, so the parts are added up. Zero or a negative result
        // ends the loop, and a read that failed early then shows as a wrong total.
        for (long part; (part = bytes.read(back.data() + got, back.size() - got)) > 0;) got += static_cast<std::size_t>(part);
        EXPECT_EQ(got, data.size());
        back.resize(got);
        EXPECT_TRUE(back == data);
    }
    // The two sides of the length limit: 99999 allowed for 100000 bytes is refused, exactly 100000
    // is accepted.
    SourceSpool limited(data.size() - 1, 1000);
    MemorySource input(data);
    EXPECT_EQ(limited.fill(input), SourceSpool::Result::tooLarge);
    SourceSpool exact(data.size(), 1000);
    // A new source, because the refused fill has already drawn bytes from the first one.
    MemorySource again(data);
    EXPECT_EQ(exact.fill(again), SourceSpool::Result::ok);
}

// Both the version and the stamp are arguments, so the expected text does not change with each
// build.
TEST(Banner, TwoLinesEndingWithTheBuildStamp) {
    EXPECT_EQ(makeBanner("1.2.3", "01.02.2025 03:04"), "Vask\nRevision 1.2.3 [01.02.2025 03:04]\n");
}

// The line is always 79 characters plus the carriage return. The blanks wipe out what is left of a
// longer line printed before it, and the return lets the next line overwrite this one.
std::string padded(std::string text) {
    text.resize(79, ' ');
    return text + "\r";
}

TEST(ProgressLine, Arithmetic) {
    struct Case {
        // In order: source bytes, packed bytes, milliseconds, memory in bytes, and whether it is
        // decompressing. Speed is the source bytes divided by d, with d at least 1, so at 0 ms the
        // speed equals the byte count: 1600 bytes show as 1600. Memory is cut to whole KiB before
        // rounding to tenths: 51 * 1024 + 1023 bytes counts as 51 KiB, or 0.498 tenths, and shows
        // 0.0, though the uncut value would round up to 0.1.
        ProgressFigures figures;
        std::string line;
    } cases[] = {
        // An eighth: exactly 1.00 bpb.
        {{800, 100, 1000, 0, false}, "      800 >    100, 1.00 bpb, used:  0.0MB, speed: 0 KB/sec"},
        // 8k/u = 0.995: 99.5 hundredths round up to the next whole number; 0.99 stays.
        {{1600, 199, 0, 0, false}, "     1600 >    199, 1.00 bpb, used:  0.0MB, speed: 1600 KB/sec"},
        {{1600, 198, 0, 0, false}, "     1600 >    198, 0.99 bpb, used:  0.0MB, speed: 1600 KB/sec"},
        // Nothing read yet counts as one byte; decompression shows the compressed side first.
        {{0, 10, 0, 0, true}, "       10 >      1, 80.00 bpb, used:  0.0MB, speed: 1 KB/sec"},
        // 1 ms gives d = floor(1.024) = 1; 2000 ms gives d = 2048.
        {{4096, 512, 1, 0, false}, "     4096 >    512, 1.00 bpb, used:  0.0MB, speed: 4096 KB/sec"},
        {{4096 * 2048, 512, 2000, 0, false}, "  8388608 >    512, 0.00 bpb, used:  0.0MB, speed: 4096 KB/sec"},
        // Memory in whole KiB: 1997 KiB rounds up to 2.0 MB, 51 KiB down to 0.0, 52 KiB up to 0.1.
        {{8, 1, 0, 1997 * 1024, false}, "        8 >      1, 1.00 bpb, used:  2.0MB, speed: 8 KB/sec"},
        {{8, 1, 0, 51 * 1024 + 1023, false}, "        8 >      1, 1.00 bpb, used:  0.0MB, speed: 8 KB/sec"},
        {{8, 1, 0, 52 * 1024, false}, "        8 >      1, 1.00 bpb, used:  0.1MB, speed: 8 KB/sec"},
        // Beyond 32 bits: 8k and e x 1024 need 64-bit products.
        {{4294967295ull, 4294967295ull, 4294967295ull, 0, false},
         "  4294967295 >4294967295, 8.00 bpb, used:  0.0MB, speed: 0 KB/sec"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatProgressLine(c.figures), padded(c.line));
    // A multi-block run shows its workers where a single run shows its arena.
    EXPECT_EQ(formatProgressLine({800, 100, 1000, 0, false, 8}),
              padded("      800 >    100, 1.00 bpb, threads:  8, speed: 0 KB/sec"));
    // Ten-digit counts, the ten-digit speed that 0 ms produces and 4000 MB of memory make a very
    // wide line, which must still keep to 79 columns plus the return.
    std::string longLine = formatProgressLine({4294967295ull, 4294967295ull, 0, 4000u << 20, false});
    EXPECT_EQ(longLine.size(), 80u);
    EXPECT_EQ(longLine.back(), '\r');
}

TEST(Report, ProcessingTimeAndStatistics) {
    EXPECT_EQ(formatProcessingTime(0), "\nProcessing time: 0.000s\n");
    EXPECT_EQ(formatProcessingTime(61005), "\nProcessing time: 61.005s\n");
    // False drops the leading newline.
    EXPECT_EQ(formatProcessingTime(1500, false), "Processing time: 1.500s\n");
    Statistics statistics;
    // Each class gets its own value, 10, 20, 30 and so on, so counters printed under the wrong
    // label show up. The report does not follow index order: Binary::Escape, with 20, comes before
    // Binary::Symbol, with 10.
    for (int i = 0; i < costClassCount; ++i) statistics.bytes[i] = static_cast<std::uint32_t>(10 * (i + 1));
    // The total is passed in while the counter sum is added up from the classes; 300 and 280
    // differ, so neither can pass for the other.
    EXPECT_EQ(formatStatistics(300, statistics),
              "Total compressed = 300\n  Binary::Escape = 20\n  Binary::Symbol = 10\n Unmasked::rank0 = 30\n"
              "Unmasked::Escape = 40\nUnmasked::Symbol = 50\n  Masked::Escape = 60\n  Masked::Symbol = 70\n"
              "     Counter Sum = 280\n");
}

TEST(Report, StatusLines) {
    // A block size of whole MiB prints with M, any other in bytes, as with 1000 below. One thread
    // takes the singular, and the last argument adds the line about the memory limit.
    EXPECT_EQ(formatBlockFormatLines(8, 16u << 20, false), " \xFE Multi-block format, 8 threads, 16M blocks.\n");
    EXPECT_EQ(formatBlockFormatLines(1, 1000, true),
              " \xFE Multi-block format, 1 thread, 1000-byte blocks.\n \xFE Threads limited to 1 by memory.\n");
    // The trailing blank after "E8 enabled." is part of the expected text.
    EXPECT_EQ(formatStatusLines("B\n", false, "a b", "c", 16, 256, true, false),
              "B\n \xFE Encoding...\n \xFE  Input file: \"a b\"\n \xFE Output file: \"c\"\n"
              " \xFE Model order 16, 256M for statistics. E8 enabled. \n");
    EXPECT_EQ(formatStatusLines("B\n", true, "x", "y", 2, 1, false, true),
              "B\n \xFE Decoding...\n \xFE  Input file: \"x\"\n \xFE Output file: \"y\"\n"
              " \xFE Model order 2, 1M for statistics. Model cutoff.\n");
}


// --memlimit= takes xz's forms, with a bare number in MiB like /m# and /b#.
TEST(CommandLineParser, MemoryLimitForms) {
    const std::uint64_t mebibyte = std::uint64_t{1} << 20;
    // Suffixes are powers of 1024 in every spelling, so "300MB" equals "300MiB". "17179869184G" is
    // 2^34 * 2^30 = 2^64, one more than 64 bits can hold; wrapped around, it would turn into 0,
    // which is itself a valid limit, so it must be refused.
    const struct {
        const char* text;
        bool valid;
        std::uint64_t limit;
    } cases[] = {
        {"0", true, 0},                 {"300", true, 300 * mebibyte},   {"300M", true, 300 * mebibyte},
        {"300MiB", true, 300 * mebibyte}, {"300MB", true, 300 * mebibyte}, {"300m", true, 300 * mebibyte},
        {"2048K", true, 2 * mebibyte},  {"2048KiB", true, 2 * mebibyte}, {"2048kB", true, 2 * mebibyte},
        {"3G", true, 3072 * mebibyte},  {"3GiB", true, 3072 * mebibyte}, {"max", true, noMemoryLimit},
        {"", false, 0},                 {"M", false, 0},                 {"-1", false, 0},
        {"1.5G", false, 0},             {"2T", false, 0},                {"16 M", false, 0},
        {"0%", false, 0},               {"101%", false, 0},              {"17179869184G", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // No row expects this value, so a call that reports success without setting the limit
        // fails the comparison.
        std::uint64_t limit = 12345;
        EXPECT_EQ(readMemoryLimit(c.text, limit), c.valid);
        if (c.valid) {
            EXPECT_EQ(limit, c.limit);
        }
    }
    // A percentage has no fixed expected value here, so it only has to be accepted and replace
    // this zero.
    std::uint64_t half = 0;
    ASSERT_TRUE(readMemoryLimit("50%", half));
    EXPECT_GT(half, 0u);
    // The same forms through the whole parser: the limit lands in the parallel settings, for
    // decompression too.
    EXPECT_EQ(parse({"--memlimit=64", "/d", "f"}).parallel.memoryLimit, 64 * mebibyte);
    EXPECT_EQ(parse({"--memlimit=64x", "f"}).message, "Invalid memory limit setting.\n");
}

}  // namespace
}  // namespace vask
