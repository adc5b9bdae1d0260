// Temporary folders, file helpers and child-process runs of the vask program for the tests.
#include "program_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace vask::testing {

// mkdtemp writes the unique name over the XXXXXX in place, so the pattern has to be a writable
// string; path_ takes it only after the folder exists.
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
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened reads as an empty string, so a test that must tell a missing file
// from an empty one needs fileExists as well.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// symlink_status does not follow links, so a link whose target is gone still counts as existing.
bool fileExists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

std::string bytesOf(const std::vector<std::uint8_t>& data) { return std::string(data.begin(), data.end()); }

// EXPECT_EQ records a failed compression but goes on, so the caller still gets whatever bytes
// packed holds.
std::string compressed(const std::string& data, const ModelSettings& settings) {
    std::vector<std::uint8_t> packed;
    EXPECT_EQ(compressBuffer(std::vector<std::uint8_t>(data.begin(), data.end()), settings, packed), Status::ok);
    return bytesOf(packed);
}

// The choice is made on the first call and kept: changing VASK_TEST_PROGRAM later has no effect.
// An unset or empty variable selects VASK_BINARY.
const std::string& programUnderTest() {
    static const std::string path = [] {
        const char* chosen = std::getenv("VASK_TEST_PROGRAM");
        return std::string(chosen != nullptr && *chosen != '\0' ? chosen : VASK_BINARY);
    }();
    return path;
}

pid_t startVask(const std::vector<std::string>& arguments, const std::string& folder, int outputFd,
                std::uint64_t dataLimit) {
    Launch launch;
    launch.output = outputFd;
    launch.dataLimit = dataLimit;
    return startVask(arguments, folder, launch);
}

namespace {

// In a forked child: runs on the first `count` of the processors it may use now.
void keepProcessors(unsigned count) {
    cpu_set_t allowed, kept;
    CPU_ZERO(&kept);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) ::_exit(126);
    // Takes the lowest-numbered allowed processors: with 2, 3, 5 and 7 allowed and a count of 2 it
    // keeps 2 and 3. When fewer than count are allowed, it keeps them all.
    for (int cpu = 0; cpu < CPU_SETSIZE && static_cast<unsigned>(CPU_COUNT(&kept)) < count; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &kept);
    if (::sched_setaffinity(0, sizeof kept, &kept) != 0) ::_exit(126);
}

}  // namespace

pid_t startVask(const std::vector<std::string>& arguments, const std::string& folder, const Launch& launch) {
    return startProgram(programUnderTest(), arguments, folder, launch);
}

// Forks, prepares the child and executes the program; the parent gets the pid at once, or -1 when
// fork fails, and has to wait for the child itself. An exit code of 126 means a step of the
// preparation failed, 127 that the program could not be executed. The child leaves through _exit,
// so the exit handlers and stream buffers copied from the test process do not run twice.
pid_t startProgram(const std::string& programName, const std::vector<std::string>& arguments,
                   const std::string& folder, const Launch& launch) {
    std::vector<char*> argv;
    std::string program = programName;
    argv.push_back(program.data());
    std::vector<std::string> copies = arguments;
    for (auto& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // putenv keeps the pointer it is given instead of copying the text, so it needs writable
    // strings that live until execvp.
    std::vector<std::string> settings = launch.environment;
    pid_t pid = ::fork();
    if (pid == 0) {
        // This comes before execvp, so a relative program path containing a slash is looked up
        // from folder, not from the test's own directory.
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        // Zero means no limit. The soft and hard limits are set alike, so the program cannot
        // simply raise its soft limit again.
        if (launch.dataLimit != 0) {
            struct rlimit limit = {launch.dataLimit, launch.dataLimit};
            if (::setrlimit(RLIMIT_DATA, &limit) != 0) ::_exit(126);
        }
        // As a shell leaves it, also under ulimit -f: SIGXFSZ at its default, which kills a
        // program that does not ignore it at the file-size limit.
        std::signal(SIGXFSZ, SIG_DFL);
        if (launch.fileSizeLimit != 0) {
            struct rlimit limit = {launch.fileSizeLimit, launch.fileSizeLimit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        }
        // A run ended by SIGQUIT must not drop a core file into the test's folder.
        struct rlimit noCore = {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        if (launch.cpus != 0) keepProcessors(launch.cpus);
        for (auto& setting : settings) ::putenv(setting.data());
        // Ignored signals stay ignored across exec, so whatever the test process inherited is
        // cleared first. The loop over ignoredSignals must come after it, or a listed SIGINT would
        // be put back to its default.
        startInterruptsAtDefaults();
        for (int signal : launch.ignoredSignals) std::signal(signal, SIG_IGN);
        // Without an input the program reads end of file at once. The descriptors dup2 makes do
        // not inherit close-on-exec, so 0, 1 and 2 survive execvp while the O_CLOEXEC originals
        // close.
        int input = launch.input >= 0 ? launch.input : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::dup2(input, 0);
        ::dup2(launch.output, 1);
        ::dup2(launch.error >= 0 ? launch.error : launch.output, 2);
        ::execvp(program.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

int waitForExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    // A program ended by a signal gives -1, the same as a failed wait; waitForEnd tells the signal
    // apart.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Fills in the exit code and the signal: exit 3 gives 3 and 0, a death by SIGTERM gives -1 and
// SIGTERM. If waitpid fails, result stays as it was.
void waitForEnd(pid_t pid, ProcessResult& result) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

ProcessResult runVaskWith(const std::vector<std::string>& arguments, const std::string& folder,
                          const RunOptions& options) {
    return runProgramWith(programUnderTest(), arguments, folder, options);
}

ProcessResult runProgramWith(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& folder, const RunOptions& options) {
    // A program that stops reading its input must not kill the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    int out[2], err[2], in[2] = {-1, -1};
    // Close-on-exec matters for the parent's ends: a child that kept the write end of its own
    // input pipe would never see that input end.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    Launch launch;
    const int null = options.outputToNull ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    // With the output sent to /dev/null nobody holds out[1] once the parent closes it, so the loop
    // below finds the end of that pipe at once and result.output stays empty.
    launch.output = options.outputToNull ? null : out[1];
    launch.error = err[1];
    launch.fileSizeLimit = options.fileSizeLimit;
    launch.environment = options.environment;
    launch.cpus = options.cpus;
    int inputFile = -1;
    if (options.pipeInput) {
        if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        launch.input = in[0];
    } else if (!options.inputFile.empty()) {
        inputFile = ::open(options.inputFile.c_str(), O_RDONLY | O_CLOEXEC);
        launch.input = inputFile;
    }
    pid_t pid = startProgram(program, arguments, folder, launch);
    ::close(out[1]);
    ::close(err[1]);
    if (null >= 0) ::close(null);
    if (inputFile >= 0) ::close(inputFile);
    if (in[0] >= 0) {
        ::close(in[0]);
        ::fcntl(in[1], F_SETFL, O_NONBLOCK);
    }
    // Feed standard input while draining both outputs, so that no side waits for the other.
    ProcessResult result;
    std::size_t fed = 0;
    int writeEnd = in[1];
    // With nothing to feed, the pipe is closed before the loop, which gives the program an
    // immediate end of input.
    if (writeEnd >= 0 && options.input.empty()) {
        ::close(writeEnd);
        writeEnd = -1;
    }
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen || writeEnd >= 0) {
        // poll skips entries with a negative descriptor and clears their revents, so a finished
        // stream drops out without moving the others.
        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {writeEnd, POLLOUT, 0}};
        if (!outOpen) fds[0].fd = -1;
        if (!errOpen) fds[1].fd = -1;
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        char buffer[65536];
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, a hang-up included: the bytes still in the pipe come out
            // first, and then a read of 0 marks the end.
            if (fds[i].revents == 0) continue;
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                (i == 0 ? result.output : result.errors).append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                (i == 0 ? outOpen : errOpen) = false;
            }
        }
        if (writeEnd >= 0 && fds[2].revents != 0) {
            // fed moves only by what the pipe accepted, so a partial write resumes where it
            // stopped. An input of 150000 bytes takes at least three writes: 65536, 65536 and
            // 18928.
            ssize_t done = ::write(writeEnd, options.input.data() + fed, std::min<std::size_t>(options.input.size() - fed, 65536));
            if (done > 0) fed += static_cast<std::size_t>(done);
            if ((done < 0 && errno != EAGAIN && errno != EINTR) || fed == options.input.size()) {
                ::close(writeEnd);  // also when the program stopped reading (EPIPE)
                writeEnd = -1;
            }
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    // Waiting comes after both outputs have ended; a program blocked on a full pipe would
    // otherwise never exit.
    waitForEnd(pid, result);
    return result;
}

void startInterruptsAtDefaults() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(signal, SIG_DFL);
}

ProcessResult runOnTerminal(const std::vector<std::string>& arguments, const std::string& folder,
                            const std::vector<std::string>& environment, bool inputToo, bool rawOutput) {
    ProcessResult result;
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return result;
    int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    if (terminal < 0) return result;
    struct termios modes;
    if (rawOutput && ::tcgetattr(terminal, &modes) == 0) {
        // Without output processing the terminal passes a newline through as it is, instead of
        // turning it into a carriage return and newline.
        modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        ::tcsetattr(terminal, TCSANOW, &modes);
    }
    Launch launch;
    launch.output = terminal;
    if (inputToo) launch.input = terminal;
    launch.environment = environment;
    // The parent's copy of the terminal is closed right after the start, because reading the
    // master would not end while it stayed open.
    pid_t pid = startVask(arguments, folder, launch);
    ::close(terminal);
    result.output = readToEnd(master);  // ends with EIO once the program has closed the terminal
    ::close(master);
    waitForEnd(pid, result);
    return result;
}

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    // Directory iteration has no fixed order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

// Writes single bytes without blocking until the pipe takes no more, then makes the end blocking
// again, so the next writer waits until someone reads. Returns the number of filler bytes the
// reader will find first.
std::size_t fillPipe(int writeEnd) {
    ::fcntl(writeEnd, F_SETFL, O_NONBLOCK);
    std::size_t filled = 0;
    while (::write(writeEnd, "#", 1) == 1) ++filled;
    ::fcntl(writeEnd, F_SETFL, 0);
    return filled;
}

// Reads until end of file or an error other than EINTR, and returns the text gathered so far in
// both cases.
std::string readToEnd(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
        else if (errno != EINTR) break;
    }
    return text;
}

ProcessResult runVask(const std::vector<std::string>& arguments, const std::string& folder, std::uint64_t dataLimit) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // The output is drained to its end before the wait, since a program with more to say than the
    // pipe holds would block and never exit.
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
    // The program runs once, on the first call; later calls reuse its output.
    static const std::string text = runVask({"--version"}, ".").output;
    return text;
}

std::string sampleText(std::size_t length) {
    static const char* const words[] = {"the ", "model ", "context ", "of ", "a ", "byte ", "escape\n", "order "};
    std::string text;
    std::uint32_t state = 12345;
    while (text.size() < length) {
        // A fixed seed makes the text the same on every run, and a shorter sample is a prefix of a
        // longer one. The word comes from bits 16 to 18, as the lowest bits of such a generator
        // repeat after a few steps. The first state is 3554416254; shifted it is 54236, which
        // modulo 8 is 4, so the text starts with "a ".
        state = state * 1103515245u + 12345u;
        text += words[(state >> 16) % 8];
    }
    // The last word may run past the length and is cut to fit.
    text.resize(length);
    return text;
}

}  // namespace vask::testing
