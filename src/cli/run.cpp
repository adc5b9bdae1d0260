// The vask program's run: opens the files, writes or checks the header, runs one coding loop
// with its progress display, and turns every failure into one message and an exit code.
#include "cli/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/command_line.h"
#include "cli/console.h"
#include "cli/file_streams.h"
#include "cli/interrupt_cleanup.h"
#include "cli/report.h"
#include "engine/coding_loop.h"

namespace vask {

namespace {

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

const char* messageFor(Status status) {
    switch (status) {
        case Status::readError: return "Cannot read source file.\n";
        case Status::sourceChanged: return "Source file changed during compression.\n";
        case Status::writeError: return "Cannot write output file.\n";
        case Status::damaged: return "Compressed file is damaged.\n";
        case Status::notEnoughMemory: return "Not enough memory.\n";
        case Status::tooLarge: return "Source file is too large.\n";
        case Status::notCompressed: return "Not a valid compressed file.\n";
        case Status::invalidSettings:
        case Status::ok: break;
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
        if (length > maxSourceLength) return fail(messageFor(Status::tooLarge));
        if (!createDestination()) return fail("Cannot create output file.\n");

        const ModelSettings& settings = line_.settings;
        ContainerHeader header = makeHeader(settings, static_cast<std::uint32_t>(length));
        std::uint8_t bytes[containerHeaderSize];
        writeHeader(header, bytes);
        if (!writeAll(destination_.get(), bytes, sizeof bytes)) return abandon(messageFor(Status::writeError));

        ModelCoder coder;
        if (!coder.createArena(header.memoryMB)) return abandon(messageFor(Status::notEnoughMemory));
        showStatus(header);
        FdSource sourceStream(source_.get());
        ByteReader input(sourceStream, length);
        FdSink sink(destination_.get());
        ProgressDisplay display(console_, clock_, line_.verbose, false, coder, [&] { return input.position(); });
        Status status = encodeBody(coder, sink, input, settings, length, display);
        if (status != Status::ok) return abandon(messageFor(status));
        if (!destination_.close()) return abandon(messageFor(Status::writeError));
        disarmInterruptCleanup();
        console_.print(formatStatistics(containerHeaderSize + coder.packedPosition(), coder.statistics()));
        return finish(0);
    }

    int decompress() {
        if (!openSource()) return fail("Cannot open source file.\n");
        if (!checkDestination()) return fail("Source and destination are the same file.\n");
        std::uint8_t bytes[containerHeaderSize];
        long got = readFull(source_.get(), bytes, sizeof bytes);
        if (got < 0) return fail(messageFor(Status::readError));
        ContainerHeader header = readHeader(bytes);
        if (got != static_cast<long>(sizeof bytes) || !headerIsValid(header))
            return fail(messageFor(Status::notCompressed));
        if (!createDestination()) return fail("Cannot create output file.\n");

        ModelCoder coder;
        if (!coder.createArena(header.memoryMB)) return abandon(messageFor(Status::notEnoughMemory));
        showStatus(header);
        FdSource packed(source_.get());
        FdSink sink(destination_.get());
        ByteWriter output(sink);
        ProgressDisplay display(console_, clock_, line_.verbose, true, coder, [&] { return output.position(); });
        Status status = decodeBody(coder, packed, output, header, display);
        if (status != Status::ok) return abandon(messageFor(status));
        if (!destination_.close()) return abandon(messageFor(Status::writeError));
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
