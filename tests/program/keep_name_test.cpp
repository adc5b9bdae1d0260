// /k (--keep-name) on the real program: derived names keep the whole source name, adding .vsk
// when compressing and taking it off when restoring, as gzip names its files; names it cannot
// derive are refused before anything is written; a typed destination, standard streams and
// --test are untouched; an existing output is replaced only when forced. The derivation itself
// and the fuzz target's promises are checked on the parser directly.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "cli/command_line.h"
#include "fuzz_properties.h"
#include "program_process.h"
#include "vask/vask.hpp"

namespace vask::testing {
namespace {

namespace fs = std::filesystem;

const std::string text = sampleText(2500);
const std::string earlier = "precious\n";

// A 1 MB model: these tests are about names, not about the model.
const ModelSettings smallModel{16, 1, true, false};

const std::string notRestorable = "Source name does not end in .vsk: with /k, give the destination to restore it.\n";

std::string nameTaken(const std::string& name) {
    return "Output file \"" + name + "\" already exists; /f or --force replaces it.\n";
}

// The folder every case starts from: a.txt, sub/a.c, notes.vsk and d.vsk/inside plain;
// sub/p.txt.vsk, sub/.vsk, sub.vsk and p.data compressed, the last with no .vsk to take off.
void prepareFolder(const TempDir& dir, const std::string& packed) {
    fs::create_directory(dir.path() / "sub");
    fs::create_directory(dir.path() / "d.vsk");
    for (const char* name : {"a.txt", "sub/a.c", "notes.vsk", "d.vsk/inside"}) writeFile(dir / name, text);
    for (const char* name : {"sub/p.txt.vsk", "sub/.vsk", "sub.vsk", "p.data"}) writeFile(dir / name, packed);
}

// What a file holds after the run: the compressed text, the text, or what was there before.
enum class Holds { packed, original, precious };

struct KeepNameCase {
    const char* title;
    std::vector<std::string> arguments;  // after "/q /m1"; "/k" stands for each of its forms
    std::vector<std::string> existing;   // names given other bytes before the run
    int exitCode;
    std::string errors;                      // standard error, exact
    std::vector<std::pair<std::string, Holds>> files;  // what the folder then holds
    std::vector<std::string> absent = {};    // names the run must not write
};

TEST(KeepName, NamesAreKeptRefusedOrTypedInEveryForm) {
    const std::string packed = compressed(text, smallModel);
    const std::vector<KeepNameCase> cases = {
        {"compressing adds .vsk", {"/k", "a.txt"}, {}, 0, "", {{"a.txt.vsk", Holds::packed}}, {"a.vsk"}},
        {"the option after the names", {"a.txt", "/k"}, {}, 0, "", {{"a.txt.vsk", Holds::packed}}, {"a.vsk"}},
        // Without /k both would be a.vsk; the source's folder is left out, as without it.
        {"a.c beside a.txt", {"/k", "sub/a.c"}, {"a.vsk"}, 0, "", {{"a.c.vsk", Holds::packed}}},
        {"restoring takes .vsk off", {"/d", "/k", "sub/p.txt.vsk"}, {}, 0, "", {{"p.txt", Holds::original}},
         {"p.txt.unp", "sub/p.txt"}},
        {"restoring a name without .vsk", {"/d", "/k", "p.data"}, {}, 1, notRestorable, {},
         {"p.data.unp", "p.unp", "p"}},
        {"restoring a name that is .vsk alone", {"/d", "/k", "sub/.vsk"}, {}, 1, notRestorable, {}},
        {"restoring from a folder named .vsk", {"/d", "/k", "d.vsk/inside"}, {}, 1, notRestorable, {},
         {"inside", "inside.unp"}},
        {"compressing a name with .vsk", {"/k", "notes.vsk"}, {}, 1,
         "Source already ends in .vsk: /d restores it, --test checks it.\n", {}, {"notes.vsk.vsk"}},
        {"compressing a name with .vsk, forced", {"/k", "/f", "notes.vsk"}, {}, 1,
         "Source already ends in .vsk: /d restores it, --test checks it.\n", {}, {"notes.vsk.vsk"}},
        {"typed destination when restoring", {"/d", "/k", "p.data", "out"}, {}, 0, "", {{"out", Holds::original}}},
        {"typed destination when compressing", {"/k", "notes.vsk", "again"}, {}, 0, "",
         {{"again", Holds::packed}}},
        {"test of a name without .vsk", {"/k", "--test", "p.data"}, {}, 0, "", {}, {"p.data.unp", "p"}},
        {"existing output when compressing", {"/k", "a.txt"}, {"a.txt.vsk"}, 1, nameTaken("a.txt.vsk"),
         {{"a.txt.vsk", Holds::precious}}},
        {"existing output when compressing, forced", {"/k", "-f", "a.txt"}, {"a.txt.vsk"}, 0, "",
         {{"a.txt.vsk", Holds::packed}}},
        {"existing output when restoring", {"/d", "/k", "sub/p.txt.vsk"}, {"p.txt"}, 1, nameTaken("p.txt"),
         {{"p.txt", Holds::precious}}},
        {"existing output when restoring, forced", {"/d", "/k", "--force", "sub/p.txt.vsk"}, {"p.txt"}, 0, "",
         {{"p.txt", Holds::original}}},
        // sub.vsk restores to sub, a folder: refused as any folder in a destination's place.
        {"restored name is a folder", {"/d", "/k", "sub.vsk"}, {}, 1,
         "Cannot create output file.\nvask: sub: Is a directory\n", {{"sub/a.c", Holds::original}}},
    };
    for (const KeepNameCase& c : cases) {
        for (const char* form : {"/k", "-k", "/K", "--keep-name"}) {
            SCOPED_TRACE(c.title);
            SCOPED_TRACE(form);
            TempDir dir;
            prepareFolder(dir, packed);
            for (const std::string& name : c.existing) writeFile(dir / name, earlier);
            std::vector<std::string> arguments = {"/q", "/m1"};
            for (const std::string& argument : c.arguments) arguments.push_back(argument == "/k" ? form : argument);
            const ProcessResult result = runVaskWith(arguments, dir.path().string(), {});
            EXPECT_EQ(result.exitCode, c.exitCode) << result.errors;
            EXPECT_EQ(result.errors, c.errors);
            if (c.exitCode != 0) {
                EXPECT_EQ(result.output, "");
            }
            for (const auto& [name, holds] : c.files) {
                SCOPED_TRACE(name);
                ASSERT_TRUE(fileExists(dir / name));
                const std::string content = readFile(dir / name);
                switch (holds) {
                    case Holds::packed: EXPECT_TRUE(content == packed); break;
                    case Holds::original: EXPECT_TRUE(content == text); break;
                    case Holds::precious: EXPECT_EQ(content, earlier); break;
                }
            }
            for (const std::string& name : c.absent) EXPECT_FALSE(fileExists(dir / name)) << name;
            // The sources are never touched.
            EXPECT_EQ(readFile(dir / "a.txt"), text);
            EXPECT_EQ(readFile(dir / "notes.vsk"), text);
            EXPECT_TRUE(readFile(dir / "sub/p.txt.vsk") == packed);
            EXPECT_TRUE(readFile(dir / "p.data") == packed);
        }
    }
}

// Standard input derives no name, so /k changes nothing there, and without /k the names are
// still the extension replaced.
TEST(KeepName, StandardStreamsAndTheDefaultNamesAreUnchanged) {
    const std::string packed = compressed(text, smallModel);
    TempDir dir;
    writeFile(dir / "a.txt", text);
    writeFile(dir / "p.txt.vsk", packed);
    RunOptions piped;
    piped.pipeInput = true;
    piped.input = packed;
    ProcessResult restored = runVaskWith({"/q", "/d", "/k", "-"}, dir.path().string(), piped);
    EXPECT_EQ(restored.exitCode, 0) << restored.errors;
    EXPECT_TRUE(restored.output == text);
    piped.input = text;
    ProcessResult packedOut = runVaskWith({"/q", "/m1", "/k", "-", "-"}, dir.path().string(), piped);
    EXPECT_EQ(packedOut.exitCode, 0) << packedOut.errors;
    EXPECT_TRUE(packedOut.output == packed);

    EXPECT_EQ(runVaskWith({"/q", "/m1", "a.txt"}, dir.path().string(), {}).exitCode, 0);
    EXPECT_TRUE(readFile(dir / "a.vsk") == packed);
    EXPECT_EQ(runVaskWith({"/q", "/d", "p.txt.vsk"}, dir.path().string(), {}).exitCode, 0);
    EXPECT_TRUE(readFile(dir / "p.txt.unp") == text);
    EXPECT_EQ(folderEntries(dir.path().string()),
              (std::vector<std::string>{"a.txt", "a.vsk", "p.txt.unp", "p.txt.vsk"}));
}

TEST(KeepName, DerivedNames) {
    struct Case {
        const char* source;
        bool decode;
        const char* destination;  // "" = none can be derived
    } cases[] = {
        {"report.txt", false, "report.txt.vsk"},
        {"D:\\data\\report.txt", false, "report.txt.vsk"},
        {"src/lib.old/readme", false, "readme.vsk"},
        {"archive.tar.gz", false, "archive.tar.gz.vsk"},
        {".profile", false, ".profile.vsk"},
        {"report.txt.vsk", true, "report.txt"},
        {"dir/a.vsk.vsk", true, "a.vsk"},
        {"a:b.vsk", true, "b"},
        {"readme", true, ""},
        {".vsk", true, ""},
        {"dir/.vsk", true, ""},
        {"d.vsk/inside", true, ""},
        {"report.VSK", true, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(makeDestinationName(c.source, c.decode, true), c.destination) << c.source;
}

// The parser takes every form, refuses the names it cannot derive with exit code 1, and the
// fuzz target's promises hold for the same argument lists.
TEST(KeepName, ParserAndFuzzTargetTakeTheOption) {
    struct Case {
        std::vector<std::string> arguments;
        CommandLine::Action action;
        int exitCode;
    } cases[] = {
        {{"/k", "a.txt"}, CommandLine::Action::run, 0},
        {{"a.txt", "-K"}, CommandLine::Action::run, 0},
        {{"--keep-name", "/d", "a.txt.vsk"}, CommandLine::Action::run, 0},
        {{"/d", "/k", "a.txt"}, CommandLine::Action::error, 1},
        {{"/k", "a.vsk"}, CommandLine::Action::error, 1},
        {{"/d", "/k", "a.txt", "out"}, CommandLine::Action::run, 0},
        {{"/d", "/k", "-"}, CommandLine::Action::run, 0},
        {{"--test", "/k", "a.txt"}, CommandLine::Action::run, 0},
        // After the names only the exact shape is an option: /kx is a third name.
        {{"a.txt", "b", "/kx"}, CommandLine::Action::error, 2},
        {{"--keep-name=1", "a.txt"}, CommandLine::Action::error, 2},
    };
    for (const Case& c : cases) {
        // The fuzz target's input: the arguments apart from the program's name, NUL between.
        std::vector<const char*> argv = {"vask"};
        std::string joined;
        for (const std::string& argument : c.arguments) {
            if (argv.size() > 1) joined.push_back('\0');
            joined += argument;
            argv.push_back(argument.c_str());
        }
        SCOPED_TRACE(joined);
        const CommandLine line =
            parseCommandLine(static_cast<int>(argv.size()), argv.data(), [](const std::string&) { return false; });
        EXPECT_EQ(line.action, c.action) << line.message;
        EXPECT_EQ(line.exitCode, c.exitCode);
        if (c.exitCode != 2) {
            EXPECT_TRUE(line.keepName);
        }
        EXPECT_TRUE(fuzzing::commandLineHolds(reinterpret_cast<const std::uint8_t*>(joined.data()), joined.size()));
    }
    EXPECT_TRUE(isWellFormedOption("/k"));
    EXPECT_TRUE(isWellFormedOption("-K"));
    EXPECT_FALSE(isWellFormedOption("/k1"));
}

}  // namespace
}  // namespace vask::testing
