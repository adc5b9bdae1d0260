// Test support for running the real vask program (and the shell or tar around it):
// temporary folders, files, and a child process started without a shell, fed on standard
// input and with its standard output and error captured (together, or apart when a test must
// tell data from text).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "vask/vask.hpp"

namespace vask::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);
std::string bytesOf(const std::vector<std::uint8_t>& data);
// `data` compressed in memory with `settings`: the bytes a run of the program must match.
std::string compressed(const std::string& data, const ModelSettings& settings = {});

struct ProcessResult {
    int exitCode = -1;  // -1 if the program did not exit normally
    int signal = 0;     // the signal that ended it, if one did
    std::string output; // standard output (standard error too for runVask)
    std::string errors; // standard error, for runVaskWith
};

// How a child is started besides its arguments and folder.
struct Launch {
    int input = -1;                        // descriptor for standard input; -1 gives /dev/null
    int output = -1;                       // descriptor for standard output
    int error = -1;                        // descriptor for standard error; -1 gives `output`
    std::uint64_t dataLimit = 0;           // RLIMIT_DATA in bytes when not 0
    std::uint64_t fileSizeLimit = 0;       // RLIMIT_FSIZE in bytes when not 0, as ulimit -f sets it
    unsigned cpus = 0;                     // when not 0, the child may run on this many processors
    std::vector<std::string> environment;  // "NAME=value" added to the inherited environment
    std::vector<int> ignoredSignals;       // ignored when the program starts, as under nohup
};

// What runVaskWith feeds the child and how.
struct RunOptions {
    std::string input;                // bytes for standard input through a pipe
    std::string inputFile;            // or a file opened as standard input (regular, not a pipe)
    bool pipeInput = false;           // feed `input` through a pipe (otherwise /dev/null or inputFile)
    bool outputToNull = false;        // standard output on /dev/null, as "> /dev/null" puts it
    std::uint64_t fileSizeLimit = 0;
    std::vector<std::string> environment;
    unsigned cpus = 0;
};

// The program under test: the build's own vask, or the one VASK_TEST_PROGRAM names (so that
// the same program tests can run against a Release build).
const std::string& programUnderTest();

// Starts vask in `folder` with its standard output and error on `outputFd`; returns its pid.
// A non-zero `dataLimit` caps the child's data memory (RLIMIT_DATA) in bytes.
pid_t startVask(const std::vector<std::string>& arguments, const std::string& folder, int outputFd,
                std::uint64_t dataLimit = 0);
pid_t startVask(const std::vector<std::string>& arguments, const std::string& folder, const Launch& launch);
// The same for another program (looked up in PATH when the name has no "/").
pid_t startProgram(const std::string& program, const std::vector<std::string>& arguments, const std::string& folder,
                   const Launch& launch);
// Waits for the child; the exit code, or -1 after a signal.
int waitForExit(pid_t pid);
// Waits for the child and fills exitCode and signal.
void waitForEnd(pid_t pid, ProcessResult& result);
// Runs vask to its end and returns what it printed.
ProcessResult runVask(const std::vector<std::string>& arguments, const std::string& folder,
                      std::uint64_t dataLimit = 0);

// Runs vask to its end with standard output and standard error apart.
ProcessResult runVaskWith(const std::vector<std::string>& arguments, const std::string& folder,
                          const RunOptions& options);
ProcessResult runProgramWith(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& folder, const RunOptions& options);

// Runs vask on a new pseudo-terminal (standard output and error, and standard input when
// `inputToo`) and returns what it showed. The terminal turns each line feed into a carriage
// return and line feed unless `rawOutput`.
ProcessResult runOnTerminal(const std::vector<std::string>& arguments, const std::string& folder,
                            const std::vector<std::string>& environment = {}, bool inputToo = false,
                            bool rawOutput = false);

// The names in a folder, sorted.
std::vector<std::string> folderEntries(const std::string& folder);

// Fills a pipe to the brim, so that a program writing into it blocks at its first output.
std::size_t fillPipe(int writeEnd);

// Reads a descriptor to its end.
std::string readToEnd(int fd);

// The program's banner, as --version prints it.
const std::string& banner();

// Sample data with some structure, so that the model has something to learn.
std::string sampleText(std::size_t length);

// In a forked child before exec: the interrupts at their defaults, whatever the tests run under
// (a script's background job has SIGINT ignored, nohup SIGHUP, and the program keeps what it
// finds ignored).
void startInterruptsAtDefaults();

}  // namespace vask::testing
