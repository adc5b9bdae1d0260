// Temporary folders, file helpers and child-process runs of the vask program for the tests.
#include "program_process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace vask::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vask-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Folders made read-only by a test must become writable again to be removed.
    for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored))
        if (entry.is_directory(ignored)) std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                                                      std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

bool fileExists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

std::string bytesOf(const std::vector<std::uint8_t>& data) { return std::string(data.begin(), data.end()); }

const std::string& programUnderTest() {
    static const std::string path = [] {
        const char* chosen = std::getenv("VASK_TEST_PROGRAM");
        return std::string(chosen != nullptr && *chosen != '\0' ? chosen : VASK_BINARY);
    }();
    return path;
}

pid_t startVask(const std::vector<std::string>& arguments, const std::string& folder, int outputFd,
                std::uint64_t dataLimit) {
    std::vector<char*> argv;
    std::string program = programUnderTest();
    argv.push_back(program.data());
    std::vector<std::string> copies = arguments;
    for (auto& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        if (dataLimit != 0) {
            struct rlimit limit = {dataLimit, dataLimit};
            if (::setrlimit(RLIMIT_DATA, &limit) != 0) ::_exit(126);
        }
        ::dup2(outputFd, 1);
        ::dup2(outputFd, 2);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

int waitForExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ProcessResult runVask(const std::vector<std::string>& arguments, const std::string& folder, std::uint64_t dataLimit) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = startVask(arguments, folder, fds[1], dataLimit);
    ::close(fds[1]);
    ProcessResult result;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) != 0;)
        if (got > 0) result.output.append(buffer, static_cast<std::size_t>(got));
    ::close(fds[0]);
    result.exitCode = waitForExit(pid);
    return result;
}

const std::string& banner() {
    static const std::string text = runVask({"--version"}, ".").output;
    return text;
}

std::string sampleText(std::size_t length) {
    static const char* const words[] = {"the ", "model ", "context ", "of ", "a ", "byte ", "escape\n", "order "};
    std::string text;
    std::uint32_t state = 12345;
    while (text.size() < length) {
        state = state * 1103515245u + 12345u;
        text += words[(state >> 16) % 8];
    }
    text.resize(length);
    return text;
}

}  // namespace vask::testing
