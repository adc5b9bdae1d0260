// Hostile conditions for the real program: full, missing or read-only destinations, sources
// that cannot be read or change while read, the source under another name, and damaged or
// forged compressed files. Every failure must give one message (and the system's reason where
// there is one), exit code 1, an untouched source, an existing destination as it was, and no
// temporary file left behind.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sstream>
#include <thread>

#include "program_process.h"
#include "stream/container.h"
#include "vask/vask.hpp"

namespace vask::testing {
namespace {

const std::string source = sampleText(400);

std::string compressedSource() {
    std::vector<std::uint8_t> packed;
    EXPECT_EQ(compressBuffer(std::vector<std::uint8_t>(source.begin(), source.end()), ModelSettings{8, 1, true, false},
                             packed),
              Status::ok);
    return bytesOf(packed);
}

bool runningAsRoot() { return ::geteuid() == 0; }

void makeSocket(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

struct FaultCase {
    const char* title;
    bool needsPermissionChecks;  // permission bits do not stop root
    std::function<std::vector<std::string>(const TempDir&)> prepare;
    std::string message;
    std::string destination;  // must not be left behind (empty: a device, checked by the case)
    std::string reason = "";  // the start of what follows the message on standard error ("" = nothing)
};

TEST(FaultInjection, FilesystemFaults) {
    const std::vector<FaultCase> cases = {
        {"full disk", false, [](const TempDir&) { return std::vector<std::string>{"/q", "src", "/dev/full"}; },
         "Cannot write output file.\n", "", "vask: /dev/full: No space left on device\n"},
        {"full disk while decompressing", false,
         [](const TempDir& d) {
             writeFile(d / "src.vsk", compressedSource());
             return std::vector<std::string>{"/q", "/d", "src.vsk", "/dev/full"};
         },
         "Cannot write output file.\n", "", "vask: /dev/full: No space left on device\n"},
        {"missing folder", false, [](const TempDir&) { return std::vector<std::string>{"/q", "src", "gone/out"}; },
         "Cannot create output file.\n", "gone/out",
         "vask: gone/out: No such file or directory\n"},
        {"folder where nothing can be created", false,
         [](const TempDir&) { return std::vector<std::string>{"/q", "src", "/proc/self/vask-out"}; },
         "Cannot create output file.\n", "/proc/self/vask-out",
         "vask: /proc/self/vask-out: "},
        {"read-only folder", true,
         [](const TempDir& d) {
             std::filesystem::create_directory(d.path() / "ro");
             ::chmod((d / "ro").c_str(), 0555);
             return std::vector<std::string>{"/q", "src", "ro/out"};
         },
         "Cannot create output file.\n", "ro/out",
         "vask: ro/out: Permission denied\n"},
        {"unreadable source", true,
         [](const TempDir& d) {
             ::chmod((d / "src").c_str(), 0);
             return std::vector<std::string>{"/q", "src"};
         },
         "Cannot open source file.\n", "src.vsk",
         "vask: src: Permission denied\n"},
        {"socket as source", false,
         [](const TempDir& d) {
             makeSocket(d / "sock");
             return std::vector<std::string>{"/q", "sock"};
         },
         "Cannot open source file.\n", "sock.vsk",
         "vask: sock: No such device or address\n"},
        {"folder as source", false,
         [](const TempDir& d) {
             std::filesystem::create_directory(d.path() / "dir");
             return std::vector<std::string>{"/q", "dir"};
         },
         "Cannot open source file.\n", "dir.vsk",
         "vask: dir: Is a directory\n"},
        {"source of 2^32 bytes", false,
         [](const TempDir& d) {
             int fd = ::open((d / "huge").c_str(), O_WRONLY | O_CREAT, 0644);
             EXPECT_EQ(::ftruncate(fd, off_t{1} << 32), 0);
             ::close(fd);
             return std::vector<std::string>{"/q", "huge"};
         },
         "Source file is too large.\n", "huge.vsk"},
        {"hard link as destination", false,
         [](const TempDir& d) {
             std::filesystem::create_hard_link(d.path() / "src", d.path() / "link");
             return std::vector<std::string>{"/q", "src", "link"};
         },
         "Source and destination are the same file.\n", ""},
        {"./name as destination", false, [](const TempDir&) { return std::vector<std::string>{"/q", "src", "./src"}; },
         "Source and destination are the same file.\n", ""},
        {"symbolic link as destination when decompressing", false,
         [](const TempDir& d) {
             writeFile(d / "src.vsk", compressedSource());
             std::filesystem::create_symlink("src.vsk", d.path() / "alias");
             return std::vector<std::string>{"/q", "/d", "src.vsk", "alias"};
         },
         "Source and destination are the same file.\n", ""},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.title);
        if (c.needsPermissionChecks && runningAsRoot()) continue;  // root ignores permission bits
        TempDir dir;
        writeFile(dir / "src", source);
        std::vector<std::string> arguments = c.prepare(dir);
        std::string packedBefore = readFile(dir / "src.vsk");
        std::vector<std::string> entriesBefore = folderEntries(dir.path().string());
        ProcessResult result = runVaskWith(arguments, dir.path().string(), {});
        EXPECT_EQ(result.output, "");
        const std::string said = c.message + c.reason;
        EXPECT_EQ(result.errors.substr(0, said.size()), said);
        if (c.reason.empty() || c.reason.back() == '\n') {
            EXPECT_EQ(result.errors, said);
        }
        EXPECT_EQ(result.exitCode, 1);
        ::chmod((dir / "src").c_str(), 0644);
        EXPECT_EQ(readFile(dir / "src"), source);
        EXPECT_EQ(readFile(dir / "src.vsk"), packedBefore);
        if (!c.destination.empty()) {
            std::string path = c.destination[0] == '/' ? c.destination : dir / c.destination;
            EXPECT_FALSE(fileExists(path)) << path;
        }
        EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
        EXPECT_EQ(folderEntries(dir.path().string()), entriesBefore);
    }
}

// Decompresses `packed` into "out", checks that the compressed file is untouched, and
// returns the run's result.
ProcessResult decompress(const TempDir& dir, const std::string& packed) {
    writeFile(dir / "in.vsk", packed);
    std::filesystem::remove(dir.path() / "out");
    ProcessResult result = runVask({"/q", "/d", "in.vsk", "out"}, dir.path().string());
    EXPECT_EQ(readFile(dir / "in.vsk"), packed);
    return result;
}

// A header the decompressor accepts leads either to proven damage (destination removed) or to
// exactly the header's number of bytes.
void expectDamageOrFullLength(const TempDir& dir, const ProcessResult& result, std::uint32_t length) {
    if (result.exitCode == 0) {
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(std::filesystem::file_size(dir.path() / "out"), length);
    } else {
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.output == "Compressed file is damaged.\n" || result.output == "Not enough memory.\n")
            << result.output;
        EXPECT_FALSE(fileExists(dir / "out"));
    }
}

// Cut anywhere, a file is damaged, except at the end of its body or inside the trailer's
// six-byte marker: what is left is then a file of the format's bytes alone, without checksum,
// followed by fewer bytes than a marker, which the format ignores; it restores whole.
TEST(FaultInjection, EveryTruncationPoint) {
    TempDir dir;
    const std::string packed = compressedSource();
    const std::size_t bodyEnd = packed.size() - 14;
    for (std::size_t cut = 0; cut < packed.size(); ++cut) {
        SCOPED_TRACE(cut);
        ProcessResult result = decompress(dir, packed.substr(0, cut));
        if (cut >= bodyEnd && cut < bodyEnd + 6) {
            EXPECT_EQ(result.exitCode, 0);
            EXPECT_EQ(result.output, "");  // /q: no warning either
            EXPECT_EQ(readFile(dir / "out"), source);
            continue;
        }
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.output, cut < containerHeaderSize ? "Not a valid compressed file.\n"
                                                           : "Compressed file is damaged.\n");
        EXPECT_FALSE(fileExists(dir / "out"));
    }
}

// Zero bytes after a file are padding. Other bytes are damage after a file with checksum, and
// ignored, with a warning, after one of the format's bytes alone.
TEST(FaultInjection, AppendedBytes) {
    TempDir dir;
    const std::string checked = compressedSource();
    const std::string plain = checked.substr(0, checked.size() - 14);
    const std::string tails[] = {std::string(1, '\0'), std::string(5000, '\0'), std::string("\xFF\xFF\xFF"),
                                 sampleText(70000), std::string(20, '\0') + "x"};
    for (const std::string& tail : tails) {
        const bool padding = tail.find_first_not_of('\0') == std::string::npos;
        SCOPED_TRACE(tail.size());
        ProcessResult result = decompress(dir, checked + tail);
        EXPECT_EQ(result.exitCode, padding ? 0 : 1);
        EXPECT_EQ(result.output, padding ? "" : "Compressed file is damaged.\n");
        if (padding) {
            EXPECT_EQ(readFile(dir / "out"), source);
        } else {
            EXPECT_FALSE(fileExists(dir / "out"));
        }

        writeFile(dir / "plain.vsk", plain + tail);
        ProcessResult ignored = runVask({"/f", "/d", "plain.vsk", "out"}, dir.path().string());
        EXPECT_EQ(ignored.exitCode, 0);
        EXPECT_EQ(readFile(dir / "out"), source);
        const std::string warning = "Bytes after the compressed data were ignored.\n";
        EXPECT_EQ(ignored.output.size() >= warning.size() &&
                      ignored.output.compare(ignored.output.size() - warning.size(), warning.size(), warning) == 0,
                  !padding)
            << ignored.output;
    }
}

TEST(FaultInjection, EverySingleBitFlipOfTheHeader) {
    TempDir dir;
    const std::string packed = compressedSource();
    for (std::size_t bit = 0; bit < containerHeaderSize * 8; ++bit) {
        SCOPED_TRACE(bit);
        std::string flipped = packed;
        flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
        ContainerHeader header = readHeader(reinterpret_cast<const std::uint8_t*>(flipped.data()));
        ProcessResult result = decompress(dir, flipped);
        if (!headerIsValid(header)) {
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.output, "Not a valid compressed file.\n");
            EXPECT_FALSE(fileExists(dir / "out"));
        } else {
            // The trailer's checksum covers the header: no flip there restores.
            EXPECT_EQ(result.exitCode, 1);
            expectDamageOrFullLength(dir, result, header.sourceLength);
        }
    }
}

// Random files: with a random header most are refused; with a trusted header and a random
// body the run either reports damage or delivers exactly the recorded length.
TEST(FaultInjection, RandomFilesFailCleanlyOrDeliverTheRecordedLength) {
    TempDir dir;
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<std::uint8_t>(state >> 24);
    };
    for (int round = 0; round < 120; ++round) {
        SCOPED_TRACE(round);
        const std::size_t size = round < 40 ? round : 10 + next() * 4;
        std::string file(size, '\0');
        for (char& c : file) c = static_cast<char>(next());
        const bool trusted = round >= 40 && size >= containerHeaderSize;
        if (trusted) {
            ContainerHeader header;
            header.sourceLength = 1 + next() * 16;
            header.order = static_cast<std::uint16_t>(2 + next() % 255);
            header.memoryMB = 1;
            header.e8Enabled = next() & 1;
            header.cutoffMode = next() & 1;
            std::uint8_t bytes[containerHeaderSize];
            writeHeader(header, bytes);
            file.replace(0, containerHeaderSize, reinterpret_cast<const char*>(bytes), containerHeaderSize);
            if (next() & 1) file[containerHeaderSize] = '\0';  // half of them pass the first-byte test
        }
        ProcessResult result = decompress(dir, file);
        ContainerHeader header =
            file.size() >= containerHeaderSize ? readHeader(reinterpret_cast<const std::uint8_t*>(file.data())) : ContainerHeader{};
        if (file.size() < containerHeaderSize || !headerIsValid(header)) {
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.output, "Not a valid compressed file.\n");
            EXPECT_FALSE(fileExists(dir / "out"));
        } else if (header.memoryMB <= 64) {
            expectDamageOrFullLength(dir, result, header.sourceLength);
        }
    }
}

TEST(FaultInjection, ForgedHeaderFields) {
    struct Case {
        std::size_t offset;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {4, {0, 0}}, {4, {1, 0}}, {4, {0x01, 0x01}}, {4, {0xFF, 0xFF}},  // order 0, 1, 257, 65535
        {6, {0, 0}}, {6, {0xA1, 0x0F}}, {6, {0xFF, 0xFF}},               // memory 0, 4001, 65535
        {8, {2}},    {8, {255}},        {9, {2}},    {9, {255}},          // flags 2 and 255
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        std::string forged = compressedSource();
        for (std::size_t i = 0; i < c.bytes.size(); ++i) forged[c.offset + i] = static_cast<char>(c.bytes[i]);
        ProcessResult result = decompress(dir, forged);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.output, "Not a valid compressed file.\n");
        EXPECT_FALSE(fileExists(dir / "out"));
    }
}

// A run held up by a full pipe on its text output, once its temporary destination exists: the
// program takes the source's length and creates that file before its status lines, and reads no
// source byte before they are out. Whatever is done to the source or the process meanwhile is
// certain to happen mid-run, not by a race.
struct HeldRun {
    pid_t pid = -1;
    int textEnd = -1;
    std::size_t filled = 0;
};

HeldRun startHeldRun(const std::vector<std::string>& arguments, const TempDir& dir,
                     const std::vector<int>& ignoredSignals = {}) {
    HeldRun run;
    int fds[2];
    // Close-on-exec, so that the program holds no end of its own text pipe but the one given.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    run.filled = fillPipe(fds[1]);
    const std::size_t known = folderEntries(dir.path().string()).size();
    Launch launch;
    launch.output = fds[1];
    launch.ignoredSignals = ignoredSignals;
    run.pid = startVask(arguments, dir.path().string(), launch);
    ::close(fds[1]);
    run.textEnd = fds[0];
    int status = 0;
    while (folderEntries(dir.path().string()).size() == known) {
        if (::waitpid(run.pid, &status, WNOHANG) == run.pid) {
            ADD_FAILURE() << "the program ended before creating its temporary destination";
            run.pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return run;
}

// Each way a run can end early, with an existing destination (forced) that must come through it whole
// and no temporary file left: a source that shrinks or grows while read, and the interrupts;
// in both formats (the multi-block one reads the source to its end, without a length).
TEST(FaultInjection, HeldRunsEndingEarlyKeepTheExistingDestination) {
    const std::string data = sampleText(200000);
    const std::string precious = "an existing destination\n";
    const std::string changed = "Source file changed during compression.\n";
    struct Case {
        const char* title;
        std::function<void(const TempDir&, pid_t)> act;
        int signal;  // 0: the run ends by itself with `changed`
    } cases[] = {
        {"source shrinks", [](const TempDir& d, pid_t) { ASSERT_EQ(::truncate((d / "src").c_str(), 1000), 0); }, 0},
        {"source grows",
         [](const TempDir& d, pid_t) {
             int fd = ::open((d / "src").c_str(), O_WRONLY | O_APPEND);
             ASSERT_EQ(::write(fd, "more", 4), 4);
             ::close(fd);
         },
         0},
        {"SIGINT", [](const TempDir&, pid_t pid) { ASSERT_EQ(::kill(pid, SIGINT), 0); }, SIGINT},
        {"SIGTERM", [](const TempDir&, pid_t pid) { ASSERT_EQ(::kill(pid, SIGTERM), 0); }, SIGTERM},
        {"SIGHUP", [](const TempDir&, pid_t pid) { ASSERT_EQ(::kill(pid, SIGHUP), 0); }, SIGHUP},
        {"SIGQUIT", [](const TempDir&, pid_t pid) { ASSERT_EQ(::kill(pid, SIGQUIT), 0); }, SIGQUIT},
    };
    const std::vector<std::string> formats[] = {{}, {"/t2", "/b1", "/m1"}};
    for (const Case& c : cases) {
        for (const std::vector<std::string>& format : formats) {
            for (bool existing : {true, false}) {
                SCOPED_TRACE(c.title);
                SCOPED_TRACE(format.empty() ? "single-stream" : "multi-block");
                SCOPED_TRACE(existing ? "over an existing destination" : "to a new destination");
                TempDir dir;
                writeFile(dir / "src", data);
                if (existing) writeFile(dir / "out", precious);
                std::vector<std::string> arguments = format;
                arguments.insert(arguments.end(), {"/f", "src", "out"});
                HeldRun run = startHeldRun(arguments, dir);
                ASSERT_GT(run.pid, 0);
                c.act(dir, run.pid);
                std::string output = c.signal == 0 ? readToEnd(run.textEnd) : "";
                ::close(run.textEnd);
                ProcessResult result;
                waitForEnd(run.pid, result);
                if (c.signal != 0) {
                    // Ended by the signal itself, so that a shell sees 128 + its number.
                    EXPECT_EQ(result.signal, c.signal);
                } else {
                    EXPECT_EQ(result.exitCode, 1);
                    ASSERT_GE(output.size(), run.filled + changed.size());
                    EXPECT_EQ(output.substr(output.size() - changed.size()), changed);
                }
                if (existing) {
                    EXPECT_EQ(readFile(dir / "out"), precious);
                    EXPECT_EQ(folderEntries(dir.path().string()), (std::vector<std::string>{"out", "src"}));
                } else {
                    EXPECT_EQ(folderEntries(dir.path().string()), std::vector<std::string>{"src"});
                }
            }
        }
    }
}

// The children of a process, from the kernel's list.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> children;
    std::istringstream list(readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    for (pid_t child; list >> child;) children.push_back(child);
    return children;
}

// What a shell reports for a run ended by an interrupt: 128 plus the signal's number.
TEST(FaultInjection, ShellSeesTheSignalStatus) {
    const struct {
        int signal;
        const char* status;
    } cases[] = {{SIGINT, "130\n"}, {SIGTERM, "143\n"}, {SIGHUP, "129\n"}, {SIGQUIT, "131\n"}};
    const std::string self = std::to_string(::getpid());
    if (!fileExists("/proc/" + self + "/task/" + self + "/children")) GTEST_SKIP() << "no list of children in /proc";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        TempDir dir;
        writeFile(dir / "src", sampleText(50000));
        int text[2], report[2];
        ASSERT_EQ(::pipe2(text, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
        fillPipe(text[1]);
        const std::size_t known = folderEntries(dir.path().string()).size();
        const std::string program = programUnderTest();
        pid_t shell = ::fork();
        if (shell == 0) {
            if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
            startInterruptsAtDefaults();
            struct rlimit noCore = {0, 0};  // SIGQUIT leaves no core file in the folder
            ::setrlimit(RLIMIT_CORE, &noCore);
            ::dup2(text[1], 1);
            ::dup2(report[1], 2);
            ::execl("/bin/sh", "sh", "-c", "\"$0\" src out; echo $? >&2", program.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(text[1]);
        ::close(report[1]);
        std::vector<pid_t> children;
        while (folderEntries(dir.path().string()).size() == known || (children = childrenOf(shell)).size() != 1) {
            ASSERT_EQ(::waitpid(shell, nullptr, WNOHANG), 0) << "the shell ended early";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(::kill(children[0], c.signal), 0);
        // The shell may name the signal first ("Terminated").
        const std::string said = readToEnd(report[0]);
        EXPECT_TRUE(said == c.status || said.ends_with(std::string("\n") + c.status)) << said;
        ::close(report[0]);
        ::close(text[0]);
        ProcessResult result;
        waitForEnd(shell, result);
        EXPECT_EQ(folderEntries(dir.path().string()), std::vector<std::string>{"src"});
    }
}

// A signal that was ignored when the program started (nohup, a background job of a script)
// must not end the run.
TEST(FaultInjection, IgnoredSignalsStayIgnored) {
    TempDir dir;
    const std::string data = sampleText(50000);
    writeFile(dir / "src", data);
    HeldRun run = startHeldRun({"src", "out"}, dir, {SIGHUP, SIGINT});
    ASSERT_GT(run.pid, 0);
    ASSERT_EQ(::kill(run.pid, SIGHUP), 0);
    ASSERT_EQ(::kill(run.pid, SIGINT), 0);
    readToEnd(run.textEnd);
    ::close(run.textEnd);
    ProcessResult result;
    waitForEnd(run.pid, result);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(folderEntries(dir.path().string()), (std::vector<std::string>{"out", "src"}));
    std::vector<std::uint8_t> restored;
    std::string packed = readFile(dir / "out");
    ASSERT_EQ(decompressBuffer(std::vector<std::uint8_t>(packed.begin(), packed.end()), restored), Status::ok);
    EXPECT_TRUE(bytesOf(restored) == data);
}

// Failures that need no holding up, each over an existing destination that only a forced run
// may replace (the run without force stops before it starts): damage, a disk that
// fills (a file size limit, also one a shell sets with ulimit -f, which leaves SIGXFSZ to
// kill the program unless it ignores the signal), a source that is not compressed data.
TEST(FaultInjection, FailedRunsKeepTheExistingDestination) {
    const std::string precious = "an existing destination\n";
    const std::string packed = compressedSource();
    struct Case {
        const char* title;
        std::vector<std::string> arguments;
        std::uint64_t fileSizeLimit;
        std::string message;
        std::string reason;
        bool byShell = false;  // the limit set by the shell's own ulimit -f (in 512-byte units)
    } cases[] = {
        {"damaged", {"/q", "/f", "/d", "cut.vsk", "out"}, 0, "Compressed file is damaged.\n", ""},
        {"not compressed", {"/q", "/f", "/d", "src", "out"}, 0, "Not a valid compressed file.\n", ""},
        {"disk fills while compressing", {"/q", "/f", "big", "out"}, 4096, "Cannot write output file.\n",
         "vask: out: File too large\n"},
        {"disk fills while decompressing", {"/q", "/f", "/d", "big.vsk", "out"}, 4096, "Cannot write output file.\n",
         "vask: out: File too large\n"},
        {"ulimit -f while compressing", {"/q", "/f", "big", "out"}, 8, "Cannot write output file.\n",
         "vask: out: File too large\n", true},
        {"ulimit -f while compressing in blocks", {"/q", "/f", "/t2", "/b1", "big", "out"}, 8, "Cannot write output file.\n",
         "vask: out: File too large\n", true},
        {"ulimit -f while decompressing", {"/q", "/f", "/d", "big.vsk", "out"}, 8, "Cannot write output file.\n",
         "vask: out: File too large\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        writeFile(dir / "src", source);
        writeFile(dir / "cut.vsk", packed.substr(0, packed.size() - 3));
        const std::string big = sampleText(300000) + std::string(200000, 'x');
        writeFile(dir / "big", big);
        std::vector<std::uint8_t> bigPacked;
        ASSERT_EQ(compressBuffer(std::vector<std::uint8_t>(big.begin(), big.end()), ModelSettings{2, 1, false, false},
                                 bigPacked),
                  Status::ok);
        writeFile(dir / "big.vsk", bytesOf(bigPacked));
        writeFile(dir / "out", precious);
        const std::vector<std::string> entries = folderEntries(dir.path().string());
        ProcessResult result;
        if (c.byShell) {
            const std::string limited = "ulimit -f " + std::to_string(c.fileSizeLimit) + " && exec \"$0\" \"$@\"";
            std::vector<std::string> shell = {"-c", limited, programUnderTest()};
            shell.insert(shell.end(), c.arguments.begin(), c.arguments.end());
            result = runProgramWith("/bin/sh", shell, dir.path().string(), {});
        } else {
            RunOptions options;
            options.fileSizeLimit = c.fileSizeLimit;
            result = runVaskWith(c.arguments, dir.path().string(), options);
        }
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.errors, c.message + c.reason);
        EXPECT_EQ(readFile(dir / "out"), precious);
        EXPECT_EQ(folderEntries(dir.path().string()), entries);
    }
}

// An arena the system cannot give: one message, exit code 1, no destination left behind. The
// child's data memory is capped far below the 4000 MB asked for. A sanitized program cannot
// start under such a cap at all; the test then has nothing to check (CI runs the program
// tests against the Release build too, through VASK_TEST_PROGRAM).
TEST(FaultInjection, ArenaThatCannotBeHad) {
    TempDir dir;
    writeFile(dir / "src", source);
    std::string packed = compressedSource();
    packed[6] = static_cast<char>(0xA0);  // 4000 MB
    packed[7] = static_cast<char>(0x0F);
    writeFile(dir / "big.vsk", packed);
    const std::uint64_t cap = std::uint64_t{1} << 30;
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"/q", "/m4000", "src", "out"}, std::vector<std::string>{"/q", "/d", "big.vsk", "out"}}) {
        ProcessResult result = runVask(arguments, dir.path().string(), cap);
        if (result.output.find("Sanitizer") != std::string::npos) GTEST_SKIP() << "program under test is sanitized";
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.output, "Not enough memory.\n");
        EXPECT_FALSE(fileExists(dir / "out"));
    }
    EXPECT_EQ(readFile(dir / "src"), source);
    EXPECT_EQ(readFile(dir / "big.vsk"), packed);
}

}  // namespace
}  // namespace vask::testing
