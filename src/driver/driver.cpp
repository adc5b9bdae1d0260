// The vask program's run: opens the files, writes or checks the header, runs one coding loop
// with its progress display, and turns every failure into one message and an exit code.
#include "driver/driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>

#include "driver/coding_loop.h"
#include "driver/command_line.h"
#include "driver/report.h"
#include "driver/streams.h"

namespace vask {

namespace {

constexpr std::uint64_t maxSourceLength = UINT32_MAX;
constexpr std::uint32_t progressInterval = 500;

// Standard output, remembering whether a progress line is still open (ends in a carriage return).
class Console {
public:
    void print(const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        if (!text.empty()) lineOpen_ = text.back() == '\r';
    }
    void flush() { std::fflush(stdout); }
    // A message after a progress line starts on a line of its own.
    void closeLine() {
        if (lineOpen_) print("\n");
    }

private:
    bool lineOpen_ = false;
};

// Milliseconds since the run began: the tick counter (wrapping at 2^32) and the elapsed clock.
class Clock {
public:
    std::uint64_t elapsed() const {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - origin_).count());
    }
    std::uint32_t tick() const { return static_cast<std::uint32_t>(elapsed()); }

private:
    std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
};

// The progress step of the coding loops: a line at most every 500 ms and always for the last byte.
class ProgressDisplay {
public:
    ProgressDisplay(Console& console, const Clock& clock, bool verbose, bool decodeMode, const ModelCoder& coder,
                    std::function<std::uint64_t()> uncompressedPosition)
        : console_(console), clock_(clock), verbose_(verbose), decodeMode_(decodeMode), coder_(coder),
          uncompressedPosition_(std::move(uncompressedPosition)) {}

    void start() {
        startClock_ = clock_.elapsed();
        startTick_ = nextTick_ = clock_.tick();
    }

    inline void step(std::uint64_t i, std::uint64_t length) {
        if (i < length) {
            // Only the display depends on the clock, and reading it costs more than coding a
            // byte: look at it for the first byte and then once every 256 bytes.
            if (!verbose_ || ((i - 1) & 255) != 0) return;
            std::uint32_t now = clock_.tick();
            if (now < nextTick_) return;
            nextTick_ = now + progressInterval;
            show();
        } else if (verbose_) {
            show();
            console_.print(formatProcessingTime(clock_.tick() - startTick_));
        }
    }

private:
    void show() {
        ProgressFigures figures;
        figures.uncompressed = uncompressedPosition_();
        figures.compressed = containerHeaderSize + coder_.packedPosition();
        figures.elapsedMs = clock_.elapsed() - startClock_;
        figures.usedMemory = coder_.usedMemory();
        figures.decodeMode = decodeMode_;
        console_.print(formatProgressLine(figures));
        console_.flush();
    }

    Console& console_;
    const Clock& clock_;
    bool verbose_;
    bool decodeMode_;
    const ModelCoder& coder_;
    std::function<std::uint64_t()> uncompressedPosition_;
    std::uint64_t startClock_ = 0;
    std::uint32_t startTick_ = 0;
    std::uint32_t nextTick_ = 0;
};

// A descriptor closed when its owner goes.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd) {
        close();
        fd_ = fd;
    }
    // False if the system reports a late write error on closing.
    bool close() {
        if (fd_ < 0) return true;
        int result = ::close(fd_);
        fd_ = -1;
        return result == 0;
    }

private:
    int fd_ = -1;
};

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// An interrupted run (Ctrl-C, hang-up, termination) must not leave a half-written destination.
// A signal handler can only reach process-wide state, so the one file to remove lives here;
// it is set while a run owns a destination it created or truncated.
struct InterruptCleanup {
    char path[4096];
    dev_t device;
    ino_t inode;
};
volatile std::sig_atomic_t cleanupArmed = 0;
InterruptCleanup cleanup;

extern "C" void removeDestinationAndExit(int signal) {
    if (cleanupArmed) {
        struct stat current;
        if (::stat(cleanup.path, &current) == 0 && current.st_dev == cleanup.device && current.st_ino == cleanup.inode)
            ::unlink(cleanup.path);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

constexpr int cleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

void armInterruptCleanup(const std::string& path, const struct stat& file) {
    if (path.size() >= sizeof cleanup.path) return;
    cleanupArmed = 0;
    std::memcpy(cleanup.path, path.c_str(), path.size() + 1);
    cleanup.device = file.st_dev;
    cleanup.inode = file.st_ino;
    cleanupArmed = 1;
    struct sigaction action {};
    action.sa_handler = removeDestinationAndExit;
    sigemptyset(&action.sa_mask);
    for (int signal : cleanupSignals) ::sigaction(signal, &action, nullptr);
}

// Holds the cleanup signals back for its lifetime; they arrive when it ends.
class InterruptsHeld {
public:
    InterruptsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int signal : cleanupSignals) sigaddset(&held, signal);
        ::sigprocmask(SIG_BLOCK, &held, &previous_);
    }
    ~InterruptsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

private:
    sigset_t previous_;
};

void disarmInterruptCleanup() { cleanupArmed = 0; }

const char* messageFor(LoopResult result) {
    switch (result) {
        case LoopResult::readError: return "Cannot read source file.\n";
        case LoopResult::sourceChanged: return "Source file changed during compression.\n";
        case LoopResult::writeError: return "Cannot write output file.\n";
        case LoopResult::damaged: return "Compressed file is damaged.\n";
        case LoopResult::ok: break;
    }
    return "";
}

class Run {
public:
    explicit Run(const std::string& banner) : banner_(banner) {}

    int execute(int argc, const char* const* argv) {
        line_ = parseCommandLine(argc, argv);
        switch (line_.action) {
            case CommandLine::Action::version: console_.print(banner_); return finish(0);
            case CommandLine::Action::help:
            case CommandLine::Action::usage:
            case CommandLine::Action::error: return fail(line_.message.c_str(), line_.exitCode);
            case CommandLine::Action::run: break;
        }
        return line_.decodeMode ? decompress() : compress();
    }

private:
    int compress() {
        if (!openSource()) return fail("Cannot open source file.\n");
        if (!checkDestination()) return fail("Source and destination are the same file.\n");
        std::uint64_t length = 0;
        if (!sourceLength(length)) return fail("Cannot read source file.\n");
        if (length > maxSourceLength) return fail("Source file is too large.\n");
        if (!createDestination()) return fail("Cannot create output file.\n");

        const ModelSettings& settings = line_.settings;
        ContainerHeader header = makeHeader(settings, static_cast<std::uint32_t>(length));
        std::uint8_t bytes[containerHeaderSize];
        writeHeader(header, bytes);
        if (!writeAll(destination_.get(), bytes, sizeof bytes)) return abandon("Cannot write output file.\n");

        ModelCoder coder;
        if (!coder.createArena(header.memoryMB)) return abandon("Not enough memory.\n");
        showStatus(header);
        FileInput input(source_.get(), length);
        FdSink sink(destination_.get());
        ProgressDisplay display(console_, clock_, line_.verbose, false, coder, [&] { return input.position(); });
        LoopResult result = encodeBody(coder, sink, input, settings, length, display);
        if (result != LoopResult::ok) return abandon(messageFor(result));
        if (!destination_.close()) return abandon("Cannot write output file.\n");
        disarmInterruptCleanup();
        console_.print(formatStatistics(containerHeaderSize + coder.packedPosition(), coder.statistics()));
        return finish(0);
    }

    int decompress() {
        if (!openSource()) return fail("Cannot open source file.\n");
        if (!checkDestination()) return fail("Source and destination are the same file.\n");
        std::uint8_t bytes[containerHeaderSize];
        long got = readFull(source_.get(), bytes, sizeof bytes);
        if (got < 0) return fail("Cannot read source file.\n");
        ContainerHeader header = readHeader(bytes);
        if (got != static_cast<long>(sizeof bytes) || !headerIsValid(header))
            return fail("Not a valid compressed file.\n");
        if (!createDestination()) return fail("Cannot create output file.\n");

        ModelCoder coder;
        if (!coder.createArena(header.memoryMB)) return abandon("Not enough memory.\n");
        showStatus(header);
        FdSource packed(source_.get());
        FileOutput output(destination_.get());
        ProgressDisplay display(console_, clock_, line_.verbose, true, coder, [&] { return output.position(); });
        LoopResult result = decodeBody(coder, packed, output, header, display);
        if (result != LoopResult::ok) return abandon(messageFor(result));
        if (!destination_.close()) return abandon("Cannot write output file.\n");
        disarmInterruptCleanup();
        return finish(0);
    }

    bool openSource() {
        source_.reset(::open(line_.source.c_str(), O_RDONLY | O_CLOEXEC));
        // A folder opens for reading on this platform but holds no bytes to compress.
        return source_.valid() && ::fstat(source_.get(), &sourceStat_) == 0 && !S_ISDIR(sourceStat_.st_mode);
    }

    bool sourceLength(std::uint64_t& length) {
        if (S_ISREG(sourceStat_.st_mode)) {
            length = static_cast<std::uint64_t>(sourceStat_.st_size);
            return true;
        }
        // Devices: take the length by seeking, as far as they allow it.
        off_t end = ::lseek(source_.get(), 0, SEEK_END);
        if (end < 0 || ::lseek(source_.get(), 0, SEEK_SET) != 0) return false;
        length = static_cast<std::uint64_t>(end);
        return true;
    }

    // False if the destination is the source under any name; checked before anything is
    // opened for writing, so the source is never truncated.
    bool checkDestination() {
        destinationName_ = line_.destination.empty() ? makeDestinationName(line_.source, line_.decodeMode)
                                                     : line_.destination;
        struct stat existing;
        return ::stat(destinationName_.c_str(), &existing) != 0 || !sameFile(existing, sourceStat_);
    }

    bool createDestination() {
        // Interrupts wait until the new file is known to the cleanup, so none can slip between
        // its creation and the arming.
        InterruptsHeld held;
        destination_.reset(::open(destinationName_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!destination_.valid() || ::fstat(destination_.get(), &destinationStat_) != 0) return false;
        // Only a regular file was created or truncated by this run; devices are never removed.
        removable_ = S_ISREG(destinationStat_.st_mode);
        if (removable_) armInterruptCleanup(destinationName_, destinationStat_);
        return true;
    }

    void showStatus(const ContainerHeader& header) {
        if (!line_.verbose) return;
        console_.print(formatStatusLines(banner_, line_.decodeMode, line_.source, destinationName_, header.order,
                                         header.memoryMB, header.e8Enabled != 0, header.cutoffMode != 0));
        bannerShown_ = true;
        console_.flush();
    }

    // A failure after the destination was created: the incomplete file goes.
    int abandon(const char* message) {
        disarmInterruptCleanup();
        destination_.close();
        struct stat current;
        if (removable_ && ::stat(destinationName_.c_str(), &current) == 0 && sameFile(current, destinationStat_))
            ::unlink(destinationName_.c_str());
        removable_ = false;
        return fail(message);
    }

    int fail(const char* message, int exitCode = 1) {
        console_.closeLine();
        if (line_.verbose && !bannerShown_) console_.print(banner_);
        console_.print(message);
        return finish(exitCode);
    }

    int finish(int exitCode) {
        console_.flush();
        return exitCode;
    }

    const std::string& banner_;
    Console console_;
    Clock clock_;
    CommandLine line_;
    Descriptor source_, destination_;
    struct stat sourceStat_ {};
    struct stat destinationStat_ {};
    std::string destinationName_;
    bool removable_ = false;
    bool bannerShown_ = false;
};

}  // namespace

int runProgram(int argc, const char* const* argv, const std::string& banner) {
    Run run(banner);
    return run.execute(argc, argv);
}

}  // namespace vask
