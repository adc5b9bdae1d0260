// Command-line reading and destination naming for the vask program. Options are applied in
// the order given; long options come from one table, so a new one is one entry.
#include "cli/command_line.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <thread>

namespace vask {

// The help text, also shown when no name is given on a terminal: every form the program takes.
const char* const usageText =
    "Usage: vask [options] <source> [<destination>]\n"
    "       vask [options] --test <source>\n"
    "       vask [options]    (no names: standard input to standard output)\n"
    "       vask --list <file>...    (what compressed files hold, writing nothing)\n\n"
    "Options start with / or -, the letter in either case (/d, -d, /D).\n"
    "/c     - encode <source> into <destination> (default)\n"
    "/d     - decode <source> into <destination>\n"
    "/o#    - Model order selection (2..256, default 16)\n"
    "/m#    - Dictionary size in megabytes (1..4000, default 256)\n"
    "/e     - Disable E8 filter\n"
    "/r     - Use model cutoff instead of fast flush\n"
    "/t#    - Threads, multi-block format (none or 0 = one per core)\n"
    "/b#    - Block size in megabytes, multi-block format (1..4000, default 8)\n"
    "/i     - Independent blocks, each restorable alone (multi-block format)\n"
    "/w#    - Long-range window in megabytes, multi-block format (0..1048576)\n"
    "/p     - Program and table blocks (version 3), what /t writes now\n"
    "/q     - No banner, status or progress; keeps the report and errors\n"
    "/f     - Replace a destination that exists (also --force)\n"
    "/k     - Add .vsk to the whole name, take it off to decode (also --keep-name)\n"
    "--test - Decode <source> to check it, writing nothing\n"
    "--memlimit=# - Memory limit for restoring in MiB, or with K, M, G, % or max\n"
    "--no-checksum - Write no checksum trailer after the coded bytes\n"
    "--version      - Show the revision and build time\n"
    "-h, --help, /? - Show this text\n"
    "--     - What follows is file names (for a name that starts with / or -)\n\n"
    "A <source> or <destination> named - is standard input or output. Without a\n"
    "<destination>, the source's name with its extension replaced by .vsk (encode)\n"
    "or .unp (decode) is written in the current folder; with /k, its whole name with\n"
    ".vsk added (encode) or taken off (decode). Options may also follow the names.\n";

const char* const alreadyCompressedText = "Source already ends in .vsk: /d restores it, --test checks it.\n";

namespace {

constexpr std::string_view compressedSuffix = ".vsk";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

CommandLine& fail(CommandLine& line, CommandLine::Action action, std::string message, int exitCode) {
    line.action = action;
    line.message = std::move(message);
    line.exitCode = exitCode;
    return line;
}

std::string quoted(std::string_view text) {
    std::string result(1, '"');
    result += text;
    result += '"';
    return result;
}

// A long option: "--name", or "--name=value" when it takes a value. New ones go into the table.
struct LongOption {
    std::string_view name;
    bool takesValue;
    // Applies the option; an error message when it is refused, empty otherwise.
    std::string (*apply)(CommandLine& line, std::string_view value);
};

const LongOption longOptions[] = {
    {"--test", false,
     [](CommandLine& line, std::string_view) {
         line.testMode = line.decodeMode = true;
         return std::string();
     }},
    {"--force", false,
     [](CommandLine& line, std::string_view) {
         line.force = true;
         return std::string();
     }},
    {"--keep-name", false,
     [](CommandLine& line, std::string_view) {
         line.keepName = true;
         return std::string();
     }},
    {"--no-checksum", false,
     [](CommandLine& line, std::string_view) {
         line.checksum = Checksum::none;
         return std::string();
     }},
    {"--memlimit", true,
     [](CommandLine& line, std::string_view value) {
         return readMemoryLimit(value, line.parallel.memoryLimit) ? std::string()
                                                                  : std::string("Invalid memory limit setting.\n");
     }},
};

// The long option `argument` names, or null; `value` receives what follows its "=".
const LongOption* findLongOption(std::string_view argument, std::string_view& value) {
    for (const LongOption& option : longOptions) {
        if (!option.takesValue) {
            if (argument == option.name) return &option;
        } else if (argument.size() > option.name.size() && argument.starts_with(option.name) &&
                   argument[option.name.size()] == '=') {
            value = argument.substr(option.name.size() + 1);
            return &option;
        }
    }
    return nullptr;
}

bool isHelpOption(std::string_view argument) { return argument == "-h" || argument == "--help" || argument == "/?"; }

bool isNamedOption(std::string_view argument) {
    std::string_view value;
    return isHelpOption(argument) || argument == "--version" || findLongOption(argument, value) != nullptr;
}

// Applies one "/x" or "-x" option; an error message when it is refused, empty otherwise.
std::string applyLetterOption(CommandLine& line, std::string_view argument) {
    // A lone "/" has no letter: its terminating zero is no option either.
    char letter = static_cast<char>((argument.size() > 1 ? argument[1] : '\0') & 0xDF);
    std::int32_t number = readOptionNumber(argument.size() > 2 ? argument.substr(2) : std::string_view{});
    switch (letter) {
        case 'C': line.decodeMode = line.testMode = false; break;
        case 'D': line.decodeMode = true; break;
        case 'E': line.settings.e8Enabled = false; break;
        case 'R': line.settings.cutoffMode = true; break;
        case 'Q': line.verbose = false; break;
        case 'F': line.force = true; break;
        case 'K': line.keepName = true; break;
        case 'O':
            if (number < minOrder || number > maxOrder) return "Invalid order setting.\n";
            line.settings.order = number;
            break;
        case 'M':
            if (number < minMemoryMB || number > maxMemoryMB) return "Invalid dictionary size setting.\n";
            line.settings.memoryMB = number;
            break;
        case 'T':
            // Any count is taken and lowered to the cores later; one beyond 32 bits is a typo.
            if (number < 0 || number == std::numeric_limits<std::int32_t>::max())
                return "Invalid thread count setting.\n";
            line.parallel.threads = static_cast<unsigned>(number);
            line.multiBlock = true;
            break;
        case 'B':
            if (number < 1 || static_cast<std::uint32_t>(number) > (maxBlockSize >> 20))
                return "Invalid block size setting.\n";
            line.parallel.blockSize = static_cast<std::uint32_t>(number) << 20;
            line.multiBlock = true;
            break;
        case 'I':
            line.parallel.independentBlocks = true;
            line.multiBlock = true;
            break;
        case 'P':
            // Version 3, what the multi-block format writes by default since it compresses
            // about as fast as version 2: kept so that command lines that name it still work.
            line.parallel.formatVersion = 3;
            line.multiBlock = true;
            break;
        case 'W':
            if (number < 0 || static_cast<std::uint64_t>(number) > (maxWindow >> 20)) return "Invalid window setting.\n";
            line.parallel.window = static_cast<std::uint64_t>(number) << 20;
            line.multiBlock = true;
            break;
        default: return "Invalid option " + quoted(argument) + ".\n";
    }
    return {};
}

// Applies any option; as applyLetterOption. Help and version set the line's action.
std::string applyOption(CommandLine& line, std::string_view argument) {
    if (isHelpOption(argument)) {
        fail(line, CommandLine::Action::help, usageText, 0);
        return {};
    }
    if (argument == "--version") {
        fail(line, CommandLine::Action::version, "", 0);
        return {};
    }
    std::string_view value;
    if (const LongOption* option = findLongOption(argument, value)) return option->apply(line, value);
    return applyLetterOption(line, argument);
}

enum class ArgumentKind { name, option, existingPath };

// What an argument is, before "--": `afterNames` once a file name has been read.
ArgumentKind classify(std::string_view argument, bool afterNames, const PathProbe& exists) {
    if (argument == "/") return afterNames ? ArgumentKind::name : ArgumentKind::option;
    if (argument.size() < 2 || (argument[0] != '/' && argument[0] != '-')) return ArgumentKind::name;
    if (isNamedOption(argument)) return ArgumentKind::option;
    if (argument[0] == '/') {
        // No option holds a second "/": this is a path, as "/tmp/x.vsk" is.
        if (argument.find('/', 1) != std::string_view::npos) return ArgumentKind::name;
        // "/tmp" or "/swapfile" would read as /t or /s: neither guess is safe.
        if (exists(std::string(argument))) return ArgumentKind::existingPath;
    }
    // Before the names any "/x" or "-x" is an option (/dx acts as /d); after them only the
    // exact shapes are.
    return !afterNames || isWellFormedOption(argument) ? ArgumentKind::option : ArgumentKind::name;
}

// The name of the file a path leads to, without its folder or drive.
std::string_view fileNameOf(std::string_view path) {
    std::size_t nameStart = path.size();
    while (nameStart > 0) {
        char c = path[nameStart - 1];
        if (c == '\\' || c == '/' || c == ':') break;
        --nameStart;
    }
    return path.substr(nameStart);
}

// Whether /k can take the suffix off and leave a name.
bool hasRestorableName(std::string_view name) {
    return name.size() > compressedSuffix.size() && name.ends_with(compressedSuffix);
}

// The refusal of a destination /k would derive, as gzip refuses its own: restoring a name
// without the suffix has no name to give, and compressing a name with it would only stack
// suffixes. Empty when nothing is derived (a typed destination, standard input, --test).
std::string refusedKeptName(const CommandLine& line) {
    if (!line.keepName || line.testMode || !line.destination.empty() || line.source == standardStreamName) return {};
    const std::string_view name = fileNameOf(line.source);
    if (line.decodeMode && !hasRestorableName(name))
        return "Source name does not end in .vsk: with /k, give the destination to restore it.\n";
    if (!line.decodeMode && name.ends_with(compressedSuffix)) return alreadyCompressedText;
    return {};
}

void addName(CommandLine& line, std::string_view name) {
    if (line.nameCount == 0) line.source = name;
    if (line.nameCount == 1) line.destination = name;
    ++line.nameCount;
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

unsigned availableCores() {
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned workerThreads(unsigned requested, unsigned cores) {
    return requested == 0 ? cores : std::min(requested, cores);
}

bool isWellFormedOption(std::string_view argument) {
    if (argument.size() < 2 || (argument[0] != '/' && argument[0] != '-')) return false;
    const char letter = static_cast<char>(argument[1] & 0xDF);
    const std::string_view rest = argument.substr(2);
    if (letter != '\0' && std::string_view("CDERQFIK").find(letter) != std::string_view::npos) return rest.empty();
    if (letter != '\0' && std::string_view("OMTBW").find(letter) != std::string_view::npos)
        return std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
    return false;
}

bool pathExists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

CommandLine parseCommandLine(int argc, const char* const* argv, const PathProbe& exists) {
    CommandLine line;
    bool optionsEnded = false, failed = false;
    for (int next = 1; next < argc; ++next) {
        std::string_view argument = argv[next];
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
            continue;
        }
        const ArgumentKind kind = optionsEnded ? ArgumentKind::name : classify(argument, line.nameCount > 0, exists);
        if (kind == ArgumentKind::name) {
            addName(line, argument);
            continue;
        }
        // Reading stops at the first error, but the names still tell where the data would go.
        if (failed) continue;
        std::string error = kind == ArgumentKind::existingPath
                                ? quoted(argument) + " is an existing path, not an option: put -- before it to "
                                                     "pass it as a file name.\n"
                                : applyOption(line, argument);
        if (line.action == CommandLine::Action::help || line.action == CommandLine::Action::version) return line;
        if (!error.empty()) {
            fail(line, CommandLine::Action::error, std::move(error), 2);
            failed = true;
        }
    }
    if (failed) return line;
    if (line.nameCount == 0) return fail(line, CommandLine::Action::usage, usageText, 2);
    // A third name is a mistake (a shell pattern that matched several files), never a file to
    // overwrite; a test writes nothing, so it takes one name only.
    const int namesAllowed = line.testMode ? 1 : 2;
    if (line.nameCount > namesAllowed) return fail(line, CommandLine::Action::error, "Too many file names.\n", 2);
    // Exit code 1, as for a destination that exists: the names are at fault, not the options.
    if (std::string refused = refusedKeptName(line); !refused.empty())
        return fail(line, CommandLine::Action::error, std::move(refused), 1);
    return fail(line, CommandLine::Action::run, "", 0);
}

std::string makeDestinationName(std::string_view source, bool decodeMode, bool keepName) {
    const std::string_view name = fileNameOf(source);
    if (keepName) {
        if (!decodeMode) return std::string(name) + std::string(compressedSuffix);
        return hasRestorableName(name) ? std::string(name.substr(0, name.size() - compressedSuffix.size())) : "";
    }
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
