// Reading the command line: options, file names, the usage text, the banner and the default
// destination name. Pure functions but for the one look at the file system that tells an
// absolute path from an option, which the caller may replace, so the tests and the fuzz target
// can call them directly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "vask/vask.hpp"

namespace vask {

extern const char* const usageText;
// The refusal to compress a file into a derived name when its name already ends in .vsk.
extern const char* const alreadyCompressedText;

// The name that stands for standard input as a source and standard output as a destination.
inline constexpr std::string_view standardStreamName = "-";

struct CommandLine {
    ModelSettings settings;
    // /t# or /b# writes the multi-block format; /t# also limits the threads that decompress.
    bool multiBlock = false;
    // The threads as asked for (0 = one per usable core); workerThreads() gives those to run.
    ParallelSettings parallel;
    bool verbose = true;
    bool decodeMode = false;
    bool testMode = false;            // decode without writing anything (implies decodeMode)
    Checksum checksum = Checksum::xxh64;  // --no-checksum: the single-stream format's bytes alone
    bool force = false;               // a destination that exists may be replaced
    bool keepName = false;            // /k: a derived name adds .vsk to the whole name, or takes it off
    // The first two names, also after an error (they tell where the data would have gone);
    // an empty destination = derive.
    std::string source, destination;
    int nameCount = 0;
    enum class Action { run, usage, help, version, error } action = Action::usage;
    std::string message;  // what to print after the banner (usage text or error message)
    int exitCode = 2;
};

// The decimal number at the start of text: leading white space and one sign allowed, stops at
// the first non-digit, no digits give 0. Values beyond 32 bits saturate to the nearest 32-bit
// limit, which every option range rejects.
std::int32_t readOptionNumber(std::string_view text);

// The value of --memlimit=: MiB, or a number with a suffix K, M or G (also KB, KiB, Ki, k and
// the like, all powers of 1024), a percentage of the physical memory ("70%"), "max" for no
// limit, or 0 for the default. False if it is none of these.
bool readMemoryLimit(std::string_view text, std::uint64_t& limit);

// The processors this process may run on (its affinity), at least one.
unsigned availableCores();

// The workers to run for a requested thread count: one per usable core for 0, and never more
// than there are cores.
unsigned workerThreads(unsigned requested, unsigned cores);

// True if `argument` has the exact shape of a one-letter option: /c /d /e /r /q /f /i /k
// alone, or /o /m /t /b /w followed by digits only, after "/" or "-", the letter in either
// case. Only these stay options after the file names.
bool isWellFormedOption(std::string_view argument);

// Whether a path exists (a symbolic link counts, even a dangling one).
bool pathExists(const std::string& path);
using PathProbe = std::function<bool(const std::string&)>;

// argv[0] is the program name. `exists` tells whether an argument such as "/tmp" names a path.
// With /k and no destination, a source that would be restored from a name without .vsk, or
// compressed into a second .vsk, is an error with exit code 1.
CommandLine parseCommandLine(int argc, const char* const* argv, const PathProbe& exists = pathExists);

// The source's name with its extension replaced by ".vsk" (compressing) or ".unp"
// (decompressing), without its directory or drive part. With `keepName` the whole name gets
// ".vsk" (compressing) or loses it (decompressing; empty when the name is ".vsk" or does not
// end in it, which parseCommandLine refuses).
std::string makeDestinationName(std::string_view source, bool decodeMode, bool keepName = false);

// Two lines: the program's name, then the revision and the build stamp in square brackets.
std::string makeBanner(std::string_view version, std::string_view buildStamp);

}  // namespace vask
