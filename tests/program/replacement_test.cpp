// No existing file is replaced unless forced: every kind of destination that can exist, typed
// or derived, with and without -f; two runs racing for one name; and each way the program
// places a finished file without replacing, as file systems without the rename flag or
// without hard links make it take them.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "cli/replaced_file.h"
#include "program_process.h"
#include "vask/vask.hpp"

namespace vask::testing {
namespace {

namespace fs = std::filesystem;

// A 1 MB model: these tests are about names, not about the model.
const ModelSettings smallModel{16, 1, true, false};

std::string restored(const std::string& packed) {
    std::vector<std::uint8_t> data;
    EXPECT_EQ(decompressBuffer(std::vector<std::uint8_t>(packed.begin(), packed.end()), data), Status::ok);
    return bytesOf(data);
}

std::string nameTaken(const std::string& name) {
    return "Output file \"" + name + "\" already exists; /f or --force replaces it.\n";
}

const std::string precious = "precious\n";

// What the destination holds after a run that wrote it.
enum class Written { compressed, restored, onStandardOutput, nowhere };

struct DestinationCase {
    const char* title;
    std::function<void(const TempDir&)> prepare;
    std::vector<std::string> arguments;  // without the force option
    std::string destination;             // the name that exists ("" for standard output)
    bool refusedUnforced;
    Written written;
};

TEST(Replacement, ExistingDestinationsAreReplacedOnlyWhenForced) {
    const std::string text = sampleText(2000), packed = compressed(text, smallModel);
    const auto plainFile = [](const TempDir& d) { writeFile(d / "b.txt", precious); };
    const std::vector<DestinationCase> cases = {
        {"free name", [](const TempDir&) {}, {"a.txt", "new.vsk"}, "new.vsk", false, Written::compressed},
        // vask *.txt with a.txt and b.txt
        {"typed file", plainFile, {"a.txt", "b.txt"}, "b.txt", true, Written::compressed},
        {"derived file", [](const TempDir& d) { writeFile(d / "a.vsk", precious); }, {"a.txt"}, "a.vsk", true,
         Written::compressed},
        {"typed file when restoring", plainFile, {"/d", "p.vsk", "b.txt"}, "b.txt", true, Written::restored},
        {"derived file when restoring", [](const TempDir& d) { writeFile(d / "p.unp", precious); }, {"/d", "p.vsk"},
         "p.unp", true, Written::restored},
        {"typed dangling link", [](const TempDir& d) { fs::create_symlink("nowhere", d.path() / "link"); },
         {"a.txt", "link"}, "link", true, Written::compressed},
        {"derived dangling link", [](const TempDir& d) { fs::create_symlink("nowhere", d.path() / "a.vsk"); },
         {"a.txt"}, "a.vsk", true, Written::compressed},
        {"link to a file",
         [](const TempDir& d) {
             writeFile(d / "target", precious);
             fs::create_symlink("target", d.path() / "link");
         },
         {"a.txt", "link"}, "link", true, Written::compressed},
        {"device", [](const TempDir&) {}, {"a.txt", "/dev/null"}, "/dev/null", false, Written::nowhere},
        {"link to a device", [](const TempDir& d) { fs::create_symlink("/dev/null", d.path() / "sink"); },
         {"a.txt", "sink"}, "sink", false, Written::nowhere},
        {"standard output", [](const TempDir&) {}, {"a.txt", "-"}, "", false, Written::onStandardOutput},
        {"standard output when restoring", [](const TempDir&) {}, {"/d", "p.vsk", "-"}, "", false,
         Written::onStandardOutput},
    };
    for (const DestinationCase& c : cases) {
        for (const char* force : {"", "/f", "-f", "--force"}) {
            SCOPED_TRACE(c.title);
            SCOPED_TRACE(force);
            TempDir dir;
            writeFile(dir / "a.txt", text);
            writeFile(dir / "p.vsk", packed);
            c.prepare(dir);
            const std::string path = c.destination.starts_with("/") ? c.destination : dir / c.destination;
            const bool wasLink = !c.destination.empty() && fs::is_symlink(path);
            const std::vector<std::string> before = folderEntries(dir.path().string());
            std::vector<std::string> arguments = {"/q", "/m1"};
            if (*force != '\0') arguments.push_back(force);
            arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
            ProcessResult result = runVaskWith(arguments, dir.path().string(), {});
            EXPECT_EQ(readFile(dir / "a.txt"), text);
            EXPECT_EQ(readFile(dir / "p.vsk"), packed);
            if (c.refusedUnforced && *force == '\0') {
                EXPECT_EQ(result.exitCode, 1);
                EXPECT_EQ(result.output, "");
                EXPECT_EQ(result.errors, nameTaken(c.destination));
                EXPECT_EQ(fs::is_symlink(path), wasLink);
                if (fs::exists(path)) {
                    EXPECT_EQ(readFile(path), precious);
                }
                EXPECT_EQ(folderEntries(dir.path().string()), before);
                continue;
            }
            EXPECT_EQ(result.exitCode, 0) << result.errors;
            // With the data on standard output, the report takes standard error.
            if (c.written != Written::onStandardOutput) {
                EXPECT_EQ(result.errors, "");
            }
            switch (c.written) {
                case Written::compressed: EXPECT_TRUE(readFile(path) == packed); break;
                case Written::restored: EXPECT_TRUE(readFile(path) == text); break;
                case Written::onStandardOutput:
                    EXPECT_TRUE(result.output == (c.arguments[0] == "/d" ? text : packed));
                    break;
                case Written::nowhere: break;
            }
            // A link is replaced by the new file, never written through; a link to a device is
            // written through, as the device is.
            if (c.written != Written::nowhere && !c.destination.empty()) {
                EXPECT_FALSE(fs::is_symlink(path));
            }
            if (fileExists(dir / "target")) {
                EXPECT_EQ(readFile(dir / "target"), precious);
            }
            EXPECT_FALSE(fileExists(dir / "nowhere"));
        }
    }
}

// d1/f.txt and d2/f.txt both derive f.vsk: started together, one run writes it and the other
// refuses, whichever reaches the name first, and the file holds the winner's data whole.
TEST(Replacement, TwoRunsRacingForOneNameGiveOneFileAndOneRefusal) {
    TempDir dir;
    fs::create_directory(dir.path() / "d1");
    fs::create_directory(dir.path() / "d2");
    const std::string texts[2] = {sampleText(3000), sampleText(5000)};
    writeFile(dir / "d1/f.txt", texts[0]);
    writeFile(dir / "d2/f.txt", texts[1]);
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        int errors[2][2];
        pid_t pids[2];
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(::pipe2(errors[i], O_CLOEXEC), 0);
            Launch launch;
            launch.output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            launch.error = errors[i][1];
            pids[i] = startVask({"/q", "/m1", i == 0 ? "d1/f.txt" : "d2/f.txt"}, dir.path().string(), launch);
            ::close(launch.output);
            ::close(errors[i][1]);
        }
        ProcessResult results[2];
        for (int i = 0; i < 2; ++i) {
            results[i].errors = readToEnd(errors[i][0]);
            ::close(errors[i][0]);
            waitForEnd(pids[i], results[i]);
        }
        ASSERT_EQ(results[0].exitCode + results[1].exitCode, 1)
            << results[0].exitCode << " " << results[1].exitCode << "\n"
            << results[0].errors << results[1].errors;
        const int winner = results[0].exitCode == 0 ? 0 : 1;
        EXPECT_EQ(results[winner].errors, "");
        EXPECT_EQ(results[1 - winner].errors, nameTaken("f.vsk"));
        EXPECT_TRUE(restored(readFile(dir / "f.vsk")) == texts[winner]);
        ASSERT_EQ(folderEntries(dir.path().string()), (std::vector<std::string>{"d1", "d2", "f.vsk"}));
        fs::remove(dir.path() / "f.vsk");
    }
}

// Each way of placing a finished file without replacing, started at that way: a free name is
// taken and the temporary name goes; a taken name, a dangling link too, is refused with EEXIST
// and both files stay as they were.
TEST(Replacement, EveryWayOfPlacingRefusesATakenName) {
    for (Placement first : {Placement::renameNoReplace, Placement::hardLink, Placement::reservedName}) {
        SCOPED_TRACE(static_cast<int>(first));
        TempDir dir;
        writeFile(dir / "new", "finished");
        ASSERT_TRUE(placeWithoutReplacing(dir / "new", dir / "free", first));
        EXPECT_EQ(readFile(dir / "free"), "finished");
        EXPECT_FALSE(fileExists(dir / "new"));

        writeFile(dir / "new", "second");
        fs::create_symlink("nowhere", dir.path() / "dangling");
        for (const char* taken : {"free", "dangling"}) {
            SCOPED_TRACE(taken);
            errno = 0;
            EXPECT_FALSE(placeWithoutReplacing(dir / "new", dir / taken, first));
            EXPECT_EQ(errno, EEXIST);
            EXPECT_EQ(readFile(dir / "new"), "second");
        }
        EXPECT_EQ(readFile(dir / "free"), "finished");
        EXPECT_TRUE(fs::is_symlink(dir.path() / "dangling"));
        EXPECT_EQ(folderEntries(dir.path().string()), (std::vector<std::string>{"dangling", "free", "new"}));
    }
}

}  // namespace
}  // namespace vask::testing
