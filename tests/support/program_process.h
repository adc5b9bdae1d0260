// Test support for running the real vask program: temporary folders, files, and a child
// process with its standard output captured, started without a shell.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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

struct ProcessResult {
    int exitCode = -1;  // -1 if the program did not exit normally
    std::string output;
};

// The program under test: the build's own vask, or the one VASK_TEST_PROGRAM names (so that
// the same program tests can run against a Release build).
const std::string& programUnderTest();

// Starts vask in `folder` with its standard output and error on `outputFd`; returns its pid.
// A non-zero `dataLimit` caps the child's data memory (RLIMIT_DATA) in bytes.
pid_t startVask(const std::vector<std::string>& arguments, const std::string& folder, int outputFd,
                std::uint64_t dataLimit = 0);
// Waits for the child; the exit code, or -1 after a signal.
int waitForExit(pid_t pid);
// Runs vask to its end and returns what it printed.
ProcessResult runVask(const std::vector<std::string>& arguments, const std::string& folder,
                      std::uint64_t dataLimit = 0);

// The program's banner, as --version prints it.
const std::string& banner();

// Sample data with some structure, so that the model has something to learn.
std::string sampleText(std::size_t length);

}  // namespace vask::testing
