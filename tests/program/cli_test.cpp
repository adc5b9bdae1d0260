// The vask program as a user meets it: every option, message, exit code, status line and
// destination name, checked on the real binary in a fresh folder per case.
#include <gtest/gtest.h>

#include <optional>
#include <regex>

#include "cli/command_line.h"
#include "program_process.h"
#include "engine/container.h"

namespace vask::testing {
namespace {

const std::string usage = usageText;
const std::string source = sampleText(3000);

// What must be in the folder after the run: nullopt = absent, otherwise the file's first bytes.
struct FileCheck {
    std::string name;
    std::optional<std::string> prefix;
};

struct CliCase {
    const char* title;
    std::vector<std::string> arguments;
    int exitCode;
    std::string output;  // exact, or a prefix when outputIsPrefix
    bool outputIsPrefix = false;
    std::vector<FileCheck> files = {};
};

std::string compressed(const std::string& data, ModelSettings settings = {}) {
    std::vector<std::uint8_t> packed;
    EXPECT_EQ(compressBuffer(std::vector<std::uint8_t>(data.begin(), data.end()), settings, packed), Status::ok);
    return bytesOf(packed);
}

std::string headerBytes(std::uint32_t length, int order, int memory, int e8, int cutoff) {
    ContainerHeader header{length, static_cast<std::uint16_t>(order), static_cast<std::uint16_t>(memory),
                           static_cast<std::uint8_t>(e8), static_cast<std::uint8_t>(cutoff)};
    std::uint8_t bytes[containerHeaderSize];
    writeHeader(header, bytes);
    return std::string(bytes, bytes + containerHeaderSize);
}

std::string status(const char* direction, const std::string& in, const std::string& out, const char* settings) {
    return banner() + " \xFE " + direction + "coding...\n \xFE  Input file: \"" + in + "\"\n \xFE Output file: \"" +
           out + "\"\n \xFE " + settings + "\n";
}

std::string emptyReport() {
    return "Total compressed = 15\n  Binary::Escape = 0\n  Binary::Symbol = 0\n Unmasked::rank0 = 0\n"
           "Unmasked::Escape = 0\nUnmasked::Symbol = 0\n  Masked::Escape = 0\n  Masked::Symbol = 0\n"
           "     Counter Sum = 0\n";
}

std::vector<CliCase> cases() {
    const std::string b = banner();
    const std::string badOrder = "Invalid order setting.\n", badMemory = "Invalid dictionary size setting.\n";
    const std::string badOption = "Invalid option.\n";
    const std::string defaults = "Model order 16, 256M for statistics. E8 enabled. ";
    const std::string header16 = headerBytes(static_cast<std::uint32_t>(source.size()), 16, 256, 1, 0);
    std::vector<CliCase> table = {
        {"no arguments", {}, 2, b + usage},
        {"only options", {"/c", "/o8"}, 2, b + usage},
        {"quiet usage", {"/q"}, 2, usage},
        {"-h", {"-h"}, 0, b + usage},
        {"--help", {"--help"}, 0, b + usage},
        {"/?", {"/?"}, 0, b + usage},
        {"quiet help", {"/q", "--help"}, 0, usage},
        {"--version", {"--version"}, 0, b},
        {"unknown letter", {"/x", "new.txt"}, 2, b + badOption, false, {{"new.vsk", std::nullopt}}},
        {"digit as letter", {"/1", "in.txt"}, 2, b + badOption},
        {"lone slash", {"/", "in.txt"}, 2, b + badOption},
        {"lone dash is standard input", {"/q", "-", "out"}, 0, emptyReport(), false,
         {{"out", std::string("\0\0\0\0\x10\0\0\x01\x01\0\0\0\0\0\0", 15)}}},
        {"unknown long option", {"--verbose", "in.txt"}, 2, b + badOption},
        {"quiet before error", {"/q", "/x", "in.txt"}, 2, badOption},
        {"error stops reading", {"/x", "/q", "in.txt"}, 2, b + badOption},
        {"order 0", {"/o0", "in.txt"}, 2, b + badOrder},
        {"order 1", {"/o1", "in.txt"}, 2, b + badOrder},
        {"order without number", {"/o", "in.txt"}, 2, b + badOrder},
        {"order 257", {"/o257", "in.txt"}, 2, b + badOrder},
        {"order -1", {"/o-1", "in.txt"}, 2, b + badOrder},
        {"order beyond 32 bits", {"/o99999999999", "in.txt"}, 2, b + badOrder},
        {"order that would wrap to 8", {"/o4294967304", "in.txt"}, 2, b + badOrder},
        {"memory without number", {"/m", "in.txt"}, 2, b + badMemory},
        {"memory 0", {"/m0", "in.txt"}, 2, b + badMemory},
        {"memory 4001", {"/m4001", "in.txt"}, 2, b + badMemory},
        {"memory that would wrap to 1", {"/m4294967297", "in.txt"}, 2, b + badMemory},
        {"memory beyond 32 bits", {"-m-99999999999", "in.txt"}, 2, b + badMemory},
        {"upper-case order, blanks and sign", {"/q", "/O +16", "/M1", "in.txt"}, 0, "Total compressed = ", true,
         {{"in.vsk", headerBytes(static_cast<std::uint32_t>(source.size()), 16, 1, 1, 0)}}},
        {"order 256 accepted", {"/q", "/o256", "/m1", "/e", "empty"}, 0, emptyReport(), false,
         {{"empty.vsk", headerBytes(0, 256, 1, 0, 0)}}},
        {"last option wins", {"/q", "/o3", "/o5", "/m2", "/m1", "in.txt", "out"}, 0, "Total", true,
         {{"out", headerBytes(static_cast<std::uint32_t>(source.size()), 5, 1, 1, 0)}}},
        {"dash options", {"-q", "-o8", "-m64", "-e", "-r", "empty"}, 0, emptyReport(), false,
         {{"empty.vsk", std::string("\0\0\0\0\x08\0\x40\0\0\x01", 10)}}},
        {"/dx acts as /d", {"/q", "/dx", "in.vsk"}, 0, "", false, {{"in.unp", source}}},
        {"-d decompresses", {"-q", "-d", "in.vsk"}, 0, "", false, {{"in.unp", source}}},
        {"/c /d decompresses", {"/q", "/c", "/d", "in.vsk"}, 0, "", false, {{"in.unp", source}}},
        {"/d /c compresses", {"/q", "/d", "/c", "in.txt"}, 0, "Total compressed = ", true, {{"in.vsk", header16}}},
        {"-- ends the options", {"/q", "--", "-dash.txt"}, 0, "Total", true, {{"-dash.vsk", ""}}},
        {"options after the source are names", {"/q", "in.txt", "-d"}, 0, "Total", true,
         {{"-d", header16}, {"in.unp", std::nullopt}}},
        {"three names refused", {"in.txt", "out.vsk", "in.vsk"}, 2, b + "Too many file names.\n", false,
         {{"out.vsk", std::nullopt}, {"in.vsk", compressed(source)}}},
        {"four names refused", {"/q", "in.txt", "a.vsk", "b", "c"}, 2, "Too many file names.\n", false,
         {{"a.vsk", "abc"}, {"b", std::nullopt}}},
        {"derived name drops the folder", {"/q", "sub.d/in.txt"}, 0, "Total", true, {{"in.vsk", header16}}},
        {"derived name for decompression", {"/q", "/d", "sub.d/in.vsk"}, 0, "", false, {{"in.unp", source}}},
        {"same file by name", {"in.txt", "in.txt"}, 1, b + "Source and destination are the same file.\n", false,
         {{"in.txt", source}}},
        {"same file by derived name", {"a.vsk"}, 1, b + "Source and destination are the same file.\n", false,
         {{"a.vsk", "abc"}}},
        {"same file through ./", {"/d", "in.vsk", "./in.vsk"}, 1, b + "Source and destination are the same file.\n",
         false, {{"in.vsk", header16}}},
        {"missing source", {"nothing"}, 1, b + "Cannot open source file.\n", false, {{"nothing.vsk", std::nullopt}}},
        {"full disk", {"in.txt", "/dev/full"}, 1, b + "Cannot write output file.\n"},
        {"null device", {"/q", "in.txt", "/dev/null"}, 0, "Total compressed = ", true},
        {"missing folder", {"in.txt", "no/such/out"}, 1, b + "Cannot create output file.\n"},
        {"short compressed file", {"/d", "short"}, 1, b + "Not a valid compressed file.\n", false,
         {{"short.unp", std::nullopt}}},
        {"status lines when compressing", {"in.txt"}, 0, status("En", "in.txt", "in.vsk", defaults.c_str()), true},
        {"status lines with settings", {"/o8", "/m64", "/e", "/r", "empty", "x"}, 0,
         status("En", "empty", "x", "Model order 8, 64M for statistics. Model cutoff.") + emptyReport()},
        {"status lines show the header's settings", {"/d", "/o2", "/m1", "/e", "/r", "in.vsk", "out"}, 0,
         status("De", "in.vsk", "out", defaults.c_str()), true, {{"out", source}}},
        {"empty source", {"empty"}, 0, status("En", "empty", "empty.vsk", defaults.c_str()) + emptyReport(), false,
         {{"empty.vsk", std::string("\0\0\0\0\x10\0\0\x01\x01\0\0\0\0\0\0", 15)}}},
        {"empty source restored", {"/d", "empty.vsk"}, 0, status("De", "empty.vsk", "empty.unp", defaults.c_str()),
         false, {{"empty.unp", ""}}},
        {"quiet decompression prints nothing", {"/q", "/d", "in.vsk", "out"}, 0, "", false, {{"out", source}}},
    };
    return table;
}

void prepare(const TempDir& dir) {
    writeFile(dir / "in.txt", source);
    writeFile(dir / "new.txt", source);
    writeFile(dir / "-dash.txt", source);
    writeFile(dir / "empty", "");
    writeFile(dir / "a.vsk", "abc");
    writeFile(dir / "short", std::string("\0\0\0\0\x10", 5));
    writeFile(dir / "in.vsk", compressed(source));
    writeFile(dir / "empty.vsk", compressed(""));
    std::filesystem::create_directory(dir.path() / "sub.d");
    writeFile(dir / "sub.d/in.txt", source);
    writeFile(dir / "sub.d/in.vsk", compressed(source));
}

TEST(Cli, EveryOptionMessageAndExitCode) {
    for (const CliCase& c : cases()) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        prepare(dir);
        ProcessResult result = runVaskWith(c.arguments, dir.path().string(), {});
        EXPECT_EQ(result.exitCode, c.exitCode);
        if (c.outputIsPrefix) {
            EXPECT_EQ(result.output.substr(0, c.output.size()), c.output);
        } else {
            EXPECT_EQ(result.output, c.output);
        }
        for (const FileCheck& file : c.files) {
            SCOPED_TRACE(file.name);
            std::string path = dir / file.name;
            EXPECT_EQ(fileExists(path), file.prefix.has_value());
            if (file.prefix && fileExists(path)) {
                EXPECT_EQ(readFile(path).substr(0, file.prefix->size()), *file.prefix);
            }
        }
        EXPECT_EQ(readFile(dir / "in.txt"), source);
    }
}

// The run after the status lines on a terminal: progress lines of exactly 79 characters and a
// carriage return, the processing time, then the report.
TEST(Cli, OneByteSourceShowsOneProgressLine) {
    TempDir dir;
    writeFile(dir / "one", "x");
    ProcessResult result = runOnTerminal({"one"}, dir.path().string(), {"LC_ALL=C"}, false, true);
    ASSERT_NE(result.exitCode, -1) << "no pseudo-terminal";
    EXPECT_EQ(result.exitCode, 0);
    std::string head = status("En", "one", "one.vsk", "Model order 16, 256M for statistics. E8 enabled. ");
    ASSERT_EQ(result.output.substr(0, head.size()), head);
    std::string rest = result.output.substr(head.size());
    std::regex shape("  *[0-9]+ > *[0-9]+, [0-9]+\\.[0-9][0-9] bpb, used: *[0-9]+\\.[0-9]MB, speed: [0-9]+ KB/sec *\r"
                     "\nProcessing time: [0-9]+\\.[0-9][0-9][0-9]s\nTotal compressed = 16\n[^\r]*");
    EXPECT_TRUE(std::regex_match(rest, shape)) << rest;
    EXPECT_EQ(rest.find('\r'), 79u);
    EXPECT_EQ(rest.rfind('\r'), 79u);
}

TEST(Cli, QuietCompressionPrintsOnlyTheReport) {
    TempDir dir;
    writeFile(dir / "in", source);
    ProcessResult result = runVask({"/q", "in"}, dir.path().string());
    EXPECT_EQ(result.exitCode, 0);
    std::regex report("Total compressed = ([0-9]+)\n(.* = [0-9]+\n){7}     Counter Sum = [0-9]+\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(result.output, match, report)) << result.output;
    // The total is the header and body; the checksum trailer follows them.
    EXPECT_EQ(std::stoull(match[1]) + 14, readFile(dir / "in.vsk").size());
    ProcessResult plain = runVask({"/q", "--no-checksum", "in", "plain.vsk"}, dir.path().string());
    EXPECT_EQ(plain.output, result.output);
    EXPECT_EQ(std::stoull(match[1]), readFile(dir / "plain.vsk").size());
    EXPECT_EQ(readFile(dir / "plain.vsk"), readFile(dir / "in.vsk").substr(0, std::stoull(match[1])));
}

TEST(Cli, ProgressLinesAreFixedWidthOnLargerSources) {
    TempDir dir;
    writeFile(dir / "in", sampleText(300000));
    ProcessResult result = runOnTerminal({"/m1", "in"}, dir.path().string(), {"LC_ALL=C"}, false, true);
    ASSERT_EQ(result.exitCode, 0);
    std::size_t start = result.output.find("E8 enabled. \n") + 13;
    std::size_t end = result.output.find("\nProcessing time: ");
    ASSERT_NE(end, std::string::npos);
    std::string lines = result.output.substr(start, end - start);
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines.size() % 80, 0u);
    for (std::size_t i = 0; i < lines.size(); i += 80) EXPECT_EQ(lines[i + 79], '\r');
    EXPECT_NE(lines.find("   300000 >"), std::string::npos);  // the last line, for the last byte
}

// A file or a pipe gets no self-rewriting line: no carriage return at all, in either direction,
// and the processing time on a line of its own right after the status lines.
TEST(Cli, RedirectedOutputHasNoCarriageReturn) {
    TempDir dir;
    writeFile(dir / "in", sampleText(300000));
    const std::string head = status("En", "in", "in.vsk", "Model order 16, 1M for statistics. E8 enabled. ");
    ProcessResult packed = runVask({"/m1", "in"}, dir.path().string());
    ASSERT_EQ(packed.exitCode, 0);
    EXPECT_EQ(packed.output.find('\r'), std::string::npos);
    ASSERT_EQ(packed.output.substr(0, head.size()), head);
    EXPECT_TRUE(std::regex_search(packed.output.substr(head.size()),
                                  std::regex("^Processing time: [0-9]+\\.[0-9]{3}s\nTotal compressed = ")))
        << packed.output;
    ProcessResult restored = runVask({"/d", "in.vsk", "out"}, dir.path().string());
    ASSERT_EQ(restored.exitCode, 0);
    EXPECT_EQ(restored.output.find('\r'), std::string::npos);
    EXPECT_NE(restored.output.find("\nProcessing time: "), std::string::npos);
    EXPECT_EQ(readFile(dir / "out"), readFile(dir / "in"));
}

}  // namespace
}  // namespace vask::testing
