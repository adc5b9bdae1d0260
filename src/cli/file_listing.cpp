// The program's listing: a file read at offsets through pread, so that the library can seek
// from frame to frame, and the text it prints.
#include "cli/file_listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>


namespace vask {

namespace {

// Hands the library positioned reads on a descriptor it only borrows: there is no closing
// destructor, so the descriptor must stay open as long as this object is used, and listFiles
// closes it afterwards.
class FileAtOffsets final : public RandomAccessSource {
public:
    explicit FileAtOffsets(int descriptor) : descriptor_(descriptor) {}
    long readAt(std::uint64_t offset, std::uint8_t* data, std::size_t capacity) override {
        for (;;) {
            // pread takes its offset as an argument and leaves the descriptor's own position
            // alone, so reads may come in any order. Fewer bytes than asked for, or 0 at the end
            // of the file, are passed on as they are; only a call interrupted by a signal is
            // repeated.
            ssize_t got = ::pread(descriptor_, data, capacity, static_cast<off_t>(offset));
            if (got >= 0) return static_cast<long>(got);
            if (errno != EINTR) return -1;
        }
    }
    std::uint64_t size() override {
        struct stat status;
        // A failed fstat gives 0, which the caller cannot tell from an empty file.
        return ::fstat(descriptor_, &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
    }

private:
    int descriptor_;
};

// Formats through a fixed buffer: anything past 159 characters is cut off. File names, which can
// be longer, are therefore appended to the string by the callers and never passed in here. The
// value types must match the format, as for printf itself.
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
    // An empty original has no ratio, and the division below would be by zero.
    if (source == 0) return "-";
    // With 250 packed bytes for 1000 original ones this gives "0.250 (2.00 bits per byte)".
    // Converting before multiplying by 8 keeps large sizes from overflowing an integer.
    return printed("%.3f (%.2f bits per byte)", static_cast<double>(packed) / static_cast<double>(source),
                   8.0 * static_cast<double>(packed) / static_cast<double>(source));
}

std::string describeFormat(const FileListing& listing) {
    return listing.format == Format::multiBlock ? printed("multi-block format, version %d", listing.version)
                                                : "single-stream format";
}

// The checksum line of a file listed whole.
std::string describeChecksums(const FileListing& listing) {
    // The order of the tests below matters: a listing without parts also counts 0 and must give
    // "-", not "none". A multi-block file with 2 checksummed parts out of 3 falls through to "2 of
    // the parts".
    std::size_t checksummed = 0;
    for (const PartListing& part : listing.parts) checksummed += part.checksummed ? 1 : 0;
    if (listing.parts.empty()) return "-";
    if (checksummed == 0) return "none";
    if (listing.format != Format::multiBlock) return "trailer (XXH64)";
    if (checksummed == listing.parts.size()) return "every block (XXH64)";
    return printed("%zu of the parts", checksummed);
}

std::string describeBlocks(const FileListing& listing) {
    // The heading is spaced by hand to match the field widths of the row format below (5, three
    // times 12, then 6), so a change to one needs the same change to the other.
    std::string text = "  block       offset   compressed     original  kind    checksum\n";
    // Blocks are numbered from 0 here, whereas formatConcatenation numbers its parts from 1.
    for (std::size_t n = 0; n < listing.parts.size(); ++n) {
        const PartListing& part = listing.parts[n];
        text += printed("  %5zu %12" PRIu64 " %12" PRIu64 " %12" PRIu64 "  %-6s  %s\n", n, part.offset,
                        part.packedLength, part.sourceLength, part.stored ? "stored" : "coded",
                        part.checksummed ? "XXH64" : "none");
    }
    return text;
}

// A file whose listing failed: its settings, and the blocks before the failure. Its sizes and
// its checksum are not known.
std::string formatIncomplete(std::string_view title, const FileListing& listing) {
    const bool blocks = listing.format == Format::multiBlock;
    std::string text(title);
    text += ": " + describeFormat(listing) + ", damaged or cut short\n";
    text += "  settings:    " + describeSettings(listing.settings) + "\n";
    if (blocks) {
        text += printed("  block size:  %" PRIu32 " bytes\n", listing.blockSize);
        if (listing.version >= 2)
            text += printed("  window:      %" PRIu64 " bytes (long-range matches)\n", listing.window);
        text += printed("  blocks:      %zu listed before the damage\n", listing.parts.size());
    } else {
        // A single-stream file has no blocks to count, so the length stated by its header is given
        // instead, worded as a claim because the data did not list completely.
        text += printed("  original:    %" PRIu64 " bytes, as its header says\n", listing.sourceLength);
    }
    text += "  checksums:   unknown\n";
    if (blocks && !listing.parts.empty()) text += describeBlocks(listing);
    return text;
}

}  // namespace

// Builds the text line by line in a fixed order, ending with the block table for a multi-block
// file that has blocks. `name` is printed as given, so formatConcatenation can pass a title with a
// part number in it.
std::string formatListing(std::string_view name, const FileListing& listing) {
    const bool blocks = listing.format == Format::multiBlock;
    std::string text(name);
    text += ": " + describeFormat(listing) + "\n";
    text += "  settings:    " + describeSettings(listing.settings) + "\n";
    text += blocks ? printed("  block size:  %" PRIu32 " bytes\n", listing.blockSize) : "  block size:  -\n";
    if (listing.version >= 2) text += printed("  window:      %" PRIu64 " bytes (long-range matches)\n", listing.window);
    // Stored blocks are mentioned only if there are some: 5 blocks with 2 stored give "5 (2
    // stored)", otherwise the count stands alone.
    std::size_t stored = 0;
    for (const PartListing& part : listing.parts) stored += part.stored ? 1 : 0;
    text += printed("  blocks:      %zu", listing.parts.size());
    text += stored != 0 ? printed(" (%zu stored)\n", stored) : "\n";
    text += printed("  compressed:  %" PRIu64 " bytes\n", listing.packedLength);
    text += printed("  original:    %" PRIu64 " bytes\n", listing.sourceLength);
    text += "  ratio:       " + describeRatio(listing.packedLength, listing.sourceLength) + "\n";
    text += "  checksums:   " + describeChecksums(listing) + "\n";
    if (!blocks || listing.parts.empty()) return text;
    return text + describeBlocks(listing);
}

std::string formatConcatenation(std::string_view name, const ConcatenationListing& listing) {
    const std::size_t count = listing.files.size();
    std::string text;
    // These totals take in complete files only, since an incomplete one leaves the loop early.
    std::uint64_t packed = 0, source = 0;
    std::size_t checksummed = 0;
    for (std::size_t n = 0; n < count; ++n) {
        const ListedFile& file = listing.files[n];
        // A lone file goes by its name; in a concatenation the second one becomes, for example,
        // "name, part 2 at offset 1000".
        const std::string title =
            count == 1 ? std::string(name)
                                        : std::string(name) + printed(", part %zu at offset %" PRIu64, n + 1, file.offset);
        if (!file.complete) {
            text += formatIncomplete(title, file.listing);
            continue;
        }
        text += formatListing(title, file.listing);
        packed += file.listing.packedLength;
        source += file.listing.sourceLength;
        // all_of is true for an empty range, so the test for parts comes first.
        const bool carriesChecksum = !file.listing.parts.empty() &&
                                     std::all_of(file.listing.parts.begin(), file.listing.parts.end(),
                                                 [](const PartListing& part) { return part.checksummed; });
        checksummed += carriesChecksum || file.listing.format == Format::multiBlock ? 1 : 0;
    }
    // The count is tested first because back() on an empty vector is undefined. Totals follow only
    // if the last file is complete and there is more than one; a single file's own lines already
    // say it all.
    const bool complete = count != 0 && listing.files.back().complete;
    if (complete && count > 1) {
        text += std::string(name) + printed(": %zu compressed files one after the other\n", count);
        text += printed("  compressed:  %" PRIu64 " bytes\n", packed);
        text += printed("  original:    %" PRIu64 " bytes\n", source);
        text += "  ratio:       " + describeRatio(packed, source) + "\n";
        text += "  checksums:   " + (checksummed == count ? std::string("every part")
                                     : checksummed == 0   ? std::string("none")
                                                          : printed("%zu of the %zu parts", checksummed, count)) +
                "\n";
    }
    // Padding and ignored bytes are reported whether or not totals were printed, also for a single
    // file.
    if (listing.paddingBytes != 0)
        text += printed("  padding:     %" PRIu64 " zero bytes after the last part\n", listing.paddingBytes);
    if (listing.ignoredBytes != 0)
        text += printed("  ignored:     %" PRIu64 " bytes after the compressed data\n", listing.ignoredBytes);
    return text;
}

// Needs argc to be at least 2, or the range would run backwards. For "vask --list -- -a" the names
// start at index 3, so a name with a leading dash can be given; "vask --list" alone yields an
// empty list.
std::vector<std::string> listedNames(int argc, const char* const* argv) {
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
        // Starting from an error lets a failed open skip the listing and still reach the failure
        // branch below.
        Status status = Status::readError;
        ConcatenationListing listing;
        if (descriptor >= 0) {
            FileAtOffsets file(descriptor);
            status = listConcatenation(file, listing);
            ::close(descriptor);
        }
        // What could be read comes first, even of a file that fails.
        std::fputs(formatConcatenation(name, listing).c_str(), stdout);
        if (status != Status::ok) {
            // Standard output is buffered; flushing it first puts the message after the text it
            // belongs to when both streams go to the same place.
            std::fflush(stdout);
            std::fprintf(stderr, "%s: %s\n", name.c_str(),
                         descriptor < 0 ? "Cannot open source file." : statusMessage(status));
            // The loop goes on, so one bad file does not keep the rest from being listed.
            exitCode = 1;
        }
    }
    std::fflush(stdout);
    return exitCode;
}

}  // namespace vask
