// Formatting of the status lines, progress line, processing time and statistics report.
#include "cli/report.h"

#include <cstdio>

namespace vask {

namespace {

// Builds the program's texts as strings and prints nothing itself; the functions keep no state, so
// they can be called in any order. format() lies under all of them and sizes its result by a first
// snprintf pass, so long file names are not cut. The progress figures are worked out in integers,
// rounded by hand. The byte 0xFE that starts the status lines is left for Console::print() to
// translate.
template <typename... Args>
std::string format(const char* pattern, Args... args) {
    int length = std::snprintf(nullptr, 0, pattern, args...);
    std::string text(static_cast<std::size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, pattern, args...);
    return text;
}

using ull = unsigned long long;

}  // namespace

std::string formatProgressLine(const ProgressFigures& f) {
    // Keeps the divisions below defined when no byte has been counted yet.
    ull u = f.uncompressed == 0 ? 1 : f.uncompressed;
    ull k = f.compressed;
    // Bits per byte as a whole part and rounded hundredths: 3000 bytes packed into 1000 give 8000
    // / 3000 = 2, rest 2000, then (200000 + 1500) / 3000 = 67, shown as 2.67.
    ull whole = 8 * k / u;
    ull rest = 8 * k - whole * u;
    ull hundredths = (100 * rest + u / 2) / u;
    // Rounding can reach a full unit: 10000 bytes packed into 1244 give 0 and 100 hundredths,
    // which must become 1.00.
    if (hundredths == 100) {
        ++whole;
        hundredths = 0;
    }
    // Time in 1/1024 seconds, so that bytes divided by it are units of 1024 bytes per second:
    // 2048000 bytes in 2000 ms give d = 2048 and a speed of 1000. Times too short to count are
    // raised to 1 to keep the division defined.
    ull d = f.elapsedMs * 1024 / 1000;
    if (d == 0) d = 1;
    ull speed = u / d;
    ull m = f.usedMemory;
    ull mb = m >> 20;
    // Tenths of a megabyte from whole KiB, rounded: 1562 KiB give 1 and (5380 + 512) / 1024 = 5,
    // shown as 1.5. At 2000 KiB the tenths come to 10 and carry over to 2.0.
    ull tenths = (10 * ((m >> 10) - 1024 * mb) + 512) / 1024;
    if (tenths == 10) {
        ++mb;
        tenths = 0;
    }
    // Input comes before output, so decoding swaps the two counts.
    ull first = f.decodeMode ? k : u, second = f.decodeMode ? u : k;
    std::string line =
        f.threads != 0
            ? format("  %7llu >%7llu, %1llu.%02llu bpb, threads:%3u, speed: %llu KB/sec", first, second, whole,
                     hundredths, f.threads, speed)
            : format("  %7llu >%7llu, %1llu.%02llu bpb, used:%3llu.%1lluMB, speed: %llu KB/sec", first, second, whole,
                     hundredths, mb, tenths, speed);
    // Padded and cut to exactly 79 characters, so that a shorter line wipes out the longer one it
    // overwrites; the carriage return is also how Console knows that the line is still open.
    return format("%-79.79s\r", line.c_str());
}

std::string formatProcessingTime(std::uint32_t milliseconds, bool afterProgressLine) {
    // The leading newline keeps the last progress line from being overwritten.
    return format("%sProcessing time: %u.%03us\n", afterProgressLine ? "\n" : "", milliseconds / 1000,
                  milliseconds % 1000);
}

std::string formatStatusLines(const std::string& banner, bool decodeMode, const std::string& source,
                              const std::string& destination, int order, int memoryMB, bool e8Enabled,
                              bool cutoffMode) {
    return format("%s \xFE %scoding...\n \xFE  Input file: \"%s\"\n \xFE Output file: \"%s\"\n", banner.c_str(),
                  decodeMode ? "De" : "En", source.c_str(), destination.c_str()) +
           formatSettingsLine(order, memoryMB, e8Enabled, cutoffMode);
}

std::string formatSettingsLine(int order, int memoryMB, bool e8Enabled, bool cutoffMode) {
    std::string text = format(" \xFE Model order %i, %iM for statistics. ", order, memoryMB);
    if (e8Enabled) text += "E8 enabled. ";
    if (cutoffMode) text += "Model cutoff.";
    text += "\n";
    return text;
}

std::string formatBlockFormatLines(unsigned threads, std::uint32_t blockSize, bool cappedByMemory) {
    constexpr std::uint32_t mebibyte = std::uint32_t{1} << 20;
    // 4194304 reads "4M", while 1572864 is no whole number of mebibytes and reads "1572864-byte".
    std::string size = blockSize % mebibyte == 0 ? format("%uM", blockSize / mebibyte) : format("%u-byte", blockSize);
    std::string text = format(" \xFE Multi-block format, %u thread%s, %s blocks.\n", threads, threads == 1 ? "" : "s",
                              size.c_str());
    if (cappedByMemory) text += format(" \xFE Threads limited to %u by memory.\n", threads);
    return text;
}

std::string formatStatistics(std::uint64_t compressedSize, const Statistics& statistics) {
    // Paired by index with the classes below, so both tables must change together.
    static const char* const labels[costClassCount] = {"  Binary::Escape", "  Binary::Symbol", " Unmasked::rank0",
                                                      "Unmasked::Escape", "Unmasked::Symbol", "  Masked::Escape",
                                                      "  Masked::Symbol"};
    // The report lists the binary escape before the binary symbol; the rest follow CostClass.
    static const int classes[costClassCount] = {costBinaryEscape,   costBinarySymbol, costUnmaskedRank0,
                                                costUnmaskedEscape, costUnmaskedSymbol, costMaskedEscape,
                                                costMaskedSymbol};
    std::string text = format("Total compressed = %llu\n", static_cast<ull>(compressedSize));
    // Wider than the 32-bit counters, whose sum may not fit in 32 bits.
    ull sum = 0;
    for (int i = 0; i < costClassCount; ++i) {
        std::uint32_t bytes = statistics.bytes[classes[i]];
        sum += bytes;
        text += format("%s = %u\n", labels[i], bytes);
    }
    text += format("     Counter Sum = %llu\n", sum);
    return text;
}

}  // namespace vask
