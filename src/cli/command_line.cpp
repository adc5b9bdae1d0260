// Command-line reading and destination naming for the vask program.
#include "cli/command_line.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <thread>

namespace vask {

const char* const usageText =
    "Usage: vask [options] <source> [<destination>]\n\n"
    "/c     - encode <source> into <destination> (default)\n"
    "/d     - decode <source> into <destination>\n"
    "/o#    - Model order selection (2..256)\n"
    "/m#    - Dictionary size in megabytes (1..4000)\n"
    "/e     - Disable E8 filter\n"
    "/r     - Use model cutoff instead of fast flush\n"
    "/t#    - Threads, multi-block format (0 = one per core)\n"
    "/b#    - Block size in megabytes, multi-block format (1..4000)\n"
    "/q     - No messages\n"
    "--memlimit=# - Memory limit for restoring in MiB, or with K, M, G, % or max\n"
    "--no-checksum - Write no checksum trailer after the coded bytes\n";

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

CommandLine& fail(CommandLine& line, CommandLine::Action action, std::string message, int exitCode) {
    line.action = action;
    line.message = std::move(message);
    line.exitCode = exitCode;
    return line;
}

}  // namespace

std::int32_t readOptionNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulate as a magnitude that stops growing past 2^31, so no digit string can wrap.
    constexpr std::int64_t limit = std::int64_t{1} << 31;
    std::int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > limit) magnitude = limit;
    }
    if (negative) return static_cast<std::int32_t>(-magnitude);  // -2^31 fits
    if (magnitude > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(magnitude);
}

bool readMemoryLimit(std::string_view text, std::uint64_t& limit) {
    if (text == "max") {
        limit = noMemoryLimit;
        return true;
    }
    std::size_t digits = 0;
    std::uint64_t number = 0;
    for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
        if (number > (std::uint64_t{1} << 50)) return false;
        number = number * 10 + static_cast<std::uint64_t>(text[digits] - '0');
    }
    if (digits == 0) return false;
    const std::string_view suffix = text.substr(digits);
    if (suffix == "%") {
        const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
        if (number < 1 || number > 100 || pages <= 0 || pageSize <= 0) return false;
        limit = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) / 100 * number;
        return true;
    }
    // A bare number is in MiB, as /m# and /b# are.
    static constexpr struct {
        std::string_view name;
        int shift;
    } units[] = {{"", 20},   {"K", 10},  {"k", 10},  {"KB", 10}, {"kB", 10}, {"Ki", 10},
                 {"KiB", 10}, {"M", 20},  {"m", 20},  {"MB", 20}, {"Mi", 20}, {"MiB", 20},
                 {"G", 30},  {"g", 30},  {"GB", 30}, {"Gi", 30}, {"GiB", 30}};
    for (const auto& unit : units) {
        if (unit.name != suffix) continue;
        if (number > (noMemoryLimit >> unit.shift)) return false;
        limit = number << unit.shift;
        return true;
    }
    return false;
}

unsigned availableCores() { return std::max(1u, std::thread::hardware_concurrency()); }

CommandLine parseCommandLine(int argc, const char* const* argv) {
    CommandLine line;
    int next = 1;
    for (; next < argc; ++next) {
        std::string_view argument = argv[next];
        if (argument == "--") {
            ++next;
            break;
        }
        if (argument == "-h" || argument == "--help" || argument == "/?")
            return fail(line, CommandLine::Action::help, usageText, 0);
        if (argument == "--version") return fail(line, CommandLine::Action::version, "", 0);
        if (argument.starts_with("--memlimit=")) {
            if (!readMemoryLimit(argument.substr(std::string_view("--memlimit=").size()), line.parallel.memoryLimit))
                return fail(line, CommandLine::Action::error, "Invalid memory limit setting.\n", 2);
            continue;
        }
        if (argument == "--test") {
            line.testMode = line.decodeMode = true;
            continue;
        }
        if (argument == "--no-checksum") {
            line.checksum = Checksum::none;
            continue;
        }
        if (argument.empty() || argument == standardStreamName || (argument[0] != '/' && argument[0] != '-')) break;

        // A lone "/" has no letter: its terminating zero is no option either.
        char letter = static_cast<char>((argument.size() > 1 ? argument[1] : '\0') & 0xDF);
        std::int32_t number = readOptionNumber(argument.size() > 2 ? argument.substr(2) : std::string_view{});
        switch (letter) {
            case 'C': line.decodeMode = line.testMode = false; break;
            case 'D': line.decodeMode = true; break;
            case 'E': line.settings.e8Enabled = false; break;
            case 'R': line.settings.cutoffMode = true; break;
            case 'Q': line.verbose = false; break;
            case 'O':
                if (number < minOrder || number > maxOrder)
                    return fail(line, CommandLine::Action::error, "Invalid order setting.\n", 2);
                line.settings.order = number;
                break;
            case 'M':
                if (number < minMemoryMB || number > maxMemoryMB)
                    return fail(line, CommandLine::Action::error, "Invalid dictionary size setting.\n", 2);
                line.settings.memoryMB = number;
                break;
            case 'T':
                if (number < 0 || static_cast<unsigned>(number) > availableCores())
                    return fail(line, CommandLine::Action::error, "Invalid thread count setting.\n", 2);
                line.parallel.threads = static_cast<unsigned>(number);
                line.multiBlock = true;
                break;
            case 'B':
                if (number < 1 || static_cast<std::uint32_t>(number) > (maxBlockSize >> 20))
                    return fail(line, CommandLine::Action::error, "Invalid block size setting.\n", 2);
                line.parallel.blockSize = static_cast<std::uint32_t>(number) << 20;
                line.multiBlock = true;
                break;
            default: return fail(line, CommandLine::Action::error, "Invalid option.\n", 2);
        }
    }
    if (next >= argc) return fail(line, CommandLine::Action::usage, usageText, 2);
    // A third name is a mistake (a shell pattern that matched several files), never a file to
    // overwrite; a test writes nothing, so it takes one name only.
    const int namesAllowed = line.testMode ? 1 : 2;
    if (argc - next > namesAllowed) return fail(line, CommandLine::Action::error, "Too many file names.\n", 2);
    line.source = argv[next];
    if (next + 1 < argc) line.destination = argv[next + 1];
    line.action = CommandLine::Action::run;
    line.message.clear();
    line.exitCode = 0;
    return line;
}

std::string makeDestinationName(std::string_view source, bool decodeMode) {
    std::size_t nameStart = source.size();
    while (nameStart > 0) {
        char c = source[nameStart - 1];
        if (c == '\\' || c == '/' || c == ':') break;
        --nameStart;
    }
    std::string_view name = source.substr(nameStart);
    std::size_t dot = name.rfind('.');
    std::string result(name.substr(0, dot == std::string_view::npos ? name.size() : dot));
    result += decodeMode ? ".unp" : ".vsk";
    return result;
}

std::string makeBanner(std::string_view version, std::string_view buildStamp) {
    std::string banner = "Vask\nRevision ";
    banner += version;
    banner += " [";
    banner += buildStamp;
    banner += "]\n";
    return banner;
}

}  // namespace vask
