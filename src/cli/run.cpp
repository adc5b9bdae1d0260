// The vask program's run: resolves the names (files, standard streams, devices), opens the
// source, takes its length (spooling a source that cannot tell it), has the library compress or
// restore it with the progress display watching, into a destination that takes its name only on
// success and never replaces a file unless forced, and turns every failure into one message on
// standard error and an exit code. The multi-block format (/t#, /b#) needs no length up front,
// so it never spools.
#include "cli/run.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

#include "cli/command_line.h"
#include "cli/console.h"
#include "cli/file_listing.h"
#include "cli/file_streams.h"
#include "cli/interrupt_cleanup.h"
#include "cli/replaced_file.h"
#include "cli/report.h"
#include "cli/source_spool.h"
#include "vask/vask.hpp"

namespace vask {

namespace {

std::string messageFor(Status status) { return std::string(statusMessage(status)) + "\n"; }

// Names under which standard output is reached without being called "-". Text written to
// standard output would land in the data, so such a destination is treated as "-".
bool namesStandardOutput(const std::string& name) {
    if (name == standardStreamName || name == "/dev/stdout" || name == "/dev/fd/1" || name == "/proc/self/fd/1" ||
        name == "/proc/thread-self/fd/1" || name == "/proc/" + std::to_string(::getpid()) + "/fd/1")
        return true;
    // A pipe or socket that is standard output under some other name. Files and devices are
    // left alone: "vask in /dev/null >/dev/null" keeps its texts on standard output.
    struct stat named, output;
    return ::stat(name.c_str(), &named) == 0 && ::fstat(STDOUT_FILENO, &output) == 0 &&
           (S_ISFIFO(output.st_mode) || S_ISSOCK(output.st_mode)) && sameFile(named, output);
}

mode_t currentUmask() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

class Run {
public:
    explicit Run(const std::string& banner) : banner_(banner) { console_.useStream(stdout); }

    int execute(int argc, const char* const* argv) {
        line_ = parseCommandLine(argc, argv);
        // No names, and data coming in that nobody types: a filter, as tar -I and other
        // programs run compressors.
        if (line_.action == CommandLine::Action::usage && ::isatty(STDIN_FILENO) == 0) {
            line_.action = CommandLine::Action::run;
            line_.source = std::string(standardStreamName);
            line_.exitCode = 0;
            // Quiet, as the peers are as filters: tar's own output would drown in our report.
            // Failures still say why.
            line_.verbose = false;
            filterMode_ = true;
        }
        // Standard output that would carry the data gets nothing else, a usage error neither.
        if (line_.action != CommandLine::Action::help && line_.action != CommandLine::Action::version &&
            namesPutDataOnStandardOutput())
            console_.useStream(stderr);
        switch (line_.action) {
            case CommandLine::Action::version: console_.print(banner_); return finish(0);
            case CommandLine::Action::help: return showHelp();
            case CommandLine::Action::usage:
            case CommandLine::Action::error: return fail(line_.message, line_.exitCode);
            case CommandLine::Action::run: break;
        }
        line_.parallel.threads = workerThreads(line_.parallel.threads, availableCores());
        resolveNames();
        // With the data on standard output, every text goes to standard error.
        if (destinationKind_ == DestinationKind::standardOutput) console_.useStream(stderr);
        return line_.decodeMode ? decompress() : compress();
    }

private:
    enum class DestinationKind { none, standardOutput, device, replacedFile };

    void resolveNames() {
        readsStandardInput_ = line_.source == standardStreamName;
        if (line_.testMode) {
            destinationKind_ = DestinationKind::none;
            destinationName_ = "(none)";
            return;
        }
        if (!line_.destination.empty())
            destinationName_ = line_.destination;
        else if (readsStandardInput_)
            destinationName_ = std::string(standardStreamName);
        else {
            destinationName_ = makeDestinationName(line_.source, line_.decodeMode, line_.keepName);
            destinationDerived_ = true;
        }
        destinationKind_ =
            namesStandardOutput(destinationName_) ? DestinationKind::standardOutput : DestinationKind::replacedFile;
    }

    int compress() {
        if (destinationKind_ == DestinationKind::standardOutput && ::isatty(STDOUT_FILENO))
            return fail("Compressed data is not written to a terminal.\n");
        if (!openSource()) return failToOpenSource();
        if (!checkDestination()) return failToCreateDestination();
        if (std::optional<int> refused = refuseDestination()) return *refused;

        FdSource sourceStream(source_.get());
        if (line_.multiBlock) return compressInBlocks(sourceStream);
        SourceSpool spool;
        ByteSource* input = &sourceStream;
        std::uint64_t length = 0;
        const bool lengthKnown = knownSourceLength(length);
        if (!lengthKnown) {
            switch (spool.fill(sourceStream)) {
                case SourceSpool::Result::ok: break;
                case SourceSpool::Result::tooLarge: return fail(messageFor(Status::tooLarge));
                case SourceSpool::Result::readError:
                    return failAbout(sourceLabel(), messageFor(Status::readError), spool.error());
                case SourceSpool::Result::spoolError:
                    return failAbout(SourceSpool::temporaryFolder(), "Cannot write temporary file.\n", spool.error());
            }
            length = spool.length();
            input = &spool.bytes();
        }
        if (length > maxSourceLength) return fail(messageFor(Status::tooLarge));
        if (!openDestination()) return failToCreateDestination();

        FdSink sink(destination_.get());
        ProgressDisplay display(console_, clock_, line_.verbose, false, showStatus());
        Statistics statistics;
        Status status = compressStream(*input, length, line_.settings, sink, &statistics, &display, line_.checksum);
        if (status == Status::ok && lengthKnown && S_ISREG(sourceStat_.st_mode) && sourceGrew())
            status = Status::sourceChanged;
        if (std::optional<int> failed = settleRun(status, sourceStream.error(), sink.error())) return *failed;
        if (!filterMode_) console_.print(formatStatistics(display.lastFile().packedBytes, statistics));
        return finish(0);
    }

    int decompress() {
        // Nobody types compressed data; a forgotten input redirection would only hang.
        if (readsStandardInput_ && ::isatty(STDIN_FILENO)) return fail("Compressed data is not read from a terminal.\n");
        if (!openSource()) return failToOpenSource();
        if (!checkDestination()) return failToCreateDestination();
        if (std::optional<int> refused = refuseDestination()) return *refused;
        if (!openDestination()) return failToCreateDestination();

        FdSource packed(source_.get());
        // A new file can be read back, so a long-range window needs no temporary copy.
        FdSink fileSink(destination_.get(), destinationKind_ == DestinationKind::replacedFile);
        DiscardingSink nowhere;
        ByteSink& sink = destinationKind_ == DestinationKind::none ? static_cast<ByteSink&>(nowhere) : fileSink;
        ProgressDisplay display(console_, clock_, line_.verbose, true, showStatus());
        Status status = decompressAny(packed, sink, line_.parallel, &display);
        if (status == Status::temporaryFileError) {
            int reason = errno;
            return abandonAbout(messageFor(status), reason, SourceSpool::temporaryFolder());
        }
        if (std::optional<int> failed = settleRun(status, packed.error(), fileSink.error())) return *failed;
        if (display.lastFile().trailingBytesIgnored && line_.verbose)
            console_.print("Bytes after the compressed data were ignored.\n");
        if (line_.testMode && line_.verbose)
            console_.print(display.allChecksummed() ? "OK\n" : "OK, but the file has no checksum.\n");
        return finish(0);
    }

    int compressInBlocks(FdSource& sourceStream) {
        if (!openDestination()) return failToCreateDestination();
        // A regular file must give the bytes it held at the start, no more and no fewer.
        std::uint64_t length = 0;
        const bool lengthKnown = S_ISREG(sourceStat_.st_mode) && knownSourceLength(length);
        CountingSource counted(sourceStream);
        FdSink fileSink(destination_.get());
        ProgressDisplay display(console_, clock_, line_.verbose, false, showStatus());
        Statistics statistics;
        Status status = compressBlocks(counted, line_.settings, line_.parallel, fileSink, &statistics, &display);
        if (status == Status::ok && lengthKnown && (counted.count() != length || sourceGrew()))
            status = Status::sourceChanged;
        if (std::optional<int> failed = settleRun(status, sourceStream.error(), fileSink.error())) return *failed;
        if (!filterMode_) console_.print(formatStatistics(display.lastFile().packedBytes, statistics));
        return finish(0);
    }

    bool openSource() {
        if (readsStandardInput_)
            source_.borrow(STDIN_FILENO);
        else
            source_.reset(::open(line_.source.c_str(), O_RDONLY | O_CLOEXEC));
        if (!source_.valid() || ::fstat(source_.get(), &sourceStat_) != 0) return false;
        // A folder opens for reading on this platform but holds no bytes to compress.
        if (S_ISDIR(sourceStat_.st_mode)) {
            errno = EISDIR;
            return false;
        }
        return true;
    }

    // The length of a source that can tell it: a regular file that reports a size (files under
    // /proc report 0 and then yield data), or a block device. Others are read to their end.
    bool knownSourceLength(std::uint64_t& length) {
        if (S_ISREG(sourceStat_.st_mode)) {
            // Standard input may be a file that a caller has already read part of.
            off_t start = readsStandardInput_ ? ::lseek(source_.get(), 0, SEEK_CUR) : 0;
            if (start < 0 || sourceStat_.st_size <= start) return false;
            length = static_cast<std::uint64_t>(sourceStat_.st_size - start);
            return true;
        }
        if (S_ISBLK(sourceStat_.st_mode)) {
            off_t end = ::lseek(source_.get(), 0, SEEK_END);
            if (end <= 0 || ::lseek(source_.get(), 0, SEEK_SET) != 0) return false;
            length = static_cast<std::uint64_t>(end);
            return true;
        }
        return false;
    }

    // A regular source that has more bytes now than it had when its length was taken.
    bool sourceGrew() {
        struct stat now;
        if (::fstat(source_.get(), &now) == 0 && now.st_size > sourceStat_.st_size) return true;
        std::uint8_t extra;
        return readFull(source_.get(), &extra, 1) > 0;
    }

    // Checked before anything is opened for writing, so the source is never truncated: whether
    // the destination is the source under any name (a link, a symbolic link, standard output
    // redirected onto it), whether its name is taken, and what kind of destination it is.
    // False with errno set if it cannot be a destination at all.
    bool checkDestination() {
        struct stat existing;
        switch (destinationKind_) {
            case DestinationKind::none: return true;
            case DestinationKind::standardOutput:
                sameFileAsSource_ = ::fstat(STDOUT_FILENO, &existing) == 0 && S_ISREG(existing.st_mode) &&
                                    sameFile(existing, sourceStat_);
                return true;
            case DestinationKind::device:
            case DestinationKind::replacedFile: break;
        }
        // A symbolic link counts, even one that leads nowhere: the rename would replace it.
        nameTaken_ = ::lstat(destinationName_.c_str(), &existing) == 0;
        if (::stat(destinationName_.c_str(), &existing) != 0) return true;
        sameFileAsSource_ = sameFile(existing, sourceStat_);
        if (S_ISDIR(existing.st_mode)) {
            errno = EISDIR;
            return false;
        }
        // Devices and pipes are written as they are; a rename would put a file in their place.
        if (!S_ISREG(existing.st_mode)) destinationKind_ = DestinationKind::device;
        return true;
    }

    // A destination that must not be written: the source itself, or a file name that is taken,
    // typed or derived (report.txt and report.md both give report.vsk; "vask *.txt" names two
    // files), unless forced. Devices are written, not replaced, so they are never refused. The
    // placement at the end checks the name again, in the same step that takes it.
    std::optional<int> refuseDestination() {
        if (sameFileAsSource_)
            return fail(destinationDerived_ && !line_.decodeMode && line_.source.ends_with(".vsk")
                            ? alreadyCompressedText
                            : "Source and destination are the same file.\n");
        if (destinationKind_ == DestinationKind::replacedFile && nameTaken_ && !line_.force) return fail(nameTakenText());
        return std::nullopt;
    }

    std::string nameTakenText() const {
        return "Output file \"" + destinationName_ + "\" already exists; /f or --force replaces it.\n";
    }

    // False with errno set.
    bool openDestination() {
        switch (destinationKind_) {
            case DestinationKind::none: return true;
            case DestinationKind::standardOutput: destination_.borrow(STDOUT_FILENO); return true;
            case DestinationKind::device:
                destination_.borrow(-1);
                destination_.reset(::open(destinationName_.c_str(), O_WRONLY | O_CLOEXEC));
                return destination_.valid();
            case DestinationKind::replacedFile:
                if (!replaced_.create(destinationName_)) return false;
                destination_.borrow(replaced_.fd());
                return true;
        }
        return false;
    }

    // The end of a run that has coded all it will: a failure abandons the destination with the
    // message for `status` (and the system's reason for a read or write error) and gives the exit
    // code; success completes the destination and gives nothing.
    std::optional<int> settleRun(Status status, int readError, int writeError) {
        if (status == Status::readError) return abandonAbout(messageFor(status), readError, sourceLabel());
        if (status == Status::writeError) return abandonAbout(messageFor(status), writeError);
        if (status != Status::ok) return abandon(messageFor(status));
        if (!completeDestination()) {
            int error = errno;
            // Another run took the name after the first look: its file stays.
            if (error == EEXIST && destinationKind_ == DestinationKind::replacedFile && !line_.force)
                return abandon(nameTakenText());
            return abandonAbout(messageFor(Status::writeError), error);
        }
        return std::nullopt;
    }

    // After a successful run: the new file takes the destination's name (with the permission
    // bits and times of the file it was made from), replacing a file of that name only when
    // forced. False with errno set (EEXIST when the name was taken).
    bool completeDestination() {
        switch (destinationKind_) {
            case DestinationKind::none:
            case DestinationKind::standardOutput: return true;
            case DestinationKind::device: return destination_.close();
            case DestinationKind::replacedFile: {
                destination_.borrow(-1);
                const bool fromFile = !readsStandardInput_ && S_ISREG(sourceStat_.st_mode);
                return replaced_.commit(fromFile ? &sourceStat_ : nullptr, 0666 & ~currentUmask(), line_.force);
            }
        }
        return false;
    }

    // The status lines, once the engine has the arena (or its workers) for the first file; the
    // settings line again for each further file of a concatenation.
    ProgressDisplay::StartAction showStatus() {
        return [this](const PartStart& start) {
            if (!line_.verbose) return;
            const ModelSettings& settings = start.settings;
            std::string text = start.part == 0 ? formatStatusLines(banner_, line_.decodeMode, line_.source,
                                                                   destinationName_, settings.order, settings.memoryMB,
                                                                   settings.e8Enabled, settings.cutoffMode)
                                               : formatSettingsLine(settings.order, settings.memoryMB,
                                                                    settings.e8Enabled, settings.cutoffMode);
            if (start.blockSize != 0)
                text += formatBlockFormatLines(start.plan.threads, start.blockSize, start.plan.cappedByMemory);
            console_.print(text);
            bannerShown_ = true;
            console_.flush();
        };
    }

    std::string sourceLabel() const { return readsStandardInput_ ? "(stdin)" : line_.source; }
    std::string destinationLabel() const {
        return destinationKind_ == DestinationKind::standardOutput ? "(stdout)" : destinationName_;
    }

    // A failure after the destination was opened: the temporary file goes, an existing
    // destination stays as it was.
    int abandon(const std::string& message) {
        destination_.borrow(-1);
        replaced_.discard();
        return fail(message);
    }

    // The same, followed by the system's reason for the failure on `name` (the destination
    // unless said otherwise).
    int abandonAbout(const std::string& message, int error, const std::string& name = {}) {
        if (error == EPIPE && name.empty() && destinationKind_ == DestinationKind::standardOutput) endAsReaderLeft();
        abandon(message);
        explain(name.empty() ? destinationLabel() : name, error);
        return 1;
    }

    // The reader of standard output has gone (| head): nothing is left to clean up and nothing
    // to say, so the run ends by SIGPIPE, as other compressors do and as the shell and tar
    // expect of a filter whose reader stopped.
    void endAsReaderLeft() {
        console_.flush();
        std::signal(SIGPIPE, SIG_DFL);
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        ::pthread_sigmask(SIG_UNBLOCK, &pipeSignal, nullptr);
        std::raise(SIGPIPE);
    }

    int failAbout(const std::string& name, const std::string& message, int error) {
        fail(message);
        explain(name, error);
        return 1;
    }

    // Where the data would go, from the names alone: even a usage error must not put text
    // into a pipe that expects the data.
    bool namesPutDataOnStandardOutput() const {
        if (line_.testMode) return false;
        if (line_.nameCount >= 2) return namesStandardOutput(line_.destination);
        if (line_.nameCount == 1) return line_.source == standardStreamName;
        return ::isatty(STDIN_FILENO) == 0;
    }

    // The usual failures before the coding starts, each with the system's reason.
    int failToOpenSource() {
        int error = errno;
        return failAbout(sourceLabel(), "Cannot open source file.\n", error);
    }
    int failToCreateDestination() {
        int error = errno;
        return failAbout(destinationLabel(), "Cannot create output file.\n", error);
    }

    // One line after a message about a file, naming it and the system's reason, as other
    // compressors print it; always on standard error, /q or not.
    void explain(const std::string& name, int error) {
        if (error == 0) return;
        std::fprintf(stderr, "vask: %s: %s\n", name.c_str(), std::strerror(error));
        std::fflush(stderr);
    }

    // A failure: the banner where the other texts go (unless shown or quiet), the message on
    // standard error, so that it is seen when standard output is sent away.
    int fail(const std::string& message, int exitCode = 1) {
        console_.closeLine();
        if (line_.verbose && !bannerShown_) console_.print(banner_);
        // The banner first, where both streams show on one terminal.
        console_.flush();
        std::fputs(message.c_str(), stderr);
        std::fflush(stderr);
        return finish(exitCode);
    }

    // Asked for, so no failure: the usage text where the other texts go.
    int showHelp() {
        if (line_.verbose) console_.print(banner_);
        console_.print(line_.message);
        return finish(0);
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
    ReplacedFile replaced_;
    struct stat sourceStat_ {};
    std::string destinationName_;
    DestinationKind destinationKind_ = DestinationKind::replacedFile;
    bool readsStandardInput_ = false;
    bool sameFileAsSource_ = false;
    bool destinationDerived_ = false;
    bool nameTaken_ = false;
    bool bannerShown_ = false;
    bool filterMode_ = false;  // no names: standard input to standard output, quietly
};

}  // namespace

int runProgram(int argc, const char* const* argv, const std::string& banner) {
    if (argc >= 2 && std::string_view(argv[1]) == "--list") return listFiles(listedNames(argc, argv));
    Run run(banner);
    return run.execute(argc, argv);
}

}  // namespace vask
