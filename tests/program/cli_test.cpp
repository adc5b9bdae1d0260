// The vask program as a user meets it: every option, message, exit code, status line and
// destination name, the arguments it must not misread, the names it must not replace unasked,
// and its use as a filter (by tar too), checked on the real binary in a fresh folder per case.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <span>

#include "cli/command_line.h"
#include "program_process.h"
#include "stream/container.h"

namespace vask::testing {
namespace {

// Held as a std::string so that table rows can join it to the banner with +.
const std::string usage = usageText;
// The same 3000 bytes serve as the plain files in the case folder, as piped input and as the
// expected result of restoring. A single comparison with this string therefore proves a round
// trip, and its size is the length that the expected headers carry.
const std::string source = sampleText(3000);

// What must be in the folder after the run: nullopt = absent, otherwise the file's first bytes.
struct FileCheck {
    // Taken relative to the case's folder. The "@" form that arguments may use is not expanded
    // here.
    std::string name;
    // An empty prefix asks only that the name exists, because any content begins with it. nullopt
    // demands the opposite, that nothing of that name is there after the run.
    std::optional<std::string> prefix;
};

// What standard input is: /dev/null, a pipe with `inputData`, or a terminal (which then shows
// standard output and error together, in `output`).
enum class Input { none, pipe, terminal };

// An argument that starts with "@" stands for the case's folder, given as an absolute path.
struct CliCase {
    const char* title;
    std::vector<std::string> arguments;
    // In the table, 0 is success, 1 is a run that failed on its files or data, and 2 is a command
    // line that was refused or that only earned the usage text. The terminal helper uses -1 for a
    // missing pseudo-terminal, so no row may expect that value.
    int exitCode;
    // Standard output: exact, or a prefix when outputIsPrefix. For a failure (not on a terminal,
    // and with no `errors` given) the banner, if it starts with one, then the message: the
    // banner stays on standard output, the message goes to standard error.
    std::string output;
    // Lets a row pin the start of an output whose later figures vary, such as the sizes in a
    // report. A failure compared as banner plus message never looks at this flag, since that
    // branch is taken first.
    bool outputIsPrefix = false;
    std::vector<FileCheck> files = {};
    Input input = Input::none;
    std::string inputData = {};
    // An empty string and nullopt differ: "" demands that standard error stays silent, while
    // nullopt leaves it unchecked on success. On a failure, giving this field also changes how
    // `output` is read: it is then compared with standard output as it stands, not split into
    // banner and message.
    std::optional<std::string> errors = std::nullopt;  // standard error, exact, when given
};

// Builds the expected first bytes of a compressed file with the library's own writeHeader, so rows
// can state settings instead of raw bytes. Numbers are stored low byte first: headerBytes(0, 256,
// 1, 0, 0) gives four zero bytes of length, 00 01 for the order, 01 00 for the memory, then one
// byte for each flag.
std::string headerBytes(std::uint32_t length, int order, int memory, int e8, int cutoff) {
    // Brace initialisation refuses a narrowing conversion from int, hence the casts. They cut
    // silently, so callers must pass an order and memory that fit 16 bits and flags that fit 8.
    ContainerHeader header{length, static_cast<std::uint16_t>(order), static_cast<std::uint16_t>(memory),
                           static_cast<std::uint8_t>(e8), static_cast<std::uint8_t>(cutoff)};
    std::uint8_t bytes[containerHeaderSize];
    writeHeader(header, bytes);
    // The iterator pair keeps the zero bytes inside the header. Building the string from a plain
    // character pointer would stop at the first zero, which for an empty source is the very first
    // byte.
    return std::string(bytes, bytes + containerHeaderSize);
}

// Gives the banner and the status lines as one string. `direction` is only the start of a word:
// "En" becomes "Encoding..." and "De" becomes "Decoding...". `settings` must match to the last
// blank, as the text for enabled E8 ends in a space before the newline and the one for the cutoff
// does not.
std::string status(const char* direction, const std::string& in, const std::string& out, const char* settings) {
    // The blank after each \xFE is part of the expected text and also ends the escape, which would
    // otherwise swallow any hexadecimal digits that follow it.
    return banner() + " \xFE " + direction + "coding...\n \xFE  Input file: \"" + in + "\"\n \xFE Output file: \"" +
           out + "\"\n \xFE " + settings + "\n";
}

// The report for a source of no bytes, where each counter is zero. The total of 15 is the 10-byte
// header plus 5 bytes of body, which is also the length of the zero-length file spelled out in the
// table. Settings do not alter it: rows with order 256 or with the cutoff expect the same text.
std::string emptyReport() {
    return "Total compressed = 15\n  Binary::Escape = 0\n  Binary::Symbol = 0\n Unmasked::rank0 = 0\n"
           "Unmasked::Escape = 0\nUnmasked::Symbol = 0\n  Masked::Escape = 0\n  Masked::Symbol = 0\n"
           "     Counter Sum = 0\n";
}

// The option is quoted as the user typed it, with its slash or dashes, so rows pass "/x" or
// "--verbose" and not the bare letter.
std::string invalidOption(const std::string& option) { return "Invalid option \"" + option + "\".\n"; }

std::string existingPath(const std::string& path) {
    return "\"" + path + "\" is an existing path, not an option: put -- before it to pass it as a file name.\n";
}

// `name` is the destination as the program derives or receives it, not an absolute path. For the
// source sub.d/in.txt the derived name has lost its folder, so the row expects "in.vsk" here.
std::string nameTaken(const std::string& name) {
    return "Output file \"" + name + "\" already exists; /f or --force replaces it.\n";
}

// Called from inside the test, so the compression needed for the expected bytes happens while the
// test runs and not while the globals are being initialised.
std::vector<CliCase> cases() {
    const std::string b = banner();
    const std::string badOrder = "Invalid order setting.\n", badMemory = "Invalid dictionary size setting.\n";
    // Used in both directions: as input for the restoring filters and as the exact output of the
    // compressing one. The latter row holds only while the helper's default settings equal those
    // of the command line.
    const std::string packed = compressed(source);
    const std::string alreadyPacked = "Source already ends in .vsk: /d restores it, --test checks it.\n";
    const std::string defaults = "Model order 16, 256M for statistics. E8 enabled. ";
    // The header of `source` under default settings: order 16, 256M, E8 on, no cutoff. Finding it
    // at the start of a file shows both that the run compressed and that no argument was misread
    // as a setting.
    const std::string header16 = headerBytes(static_cast<std::uint32_t>(source.size()), 16, 256, 1, 0);
    // Rows are filled by position, so one that sets a late field must also spell out those before
    // it. The large numbers are chosen for 32-bit wrap-around: 4294967304 is 2^32 + 8 and would
    // pass as order 8, and 4294967297 is 2^32 + 1 and would pass as 1M. Strings with zero bytes
    // carry an explicit length, 15 or 10, because a literal alone would end at its first zero.
    // When an option is repeated the last one counts: /o3 /o5 /m2 /m1 must leave 5 and 1 in the
    // header.
    std::vector<CliCase> table = {
        {"no arguments on a terminal", {}, 2, b + usage, false, {}, Input::terminal},
        {"only options on a terminal", {"/c", "/o8"}, 2, b + usage, false, {}, Input::terminal},
        {"quiet usage", {"/q"}, 2, usage, false, {}, Input::terminal},
        {"-d on a terminal", {"-d"}, 2, b + usage, false, {}, Input::terminal},
        {"-h", {"-h"}, 0, b + usage},
        {"--help", {"--help"}, 0, b + usage},
        {"/?", {"/?"}, 0, b + usage},
        {"quiet help", {"/q", "--help"}, 0, usage},
        {"--version", {"--version"}, 0, b},
        {"unknown letter", {"/x", "new.txt"}, 2, b + invalidOption("/x"), false, {{"new.vsk", std::nullopt}}},
        {"digit as letter", {"/1", "in.txt"}, 2, b + invalidOption("/1")},
        {"lone slash", {"/", "in.txt"}, 2, b + invalidOption("/")},
        {"lone dash is standard input", {"/q", "-", "out"}, 0, emptyReport(), false,
         {{"out", std::string("\0\0\0\0\x10\0\0\x01\x01\0\0\0\0\0\0", 15)}}},
        {"unknown long option", {"--verbose", "in.txt"}, 2, b + invalidOption("--verbose")},
        {"quiet before error", {"/q", "/x", "in.txt"}, 2, invalidOption("/x")},
        {"error stops reading", {"/x", "/q", "in.txt"}, 2, b + invalidOption("/x")},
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
        {"upper-case order, blanks and sign", {"/q", "/O +16", "/M1", "new.txt"}, 0, "Total compressed = ", true,
         {{"new.vsk", headerBytes(static_cast<std::uint32_t>(source.size()), 16, 1, 1, 0)}}},
        {"order 256 accepted", {"/q", "/o256", "/m1", "/e", "empty"}, 0, emptyReport(), false,
         {{"empty.vsk", headerBytes(0, 256, 1, 0, 0)}}},
        {"last option wins", {"/q", "/o3", "/o5", "/m2", "/m1", "in.txt", "out"}, 0, "Total", true,
         {{"out", headerBytes(static_cast<std::uint32_t>(source.size()), 5, 1, 1, 0)}}},
        {"dash options", {"-q", "-o8", "-m64", "-e", "-r", "empty"}, 0, emptyReport(), false,
         {{"empty.vsk", std::string("\0\0\0\0\x08\0\x40\0\0\x01", 10)}}},
        {"/dx acts as /d", {"/q", "/dx", "in.vsk"}, 0, "", false, {{"in.unp", source}}},
        {"-d decompresses", {"-q", "-d", "in.vsk"}, 0, "", false, {{"in.unp", source}}},
        {"/c /d decompresses", {"/q", "/c", "/d", "in.vsk"}, 0, "", false, {{"in.unp", source}}},
        {"/d /c compresses", {"/q", "/d", "/c", "new.txt"}, 0, "Total compressed = ", true, {{"new.vsk", header16}}},
        {"-- ends the options", {"/q", "--", "-dash.txt"}, 0, "Total", true, {{"-dash.vsk", ""}}},
        {"an option after the source is an option", {"/q", "in.txt", "-d"}, 1, "Not a valid compressed file.\n", false,
         {{"-d", std::nullopt}, {"in.unp", std::nullopt}}},
        {"options after the names", {"in.vsk", "out", "/q", "-D"}, 0, "", false, {{"out", source}}},
        {"other arguments after the source are names", {"/q", "new.txt", "-dx"}, 0, "Total", true,
         {{"-dx", header16}, {"new.vsk", std::nullopt}}},
        {"a misspelt option after the names is a name", {"/q", "new.txt", "-o8x"}, 0, "Total", true,
         {{"-o8x", header16}}},
        {"-- before a name after the source", {"/q", "new.txt", "--", "-d"}, 0, "Total", true, {{"-d", header16}}},
        // An absolute path is a name, never an option read from its first letter (/t, /d).
        {"absolute source", {"/q", "@/sub.d/in.txt", "out"}, 0, "Total", true, {{"out", header16}}},
        {"absolute source of /d", {"/q", "/d", "@/in.vsk", "out"}, 0, "", false, {{"out", source}}},
        {"absolute destination", {"/q", "new.txt", "@/abs.vsk"}, 0, "Total", true, {{"abs.vsk", header16}}},
        {"existing path at the root refused", {"/tmp", "new.txt"}, 2, b + existingPath("/tmp"), false,
         {{"new.vsk", std::nullopt}}},
        {"existing path after the names refused", {"/q", "in.vsk", "/dev"}, 2, existingPath("/dev"), false,
         {{"in.unp", std::nullopt}}},
        {"-- passes a path at the root", {"/q", "new.txt", "--", "/dev"}, 1, "", false, {{"new.vsk", std::nullopt}},
         Input::none, {}, "Cannot create output file.\nvask: /dev: Is a directory\n"},
        {"a test the gzip way", {"-t", "a.vsk"}, 1, b + alreadyPacked, false, {{"a.vsk", "abc"}}},
        {"three names refused", {"in.txt", "out.vsk", "in.vsk"}, 2, b + "Too many file names.\n", false,
         {{"out.vsk", std::nullopt}, {"in.vsk", compressed(source)}}},
        {"four names refused", {"/q", "in.txt", "a.vsk", "b", "c"}, 2, "Too many file names.\n", false,
         {{"a.vsk", "abc"}, {"b", std::nullopt}}},
        {"derived name drops the folder", {"/q", "sub.d/only.txt"}, 0, "Total", true, {{"only.vsk", header16}}},
        // A name that is taken, derived or typed, is never replaced unasked.
        {"derived name taken", {"in.txt"}, 1, b + nameTaken("in.vsk"), false, {{"in.vsk", packed}}},
        {"two sources, one derived name", {"/q", "sub.d/in.txt"}, 1, nameTaken("in.vsk"), false,
         {{"in.vsk", packed}}},
        {"derived name of /d taken", {"/q", "/d", "old.vsk"}, 1, nameTaken("old.unp"), false,
         {{"old.unp", "precious"}}},
        {"/f replaces", {"/q", "/f", "/d", "old.vsk"}, 0, "", false, {{"old.unp", source}}},
        {"-f after the names replaces", {"/q", "/d", "old.vsk", "-f"}, 0, "", false, {{"old.unp", source}}},
        {"--force replaces", {"/q", "/m1", "--force", "in.txt"}, 0, "Total", true,
         {{"in.vsk", headerBytes(static_cast<std::uint32_t>(source.size()), 16, 1, 1, 0)}}},
        {"a typed destination taken", {"/q", "/m1", "in.txt", "a.vsk"}, 1, nameTaken("a.vsk"), false,
         {{"a.vsk", "abc"}}},
        {"a typed destination forced", {"/q", "/m1", "-f", "in.txt", "a.vsk"}, 0, "Total", true,
         {{"a.vsk", headerBytes(static_cast<std::uint32_t>(source.size()), 16, 1, 1, 0)}}},
        {"a dangling link as derived name", {"/q", "link.txt"}, 1, nameTaken("link.vsk"), false, {{"link.vsk", ""}}},
        {"derived name for decompression", {"/q", "/d", "sub.d/in.vsk"}, 0, "", false, {{"in.unp", source}}},
        {"same file by name", {"in.txt", "in.txt"}, 1, b + "Source and destination are the same file.\n", false,
         {{"in.txt", source}}},
        {"same file by derived name", {"a.vsk"}, 1, b + alreadyPacked, false, {{"a.vsk", "abc"}}},
        {"same file by derived name with /f", {"/f", "/q", "a.vsk"}, 1, alreadyPacked, false, {{"a.vsk", "abc"}}},
        {"same file through ./", {"/d", "in.vsk", "./in.vsk"}, 1, b + "Source and destination are the same file.\n",
         false, {{"in.vsk", header16}}},
        {"missing source", {"nothing"}, 1, b + "Cannot open source file.\n", false, {{"nothing.vsk", std::nullopt}}},
        {"full disk", {"in.txt", "/dev/full"}, 1, b + "Cannot write output file.\n"},
        {"null device", {"/q", "in.txt", "/dev/null"}, 0, "Total compressed = ", true},
        {"missing folder", {"in.txt", "no/such/out"}, 1, b + "Cannot create output file.\n"},
        {"short compressed file", {"/d", "short"}, 1, b + "Not a valid compressed file.\n", false,
         {{"short.unp", std::nullopt}}},
        {"status lines when compressing", {"new.txt"}, 0, status("En", "new.txt", "new.vsk", defaults.c_str()), true},
        {"status lines with settings", {"/o8", "/m64", "/e", "/r", "empty", "x"}, 0,
         status("En", "empty", "x", "Model order 8, 64M for statistics. Model cutoff.") + emptyReport()},
        {"status lines show the header's settings", {"/d", "/o2", "/m1", "/e", "/r", "in.vsk", "out"}, 0,
         status("De", "in.vsk", "out", defaults.c_str()), true, {{"out", source}}},
        {"empty source", {"empty"}, 0, status("En", "empty", "empty.vsk", defaults.c_str()) + emptyReport(), false,
         {{"empty.vsk", std::string("\0\0\0\0\x10\0\0\x01\x01\0\0\0\0\0\0", 15)}}},
        {"empty source restored", {"/d", "void.vsk"}, 0, status("De", "void.vsk", "void.unp", defaults.c_str()),
         false, {{"void.unp", ""}}},
        {"quiet decompression prints nothing", {"/q", "/d", "in.vsk", "out"}, 0, "", false, {{"out", source}}},
        // No names and standard input not a terminal: a filter, with the bytes of "vask - -".
        {"a filter compresses, quietly", {}, 0, packed, false, {}, Input::pipe, source, ""},
        {"a filter with options", {"/q", "/m1"}, 0, compressed(source, ModelSettings{16, 1, true, false}), false, {},
         Input::pipe, source},
        {"-d as a filter, quietly", {"-d"}, 0, source, false, {}, Input::pipe, packed, ""},
        {"/d /q as a filter", {"/d", "/q"}, 0, source, false, {}, Input::pipe, packed, ""},
        {"--test as a filter", {"/q", "--test"}, 0, "", false, {}, Input::pipe, packed, ""},
        {"an empty filter", {"/q", "-d"}, 1, "", false, {}, Input::none, {}, "Not a valid compressed file.\n"},
        // Standard output that carries the data gets nothing else, usage errors included.
        {"usage error in a filter", {"/o1"}, 2, "", false, {}, Input::pipe, source, b + badOrder},
        {"usage error before - -", {"/o1", "-", "-"}, 2, "", false, {}, Input::pipe, source, b + badOrder},
        {"usage error after - -", {"-", "-", "/o1"}, 2, "", false, {}, Input::pipe, source, b + badOrder},
        {"unknown option with - alone", {"/q", "/x", "-"}, 2, "", false, {}, Input::pipe, source, invalidOption("/x")},
        {"too many names after -", {"/q", "in.txt", "-", "x"}, 2, "", false, {}, Input::none, {},
         "Too many file names.\n"},
        {"- - -d restores", {"-", "-", "-d"}, 0, source, false, {}, Input::pipe, packed},
    };
    return table;
}

// Lays out the same files for each case, and the names decide what a row can show. in.txt has its
// derived name in.vsk already taken, so compressing it without a destination must fail, while
// new.txt has no such neighbour and can succeed. Adding a file here can therefore turn a row that
// expects success into a refusal.
void prepare(const TempDir& dir) {
    writeFile(dir / "in.txt", source);
    writeFile(dir / "new.txt", source);
    writeFile(dir / "-dash.txt", source);
    writeFile(dir / "empty", "");
    // Three bytes that are no compressed file. Rows that must leave this name alone look for "abc"
    // afterwards, so any write to it shows.
    writeFile(dir / "a.vsk", "abc");
    // Five bytes, half of the 10-byte header, so decompression has to give up before the header is
    // complete. The explicit length keeps the leading zeros.
    writeFile(dir / "short", std::string("\0\0\0\0\x10", 5));
    writeFile(dir / "in.vsk", compressed(source));
    writeFile(dir / "void.vsk", compressed(""));
    writeFile(dir / "old.vsk", compressed(source));
    // Occupies the name that /d derives from old.vsk, with contents that differ from the restored
    // text. Rows without force must still find "precious"; rows with it must find `source`.
    writeFile(dir / "old.unp", "precious");
    // The target does not exist, so a check that follows links would call the name free. The row
    // for link.txt expects the name to count as taken all the same.
    std::filesystem::create_symlink("nowhere", dir.path() / "link.vsk");
    writeFile(dir / "link.txt", source);
    // Must come before the writes below, which need the folder. sub.d/in.txt collides with in.vsk
    // in the working folder once its own folder is dropped, whereas sub.d/only.txt yields the free
    // name only.vsk.
    std::filesystem::create_directory(dir.path() / "sub.d");
    writeFile(dir / "sub.d/in.txt", source);
    writeFile(dir / "sub.d/only.txt", source);
    writeFile(dir / "sub.d/in.vsk", compressed(source));
}

TEST(Cli, EveryOptionMessageAndExitCode) {
    for (const CliCase& c : cases()) {
        SCOPED_TRACE(c.title);
        // Created anew in each round, so a file written by one case cannot satisfy or upset the
        // checks of the next.
        TempDir dir;
        prepare(dir);
        // A copy, because the table row is const and the absolute path of the folder is not known
        // until now. "@/in.vsk" becomes the folder's path followed by "/in.vsk".
        std::vector<std::string> arguments = c.arguments;
        for (std::string& argument : arguments)
            if (argument.starts_with("@")) argument = dir.path().string() + argument.substr(1);
        ProcessResult result;
        if (c.input == Input::terminal) {
            result = runOnTerminal(arguments, dir.path().string(), {"LC_ALL=C"}, true, true);
            // Ends the whole test instead of one row: without a pseudo-terminal the rows that need
            // one prove nothing.
            ASSERT_NE(result.exitCode, -1) << "no pseudo-terminal";
        } else {
            RunOptions options;
            // Input::none leaves this false, so inputData matters only for rows that ask for a
            // pipe.
            options.pipeInput = c.input == Input::pipe;
            options.input = c.inputData;
            result = runVaskWith(arguments, dir.path().string(), options);
        }
        EXPECT_EQ(result.exitCode, c.exitCode);
        if (c.errors) {
            EXPECT_EQ(result.errors, *c.errors);
        }
        // Terminal rows are left out because both streams arrive there as one text, which the
        // exact comparison below handles. Rows with `errors` are left out because they already
        // state each stream separately.
        if (c.exitCode != 0 && c.input != Input::terminal && !c.errors) {
            // The system's reason may follow the message.
            const std::string shown = c.output.starts_with(banner()) ? banner() : "";
            // For b + invalidOption("/x") the banner is cut off and the rest is looked for on
            // standard error. After /q there is no banner, `shown` is empty and the whole text is
            // the message.
            const std::string message = c.output.substr(shown.size());
            EXPECT_EQ(result.output, shown);
            EXPECT_EQ(result.errors.substr(0, message.size()), message);
        } else if (c.outputIsPrefix) {
            EXPECT_EQ(result.output.substr(0, c.output.size()), c.output);
        } else {
            EXPECT_EQ(result.output, c.output);
        }
        // Runs for failures as well as successes, which is how a refused command is shown to have
        // created nothing and replaced nothing.
        for (const FileCheck& file : c.files) {
            SCOPED_TRACE(file.name);
            std::string path = dir / file.name;
            EXPECT_EQ(fileExists(path), file.prefix.has_value());
            // Existence has been reported by the line above, so an absent file is not read and
            // does not add a second, misleading failure.
            if (file.prefix && fileExists(path)) {
                EXPECT_EQ(readFile(path).substr(0, file.prefix->size()), *file.prefix);
            }
        }
        // The source must survive whatever the arguments were, including the row that names in.txt
        // as its own destination.
        EXPECT_EQ(readFile(dir / "in.txt"), source);
    }
}

// tar runs the program as a filter, with no names: -I vask and -I 'vask /t', both ways, and
// crossed (restoring tells the formats apart).
TEST(Cli, TarRunsItAsAFilter) {
    const std::filesystem::path program = programUnderTest();
    // The strings given to tar call the program by the bare name "vask", so a binary under another
    // name could not be found, or a different vask might be run in its place.
    if (program.filename() != "vask") GTEST_SKIP() << "the program under test is not called vask";
    // May be null when the variable is unset, and joining a null pointer to a string is undefined;
    // the fallback below covers that.
    const char* searchPath = std::getenv("PATH");
    RunOptions options;
    // The folder of the program under test comes first, so its vask wins over an installed one.
    // The rest of the path stays so that the system's programs can still be found.
    options.environment = {"PATH=" + program.parent_path().string() + ":" + (searchPath ? searchPath : "/usr/bin:/bin")};
    // The last two rows cross the formats: an archive made with /t2 is extracted without /t, and
    // one made without it is extracted with /t. Both must work, as the data and not the option
    // decides how to restore. GNU tar adds -d to the command itself when extracting, so no row has
    // to.
    const struct {
        const char* create;
        const char* extract;
        Format format;
    } cases[] = {
        {"vask", "vask", Format::singleStream},
        {"vask /t", "vask /t", Format::multiBlock},
        {"vask /q /t2", "vask -q", Format::multiBlock},
        {"vask /q /m8", "vask -q /t", Format::singleStream},
    };
    // The second file is 10000 bytes, text followed by a run of 3000 bytes of 0xE8, so the archive
    // does not consist of plain text alone.
    const std::string text = sampleText(60000), other = sampleText(7000) + std::string(3000, '\xE8');
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.create) + " | " + c.extract);
        TempDir dir;
        std::filesystem::create_directories(dir.path() / "tree/sub");
        writeFile(dir / "tree/a.txt", text);
        writeFile(dir / "tree/sub/b", other);
        ProcessResult packed = runProgramWith("tar", {"-I", c.create, "-cf", "x.tar.vsk", "tree"}, dir.path().string(),
                                              options);
        // Stops here on failure, since there would be no archive to identify or extract; tar's own
        // messages are shown as the reason.
        ASSERT_EQ(packed.exitCode, 0) << packed.errors;
        const std::string archive = readFile(dir / "x.tar.vsk");
        // Looks at the archive's bytes directly. Extraction alone would not reveal that /t had
        // been ignored, because either format restores.
        EXPECT_EQ(identifyFormat(std::span(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size())),
                  c.format);
        // Extraction gets its own folder, so the files compared at the end cannot be the originals
        // in tree. That is why the archive is reached through "..".
        std::filesystem::create_directory(dir.path() / "out");
        ProcessResult restored =
            runProgramWith("tar", {"-I", c.extract, "-xf", "../x.tar.vsk"}, dir / "out", options);
        ASSERT_EQ(restored.exitCode, 0) << restored.errors;
        // A plain boolean check keeps a mismatch from printing tens of thousands of bytes, as
        // EXPECT_EQ would.
        EXPECT_TRUE(readFile(dir / "out/tree/a.txt") == text);
        EXPECT_TRUE(readFile(dir / "out/tree/sub/b") == other);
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
    // An assertion, because the next step cuts at head.size(), and substr throws when the output
    // is shorter than that.
    ASSERT_EQ(result.output.substr(0, head.size()), head);
    std::string rest = result.output.substr(head.size());
    // regex_match has to cover the whole remainder, so nothing may stand before the progress line
    // or between it and the time. The closing [^\r]* admits the rest of the report but no further
    // carriage return. The total of 16 is the 10-byte header plus 6 bytes of body.
    std::regex shape("  *[0-9]+ > *[0-9]+, [0-9]+\\.[0-9][0-9] bpb, used: *[0-9]+\\.[0-9]MB, speed: [0-9]+ KB/sec *\r"
                     "\nProcessing time: [0-9]+\\.[0-9][0-9][0-9]s\nTotal compressed = 16\n[^\r]*");
    EXPECT_TRUE(std::regex_match(rest, shape)) << rest;
    // The first and the last carriage return sit at the same index, so there is a single one, with
    // 79 characters (0 to 78) before it.
    EXPECT_EQ(rest.find('\r'), 79u);
    EXPECT_EQ(rest.rfind('\r'), 79u);
}

TEST(Cli, QuietCompressionPrintsOnlyTheReport) {
    TempDir dir;
    writeFile(dir / "in", source);
    ProcessResult result = runVask({"/q", "in"}, dir.path().string());
    EXPECT_EQ(result.exitCode, 0);
    // The dot does not match a newline, so each of the seven repetitions takes one counter line,
    // and a missing or extra line fails the match.
    std::regex report("Total compressed = ([0-9]+)\n(.* = [0-9]+\n){7}     Counter Sum = [0-9]+\n");
    // Holds positions inside result.output, not copies, so that string must stay unchanged until
    // the last use of match[1].
    std::smatch match;
    ASSERT_TRUE(std::regex_match(result.output, match, report)) << result.output;
    // The total is the header and body; the checksum trailer follows them.
    EXPECT_EQ(std::stoull(match[1]) + 14, readFile(dir / "in.vsk").size());
    // The destination is typed so that in.vsk stays for comparison. Dropping the checksum must
    // change neither the report nor the bytes before the trailer: the file is the first one cut at
    // the reported total, 14 bytes shorter.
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
    // 13 is the length of the searched text with its newline, so `start` is the first character
    // after the status lines.
    std::size_t start = result.output.find("E8 enabled. \n") + 13;
    std::size_t end = result.output.find("\nProcessing time: ");
    ASSERT_NE(end, std::string::npos);
    std::string lines = result.output.substr(start, end - start);
    ASSERT_FALSE(lines.empty());
    // Each line takes 80 characters, 79 and the carriage return. Checking the multiple first also
    // keeps the index i + 79 in the loop inside the string.
    ASSERT_EQ(lines.size() % 80, 0u);
    for (std::size_t i = 0; i < lines.size(); i += 80) EXPECT_EQ(lines[i + 79], '\r');
    EXPECT_NE(lines.find("   300000 >"), std::string::npos);  // the last line, for the last byte
}

// A file or a pipe gets no self-rewriting line: no carriage return at all, in either direction,
// and the processing time on a line of its own right after the status lines.
TEST(Cli, RedirectedOutputHasNoCarriageReturn) {
    TempDir dir;
    writeFile(dir / "in", sampleText(300000));
    // /m1 shows up here as "1M", the one difference from the default settings text.
    const std::string head = status("En", "in", "in.vsk", "Model order 16, 1M for statistics. E8 enabled. ");
    ProcessResult packed = runVask({"/m1", "in"}, dir.path().string());
    ASSERT_EQ(packed.exitCode, 0);
    EXPECT_EQ(packed.output.find('\r'), std::string::npos);
    // Guards the cut at head.size() that follows. The pattern is then anchored to the start of the
    // remainder, so a progress line slipping in before the time would fail it.
    ASSERT_EQ(packed.output.substr(0, head.size()), head);
    EXPECT_TRUE(std::regex_search(packed.output.substr(head.size()),
                                  std::regex("^Processing time: [0-9]+\\.[0-9]{3}s\nTotal compressed = ")))
        << packed.output;
    ProcessResult restored = runVask({"/d", "in.vsk", "out"}, dir.path().string());
    ASSERT_EQ(restored.exitCode, 0);
    EXPECT_EQ(restored.output.find('\r'), std::string::npos);
    // The newline in front makes the time begin a line here too, where the status lines are not
    // compared in full.
    EXPECT_NE(restored.output.find("\nProcessing time: "), std::string::npos);
    EXPECT_EQ(readFile(dir / "out"), readFile(dir / "in"));
}

}  // namespace
}  // namespace vask::testing
