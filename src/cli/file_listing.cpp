// The program's listing: a file read at offsets through pread, so that the library can seek
// from frame to frame, and the text it prints.
#include "cli/file_listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>


namespace vask {

namespace {

// Turns each named file into a printed summary. listedNames() picks the names out of the
// arguments, and listFiles() opens each one, wraps the descriptor in a FileAtOffsets, has
// listCompressed() fill a FileListing through it and prints what formatListing() makes of that.
// The wrapper only borrows the descriptor, which listFiles() closes. A failing file costs its own
// listing and the exit code, while the names after it are still handled.
class FileAtOffsets final : public RandomAccessSource {
public:
    explicit FileAtOffsets(int descriptor) : descriptor_(descriptor) {}
    long readAt(std::uint64_t offset, std::uint8_t* data, std::size_t capacity) override {
        for (;;) {
            // pread takes the offset with the call and leaves the file position alone, so reads
            // may jump about in any order. A short read is returned as it is, and only an
            // interrupted one is repeated.
            ssize_t got = ::pread(descriptor_, data, capacity, static_cast<off_t>(offset));
            if (got >= 0) return static_cast<long>(got);
            if (errno != EINTR) return -1;
        }
    }
    std::uint64_t size() override {
        struct stat status;
        // A failed fstat gives 0, the same answer as for an empty file.
        return ::fstat(descriptor_, &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
    }

private:
    int descriptor_;
};

// Cuts its result at 159 characters, so it suits lines of bounded length only; formatListing()
// puts the file name in as a string instead of passing it through here.
std::string printed(const char* format, auto... values) {
    char text[160];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

std::string describeSettings(const ModelSettings& settings) {
    return printed("order %d, memory %d MB, x86 filter %s, %s when memory is full", settings.order,
                   settings.memoryMB, settings.e8Enabled ? "on" : "off",
                   settings.cutoffMode ? "prune" : "restart");
}

std::string describeRatio(std::uint64_t packed, std::uint64_t source) {
    // Nothing to divide by when the original is empty.
    if (source == 0) return "-";
    // 250 bytes packed from 1000 give "0.250 (2.00 bits per byte)".
    return printed("%.3f (%.2f bits per byte)", static_cast<double>(packed) / static_cast<double>(source),
                   8.0 * static_cast<double>(packed) / static_cast<double>(source));
}

}  // namespace

std::string formatListing(std::string_view name, const FileListing& listing) {
    const bool blocks = listing.format == Format::multiBlock;
    std::string text(name);
    text += blocks ? printed(": multi-block format, version %d\n", listing.version) : ": single-stream format\n";
    text += "  settings:    " + describeSettings(listing.settings) + "\n";
    text += blocks ? printed("  block size:  %" PRIu32 " bytes\n", listing.blockSize) : "  block size:  -\n";
    if (listing.version == 2) text += printed("  window:      %" PRIu64 " bytes (long-range matches)\n", listing.window);
    std::size_t stored = 0, checksummed = 0;
    for (const PartListing& part : listing.parts) {
        stored += part.stored ? 1 : 0;
        checksummed += part.checksummed ? 1 : 0;
    }
    text += printed("  blocks:      %zu", listing.parts.size());
    text += stored != 0 ? printed(" (%zu stored)\n", stored) : "\n";
    text += printed("  compressed:  %" PRIu64 " bytes\n", listing.packedLength);
    text += printed("  original:    %" PRIu64 " bytes\n", listing.sourceLength);
    text += "  ratio:       " + describeRatio(listing.packedLength, listing.sourceLength) + "\n";
    text += "  checksums:   ";
    // The order of the cases matters: with no parts, checksummed is 0 as well and would read as
    // "none", and a single stream must be taken before the count is compared with the number of
    // parts. In the multi-block format 3 checksummed parts of 5 give "3 of the parts".
    text += listing.parts.empty()                  ? "-\n"
            : checksummed == 0                    ? "none\n"
            : !blocks                             ? "trailer (XXH64)\n"
            : checksummed == listing.parts.size() ? "every block (XXH64)\n"
                                                  : printed("%zu of the parts\n", checksummed);
    if (!blocks || listing.parts.empty()) return text;
    text += "  block       offset   compressed     original  kind    checksum\n";
    for (std::size_t n = 0; n < listing.parts.size(); ++n) {
        const PartListing& part = listing.parts[n];
        // The widths match the heading above (5 for the block number, 12 for each figure, 6 for
        // the kind), so a change to one needs the other. Blocks count from 0.
        text += printed("  %5zu %12" PRIu64 " %12" PRIu64 " %12" PRIu64 "  %-6s  %s\n", n, part.offset,
                        part.packedLength, part.sourceLength, part.stored ? "stored" : "coded",
                        part.checksummed ? "XXH64" : "none");
    }
    return text;
}

std::vector<std::string> listedNames(int argc, const char* const* argv) {
    // Needs argc of at least 2, or the range below would run backwards; exactly 2 gives an empty
    // list. Skipping one "--" changes nothing else, so a later "--" is a file name.
    int first = argc > 2 && std::string_view(argv[2]) == "--" ? 3 : 2;
    return std::vector<std::string>(argv + first, argv + argc);
}

int listFiles(const std::vector<std::string>& names) {
    if (names.empty()) {
        std::fputs("Usage: vask --list <file>...\n", stderr);
        return 2;
    }
    int exitCode = 0;
    for (const std::string& name : names) {
        int descriptor = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        // This preset stands when open fails, which sends the file to the error branch below.
        Status status = Status::readError;
        FileListing listing;
        if (descriptor >= 0) {
            FileAtOffsets file(descriptor);
            status = listCompressed(file, listing);
            ::close(descriptor);
        }
        if (status == Status::ok) {
            std::fputs(formatListing(name, listing).c_str(), stdout);
        } else {
            // The descriptor is closed by now, but its number still tells a file that never opened
            // from one that opened and could not be listed.
            std::fprintf(stderr, "%s: %s\n", name.c_str(),
                         descriptor < 0 ? "Cannot open source file." : statusMessage(status));
            exitCode = 1;
        }
    }
    std::fflush(stdout);
    return exitCode;
}

}  // namespace vask
